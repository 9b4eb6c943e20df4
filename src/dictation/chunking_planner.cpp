/*
 * Builds a callable that decides at each dictation whether and how to cut it, by passing the
 * current profile, model, language and adaptive flag to voice_runtime_adjustment.
 */
#include "dictation/chunking_planner.h"

#include "settings/settings_store.h"
#include "text/voice_profile.h"

namespace quillora::dictation {

ChunkingPlanner make_chunking_planner(std::function<std::shared_ptr<text::VoiceProfileState>()> voice_profile,
                                      std::shared_ptr<settings::SettingsStore> settings) {
  return [voice_profile = std::move(voice_profile), store = std::move(settings)](
             const std::optional<models::ModelInfo>& model,
             const std::string& language) -> std::optional<ChunkingParameters> {
    // Held in a local so the profile stays alive while its raw pointer is used below.
    auto profile = voice_profile();
    std::optional<std::string> model_id;
    if (model) model_id = model->id;
    // A missing store counts as adaptive off.
    const bool adaptive = store && store->get_settings().adaptive_voice_profile_enabled;
    auto plan = text::voice_runtime_adjustment(profile.get(), model_id, language, adaptive);
    if (!plan) return std::nullopt;
    return ChunkingParameters{plan->chunk_samples, plan->overlap_samples};
  };
}

}  // namespace quillora::dictation
