/*
 * Checks the report text and the summary arithmetic of the benchmark code against exact expected
 * values. small_report builds one report by hand, and the single-report and comparison tests both
 * serialise it, so a changed field there reaches both. empty_summary holds the text of a summary
 * without runs, which the single-report test splices in three times. run_with makes the minimal
 * runs that the summary tests feed to summarize_profile_runs. The last test covers picking
 * built-in cases by id.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "eval/benchmark_report.h"
#include "eval/report_writer.h"

namespace quillora::eval {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// The value is formatted as a float and not widened to double: 1/12 stops at 0.083333336, the
// digits a float needs to read back the same. Plain notation keeps a decimal point, as in 1.0, and
// still holds at 1e12 and 0.000001, while the rows at 1e13 and 2.5e-7 use an exponent. Negative
// zero loses its sign, and NaN and both infinities become null because JSON has no number for
// them.
TEST(ReportFormat, FloatsInTheirOwnShortestForm) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {1.0f / 12.0f, "0.083333336"}, {0.1f, "0.1"},       {1.0f, "1.0"},       {50.0f, "50.0"},
      {12.5f, "12.5"},              {0.03f, "0.03"},      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},             {2.5e13f, "2.5e+13"}, {2.5e-7f, "2.5e-7"}, {1e-7f, "1e-7"},
      {0.000001f, "0.000001"},      {0.0f, "0.0"},        {-0.0f, "0.0"},      {-1.25f, "-1.25"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},  {INFINITY, "null"}, {-INFINITY, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_report_float(c.value), c.text) << c.text;
}

TEST(ReportFormat, StringsEscapeOnlyWhatJsonRequires) {
  EXPECT_EQ(quote_report_string("a\"b\\c"), R"("a\"b\\c")");
  // The raw literal holds backslash-letter pairs, so this expects the two-character short escapes
  // and not the control bytes themselves.
  EXPECT_EQ(quote_report_string("\b\t\n\f\r"), R"("\b\t\n\f\r")");
  // The zero byte is added through the count constructor because a plain C string would end at it.
  // Control bytes without a short escape come out as a four-digit hex escape in lowercase.
  EXPECT_EQ(quote_report_string(std::string("\x01\x1f", 2) + std::string(1, '\0')), R"("\u0001\u001f\u0000")");
  // Non-ASCII text, the slash and 0x7f pass through unchanged.
  EXPECT_EQ(quote_report_string("l\u2019\u00e9t\u00e9 / \x7f"), "\"l\u2019\u00e9t\u00e9 / \x7f\"");
}

// Starts at the four-space indent of a summary entry and ends without comma or newline, so the
// caller supplies the separators.
std::string empty_summary(std::string_view profile) {
  return "    {\n"
         "      \"profile\": \"" + std::string(profile) + "\",\n"
         "      \"runs\": 0,\n"
         "      \"average_score\": 0.0,\n"
         "      \"aggregate\": {\n"
         "        \"samples\": 0,\n"
         "        \"global_wer\": 0.0,\n"
         "        \"global_cer\": 0.0,\n"
         "        \"global_omission_rate\": 0.0,\n"
         "        \"global_substitution_rate\": 0.0,\n"
         "        \"global_short_word_omission_rate\": 0.0,\n"
         "        \"global_short_word_substitution_rate\": 0.0,\n"
         "        \"global_duplication_rate\": 0.0,\n"
         "        \"global_hallucination_rate\": 0.0,\n"
         "        \"average_end_truncation_score\": 0.0,\n"
         "        \"top_omitted_terms\": [],\n"
         "        \"top_substitutions\": [],\n"
         "        \"top_duplicated_terms\": [],\n"
         "        \"top_hallucinated_terms\": []\n"
         "      },\n"
         "      \"issue_counts\": []\n"
         "    }";
}

// The counts are set by hand to match the content: two attempts that gave one run and one failure.
BenchmarkReport small_report() {
  BenchmarkReport report;
  report.provider_id = "p";
  report.model = "m";
  report.output_count = 1;
  report.attempted_count = 2;
  // Each profile is summarised from an empty list although the report holds a hardened run, which
  // lets the expected text use empty_summary for all three.
  for (auto profile : kPromptProfiles) report.summaries.push_back(summarize_profile_runs(profile, {}));
  BenchmarkRun run;
  run.case_id = "c";
  run.profile = PromptProfile::hardened;
  run.mode = BenchmarkMode::ats_note;
  run.score = 87.5f;
  run.issues = {{BenchmarkIssueKind::mode_mismatch, "d\"\\"}};
  run.metrics.wer = 0.1f;
  // A NaN metric has to show up as null in the full report.
  run.metrics.cer = std::numeric_limits<float>::quiet_NaN();
  run.metrics.omission_rate = 1.0f;
  run.metrics.reference_word_count = 3;
  run.metrics.omitted_terms = {{"\u00e9", 2}};
  run.metrics.substituted_terms = {{"a b", "ab", 1}};
  // The tab and the line feed must be escaped while the accented letters stay as UTF-8.
  run.output = "Ligne\tun\nl\u2019\u00e9t\u00e9";
  report.runs.push_back(run);
  report.failures.push_back({"c", PromptProfile::baseline, BenchmarkMode::correction, "boom"});
  return report;
}

// small_report does not set target_output_count, so the 50 is what a fresh BenchmarkReport
// carries. The literal fixes key order, two-space indents and the absence of a final newline.
TEST(ReportFormat, SingleModelReportGolden) {
  const std::string expected =
      "{\n"
      "  \"provider_id\": \"p\",\n"
      "  \"model\": \"m\",\n"
      "  \"output_count\": 1,\n"
      "  \"attempted_count\": 2,\n"
      "  \"target_output_count\": 50,\n"
      "  \"summaries\": [\n" +
      empty_summary("baseline") + ",\n" + empty_summary("hardened") + ",\n" + empty_summary("hidden_reordered") +
      "\n"
      "  ],\n"
      "  \"runs\": [\n"
      "    {\n"
      "      \"case_id\": \"c\",\n"
      "      \"profile\": \"hardened\",\n"
      "      \"mode\": \"ats_note\",\n"
      "      \"score\": 87.5,\n"
      "      \"issues\": [\n"
      "        {\n"
      "          \"kind\": \"mode_mismatch\",\n"
      "          \"detail\": \"d\\\"\\\\\"\n"
      "        }\n"
      "      ],\n"
      "      \"metrics\": {\n"
      "        \"wer\": 0.1,\n"
      "        \"cer\": null,\n"
      "        \"omission_rate\": 1.0,\n"
      "        \"substitution_rate\": 0.0,\n"
      "        \"short_word_omission_rate\": 0.0,\n"
      "        \"short_word_substitution_rate\": 0.0,\n"
      "        \"duplication_rate\": 0.0,\n"
      "        \"hallucination_rate\": 0.0,\n"
      "        \"end_truncation_score\": 0.0,\n"
      "        \"reference_word_count\": 3,\n"
      "        \"hypothesis_word_count\": 0,\n"
      "        \"reference_char_count\": 0,\n"
      "        \"hypothesis_char_count\": 0,\n"
      "        \"short_reference_word_count\": 0,\n"
      "        \"omitted_words\": 0,\n"
      "        \"substituted_words\": 0,\n"
      "        \"short_omitted_words\": 0,\n"
      "        \"short_substituted_words\": 0,\n"
      "        \"duplicated_words\": 0,\n"
      "        \"hallucinated_words\": 0,\n"
      "        \"suffix_match_words\": 0,\n"
      "        \"omitted_terms\": [\n"
      "          {\n"
      "            \"word\": \"\u00e9\",\n"
      "            \"count\": 2\n"
      "          }\n"
      "        ],\n"
      "        \"substituted_terms\": [\n"
      "          {\n"
      "            \"reference\": \"a b\",\n"
      "            \"hypothesis\": \"ab\",\n"
      "            \"count\": 1\n"
      "          }\n"
      "        ],\n"
      "        \"duplicated_terms\": [],\n"
      "        \"hallucinated_terms\": []\n"
      "      },\n"
      "      \"output\": \"Ligne\\tun\\nl\u2019\u00e9t\u00e9\"\n"
      "    }\n"
      "  ],\n"
      "  \"failures\": [\n"
      "    {\n"
      "      \"case_id\": \"c\",\n"
      "      \"profile\": \"baseline\",\n"
      "      \"mode\": \"correction\",\n"
      "      \"error\": \"boom\"\n"
      "    }\n"
      "  ]\n"
      "}";
  EXPECT_EQ(benchmark_report_text(small_report()), expected);
}

TEST(ReportFormat, ComparisonNestsEachReportTwoLevelsDeeper) {
  const auto report = small_report();
  const std::string single = benchmark_report_text(report);
  // The loop indents only after a line feed, so the first line gets its four spaces here.
  std::string shifted = "    ";
  // Line feeds inside string values are already escaped to a backslash and an n, so a raw one
  // found here is a layout break and no value is altered by the shift.
  for (char c : single) {
    shifted.push_back(c);
    if (c == '\n') shifted += "    ";
  }
  const std::string expected = "{\n  \"provider_id\": \"p\",\n  \"case_ids\": [\n    \"a\",\n    \"a\"\n  ],\n"
                               "  \"models\": [\n" + shifted + ",\n" + shifted + "\n  ]\n}";
  // The repeated case id must be kept, not merged.
  EXPECT_EQ(serialize_benchmark_comparison_report("p", {"a", "a"}, {report, report}), expected);
  // Empty lists stay on one line as a bare pair of brackets.
  EXPECT_EQ(serialize_benchmark_comparison_report("p", {}, {}),
            "{\n  \"provider_id\": \"p\",\n  \"case_ids\": [],\n  \"models\": []\n}");
}

// wer follows from the score, so 50 gives 0.5 and one number drives both means. Each entry in
// kinds adds its own issue, repeats included.
BenchmarkRun run_with(float score, std::vector<TermCount> omitted, std::vector<BenchmarkIssueKind> kinds = {}) {
  BenchmarkRun run;
  run.profile = PromptProfile::hardened;
  run.score = score;
  run.metrics.wer = score / 100;
  run.metrics.omitted_terms = std::move(omitted);
  for (auto kind : kinds) run.issues.push_back({kind, "x"});
  return run;
}

TEST(ProfileSummaries, MeansMergesAndTies) {
  auto none = summarize_profile_runs(PromptProfile::hidden_reordered, {});
  EXPECT_EQ(none.runs + none.aggregate.samples, 0u);
  // With no runs the means must be 0, not the result of dividing by zero.
  EXPECT_EQ(none.average_score + none.aggregate.global_wer, 0.0f);
  EXPECT_THAT(none.issue_counts, IsEmpty());

  using K = BenchmarkIssueKind;
  // Traced totals: scores (50 + 100 + 0) / 3 = 50, and wer (0.5 + 1.0 + 0) / 3 = 0.5. Terms are
  // added up across runs, la 1 + 2 + 1 and de 1 + 3, which leaves a tie at 4 that goes to the
  // alphabetically first word.
  auto merged = summarize_profile_runs(
      PromptProfile::hardened,
      {run_with(50, {{"la", 1}, {"de", 1}}, {K::mode_mismatch, K::mode_mismatch}),
       run_with(100, {{"la", 2}}, {K::mode_mismatch, K::proper_name_changed}), run_with(0, {{"la", 1}, {"de", 3}})});
  EXPECT_EQ(merged.runs, 3u);
  EXPECT_EQ(merged.aggregate.samples, 3u);
  EXPECT_FLOAT_EQ(merged.average_score, 50.0f);
  EXPECT_FLOAT_EQ(merged.aggregate.global_wer, 0.5f);
  EXPECT_THAT(merged.aggregate.top_omitted_terms, ElementsAre(TermCount{"de", 4}, TermCount{"la", 4}));
  // The kind counted once precedes the kind counted three times, so issue counts are not ordered
  // by frequency. They are not in order of appearance either, as mode_mismatch is seen first.
  EXPECT_THAT(merged.issue_counts,
              ElementsAre(std::pair{K::proper_name_changed, uint64_t{1}}, std::pair{K::mode_mismatch, uint64_t{3}}));

  std::vector<TermCount> eleven;
  // Terms go in from k down to a with equal counts, so cutting the list to ten before sorting
  // would lose a. Sorting first keeps a to j and drops k.
  for (char c = 'k'; c >= 'a'; --c) eleven.push_back({std::string(1, c), 1});
  auto cut = summarize_profile_runs(PromptProfile::baseline, {run_with(1, eleven)});
  ASSERT_EQ(cut.aggregate.top_omitted_terms.size(), 10u);
  EXPECT_EQ(cut.aggregate.top_omitted_terms.front().word, "a");
  EXPECT_EQ(cut.aggregate.top_omitted_terms.back().word, "j");

  BenchmarkRun a, b;
  a.metrics.substituted_terms = {{"le", "la", 1}, {"week end", "weekend", 1}};
  b.metrics.substituted_terms = {{"le", "les", 2}, {"week end", "weekend", 1}};
  // Counts merge per pair of reference and hypothesis: week end/weekend reaches 1 + 1 = 2, while
  // le/la and le/les stay apart. In the tie at 2, le sorts ahead of week end.
  auto pairs = summarize_profile_runs(PromptProfile::baseline, {a, b});
  EXPECT_THAT(pairs.aggregate.top_substitutions,
              ElementsAre(SubstitutionCount{"le", "les", 2}, SubstitutionCount{"week end", "weekend", 2},
                          SubstitutionCount{"le", "la", 1}));
}

TEST(ReportFormat, IssueCountPairsAreLaidOutAsArrays) {
  BenchmarkReport report;
  report.summaries.push_back(summarize_profile_runs(
      PromptProfile::baseline,
      {run_with(1, {}, {BenchmarkIssueKind::mode_mismatch, BenchmarkIssueKind::proper_name_changed,
                        BenchmarkIssueKind::mode_mismatch, BenchmarkIssueKind::mode_mismatch})}));
  // A count is written as a two-element array of kind and number, not as an object. The closing
  // brace in the text shows that this list ends the summary.
  EXPECT_THAT(benchmark_report_text(report),
              HasSubstr("      \"issue_counts\": [\n        [\n          \"proper_name_changed\",\n          1\n        ],\n"
                        "        [\n          \"mode_mismatch\",\n          3\n        ]\n      ]\n    }"));
}

TEST(BuiltinCases, SelectionByIds) {
  auto ids_of = [](const std::vector<BenchmarkCase>& cases) {
    std::vector<std::string> ids;
    for (const auto& c : cases) ids.emplace_back(c.id);
    return ids;
  };
  // An empty id list selects the whole built-in set in its own order.
  EXPECT_THAT(ids_of(*select_benchmark_cases({})),
              ElementsAre("yaelle_base", "yaelle_fillers", "yaelle_actor", "mathis_nodejs", "mathis_followup",
                          "ilona_tools", "yaelle_short"));
  // A given list sets the order, and a repeated id yields the case twice.
  EXPECT_THAT(ids_of(*select_benchmark_cases({"yaelle_short", "yaelle_base", "yaelle_short"})),
              ElementsAre("yaelle_short", "yaelle_base", "yaelle_short"));
  const std::string available =
      "Available cases: yaelle_base, yaelle_fillers, yaelle_actor, mathis_nodejs, mathis_followup, ilona_tools, "
      "yaelle_short";
  // One unknown id fails the whole selection. The message lists unknown ids as given, repeats
  // included, and leaves out the valid ones.
  auto unknown = select_benchmark_cases({"yaelle_base", "foo", "ilona_tools", "foo"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "Unknown benchmark case id(s): foo, foo. " + available);
  // Ids match case-sensitively.
  EXPECT_EQ(select_benchmark_cases({"YAELLE_BASE"}).error().message,
            "Unknown benchmark case id(s): YAELLE_BASE. " + available);
  // Every case carries what the checks and templates read.
  for (const auto& c : builtin_benchmark_cases()) {
    EXPECT_FALSE(c.input.empty());
    EXPECT_GE(c.entities.size(), 6u) << c.id;
    EXPECT_FALSE(c.action_details.empty()) << c.id;
  }
  // These two checks go by position, so reordering the built-in cases or their entries breaks
  // them.
  EXPECT_EQ(builtin_benchmark_cases()[2].entities.back(), "Gaspard");
  EXPECT_EQ(builtin_benchmark_cases()[3].forbidden_terms[1].kind, BenchmarkIssueKind::invented_fact);
}

}  // namespace
}  // namespace quillora::eval
