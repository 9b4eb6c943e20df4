/*
 * Times reading a voice feedback log from disk and summarising it. The log is filled with 1000
 * normalised entries before the loop, in a folder named after the process id so that parallel runs
 * stay apart, and the folder is removed afterwards.
 */
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "diagnostics/voice_feedback.h"

namespace {

using namespace quillora;
using namespace quillora::diagnostics;

// A summary of a log of 1000 entries: read, parse every line, sort, tally.
void BM_SummarizeVoiceFeedback1000(benchmark::State& state) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("quillora-bench-feedback-" + std::to_string(::getpid()));
  VoiceFeedbackLog log(folder);
  for (uint64_t i = 0; i < 1000; ++i) {
    VoiceFeedbackInput input;
    input.expected_text = "Invoice for Zelnor Labs number " + std::to_string(i);
    input.actual_text = "Invoice for Selnor Labs number " + std::to_string(i);
    // Languages and tags vary so that the tallies have several groups: 334 entries are "de" and
    // 666 "fr", while "audio" and "timing" get 500 each.
    input.selected_language = i % 3 == 0 ? "de" : "fr";
    input.tags = {"names", i % 2 == 0 ? "audio" : "timing"};
    // The diagnostics come from a callback, which here reports one session with a boundary word
    // loss.
    auto entry = normalize_voice_feedback(input, 1000 + i, [] {
      RuntimeDiagnostics d;
      ParakeetSessionDiagnostics session;
      session.estimated_issue = ParakeetFailureMode::BoundaryWordLoss;
      d.parakeet_diagnostics.recent_sessions.push_back(session);
      return d;
    });
    (void)log.append(*entry);
  }
  for (auto _ : state) {
    auto entries = log.read(feedback_summary_count(std::nullopt));
    benchmark::DoNotOptimize(summarize_voice_feedback(*entries));
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SummarizeVoiceFeedback1000)->Unit(benchmark::kMillisecond);

}  // namespace
