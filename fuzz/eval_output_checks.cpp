// A model's output as the benchmark scores and reports it: the first byte picks the
// built-in case and the mode, the rest is the output text.
//
// Beyond not crashing: the score stays within 0 to 100, the metric counts agree with
// each other, and the report text holding the output is valid JSON whenever the output
// is valid UTF-8.
//
// The scores align the output with the reference word by word and character by
// character, in time and memory of the two lengths' product: only the first
// kScoredBytes of the output are scored, so that an input costs milliseconds, not
// seconds. The report carries the whole output.
#include <string>

#include "core/json.h"
#include "core/utf8.h"
#include "eval/benchmark_report.h"
#include "eval/metrics.h"
#include "fuzz_support.h"

using namespace quillora;
using namespace quillora::eval;

namespace {
constexpr size_t kScoredBytes = 4096;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  if (size == 0) return 0;
  const auto cases = builtin_benchmark_cases();
  const auto& benchmark_case = cases[data[0] % cases.size()];
  const auto mode = kBenchmarkModes[(data[0] / cases.size()) % std::size(kBenchmarkModes)];
  const std::string_view output = fuzz::as_text(data + 1, size - 1);

  CaseEvaluation evaluation = evaluate_benchmark_output(benchmark_case, mode, output.substr(0, kScoredBytes));
  FUZZ_CHECK(evaluation.score >= 0.0f && evaluation.score <= 100.0f, std::to_string(evaluation.score));
  const auto& m = evaluation.metrics;
  FUZZ_CHECK(m.omitted_words + m.substituted_words <= m.reference_word_count, "more differences than reference words");
  FUZZ_CHECK(m.hallucinated_words <= m.hypothesis_word_count, "more insertions than output words");
  FUZZ_CHECK(m.duplicated_words <= m.hypothesis_word_count, "more duplicates than output words");
  FUZZ_CHECK(m.suffix_match_words <= 12, "suffix over 12");
  FUZZ_CHECK(m.end_truncation_score >= 0.0f && m.end_truncation_score <= 1.0f, "truncation score out of range");

  BenchmarkRun run{std::string(benchmark_case.id), PromptProfile::baseline, mode, evaluation.score,
                   evaluation.issues, evaluation.metrics, std::string(output)};
  BenchmarkReport report;
  report.runs.push_back(run);
  report.summaries.push_back(summarize_profile_runs(PromptProfile::baseline, report.runs));
  const std::string text = benchmark_report_text(report);
  if (is_valid_utf8(output)) {
    auto parsed = parse_json(text);
    FUZZ_CHECK(parsed.has_value(), "the report is not JSON");
    FUZZ_CHECK((*parsed)["runs"][0]["output"] == std::string(output), "the output changed in the report");
  }
  return 0;
}
