/*
 * Scores how doubtful a first pass looks from its text, length and word times. Eight independent
 * checks run over the normalised words; a check that holds adds its code and its weight, so the
 * score is a plain sum.
 */
#include "transcription/first_pass_assessment.h"

#include <cmath>

#include "transcription/word_measures.h"

namespace quillora::transcription {

namespace {
constexpr float kWeights[8] = {0.7f, 0.45f, 0.55f, 0.45f, 0.3f, 0.45f, 0.55f, 0.65f};

// At least four timed words, and at least half of the steps between their starts
// shorter than 0.04 s.
bool flat_timestamps(const std::vector<TimedWord>& words) {
  std::vector<float> starts;
  // Words without a finite start are left out, so a step may span one of them.
  for (const auto& w : words)
    if (std::isfinite(w.start_secs)) starts.push_back(w.start_secs);
  if (starts.size() < 4) return false;
  size_t short_steps = 0;
  for (size_t i = 1; i < starts.size(); ++i) short_steps += (starts[i] - starts[i - 1]) < 0.04f ? 1 : 0;
  // 5 starts make 4 steps, and 2 short ones suffice (2 * 2 >= 4). A step backwards is negative and
  // counts as short.
  return short_steps * 2 >= starts.size() - 1;
}
}  // namespace

FirstPassAssessment assess_parakeet_first_pass(std::string_view text, float duration_secs, std::string_view language,
                                               const std::vector<TimedWord>& words) {
  FirstPassAssessment a;
  const auto normalized = normalized_words(text);
  a.word_count = static_cast<uint32_t>(normalized.size());
  a.duration_secs = duration_secs;
  const float count = static_cast<float>(a.word_count);
  a.words_per_second = duration_secs > 0.0f ? count / duration_secs : 0.0f;
  const bool french = language.starts_with("fr");

  // The code is also the index into kWeights; calls in rising order keep the list ascending.
  auto raise = [&](uint8_t code, bool condition) {
    if (!condition) return;
    a.codes.push_back(code);
    a.score += kWeights[code];
  };
  raise(0, duration_secs >= 2.0f && a.word_count < 3);
  raise(1, duration_secs >= 8.0f && a.words_per_second < 1.05f);
  raise(2, has_repeated_ngram(text));
  raise(3, flat_timestamps(words));
  raise(4, !normalized.empty() && (is_hesitation_filler(normalized.back()) || normalized.back() == "euh"));
  size_t english = 0;
  for (const auto& w : normalized) english += in_english_function_word_list(w) ? 1 : 0;
  raise(5, french && a.word_count >= 1 && a.word_count <= 8 && english > 1);
  raise(6, french && function_word_score(text) != 0);
  // Needs 3 words or more, so it never joins signal 0.
  raise(7, french && duration_secs >= 8.0f && a.words_per_second < 0.75f && a.word_count > 2);
  return a;
}

}  // namespace quillora::transcription
