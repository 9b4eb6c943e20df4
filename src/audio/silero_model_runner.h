#pragma once

#include <filesystem>
#include <memory>

#include "audio/voice_activity.h"

namespace quillora::audio {

// The voice-activity model file beside the program: resources/models/silero_vad_v4.onnx.
std::filesystem::path default_vad_model_path();

// Loads the Silero model with the speech runtime's runner. The runner works at 16 kHz only.
VadModelLoader silero_model_loader();

}  // namespace quillora::audio
