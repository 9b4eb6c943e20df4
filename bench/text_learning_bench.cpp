#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "text/correction_tracker.h"
#include "text/custom_words.h"
#include "text/session_glossary.h"
#include "text/vocabulary_store.h"
#include "text/voice_profile.h"
#include "text/word_lists.h"

namespace {

using namespace quillora;
using namespace quillora::text;

std::filesystem::path bench_folder(const char* name) {
  auto folder = std::filesystem::temp_directory_path() /
                ("quillora-bench-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::create_directories(folder);
  return folder;
}

context::AppTranscriptionContext code_context() {
  context::AppTranscriptionContext c;
  c.process_name = "code.exe";
  c.category = context::AppContextCategory::code;
  return c;
}

// Every scope a recognition in a code editor consults, each full (64 entries), and a
// glossary of 512 terms.
void BM_CollectAdaptiveWords(benchmark::State& state) {
  const auto folder = bench_folder("collect");
  VocabularyStoreState vocabulary(folder / "adaptive_vocabulary.json");
  SessionGlossaryState glossary(folder / "session_glossary.json");
  const auto context = code_context();
  (void)vocabulary.change([&](VocabularyStore& store) {
    auto keys = context_scopes(context);
    for (auto& k : language_scope_keys(context, "parakeet-tdt-0.6b-v3", "de")) keys.push_back(k);
    for (const auto& key : keys)
      for (uint32_t i = 0; i < kMaxScopeEntries; ++i) {
        const std::string w = "Term" + key + std::to_string(i);
        store.scopes[key][w] = {w, {w}, {}, i % 7, i};
      }
  });
  std::string clip;
  for (int i = 0; i < 600; ++i) clip += "glossaryTerm" + std::to_string(i) + " ";
  glossary.offer_clipboard_text(clip);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        collect_adaptive_words(&vocabulary, &glossary, context, std::string("parakeet-tdt-0.6b-v3"), "de"));
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_CollectAdaptiveWords)->Unit(benchmark::kMicrosecond);

// The word diff at its cap: 2000 words a side, with a change every 50 words.
void BM_AnalyzeCorrection2000(benchmark::State& state) {
  std::string original, corrected;
  for (int i = 0; i < 2000; ++i) {
    const std::string w = "word" + std::to_string(i % 97);
    original += w + " ";
    corrected += (i % 50 == 0 ? "changed" + std::to_string(i) : w) + " ";
  }
  for (auto _ : state) benchmark::DoNotOptimize(diff_correction_pairs(original, corrected));
}
BENCHMARK(BM_AnalyzeCorrection2000)->Unit(benchmark::kMillisecond);

// One fold of a 60-second dictation (16 kHz) with 150 words.
void BM_UpdateVoiceProfile60s(benchmark::State& state) {
  std::vector<float> audio(16000 * 60);
  for (size_t i = 0; i < audio.size(); ++i)
    audio[i] = (i / 16000) % 3 == 0 ? 0.0f : 0.2f * std::sin(static_cast<float>(i) * 0.05f);
  std::string text;
  for (int i = 0; i < 150; ++i) text += (i % 10 == 0 ? "Kubernetes" : "dictated") + std::to_string(i % 40) + " ";
  const std::vector<std::string> custom = {"Figma", "Quillora", "Zelnor"};
  for (auto _ : state) {
    VoiceProfileSegment record;
    update_voice_profile(record, audio, text, custom, 1);
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_UpdateVoiceProfile60s)->Unit(benchmark::kMillisecond);

// Reading every installed word list: what the first near form a learned term would take
// costs, once per process, on the dictation that meets it. The counter is the hashes kept
// (8 bytes each).
void BM_ReadEveryWordList(benchmark::State& state) {
  std::vector<std::string> texts;
  for (const char* base : {"en", "fr", "de", "es", "it", "pt", "nl", "sv", "da"})
    if (auto text = read_file(word_list_path(base))) texts.push_back(std::move(*text));
  if (texts.size() != 9) {
    state.SkipWithError("a word list is not installed");
    return;
  }
  size_t held = 0;
  for (auto _ : state) {
    held = 0;
    for (const auto& text : texts) held += WordList::parse(text).size();
  }
  state.counters["words_held"] = static_cast<double>(held);
  state.counters["hash_bytes"] = static_cast<double>(held * sizeof(uint64_t));
}
BENCHMARK(BM_ReadEveryWordList)->Unit(benchmark::kMillisecond);

// A 300-word dictation full of names next to two learned ones, the lists read before the
// timing: each neighbour is looked up in every list, and in the names dictated before.
void BM_ApplyLearnedNames(benchmark::State& state) {
  const std::vector<CustomWordTerm> terms = {{"Katrin", true, {"Catherine"}}, {"Johann", true, {"John"}}};
  std::string text;
  for (int i = 0; i < 25; ++i) text += "Kathrin and Katarina met Johanna, Joan and John about the plan. ";
  (void)listed_word("warm", {});
  size_t asked = 0;
  const DictatedNames names = [&](std::string_view) {
    ++asked;
    return false;
  };
  for (auto _ : state) benchmark::DoNotOptimize(apply_custom_words(text, terms, 0.18, "en", names));
  state.counters["names_asked"] = benchmark::Counter(static_cast<double>(asked), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ApplyLearnedNames)->Unit(benchmark::kMicrosecond);

}  // namespace
