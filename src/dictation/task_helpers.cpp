/*
 * Answers small questions for the transcription task: which model or language is meant, why a
 * transcript came out empty, whether another model should take over, and whether a text touches
 * the glossary. The functions share no state and work from their arguments alone; the one outside
 * call is the fallback search, which the caller passes in.
 */
#include "dictation/task_helpers.h"

#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/text.h"
#include "text/unicode_text.h"

namespace quillora::dictation {

bool is_parakeet_v3_model(std::string_view model_id) {
  // Surrounding blanks are removed, but the rest must match exactly, so a different letter case or
  // an unlisted suffix gives false.
  const auto id = trim_ascii_whitespace(model_id);
  for (std::string_view known : {"parakeet-tdt-0.6b-v3", "parakeet-tdt-0.6b-v3-int8", "parakeet-tdt-0.6b-v3-english",
                                 "parakeet-tdt-0.6b-v3-multilingual"})
    if (id == known) return true;
  return false;
}

std::string language_display_name(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kNames{{
      {"fr", "French"}, {"en", "English"}, {"es", "Spanish"}, {"de", "German"},
      {"it", "Italian"}, {"pt", "Portuguese"}, {"nl", "Dutch"}, {"ru", "Russian"},
      {"ja", "Japanese"}, {"ko", "Korean"}, {"zh", "Chinese (Simplified)"}, {"ar", "Arabic"},
      {"pl", "Polish"}, {"uk", "Ukrainian"}, {"zh-Hans", "Chinese (Simplified)"}, {"zh-Hant", "Chinese (Traditional)"},
  }};
  // There is no prefix matching: "zh-Hant" has its own entry, but "en-US" does not fall back to
  // "en" and gets the general phrase.
  for (const auto& [c, name] : kNames)
    if (c == code) return std::string(name);
  return "the language used by the speaker";
}

NoSpeechOutcome no_speech_outcome(std::span<const float> samples) {
  // Guards the division by the sample count below; an empty recording goes straight to the "no
  // speech" answer.
  if (!samples.empty()) {
    // The length assumes 16000 samples per second, so 8000 samples count as 0.5 s.
    const double seconds = static_cast<double>(samples.size()) / 16000.0;
    double sum = 0.0;
    float peak = 0.0f;
    for (float s : samples) {
      // Summed in double, so that many tiny squares are not lost in a long recording.
      sum += static_cast<double>(s) * s;
      peak = std::max(peak, std::fabs(s));
    }
    const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
    // Either level is enough once the length is reached: 32000 samples at a steady 0.004 last 2 s
    // and pass on rms 0.004, although their peak stays below 0.02. At 0.5 s even a loud recording
    // counts as no speech.
    if (seconds >= 1.0 && (peak >= 0.02f || rms >= 0.003))
      return {fmt::format("Audio signal was captured ({:.1f}s, rms {:.4f}, peak {:.4f}), but transcription returned "
                          "empty output; paste skipped",
                          seconds, rms, peak),
              "AUDIO_CAPTURED_EMPTY_TRANSCRIPT", "audio-captured-empty-transcription"};
  }
  return {"No speech detected in the captured audio; paste skipped", "NO_SPEECH_DETECTED", "no-speech"};
}

// None means that the current model stays, either because it fits or because the search found no
// other; the caller cannot tell these apart.
std::optional<ModelLanguageFallback> select_runtime_fallback_model(const std::optional<models::ModelInfo>& current,
                                                                   const FallbackFinder& find_fallback,
                                                                   const std::string& selected_language,
                                                                   bool translate_to_english) {
  if (!current || !find_fallback) return std::nullopt;
  if (!translate_to_english || current->supports_translation) {
    if (models::is_language_in_list(current->supported_languages, selected_language)) return std::nullopt;
    // The current model's id is passed as the excluded one, so the search does not offer the model
    // that was just found unfit.
    auto found = find_fallback(selected_language, false, current->id);
    if (!found) return std::nullopt;
    return ModelLanguageFallback{
        *found, fmt::format("Parakeet V3 does not support the selected language '{}'", selected_language)};
  }
  // Reached when translation is wanted and the current model cannot do it; its language list no
  // longer matters, since it has to be replaced anyway.
  auto found = find_fallback(selected_language, true, current->id);
  if (!found) return std::nullopt;
  return ModelLanguageFallback{*found, "Parakeet V3 does not support translation-to-English in this runtime"};
}

bool session_glossary_mentions(const std::vector<std::string>& glossary, std::string_view text) {
  if (glossary.size() <= 2) return false;
  const auto lowered = text::to_lower(text);
  for (const auto& term : glossary) {
    const auto t = text::to_lower(term);
    // An empty term would be found in any text, so it is skipped. The match is on substrings, not
    // whole words: the term "art" is found in "start".
    if (!t.empty() && lowered.find(t) != std::string::npos) return true;
  }
  return false;
}

std::string two_decimals(double value) { return fmt::format("{:.2f}", value); }

}  // namespace quillora::dictation
