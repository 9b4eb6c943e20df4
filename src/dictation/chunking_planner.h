#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dictation/dictation_ports.h"
#include "models/model_info.h"

namespace quillora::settings {
class SettingsStore;
}
namespace quillora::text {
class VoiceProfileState;
}

// Whether a dictation is cut into chunks while it records, and how: the voice profile's
// runtime adjustment for the session model and the language.
namespace quillora::dictation {

// The chunking of a dictation with this session model and language; none: the dictation
// is transcribed whole after the stop (CapturePort::chunking_parameters).
using ChunkingPlanner = std::function<std::optional<ChunkingParameters>(const std::optional<models::ModelInfo>& model,
                                                                        const std::string& language)>;

// Over the voice profile and the settings' adaptive flag, both read at each dictation;
// no profile (or no settings store) plans as the adjustment does without them.
ChunkingPlanner make_chunking_planner(std::function<std::shared_ptr<text::VoiceProfileState>()> voice_profile,
                                      std::shared_ptr<settings::SettingsStore> settings);

}  // namespace quillora::dictation
