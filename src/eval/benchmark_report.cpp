/*
 * Condenses the runs of a profile into a summary and writes reports through a ReportWriter.
 * Summarizing averages the per-run rates and adds up the term lists before cutting them.
 * Serializing then only copies what the records hold, so summaries and counts must be filled in
 * beforehand. The helpers share the caller's writer and append at its current position, which is
 * why begin and end calls have to pair up and a key has to come before its value. The same report
 * routine serves a single-model text and an element of the comparison text.
 */
#include "eval/benchmark_report.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "eval/metrics.h"

namespace quillora::eval {

namespace {

// Applied after the totals of the given runs are known, not to the single runs.
constexpr size_t kTopTerms = 10;

// The member pointer selects which term list to merge, so one function serves omitted, duplicated
// and hallucinated words. A word counted 2 in one run and 3 in another ends with 5.
std::vector<TermCount> merge_terms(const std::vector<BenchmarkRun>& runs,
                                   const std::vector<TermCount> TextFidelityMetrics::*list) {
  CountMap totals;
  for (const auto& run : runs)
    for (const auto& term : run.metrics.*list) totals[term.word] += term.count;
  auto sorted = sorted_term_counts(totals);
  // The cut has to follow the sort, or frequent words could be lost. The size test matters too:
  // resizing a list of 4 to 10 would pad it with six empty terms.
  if (sorted.size() > kTopTerms) sorted.resize(kTopTerms);
  return sorted;
}

// Works like merge_terms, but with the pair of reference and hypothesis as the key, so the same
// reference word with two different replacements keeps two separate totals.
std::vector<SubstitutionCount> merge_substitutions(const std::vector<BenchmarkRun>& runs) {
  std::map<std::pair<std::string, std::string>, uint64_t> totals;
  for (const auto& run : runs)
    for (const auto& s : run.metrics.substituted_terms) totals[{s.reference, s.hypothesis}] += s.count;
  std::vector<SubstitutionCount> out;
  for (const auto& [pair, count] : totals) out.push_back({pair.first, pair.second, count});
  // std::sort does not preserve the order of elements that compare equal, so which of several tied
  // entries survive the cut depends on how substitution_count_order ranks them.
  std::sort(out.begin(), out.end(), substitution_count_order);
  if (out.size() > kTopTerms) out.resize(kTopTerms);
  return out;
}

float mean(const std::vector<BenchmarkRun>& runs, float TextFidelityMetrics::*rate) {
  float sum = 0;
  for (const auto& run : runs) sum += run.metrics.*rate;
  return sum / static_cast<float>(std::max<size_t>(runs.size(), 1));
}

// Writes the key and its array together, so it must be called inside an open object. An empty list
// still yields the key, with an empty array.
void term_counts_field(ReportWriter& w, std::string_view name, const std::vector<TermCount>& terms) {
  w.key(name);
  w.begin_array();
  for (const auto& term : terms) {
    w.begin_object();
    w.key("word");
    w.string(term.word);
    w.key("count");
    w.integer(term.count);
    w.end_object();
  }
  w.end_array();
}

// Same shape as term_counts_field, with the word replaced by the reference and hypothesis pair.
void substitution_counts_field(ReportWriter& w, std::string_view name, const std::vector<SubstitutionCount>& terms) {
  w.key(name);
  w.begin_array();
  for (const auto& term : terms) {
    w.begin_object();
    w.key("reference");
    w.string(term.reference);
    w.key("hypothesis");
    w.string(term.hypothesis);
    w.key("count");
    w.integer(term.count);
    w.end_object();
  }
  w.end_array();
}

void float_field(ReportWriter& w, std::string_view name, float value) {
  w.key(name);
  w.f32(value);
}

void integer_field(ReportWriter& w, std::string_view name, uint64_t value) {
  w.key(name);
  w.integer(value);
}

void string_field(ReportWriter& w, std::string_view name, std::string_view value) {
  w.key(name);
  w.string(value);
}

// Writes a bare object, so the caller must have written the key already. The names are literals
// independent of the members: renaming a member leaves the report unchanged, and a new metric
// stays out of it until a line is added here.
void write_metrics(ReportWriter& w, const TextFidelityMetrics& m) {
  w.begin_object();
  float_field(w, "wer", m.wer);
  float_field(w, "cer", m.cer);
  float_field(w, "omission_rate", m.omission_rate);
  float_field(w, "substitution_rate", m.substitution_rate);
  float_field(w, "short_word_omission_rate", m.short_word_omission_rate);
  float_field(w, "short_word_substitution_rate", m.short_word_substitution_rate);
  float_field(w, "duplication_rate", m.duplication_rate);
  float_field(w, "hallucination_rate", m.hallucination_rate);
  float_field(w, "end_truncation_score", m.end_truncation_score);
  integer_field(w, "reference_word_count", m.reference_word_count);
  integer_field(w, "hypothesis_word_count", m.hypothesis_word_count);
  integer_field(w, "reference_char_count", m.reference_char_count);
  integer_field(w, "hypothesis_char_count", m.hypothesis_char_count);
  integer_field(w, "short_reference_word_count", m.short_reference_word_count);
  integer_field(w, "omitted_words", m.omitted_words);
  integer_field(w, "substituted_words", m.substituted_words);
  integer_field(w, "short_omitted_words", m.short_omitted_words);
  integer_field(w, "short_substituted_words", m.short_substituted_words);
  integer_field(w, "duplicated_words", m.duplicated_words);
  integer_field(w, "hallucinated_words", m.hallucinated_words);
  integer_field(w, "suffix_match_words", m.suffix_match_words);
  term_counts_field(w, "omitted_terms", m.omitted_terms);
  substitution_counts_field(w, "substituted_terms", m.substituted_terms);
  term_counts_field(w, "duplicated_terms", m.duplicated_terms);
  term_counts_field(w, "hallucinated_terms", m.hallucinated_terms);
  w.end_object();
}

void write_summary(ReportWriter& w, const BenchmarkProfileSummary& s) {
  w.begin_object();
  string_field(w, "profile", prompt_profile_json_name(s.profile));
  integer_field(w, "runs", s.runs);
  float_field(w, "average_score", s.average_score);
  // The aggregate is nested under its own key, so its object must be closed before issue_counts is
  // written, or the counts would land inside it.
  w.key("aggregate");
  const auto& a = s.aggregate;
  w.begin_object();
  integer_field(w, "samples", a.samples);
  float_field(w, "global_wer", a.global_wer);
  float_field(w, "global_cer", a.global_cer);
  float_field(w, "global_omission_rate", a.global_omission_rate);
  float_field(w, "global_substitution_rate", a.global_substitution_rate);
  float_field(w, "global_short_word_omission_rate", a.global_short_word_omission_rate);
  float_field(w, "global_short_word_substitution_rate", a.global_short_word_substitution_rate);
  float_field(w, "global_duplication_rate", a.global_duplication_rate);
  float_field(w, "global_hallucination_rate", a.global_hallucination_rate);
  float_field(w, "average_end_truncation_score", a.average_end_truncation_score);
  term_counts_field(w, "top_omitted_terms", a.top_omitted_terms);
  substitution_counts_field(w, "top_substitutions", a.top_substitutions);
  term_counts_field(w, "top_duplicated_terms", a.top_duplicated_terms);
  term_counts_field(w, "top_hallucinated_terms", a.top_hallucinated_terms);
  w.end_object();
  w.key("issue_counts");
  w.begin_array();
  // An entry is a two-element array, not an object: a kind that occurred 3 times becomes its
  // report name followed by 3.
  for (const auto& [kind, count] : s.issue_counts) {
    w.begin_array();
    w.string(issue_kind_json_name(kind));
    w.integer(count);
    w.end_array();
  }
  w.end_array();
  w.end_object();
}

}  // namespace

// The profile is only copied into the summary and the runs are not filtered by it. The caller must
// pass just the runs that belong to that profile.
BenchmarkProfileSummary summarize_profile_runs(PromptProfile profile, const std::vector<BenchmarkRun>& runs) {
  BenchmarkProfileSummary summary;
  summary.profile = profile;
  summary.runs = runs.size();
  float score_sum = 0;
  for (const auto& run : runs) score_sum += run.score;
  // Scores of 80 and 90 give 85. Without runs the division is skipped, since 0/0 in floating point
  // would put a NaN into the report.
  summary.average_score = runs.empty() ? 0.0f : score_sum / static_cast<float>(runs.size());

  auto& a = summary.aggregate;
  a.samples = runs.size();
  // The global values are means of the per-run rates, not errors over pooled words. One error in 2
  // words and none in 8 give (0.5 + 0) / 2 = 0.25, where pooling would give 0.1.
  a.global_wer = mean(runs, &TextFidelityMetrics::wer);
  a.global_cer = mean(runs, &TextFidelityMetrics::cer);
  a.global_omission_rate = mean(runs, &TextFidelityMetrics::omission_rate);
  a.global_substitution_rate = mean(runs, &TextFidelityMetrics::substitution_rate);
  a.global_short_word_omission_rate = mean(runs, &TextFidelityMetrics::short_word_omission_rate);
  a.global_short_word_substitution_rate = mean(runs, &TextFidelityMetrics::short_word_substitution_rate);
  a.global_duplication_rate = mean(runs, &TextFidelityMetrics::duplication_rate);
  a.global_hallucination_rate = mean(runs, &TextFidelityMetrics::hallucination_rate);
  a.average_end_truncation_score = mean(runs, &TextFidelityMetrics::end_truncation_score);
  a.top_omitted_terms = merge_terms(runs, &TextFidelityMetrics::omitted_terms);
  a.top_substitutions = merge_substitutions(runs);
  a.top_duplicated_terms = merge_terms(runs, &TextFidelityMetrics::duplicated_terms);
  a.top_hallucinated_terms = merge_terms(runs, &TextFidelityMetrics::hallucinated_terms);

  // Counts issues, not runs: a run with two issues of one kind adds 2. The map creates a missing
  // kind at zero, and its key order becomes the order of the list.
  std::map<BenchmarkIssueKind, uint64_t> counts;
  for (const auto& run : runs)
    for (const auto& issue : run.issues) ++counts[issue.kind];
  summary.issue_counts.assign(counts.begin(), counts.end());
  return summary;
}

// Writes into a writer it is handed instead of returning text, so the object can stand alone or
// sit in the comparison's array. It recomputes nothing from the runs.
void serialize_benchmark_report(const BenchmarkReport& report, ReportWriter& w) {
  w.begin_object();
  string_field(w, "provider_id", report.provider_id);
  string_field(w, "model", report.model);
  integer_field(w, "output_count", report.output_count);
  integer_field(w, "attempted_count", report.attempted_count);
  integer_field(w, "target_output_count", report.target_output_count);
  w.key("summaries");
  w.begin_array();
  for (const auto& summary : report.summaries) write_summary(w, summary);
  w.end_array();
  w.key("runs");
  w.begin_array();
  for (const auto& run : report.runs) {
    w.begin_object();
    string_field(w, "case_id", run.case_id);
    // Enumerations are written by report name, not by number, so a reader of the report does not
    // depend on enumerator values.
    string_field(w, "profile", prompt_profile_json_name(run.profile));
    string_field(w, "mode", benchmark_mode_json_name(run.mode));
    float_field(w, "score", run.score);
    w.key("issues");
    w.begin_array();
    for (const auto& issue : run.issues) {
      w.begin_object();
      string_field(w, "kind", issue_kind_json_name(issue.kind));
      string_field(w, "detail", issue.detail);
      w.end_object();
    }
    w.end_array();
    w.key("metrics");
    write_metrics(w, run.metrics);
    string_field(w, "output", run.output);
    w.end_object();
  }
  w.end_array();
  w.key("failures");
  w.begin_array();
  // A failure repeats the run's identifying fields, so a reader can tell which combination of
  // case, profile and mode gave no output.
  for (const auto& failure : report.failures) {
    w.begin_object();
    string_field(w, "case_id", failure.case_id);
    string_field(w, "profile", prompt_profile_json_name(failure.profile));
    string_field(w, "mode", benchmark_mode_json_name(failure.mode));
    string_field(w, "error", failure.error);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

std::string benchmark_report_text(const BenchmarkReport& report) {
  ReportWriter writer;
  serialize_benchmark_report(report, writer);
  return writer.take();
}

// The case ids are written as passed and not compared with the runs inside the models, so the
// caller answers for their agreement.
std::string serialize_benchmark_comparison_report(std::string_view provider_id, const std::vector<std::string>& case_ids,
                                                  const std::vector<BenchmarkReport>& models) {
  ReportWriter w;
  w.begin_object();
  string_field(w, "provider_id", provider_id);
  w.key("case_ids");
  w.begin_array();
  for (const auto& id : case_ids) w.string(id);
  w.end_array();
  w.key("models");
  w.begin_array();
  // Array elements take no key, which is why the report routine writes none itself.
  for (const auto& report : models) serialize_benchmark_report(report, w);
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace quillora::eval
