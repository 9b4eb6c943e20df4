// The rules a chunked dictation applies to its chunk texts (model output: any bytes): the
// language checks and word lists, the hallucination filters' normalisation, the join of
// timed words, and the session assembly's joining of the stored texts.
//
// Input: [flags][texts separated by 0x01 bytes]. Flag bit 0: a Parakeet V3 session;
// bits 1-2 pick the selected language; the remaining bits scale the chunk length.
//
// Each text is also trimmed as the chunk after the one before it, with word times taken
// from its bytes (some with ends, some without); the trim's seam record is stored beside
// the text for the assembly's joins.
//
// Beyond not crashing: the lower-cased words are non-empty and hold no white space; a
// blocklisted text has at most one word; a trimmed text has no more words than the
// engine gave; the assembled text never has more words than the stored texts together.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "dictation/chunk_text_checks.h"
#include "diagnostics/telemetry.h"
#include "dictation/chunk_text_filters.h"
#include "dictation/dictation_ports.h"
#include "dictation/overlap_trimming.h"
#include "dictation/session_assembly.h"
#include "fuzz_support.h"
#include "transcription/word_measures.h"

using namespace quillora;
using namespace quillora::dictation;

namespace {

// Answers every second attempt with nothing.
class SilentEngine final : public DictationEngine {
 public:
  bool is_model_loaded() override { return true; }
  void start_background_load() override {}
  std::optional<std::string> current_model_id() override { return std::nullopt; }
  std::optional<models::ModelInfo> current_model_info() override { return std::nullopt; }
  Result<transcription::TranscriptionOutput> recognize_speech(std::span<const float>,
                                                            std::optional<context::AppTranscriptionContext>) override {
    return transcription::TranscriptionOutput{};
  }
  Status load_model(const std::string&) override { return ok(); }
  void maybe_unload_immediately(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  if (size < 1) return -1;
  const uint8_t flags = data[0];
  const bool v3 = flags & 1;
  static const char* const kLanguages[] = {"fr", "fr-CA", "de", "auto"};
  const std::string_view language = kLanguages[(flags >> 1) & 3];
  const uint64_t samples = static_cast<uint64_t>(flags >> 3) * 4000;
  const std::string_view input = fuzz::as_text(data + 1, size - 1);

  std::vector<std::string_view> texts;
  size_t start = 0;
  for (size_t i = 0; i <= input.size() && texts.size() < 8; ++i) {
    if (i == input.size() || input[i] == '\x01') {
      texts.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }

  size_t total_words = 0;
  ChunkingSession session;
  session.is_parakeet_v3 = v3;
  SilentEngine engine;
  const std::optional<context::AppTranscriptionContext> no_context;
  Guarded<ChunkSessionStats> stats;
  const auto telemetry = diagnostics::TranscriptionTelemetry::disabled();
  const ChunkTextSession trim_session{engine, no_context, *telemetry, stats, 1, v3, language, nullptr};
  std::optional<SeamNeighbour> before;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string_view text = texts[i];
    total_words += transcription::whitespace_words(text).size();
    for (const auto& word : trimmed_lowercase_words(text)) {
      FUZZ_CHECK(!word.empty(), "an empty lower-cased word");
      FUZZ_CHECK(transcription::whitespace_words(word).size() == 1, "a lower-cased word holds white space");
      (void)is_common_french_word(word);
    }
    (void)is_french_looking_word(text);
    (void)has_non_common_french_word(text);
    (void)is_hybrid_language_chunk(text, language, samples);
    (void)is_short_uncertain_chunk(text, language, samples, i == 0);
    (void)is_mixed_language_phrase(text, language, samples, i == 0);
    if (is_blocklisted_hallucination(text))
      FUZZ_CHECK(transcription::whitespace_words(text).size() <= 1, "a blocklisted text of several words");
    (void)is_short_english_fragment(text);

    std::vector<transcription::TimedWord> words;
    float at = 0.0f;
    for (auto w : transcription::whitespace_words(text)) {
      const auto b = static_cast<uint8_t>(w[0]);
      at += static_cast<float>(b % 7) * 0.05f;
      std::optional<float> end;
      if (b % 5 != 0) end = at + static_cast<float>(b % 5) * 0.1f - 0.15f;  // now and then before its start
      words.emplace_back(std::string(w), at, end);
    }
    (void)join_words_between(words, 0.15f, 0.45f);
    transcription::TranscriptionOutput output;
    output.text = std::string(text);
    output.words = words;
    const ChunkFacts facts{i, samples, 0.05f * static_cast<float>(flags >> 3), false};
    const auto trimmed = trim_chunk_overlap(trim_session, facts, {}, output, 0, before ? &*before : nullptr);
    FUZZ_CHECK(transcription::whitespace_words(trimmed.text).size() <=
                   std::max(words.size(), transcription::whitespace_words(text).size()),
               "a trimmed text has more words than the engine gave");
    before = SeamNeighbour{i, samples, trimmed.text, words};
    // The record of the trimmed text beside the engine's own: the joins must not trust
    // timed words that the stored text does not say.
    session.chunk_seams->value.push_back(
        {texts.size() - i, samples, facts.overlap_secs, trimmed.holds_overlap, trimmed.words, trimmed.left_out});
    session.chunk_texts->value.emplace_back(texts.size() - i, std::string(text));
  }

  SessionAssemblyInput assembly;
  assembly.session = session;
  const auto result = assemble_session_text(std::move(assembly), std::span<const float>{});
  FUZZ_CHECK(transcription::whitespace_words(result.text).size() <= total_words,
             "the assembled text has more words than its chunks");
  return 0;
}
