#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.h"
#include "core/result.h"
#include "transcription/transcription_output.h"

namespace quillora::platform {
class TextLanguageIdentifier;
}

// Second attempts at a recording the first local pass may have got wrong, and the rules
// that decide which text wins. Audio is mono 16 kHz float.
namespace quillora::dictation {

class DictationEngine;

struct SegmentedTranscription {
  std::string text;
  uint64_t segment_count = 0;  // segments transcribed, empty texts included
  bool suspect_tail = false;   // the result still looks doubtful
};

// Transcribes `samples` as consecutive segments of `segment_samples`, each cut moved
// back to the end of a pause of at least `min_silence_samples`, each later segment
// started one second early, and stitches the texts. Any engine failure fails the call.
Result<SegmentedTranscription> transcribe_in_segments(DictationEngine& engine, std::span<const float> samples,
                                                      const std::optional<context::AppTranscriptionContext>& ctx,
                                                      std::string_view language, size_t segment_samples,
                                                      size_t min_silence_samples);

// The doubtful-French retry: 14 s segments cut at 0.5 s pauses, language "fr".
Result<SegmentedTranscription> transcribe_french_chunk14(DictationEngine& engine, std::span<const float> samples,
                                                         const std::optional<context::AppTranscriptionContext>& ctx);

// A French recording of 20 s or more (`total_samples`) gets a fixed, tiny noise added so
// a retry does not repeat the engine's first answer; anything else comes back as it is.
std::vector<float> dither_long_french_audio(std::span<const float> samples, std::string_view language,
                                            size_t total_samples);

// The text without the words that start inside the first `preroll_secs` seconds.
std::string drop_preroll_words(const transcription::TranscriptionOutput& output, float preroll_secs,
                               std::string_view language);

// The environment switch QUILLORA_ENABLE_PARAKEET_ASSESSMENT_ROUTER, read at every call.
bool is_assessment_router_enabled();
bool should_route_assessment_retry(std::string_view language, float score);
bool accept_assessment_retry(std::string_view current, float current_score, std::string_view retry,
                             float retry_score);
// True: the full-pass text replaces the segmented one.
bool accept_full_retry(std::string_view segmented, std::string_view full, float duration_secs,
                       std::string_view language);

// The text, of 40 characters or more, reads as another language than the selected one.
bool differs_from_selected_language(const platform::TextLanguageIdentifier& identifier, std::string_view text,
                                    std::string_view selected);
// The same with the process-wide identifier.
bool differs_from_selected_language(std::string_view text, std::string_view selected);

// 0.25 s of zero samples at the end.
void append_trailing_silence(std::vector<float>& samples);

// The code has at least two bytes and starts with "fr".
bool is_french_code(std::string_view language);

}  // namespace quillora::dictation
