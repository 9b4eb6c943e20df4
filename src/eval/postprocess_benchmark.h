#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/result.h"
#include "eval/benchmark_records.h"
#include "eval/eval_services.h"
#include "settings/app_settings.h"

// The three developer tools: the post-processing benchmark, the cloud sanity probe and
// the history probe, with the prompt profiles and the retrying model call they share.
// Each tool blocks its thread until done: run it on a pool thread.
namespace quillora::eval {

// The texts of the benchmark's own prompt profiles.
std::string_view baseline_preamble();
std::string_view baseline_constraints();
std::string_view hidden_reordered_rules();

std::string build_baseline_prompt(const std::optional<std::string>& instruction);
std::string build_hardened_prompt(std::string_view instruction);
std::string build_hidden_reordered_prompt(std::string_view instruction);
// The post-processing action prompt with its rule blocks and constraints.
std::string build_constraints_block(const std::optional<std::string>& instruction);

// An output text, no output (the provider answered without usable text), or an error text.
using LlmOutcome = tl::expected<std::optional<std::string>, std::string>;

// One logical call: a rate-limited reply ("429", "rate limit", "rate_limit") is asked
// again after 8 s, at most 6 requests in all; every success is followed by a 4 s pause.
LlmOutcome call_llm_with_rate_limit_retry(const std::string& prompt, const settings::PostProcessProvider& provider,
                                          const std::string& api_key, const std::string& model,
                                          const std::string& input, const EvalServices& services);

// What the benchmark and the history probe call: the configured model of the active
// provider and its API key. The configuration, the provider, the model and the key are
// resolved in that order; the first that fails is the error.
struct ToolModel {
  settings::AppSettings config;
  settings::PostProcessProvider provider;
  std::string model;
  std::string api_key;
};
Result<ToolModel> resolve_tool_model(const EvalServices& services);

// The action names the four modes take their instruction from.
std::string_view mode_action_name(BenchmarkMode mode);

// Every case under the three profiles and four modes, one progress line per attempt.
Result<BenchmarkReport> run_model_benchmark(const std::string& api_key, const std::string& model,
                                            const std::vector<BenchmarkCase>& cases,
                                            const settings::AppSettings& settings,
                                            const settings::PostProcessProvider& provider,
                                            const EvalServices& services);

// Split at commas, pieces trimmed, empty pieces dropped; order and duplicates kept.
std::vector<std::string> parse_comma_list(const std::optional<std::string>& text);

struct BenchmarkOptions {
  std::optional<std::string> output;
  std::optional<std::string> models;
  std::optional<std::string> cases;
};
// The path of the report written, or an error text.
Result<std::string> run_postprocess_benchmark(const BenchmarkOptions& options, const EvalServices& services);

inline constexpr std::string_view kSanityProbeModel = "totally-invalid-quillora-probe-model";
// The four-line report of the provider's model list and its answer to an invalid model.
Result<std::string> run_cloud_sanity_probe(const EvalServices& services);

struct HistoryProbeOptions {
  std::optional<int64_t> history_id;
  std::optional<std::string> output;
};
// The path of the probe report written, or an error text.
Result<std::string> run_history_probe(const HistoryProbeOptions& options, const EvalServices& services);

// "%Y%m%d-%H%M%S" in UTC.
std::string utc_file_stamp(std::chrono::system_clock::time_point when);

}  // namespace quillora::eval
