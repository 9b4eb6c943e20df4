#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "eval/benchmark_records.h"

// How faithfully an output reproduces a reference text: the text helpers beneath the
// measures, the text-fidelity metrics, and the checks and score of one benchmark output.
namespace quillora::eval {

using CountMap = std::unordered_map<std::string, uint64_t>;

// Lower-cased (full Unicode mapping), apostrophes, hyphens and white space as word
// boundaries, other control characters dropped, French elisions joined ("l'homme" gives
// "lhomme", "que l'on" gives "quon"); words joined by single spaces.
std::string normalize_metric_text(std::string_view text);
// The words of the normalised text, trimmed of non-alphanumeric characters at both ends.
std::vector<std::string> metric_words(std::string_view text);
// The characters of the normalised text.
std::u32string metric_chars(std::string_view text);
// Levenshtein distance with unit costs.
size_t char_edit_distance(std::u32string_view a, std::u32string_view b);
// One of the 50 short English and French function words.
bool is_short_word(std::string_view word);
// Whether `a` followed by `b` stands for the single word `c`.
bool is_split_word_match(std::string_view a, std::string_view b, std::string_view c);

CountMap count_terms(const std::vector<std::string>& words);
// The words `a` counts more often than `b`, with the difference (unsorted).
std::vector<TermCount> excess_terms(const CountMap& a, const CountMap& b);
std::vector<TermCount> sorted_term_counts(const CountMap& counts);
// Count descending, then word ascending byte by byte.
bool term_count_order(const TermCount& x, const TermCount& y);
// Count descending, then reference, then hypothesis ascending.
bool substitution_count_order(const SubstitutionCount& x, const SubstitutionCount& y);

TextFidelityMetrics compute_text_fidelity_metrics(std::string_view reference, std::string_view output);

// The text an output of `mode` is measured against.
std::string build_reference_text(const BenchmarkCase& benchmark_case, BenchmarkMode mode);
bool looks_like_email_body(std::string_view output);
CaseEvaluation evaluate_benchmark_output(const BenchmarkCase& benchmark_case, BenchmarkMode mode,
                                         std::string_view output);

// The checks of the case's tracked facts and forbidden terms alone (no alignment, so in
// time linear in the output per fact): the issues in step order up to the tracked-fact
// ratio's, with what was found.
struct TrackedFacts {
  std::vector<BenchmarkIssue> issues;
  size_t found_entities = 0, found_numeric = 0, found_actions = 0;
  float ratio = 1.0f;  // found tracked facts over all, 1 without any
};
TrackedFacts check_tracked_facts(const BenchmarkCase& benchmark_case, std::string_view output);

}  // namespace quillora::eval
