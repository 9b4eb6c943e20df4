#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "eval/benchmark_records.h"
#include "eval/live_answer_check.h"
#include "eval/metrics.h"
#include "platform/text_language.h"

// Heap bytes in use and their peak, counted by replacing the global allocation functions,
// so each benchmark reports the peak its computation added.
namespace {
std::atomic<size_t> g_in_use{0};
std::atomic<size_t> g_peak{0};

void note_allocation(void* p) {
  if (!p) return;
  size_t now = g_in_use.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

void* operator new(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  note_allocation(p);
  return p;
}
// GCC takes the replaced pair for a mismatch; it is the same allocator on both sides.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
  if (p) g_in_use.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

using namespace quillora::eval;

// The dictation reworded as a model might: a sentence dropped, words replaced, a closing added.
std::string reworded(std::string_view input) {
  std::istringstream words{std::string(input)};
  std::string word, out;
  int index = 0;
  while (words >> word) {
    ++index;
    if (index % 9 == 0) continue;                   // dropped
    if (index % 7 == 0) word = "reformul\u00e9";    // replaced
    if (index % 13 == 0) out += "vraiment ";        // inserted
    out += word + " ";
  }
  return out + "Merci.";
}

std::string words_from_cases(size_t count) {
  std::string all;
  for (const auto& c : builtin_benchmark_cases()) all += std::string(c.input) + " ";
  std::istringstream words(all);
  std::string word, out;
  for (size_t n = 0; n < count;) {
    if (!(words >> word)) {
      words.clear();
      words.str(all);
      continue;
    }
    out += word + " ";
    ++n;
  }
  return out;
}

template <typename Fn>
void run_measured(benchmark::State& state, Fn&& fn) {
  size_t peak_added = 0;
  for (auto _ : state) {
    const size_t base = g_in_use.load();
    g_peak.store(base);
    fn();
    peak_added = std::max(peak_added, g_peak.load() - base);
  }
  state.counters["peak_heap_bytes"] = static_cast<double>(peak_added);
}

void BM_SevenCasesReworded(benchmark::State& state) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& c : builtin_benchmark_cases()) pairs.emplace_back(std::string(c.input), reworded(c.input));
  run_measured(state, [&] {
    for (const auto& [reference, output] : pairs) benchmark::DoNotOptimize(compute_text_fidelity_metrics(reference, output));
  });
}
BENCHMARK(BM_SevenCasesReworded)->Unit(benchmark::kMillisecond);

void BM_TwoThousandWordPair(benchmark::State& state) {
  const std::string reference = words_from_cases(2000);
  const std::string output = reworded(reference);
  run_measured(state, [&] { benchmark::DoNotOptimize(compute_text_fidelity_metrics(reference, output)); });
}
BENCHMARK(BM_TwoThousandWordPair)->Unit(benchmark::kMillisecond);

// The check each answer passes before it is pasted, on a dictation of n words and the
// model's rewording of it: its cost is what a long dictation adds to the paste.
void BM_LiveAnswerCheck(benchmark::State& state) {
  const std::string dictation = words_from_cases(static_cast<size_t>(state.range(0)));
  const std::string answer = reworded(dictation);
  run_measured(state, [&] {
    benchmark::DoNotOptimize(judge_live_answer(dictation, answer, quillora::llm::AnswerMode::correction));
  });
}
BENCHMARK(BM_LiveAnswerCheck)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The check as the program runs it, with the language detector: on a clean-up that kept
// the dictation (second argument 0: every check runs and the answer passes), and on the
// same with a preamble and a closing remark (1: set aside once the additions are found).
void BM_LiveAnswerCheckAsRun(benchmark::State& state) {
  const std::string dictation = words_from_cases(static_cast<size_t>(state.range(0)));
  std::string answer = dictation;
  if (state.range(1) != 0)
    answer = "Sure! Here is the cleaned-up version of your text:\n\n" + answer +
             "\n\nLet me know if you would like any other changes!";
  const auto language = quillora::platform::make_cld2_text_language_identifier();
  run_measured(state, [&] {
    benchmark::DoNotOptimize(
        judge_live_answer(dictation, answer, quillora::llm::AnswerMode::correction, language.get()));
  });
}
BENCHMARK(BM_LiveAnswerCheckAsRun)
    ->Args({200, 0})->Args({2000, 0})->Args({20000, 0})
    ->Args({200, 1})->Args({2000, 1})->Args({20000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
