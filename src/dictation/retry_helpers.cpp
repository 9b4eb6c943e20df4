/*
 * Runs a recording through the engine again in shorter pieces, and judges by word counts, repeats
 * and scores whether a second text should replace the first. The segment loop looks for a pause to
 * cut at, adds noise to long French audio, has the piece recognized, drops the words of its
 * lead-in and stitches the texts in order at the end. The accept functions recognize nothing: they
 * compare two finished texts and turn down a blank or insubstantial retry before any other test.
 */
#include "dictation/retry_helpers.h"

#include <algorithm>
#include <cstdlib>

#include <unicode/uchar.h>

#include "core/text.h"
#include "core/utf8.h"
#include "dictation/dictation_ports.h"
#include "platform/text_language.h"
#include "transcription/chunk_text.h"
#include "transcription/first_pass_assessment.h"
#include "transcription/word_measures.h"

namespace quillora::dictation {
namespace {

namespace tx = transcription;

// Counted in samples at 16 kHz: 1 s of lead-in, 5 s that a moved cut must leave behind it, a 6 s
// pause search, 20 ms windows and a 0.5 s shortest tail. The silence limit is a mean square, so
// 0.00001 is an RMS of about 0.0032 of full scale.
constexpr size_t kPreroll = 16000;
constexpr size_t kMinCutOffset = 80000;
constexpr size_t kPauseSearchSpan = 96000;
constexpr size_t kWindow = 320;
constexpr size_t kMinTail = 8000;
constexpr double kSilentMeanSquare = 0.00001;

// Blanks are Unicode white space here, as the engine's texts may carry any kind of blank.
bool blank(std::string_view text) { return tx::whitespace_words(text).empty(); }

size_t word_count(std::string_view text) { return tx::whitespace_words(text).size(); }

// Where the segment ending at `end` should be cut: the end of the last long enough
// pause in its final six seconds, or `end` itself.
size_t cut_at_pause(std::span<const float> samples, size_t pos, size_t end, size_t min_silence) {
  // The later bound wins: a 14 s segment is searched from its 8th second (14 - 6), an 8 s one from
  // its 5th, as 8 - 6 = 2 would be too early.
  size_t w = std::max({end >= kPauseSearchSpan ? end - kPauseSearchSpan : size_t{0}, pos + kMinCutOffset});
  std::optional<size_t> run_start;
  std::optional<size_t> candidate;
  for (; w + kWindow <= end; w += kWindow) {
    double sum = 0;
    for (size_t i = w; i < w + kWindow; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    if (sum / static_cast<double>(kWindow) < kSilentMeanSquare) {
      if (!run_start) run_start = w;
    } else {
      // Overwriting the candidate lets the last long pause win. The cut falls where sound resumes,
      // so the silence stays with the earlier segment.
      if (run_start && w - *run_start >= min_silence) candidate = w;
      run_start.reset();
    }
  }
  // A long pause still open at the end replaces an earlier candidate, and the next test then
  // leaves the cut at `end`, which already lies in silence.
  if (run_start && end - *run_start >= min_silence) candidate = end;
  if (candidate && *candidate > pos + kMinCutOffset && *candidate < end) return *candidate;
  return end;
}

}  // namespace

// Case matters: "fr-CA" matches, "FR" does not.
bool is_french_code(std::string_view language) { return language.size() >= 2 && language.substr(0, 2) == "fr"; }

Result<SegmentedTranscription> transcribe_in_segments(DictationEngine& engine, std::span<const float> samples,
                                                      const std::optional<context::AppTranscriptionContext>& ctx,
                                                      std::string_view language, size_t segment_samples,
                                                      size_t min_silence_samples) {
  const size_t n = samples.size();
  const size_t s = segment_samples;
  std::vector<std::string> texts;
  size_t pos = 0;
  size_t remainder = n;
  bool french_flag = false;
  size_t last_words = 0;
  double last_duration = 0;
  const bool french = is_french_code(language);

  auto transcribe_piece = [&](size_t start, size_t end, size_t preroll) -> Status {
    // The whole recording's length decides on the noise; a 14 s piece with its 1 s lead-in would
    // never reach the 20 s limit by its own length.
    auto input = dither_long_french_audio(samples.subspan(start, end - start), language, n);
    auto output = engine.recognize_speech(input, ctx);
    if (!output) return tl::unexpected(output.error());
    auto text = drop_preroll_words(*output, static_cast<float>(preroll) / 16000.0f, language);
    // One such piece is enough to mark the whole result as suspect.
    if (french && tx::function_word_score(text) > 1) french_flag = true;
    last_words = word_count(text);
    last_duration = static_cast<double>(end - start) / 16000.0;
    texts.push_back(std::move(text));
    return {};
  };

  if (s > 0 && n >= s) {
    while (remainder >= s) {
      const size_t pre = std::min(pos, kPreroll);
      const size_t start = pos - pre;
      size_t end = pos + s;
      // Segments of 5 s or less are cut at their exact length, as no moved cut could leave 5 s
      // behind it.
      if (s > kMinCutOffset && end <= n) end = cut_at_pause(samples, pos, end, min_silence_samples);
      if (auto done = transcribe_piece(start, end, pre); !done) return tl::unexpected(done.error());
      // The next segment continues from the actual cut, not from a multiple of `s`. A moved cut
      // lies more than 5 s past `pos`, so the loop always advances.
      pos = end;
      remainder = n > end ? n - end : 0;
    }
  }
  // Also takes a recording shorter than one segment, or all of it when `s` is 0. Less than 0.5 s
  // is not sent to the engine.
  if (remainder >= kMinTail) {
    if (auto done = transcribe_piece(pos, n, 0); !done) return tl::unexpected(done.error());
  }

  std::string joined;
  for (const auto& text : texts) {
    const auto piece = trim_unicode_whitespace(text);
    if (piece.empty()) continue;
    if (joined.empty()) {
      joined = piece;
      continue;
    }
    tx::append_stitch(joined, tx::stitch_chunk_texts(joined, piece, 5));
  }
  bool suspect = french_flag;
  // A last piece of 3 s or more that gave at most two words hints at lost speech, unless the
  // joined text ends a sentence. Only the final byte is compared, so "…" does not count as an
  // ending.
  if (!suspect && texts.size() >= 2 && last_words <= 2 && last_duration >= 3.0) {
    const char last = joined.empty() ? '\0' : joined.back();
    suspect = joined.empty() || (last != '.' && last != '!' && last != '?');
  }
  return SegmentedTranscription{std::move(joined), texts.size(), suspect};
}

Result<SegmentedTranscription> transcribe_french_chunk14(DictationEngine& engine, std::span<const float> samples,
                                                         const std::optional<context::AppTranscriptionContext>& ctx) {
  // Pauses are sought between 8 s and 14 s of each segment and need 25 quiet windows in a row
  // (8000 / 320).
  return transcribe_in_segments(engine, samples, ctx, "fr", 224000, 8000);
}

std::vector<float> dither_long_french_audio(std::span<const float> samples, std::string_view language,
                                            size_t total_samples) {
  if (!is_french_code(language) || static_cast<double>(total_samples) / 16000.0 < 20.0)
    return {samples.begin(), samples.end()};
  std::vector<float> out(samples.size());
  // The fixed seed gives the same input the same noise at every call. The state wraps at 32 bits,
  // `u` lies in [0, 1), and the noise stays within one millionth of full scale.
  uint32_t state = 0x9E3779B9u;
  for (size_t i = 0; i < samples.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const double u = static_cast<double>(state) / 4294967296.0;
    const double value = static_cast<double>(samples[i]) + (2.0 * u - 1.0) * 0.000001;
    out[i] = static_cast<float>(std::clamp(value, -1.0, 1.0));
  }
  return out;
}

std::string drop_preroll_words(const tx::TranscriptionOutput& output, float preroll_secs, std::string_view language) {
  if (preroll_secs <= 0.0f || !output.words) return output.text;
  std::string rebuilt;
  for (const auto& word : *output.words) {
    // The start alone decides: with a lead-in of 1 s, a word from 0.9 to 1.3 s goes and one
    // starting at 1.0 s stays.
    if (word.start_secs < preroll_secs) continue;
    const bool punct = word.text.size() == 1 && std::string_view("!),.:;?").find(word.text[0]) != std::string_view::npos;
    if (!rebuilt.empty() && !punct) rebuilt += ' ';
    rebuilt += word.text;
  }
  // If no word is left, the full text is returned, so that bad word times cannot empty a segment.
  if (blank(rebuilt)) return output.text;
  if (is_french_code(language) && !blank(output.text) && word_count(rebuilt) < word_count(output.text)) {
    const auto first = utf8_code_points(trim_unicode_whitespace(rebuilt));
    if (!first.empty() && u_hasBinaryProperty(static_cast<UChar32>(first.front().cp), UCHAR_LOWERCASE))
      return output.text;  // the kept words would start mid-sentence
  }
  return rebuilt;
}

bool is_assessment_router_enabled() {
  const char* raw = std::getenv("QUILLORA_ENABLE_PARAKEET_ASSESSMENT_ROUTER");
  if (!raw || !is_valid_utf8(raw)) return false;
  const auto value = trim_ascii_whitespace(raw);
  // The match is exact after trimming: "TRUE" counts, "True" and "ON" do not.
  return value == "1" || value == "on" || value == "yes" || value == "true" || value == "TRUE";
}

bool should_route_assessment_retry(std::string_view language, float score) {
  return is_french_code(language) && score >= 1.0f && is_assessment_router_enabled();
}

bool accept_assessment_retry(std::string_view current, float current_score, std::string_view retry,
                             float retry_score) {
  if (blank(retry) || !tx::has_substantive_words(retry)) return false;
  const float a = static_cast<float>(word_count(current));
  const float b = static_cast<float>(word_count(retry));
  // A retry that gets rid of a repeated phrase may be up to six words shorter.
  if (tx::has_repeated_ngram(current) && !tx::has_repeated_ngram(retry) && b + 6 >= a) return true;
  if (current_score > retry_score + 0.2f) return true;
  // Both margins must hold: 20 words need 24 (four more), 40 words need 46 (15 % more).
  return b >= a + 4 && b >= 1.15f * a;
}

bool accept_full_retry(std::string_view segmented, std::string_view full, float duration_secs,
                       std::string_view language) {
  if (blank(full) || !tx::has_substantive_words(full)) return false;
  const auto assessment = tx::assess_parakeet_first_pass(full, duration_secs, language, {});
  const auto raised = [&](uint8_t code) {
    return std::find(assessment.codes.begin(), assessment.codes.end(), code) != assessment.codes.end();
  };
  // Any of these codes rules the full text out; code 6 only leads to the stricter comparison
  // below.
  for (uint8_t code : {0, 2, 4, 5, 7})
    if (raised(code)) return false;
  const bool mixing = raised(6);
  if (mixing) {
    const unsigned fa = tx::function_word_score(segmented);
    const unsigned fb = tx::function_word_score(full);
    if (!(fa >= 2 && fa >= fb + 2) || tx::has_repeated_ngram(full)) return false;
  }
  const size_t a = tx::normalized_words(segmented).size();
  const size_t b = tx::normalized_words(full).size();
  // With 30 segmented words, a full text of 27 passes only when code 6 was raised; otherwise it
  // needs 30.
  return b >= a || (mixing && b + 3 >= a);
}

bool differs_from_selected_language(const platform::TextLanguageIdentifier& identifier, std::string_view text,
                                    std::string_view selected) {
  if (selected == "auto") return false;
  if (utf8_code_points(text).size() < 40) return false;
  const auto detected = identifier.identify(text);
  if (selected.size() == 2) return detected != selected;
  if (selected == "zh-Hans" || selected == "zh-Hant") return detected != "zh";
  return true;
}

bool differs_from_selected_language(std::string_view text, std::string_view selected) {
  // Built at the first call and kept until the process ends; the language guarantees that
  // concurrent first calls build it once.
  static const auto identifier = platform::make_cld2_text_language_identifier();
  return differs_from_selected_language(*identifier, text, selected);
}

void append_trailing_silence(std::vector<float>& samples) { samples.resize(samples.size() + 4000, 0.0f); }

}  // namespace quillora::dictation
