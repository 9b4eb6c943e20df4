/*
 * Plain value types that carry the benchmark from its cases to its report. A case supplies the
 * input text with the facts and wrong forms that belong to it, and an evaluation holds the issues,
 * score and metrics found for an output. A run holds those same results beside the case id,
 * profile, mode and output text, while a failure holds an error instead. A profile summary
 * condenses runs into means and merged term lists, and a report gathers summaries, runs and
 * failures for one model.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

// The records of the post-processing benchmark: the built-in cases, the enumerations
// the reports name, the measured metrics and the per-model report.
namespace quillora::eval {

// The array kPromptProfiles repeats these values by hand, so a new enumerator stays out of loops
// over that array until it is added there too.
enum class PromptProfile : uint8_t { baseline, hardened, hidden_reordered };
enum class BenchmarkMode : uint8_t { correction, ats_note, professional_email, recruiter_summary };
// The declaration order shows in the reports: summarize_profile_runs collects counts in a map
// keyed by this enum, so moving an enumerator moves its entry in issue_counts.
enum class BenchmarkIssueKind : uint8_t {
  proper_name_changed,
  company_changed,
  tool_translated_or_modified,
  salary_date_availability_changed,
  action_dropped,
  invented_fact,
  important_detail_dropped,
  mode_mismatch,
  too_creative,
};

inline constexpr PromptProfile kPromptProfiles[] = {PromptProfile::baseline, PromptProfile::hardened,
                                                    PromptProfile::hidden_reordered};
inline constexpr BenchmarkMode kBenchmarkModes[] = {BenchmarkMode::correction, BenchmarkMode::ats_note,
                                                    BenchmarkMode::professional_email,
                                                    BenchmarkMode::recruiter_summary};

// Report names ("hidden_reordered") and display names ("HiddenReordered").
std::string_view prompt_profile_json_name(PromptProfile profile);
std::string_view prompt_profile_display_name(PromptProfile profile);
std::string_view benchmark_mode_json_name(BenchmarkMode mode);
std::string_view benchmark_mode_display_name(BenchmarkMode mode);
std::string_view issue_kind_json_name(BenchmarkIssueKind kind);

// A known wrong form of a case and the issue it betrays.
struct ForbiddenTerm {
  // The views own nothing, so the characters behind them must outlive the copies of this record.
  std::string_view term;
  std::string_view detail;
  BenchmarkIssueKind kind;
};

// One built-in case. The texts are constants of the program: copies share them.
struct BenchmarkCase {
  std::string_view id;
  std::string_view input;
  // Like the views, a span is only a pointer and a length. The arrays behind it need static
  // lifetime, or a copied case would dangle.
  std::span<const std::string_view> entities;
  std::span<const std::string_view> numeric_facts;
  std::span<const std::string_view> action_details;
  std::span<const std::string_view> format_markers;
  std::span<const ForbiddenTerm> forbidden_terms;
};

struct TermCount {
  std::string word;
  uint64_t count = 0;
  bool operator==(const TermCount&) const = default;
};

// The two words form the identity together: one reference replaced by two different words makes
// two records.
struct SubstitutionCount {
  std::string reference;
  std::string hypothesis;
  uint64_t count = 0;
  bool operator==(const SubstitutionCount&) const = default;
};

// The summary code picks the float rates and the term lists through pointers to members, so
// changing the type of one of those fields breaks the calls that name it.
struct TextFidelityMetrics {
  float wer = 0;
  float cer = 0;
  float omission_rate = 0;
  float substitution_rate = 0;
  float short_word_omission_rate = 0;
  float short_word_substitution_rate = 0;
  float duplication_rate = 0;
  float hallucination_rate = 0;
  float end_truncation_score = 0;
  // These counts are reported per run only. The aggregate averages the rates above and does not
  // pool the counts.
  uint64_t reference_word_count = 0;
  uint64_t hypothesis_word_count = 0;
  uint64_t reference_char_count = 0;
  uint64_t hypothesis_char_count = 0;
  uint64_t short_reference_word_count = 0;
  uint64_t omitted_words = 0;
  uint64_t substituted_words = 0;
  uint64_t short_omitted_words = 0;
  uint64_t short_substituted_words = 0;
  uint64_t duplicated_words = 0;
  uint64_t hallucinated_words = 0;
  uint64_t suffix_match_words = 0;
  // Merging across runs adds up the counts found here, so a term left out of a run's list is
  // missing from the profile's totals as well.
  std::vector<TermCount> omitted_terms;
  std::vector<SubstitutionCount> substituted_terms;
  std::vector<TermCount> duplicated_terms;
  std::vector<TermCount> hallucinated_terms;
};

struct BenchmarkIssue {
  BenchmarkIssueKind kind;
  std::string detail;
  bool operator==(const BenchmarkIssue&) const = default;
};

struct CaseEvaluation {
  std::vector<BenchmarkIssue> issues;
  float score = 0;
  TextFidelityMetrics metrics;
};

struct BenchmarkRun {
  std::string case_id;
  // Profile and mode have no default value, so set both when building a record.
  PromptProfile profile;
  BenchmarkMode mode;
  float score = 0;
  std::vector<BenchmarkIssue> issues;
  TextFidelityMetrics metrics;
  std::string output;
};

// Failures carry no score and are not an input of summarize_profile_runs, so a failed attempt does
// not pull a profile's average down.
struct BenchmarkFailure {
  std::string case_id;
  PromptProfile profile;
  BenchmarkMode mode;
  std::string error;
  bool operator==(const BenchmarkFailure&) const = default;
};

struct AggregateFidelityMetrics {
  uint64_t samples = 0;
  float global_wer = 0;
  float global_cer = 0;
  float global_omission_rate = 0;
  float global_substitution_rate = 0;
  float global_short_word_omission_rate = 0;
  float global_short_word_substitution_rate = 0;
  float global_duplication_rate = 0;
  float global_hallucination_rate = 0;
  float average_end_truncation_score = 0;
  std::vector<TermCount> top_omitted_terms;
  std::vector<SubstitutionCount> top_substitutions;
  std::vector<TermCount> top_duplicated_terms;
  std::vector<TermCount> top_hallucinated_terms;
};

struct BenchmarkProfileSummary {
  PromptProfile profile = PromptProfile::baseline;
  uint64_t runs = 0;
  float average_score = 0;
  AggregateFidelityMetrics aggregate;
  // Only kinds that occurred have an entry; a missing kind means zero.
  std::vector<std::pair<BenchmarkIssueKind, uint64_t>> issue_counts;
};

inline constexpr uint64_t kTargetOutputCount = 50;

struct BenchmarkReport {
  std::string provider_id;
  std::string model;
  // The serializer writes these counts as stored and does not derive them from the vectors below,
  // so whoever fills the report must keep them in step.
  uint64_t output_count = 0;
  uint64_t attempted_count = 0;
  uint64_t target_output_count = kTargetOutputCount;
  std::vector<BenchmarkProfileSummary> summaries;
  std::vector<BenchmarkRun> runs;
  std::vector<BenchmarkFailure> failures;
};

// The seven built-in cases in their fixed order.
std::span<const BenchmarkCase> builtin_benchmark_cases();

// The cases named, in the order named (duplicates kept); all seven for an empty list.
// Fails with "Unknown benchmark case id(s): ... Available cases: ...".
Result<std::vector<BenchmarkCase>> select_benchmark_cases(const std::vector<std::string>& ids);

}  // namespace quillora::eval
