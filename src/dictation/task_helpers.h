#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/pipeline_profiler.h"
#include "models/model_info.h"

// Small operations the transcription task shares with its stages.
namespace quillora::dictation {

// The model id, trimmed, is one of the Parakeet TDT 0.6B v3 ids.
bool is_parakeet_v3_model(std::string_view model_id);

// The name the language model is told to correct into; "the language used by the
// speaker" for any code without one ("auto" included). Codes compare exactly.
std::string language_display_name(std::string_view code);

struct NoSpeechOutcome {
  std::string message;
  std::string code;
  std::string detail;
};
// An audible recording of at least 1 s with an empty transcript, or no speech at all.
NoSpeechOutcome no_speech_outcome(std::span<const float> samples);

struct ModelLanguageFallback {
  models::ModelInfo model;
  std::string reason;
};
// `find_fallback` is select_fallback_model_for_language (language, translation
// required, excluded id).
using FallbackFinder =
    std::function<std::optional<models::ModelInfo>(const std::string& language, bool translation, const std::string& exclude)>;
std::optional<ModelLanguageFallback> select_runtime_fallback_model(const std::optional<models::ModelInfo>& current,
                                                                   const FallbackFinder& find_fallback,
                                                                   const std::string& selected_language,
                                                                   bool translate_to_english);

// More than two glossary terms and one of them, lower-cased, inside the lower-cased text.
bool session_glossary_mentions(const std::vector<std::string>& glossary, std::string_view text);

// Seconds with two decimals, as step details write them.
std::string two_decimals(double value);

// Runs `fn` on the profiler under the profile's lock.
template <class F>
void with_profile(diagnostics::SharedProfiler& profile, F&& fn) {
  std::lock_guard lock(profile.mutex);
  fn(profile.profiler);
}

}  // namespace quillora::dictation
