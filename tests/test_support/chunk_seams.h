#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Whether a chunked dictation keeps every spoken word once: prose synthesised word by word
// with espeak-ng (so each word's span in the recording is known), cut by the program's own
// chunk planner and dispatcher, transcribed by the real chunk worker (overlap trimming and
// all) with a recogniser stand-in, joined by the real session assembly, and the assembled
// words compared with the spoken ones. Shared by bench/chunk_seams.cpp and its CI test.
namespace quillora::test_support {

struct SpokenWord {
  std::string text;  // as written, marks included ("Regen.")
  uint64_t begin = 0;  // first voiced sample, 16 kHz, from the start of the speech
  uint64_t end = 0;    // one past the last voiced sample
};

struct SpokenText {
  std::string language;  // the dictation's selected language ("de")
  std::vector<float> samples;  // 16 kHz mono, quiet noise between the words
  std::vector<SpokenWord> words;
};

// Speaks the prose file (paragraphs one a line) in the espeak-ng voice, one word at a time,
// with short gaps between words, longer ones after a sentence and a pause of about a second
// between paragraphs. None when espeak-ng fails; `error` says why.
std::optional<SpokenText> speak_word_by_word(const std::filesystem::path& prose, const std::string& language,
                                             const std::string& voice, std::string& error);

// One chunking of a dictation, as the program plans it.
struct SeamPlan {
  std::string name;
  uint64_t interval_samples = 0;
  uint64_t overlap_samples = 0;
  bool v3 = false;  // timestamp-trimmed chunks; otherwise the texts are joined by their words
};

// The plans the program's chunk planner makes for a multilingual dictation: the Parakeet V3
// model with voice profiles of several speaking rates and pauses and with none, and a model
// without model information, whose chunks are joined by text.
std::vector<SeamPlan> planned_seams(const std::string& language);

struct SeamRun {
  uint64_t words = 0;    // spoken
  uint64_t dropped = 0;  // spoken words missing from the assembled text
  uint64_t doubled = 0;  // assembled words no spoken word stands behind
  uint64_t chunks = 0;   // chunks transcribed (the final one included)
  std::string text;      // the assembled text
  std::vector<std::string> chunk_texts;  // as the worker stored them, in chunk order
  // Where the dispatcher cut inside speech (the cuts after which the next chunk starts
  // with an overlap), in samples from the start of the speech.
  std::vector<int64_t> overlap_cuts;
};

// One dictation of `spoken` after `lead_samples` of quiet: the recording grows by 200 ms a
// look, the dispatcher cuts it, the worker transcribes with a recogniser that hears a word
// when at least `hearing` of its length lies in the audio it is given, and tells where
// each word starts and (`with_ends`) where it ends.
SeamRun run_seam_session(const SpokenText& spoken, const SeamPlan& plan, double hearing, uint64_t lead_samples,
                         bool with_ends = true);

// Spoken words against the assembled text, compared without case and edge marks.
struct WordLoss {
  uint64_t dropped = 0;
  uint64_t doubled = 0;
};
WordLoss compare_words(const std::vector<SpokenWord>& spoken, const std::string& text);

// The words said twice in a row, compared as compare_words compares them: the index of
// each first copy.
std::vector<size_t> repeated_words(const std::vector<SpokenWord>& spoken);

}  // namespace quillora::test_support
