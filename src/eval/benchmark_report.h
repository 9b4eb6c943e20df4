#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "eval/benchmark_records.h"
#include "eval/report_writer.h"

// The per-profile summaries of a model's runs and the two report texts.
namespace quillora::eval {

// Mean score and rates of the runs (0 without runs), the merged term lists cut to the
// ten most frequent, and the issue counts in the order of the issue kinds.
BenchmarkProfileSummary summarize_profile_runs(PromptProfile profile, const std::vector<BenchmarkRun>& runs);

// Appends the report as one object at the writer's current level.
void serialize_benchmark_report(const BenchmarkReport& report, ReportWriter& writer);
// The whole text of a single-model report file.
std::string benchmark_report_text(const BenchmarkReport& report);
// The whole text of a comparison file.
std::string serialize_benchmark_comparison_report(std::string_view provider_id, const std::vector<std::string>& case_ids,
                                                  const std::vector<BenchmarkReport>& models);

}  // namespace quillora::eval
