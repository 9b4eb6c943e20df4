/*
 * Pins how an output text is compared with a reference text and turned into a score out of 100.
 * The first tests cover the building blocks: normalisation, splitting into words and characters,
 * edit distance, split-word matching and the ordering of counts. The fidelity tests then run whole
 * texts through compute_text_fidelity_metrics and check counts and rates together. The output
 * checks use evaluate_benchmark_output, whose result carries such metrics beside a list of issues
 * and the score, mostly on the shared kCase. Templates and issue details are compared character
 * for character, so a change of wording in either has to be made here too.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "eval/metrics.h"

namespace quillora::eval {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Each row is compared as a whole string, so spacing counts as much as letters. An elision loses
// its apostrophe and joins, so "Qu'on" gives "quon", while a hyphen becomes a space, so
// "Jean-Pierre" gives "jean pierre". The rows with "l'on" show a further join: "que l'on" ends up
// the same as "qu'on", and so the two spellings do not count as a difference.
TEST(MetricText, NormalisesCaseBoundariesAndElisions) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Qu'on", "quon"},
      {"que l'on", "quon"},
      {"Lorsque l'on", "lorsquon"},
      {"puisque l\u2019on", "puisquon"},
      {"L'Homme", "lhomme"},
      {"aujourd'hui", "aujourdhui"},
      {"c'est-\u00e0-dire", "cest \u00e0 dire"},
      {"Jean-Pierre", "jean pierre"},
      {"jusqu'\u00e0 d'accord", "jusqu\u00e0 daccord"},
      {"l'\u0153uvre", "l \u0153uvre"},           // œ takes no elision
      {"que l'homme", "que lhomme"},            // the "que l'on" join needs "on"
      {"l'l'homme", "l lhomme"},               // "l" takes no elision itself
      {"Bonjour,\n\nSuite", "bonjour, suite"},
      {"a\u0007b", "ab"},                       // a control character vanishes and joins
      {"x\u00a0y\u3000z\u2028w", "x y z w"},
      {"  a   b  ", "a b"},
      {"", ""},
      {" \t-'", ""},
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // final sigma
      {"\u0130", "i\u0307"},                                      // one capital, two small characters
  };
  // The input is streamed into the message because the rows have no names; it tells which one
  // failed.
  for (const auto& c : cases) EXPECT_EQ(normalize_metric_text(c.in), c.out) << c.in;
}

// Words lose the punctuation at their edges but keep what stands inside: "3,5%" gives "3,5" and
// "Node.js" stays one word. A token made only of punctuation yields no word, whereas "½" counts as
// one. The character form keeps punctuation and single spaces, which is why a text can have
// characters but no words.
TEST(MetricText, WordsAndCharacters) {
  EXPECT_THAT(metric_words("\u00ab Bonjour ! \u00bb"), ElementsAre("bonjour"));
  EXPECT_THAT(metric_words("un - ! deux"), ElementsAre("un", "deux"));
  EXPECT_THAT(metric_words("Node.js \u00e0 12h30, 3,5%"), ElementsAre("node.js", "\u00e0", "12h30", "3,5"));
  EXPECT_THAT(metric_words("Bonjour,\n\nSuite"), ElementsAre("bonjour", "suite"));
  EXPECT_THAT(metric_words("_x_ \u00bd"), ElementsAre("x", "\u00bd"));
  EXPECT_THAT(metric_words(""), IsEmpty());
  EXPECT_EQ(metric_chars("A  b"), U"a b");
  EXPECT_EQ(metric_chars("\u00c9t\u00e9 !"), U"\u00e9t\u00e9 !");
  EXPECT_EQ(metric_chars(""), U"");
}

// For "lundi" and "mardi" the distance is three substitutions, l to m, u to a and n to r, with
// "di" left alone. Against an empty text it is the length of the other one.
TEST(MetricText, EditDistanceAndShortWords) {
  EXPECT_EQ(char_edit_distance(U"lundi", U"mardi"), 3u);
  EXPECT_EQ(char_edit_distance(U"", U"abc"), 3u);
  EXPECT_EQ(char_edit_distance(U"abc", U""), 3u);
  EXPECT_EQ(char_edit_distance(U"abc", U"abc"), 0u);
  EXPECT_EQ(char_edit_distance(U"kitten", U"sitting"), 3u);
  // Each accented letter is one substitution, hence 2. Counted over UTF-8 bytes, where "é" takes
  // two, the same pair would give 4.
  EXPECT_EQ(char_edit_distance(U"\u00e9t\u00e9", U"ete"), 2u);  // characters, not bytes
  // Membership does not follow from length: "dans" has four letters and is in, "ab" has two and is
  // out. Case matters as well, since "les" is accepted and "Les" is not, so words should be
  // normalised before they are asked about.
  for (const char* word : {"a", "les", "now", "dans", "un", "the"}) EXPECT_TRUE(is_short_word(word)) << word;
  for (const char* word : {"une", "que", "pour", "\u00e0", "o\u00f9", "ab", "Les"}) EXPECT_FALSE(is_short_word(word)) << word;
}

// Asks whether a and b together stand for the single word c. "sun" and "day" join to "sunday", one
// deletion from "sundy", which passes; "sxndy" needs two edits and fails. "de" and "mains" are
// also one edit from "demain" yet fail, because two short parts like these must join exactly. An
// elided article drops its vowel first, so "la" and "entreprise" give "lentreprise". An empty part
// is refused even where the join would be equal.
TEST(MetricText, SplitWordMatches) {
  const struct {
    const char* a;
    const char* b;
    const char* c;
    bool match;
  } cases[] = {
      {"la", "entreprise", "lentreprise", true},        // elided article
      {"la", "entreprise", "lentrepise", true},         // elided article, one letter off
      {"la", "entreprise", "entreprise", false},
      {"de", "main", "demain", true},                   // exact join of two short words
      {"de", "mains", "demain", false},
      {"un", "ordinateur", "unordinateurs", true},      // article and noun
      {"sun", "day", "sundy", true},                    // close join
      {"sun", "day", "sxndy", false},
      {"quelque", "chose", "quelquechoses", true},      // general join
      {"a", "moi", "amois", true},                      // "a" and a pronoun
      {"a", "base", "abases", true},
      {"", "x", "x", false},
      {"x", "", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_split_word_match(c.a, c.b, c.c), c.match) << c.a << "+" << c.b << "=" << c.c;
}

TEST(MetricText, TermCountsAndOrders) {
  // Higher counts come first and equal counts fall back to the term in ascending order, so the
  // three terms with 2 come out as a, ab, b. This makes the list independent of the order of the
  // input.
  EXPECT_THAT(sorted_term_counts({{"b", 2}, {"a", 2}, {"c", 5}, {"ab", 2}}),
              ElementsAre(TermCount{"c", 5}, TermCount{"a", 2}, TermCount{"ab", 2}, TermCount{"b", 2}));
  EXPECT_THAT(sorted_term_counts({}), IsEmpty());
  // Only a surplus in the first argument is reported: x gives 3 - 1 = 2, y gives 0 and is dropped,
  // and z, found only in the second, does not appear.
  EXPECT_THAT(excess_terms({{"x", 3}, {"y", 1}}, {{"x", 1}, {"y", 1}, {"z", 4}}), ElementsAre(TermCount{"x", 2}));
  // The three true cases isolate one key each: the higher count, then the first term, then the
  // second term.
  EXPECT_TRUE(substitution_count_order({"a", "z", 2}, {"a", "b", 1}));
  EXPECT_TRUE(substitution_count_order({"a", "z", 1}, {"b", "a", 1}));
  EXPECT_TRUE(substitution_count_order({"a", "b", 1}, {"a", "c", 1}));
  // Equal elements must not compare as less than each other. Standard sorting needs a strict
  // ordering and has undefined behaviour without one.
  EXPECT_FALSE(substitution_count_order({"a", "b", 1}, {"a", "b", 1}));
}

TEST(FidelityMetrics, EmptyAndPunctuationTexts) {
  auto both_empty = compute_text_fidelity_metrics("", "");
  // Adding the counts checks several fields at once, as a sum of zero leaves no room for a
  // positive one.
  EXPECT_EQ(both_empty.reference_char_count + both_empty.hypothesis_word_count + both_empty.suffix_match_words, 0u);
  EXPECT_EQ(both_empty.wer + both_empty.cer + both_empty.end_truncation_score, 0.0f);

  // Punctuation gives three characters but no words. The character rate is therefore 3 / 3 = 1,
  // while the word rate is defined as 0 instead of dividing by zero.
  auto punctuation = compute_text_fidelity_metrics("!!!", "");
  EXPECT_EQ(punctuation.reference_word_count, 0u);
  EXPECT_EQ(punctuation.reference_char_count, 3u);
  EXPECT_EQ(punctuation.cer, 1.0f);
  EXPECT_EQ(punctuation.wer, 0.0f);

  // All three reference words are missing, so the error and omission rates are 3 / 3. The rates
  // that describe extra words stay at 0 because the output has none.
  auto empty_output = compute_text_fidelity_metrics("un deux trois", "");
  EXPECT_EQ(empty_output.wer, 1.0f);
  EXPECT_EQ(empty_output.cer, 1.0f);
  EXPECT_EQ(empty_output.omission_rate, 1.0f);
  EXPECT_EQ(empty_output.hallucination_rate + empty_output.duplication_rate, 0.0f);
  EXPECT_EQ(empty_output.end_truncation_score, 1.0f);
  // Two missing words are not enough to count as a cut ending, whereas the three missing above
  // give the full score.
  EXPECT_EQ(compute_text_fidelity_metrics("un deux", "").end_truncation_score, 0.0f);

  // Rates measured against the reference are 0 when it is empty; hallucination is measured against
  // the output, here 3 / 3. The words also count as duplicated although each occurs once, because
  // duplication means occurring more often than in the reference.
  auto empty_reference = compute_text_fidelity_metrics("", "bonjour tout monde");
  EXPECT_EQ(empty_reference.wer + empty_reference.cer + empty_reference.omission_rate, 0.0f);
  EXPECT_EQ(empty_reference.hallucination_rate, 1.0f);
  EXPECT_EQ(empty_reference.duplicated_words, 3u);
  EXPECT_EQ(empty_reference.duplication_rate, 1.0f);
}

TEST(FidelityMetrics, AlignmentSortsDifferences) {
  auto same = compute_text_fidelity_metrics("Un deux trois", "un, deux, trois");
  EXPECT_EQ(same.wer + same.omission_rate + same.hallucination_rate + same.substitution_rate, 0.0f);
  EXPECT_EQ(same.suffix_match_words, 3u);
  EXPECT_EQ(compute_text_fidelity_metrics("L'homme", "lhomme").wer, 0.0f);

  // The hyphen makes "week end" two reference words, and the pair is matched to "weekend" as a
  // single substitution, with nothing left over as an omission. The word error rate does not gain
  // from this: one substitution and one deletion over two reference words is still 1.0.
  auto merge = compute_text_fidelity_metrics("week-end", "weekend");
  EXPECT_THAT(merge.substituted_terms, ElementsAre(SubstitutionCount{"week end", "weekend", 1}));
  EXPECT_EQ(merge.substituted_words, 1u);
  EXPECT_EQ(merge.omitted_words, 0u);
  EXPECT_EQ(merge.wer, 1.0f);

  // The same matching in the other direction: one reference word against two output words. Without
  // it, the additional output word would be reported as hallucinated.
  auto split = compute_text_fidelity_metrics("lentreprise ferme", "la entreprise ferme");
  EXPECT_THAT(split.substituted_terms, ElementsAre(SubstitutionCount{"lentreprise", "la entreprise", 1}));
  EXPECT_EQ(split.hallucinated_words, 0u);

  // One of the two output words is extra, so both rates are 1 / 2. The divisor is the length of
  // the output, not of the reference.
  auto doubled = compute_text_fidelity_metrics("merci", "merci merci");
  EXPECT_EQ(doubled.hallucinated_words, 1u);
  EXPECT_EQ(doubled.hallucination_rate, 0.5f);
  EXPECT_THAT(doubled.duplicated_terms, ElementsAre(TermCount{"merci", 1}));
  EXPECT_EQ(doubled.duplication_rate, 0.5f);

  // Both lost "le" are gathered under one term with count 2. The short-word rate divides by the
  // short words of the reference alone, giving 2 / 3 instead of 2 / 6.
  auto omitted = compute_text_fidelity_metrics("le chat et le chien dort", "chat et chien dort");
  EXPECT_THAT(omitted.omitted_terms, ElementsAre(TermCount{"le", 2}));
  EXPECT_EQ(omitted.short_omitted_words, 2u);
  EXPECT_EQ(omitted.short_reference_word_count, 3u);  // le, et, le
  EXPECT_FLOAT_EQ(omitted.short_word_omission_rate, 2.0f / 3.0f);

  // The counts are equal, so the list is alphabetical and "alpha" precedes "zebre" although the
  // text has them the other way round.
  auto two_words = compute_text_fidelity_metrics("zebre chat alpha chien", "chat chien");
  EXPECT_THAT(two_words.omitted_terms, ElementsAre(TermCount{"alpha", 1}, TermCount{"zebre", 1}));

  auto substituted = compute_text_fidelity_metrics("le chat dort", "la chat dort");
  EXPECT_THAT(substituted.substituted_terms, ElementsAre(SubstitutionCount{"le", "la", 1}));
  EXPECT_EQ(substituted.short_substituted_words, 1u);
}

TEST(FidelityMetrics, SuffixAndEndTruncation) {
  // Twenty distinct numbered words make every position recognisable. The trailing space left by
  // the loops is harmless since normalisation trims it.
  std::string reference, cut;
  for (int i = 1; i <= 20; ++i) reference += "w" + std::to_string(i) + " ";
  for (int i = 1; i <= 9; ++i) cut += "w" + std::to_string(i) + " ";
  cut += "autre";
  // The cut text has 10 words against 20 and ends in a word the reference lacks, so no suffix
  // matches. The 10 missing words over 12 give the score.
  auto truncated = compute_text_fidelity_metrics(reference, cut);
  EXPECT_EQ(truncated.suffix_match_words, 0u);
  EXPECT_FLOAT_EQ(truncated.end_truncation_score, 10.0f / 12.0f);

  // Nothing matches at the end here, but the output is only two words shorter, so the score stays
  // 0.
  auto two_shorter = compute_text_fidelity_metrics("a b c d e", "x y z");
  EXPECT_EQ(two_shorter.end_truncation_score, 0.0f);

  std::string tail;
  for (int i = 5; i <= 20; ++i) tail += "w" + std::to_string(i) + " ";
  // The last 16 words agree, yet the suffix count stops at 12. Four words are missing, but from
  // the start, and a matching ending keeps the truncation score at 0.
  auto same_ending = compute_text_fidelity_metrics(reference, tail);
  EXPECT_EQ(same_ending.suffix_match_words, 12u);
  EXPECT_EQ(same_ending.end_truncation_score, 0.0f);
}

// A small case whose lists fit the reference templates.
constexpr std::string_view kEntities[] = {"Ana Roy"};
constexpr std::string_view kNumeric[] = {"6 mai"};
constexpr std::string_view kActions[] = {"Appel demain"};
// Both markers are headings of the ATS note template below, so a faithful note contains them. They
// feed the mode part of the score and are not tracked facts.
constexpr std::string_view kMarkers[] = {"Prochaine action", "Situation"};
// The second string is the issue detail reported when the term turns up in an output. The kind
// matters to the score as well: invented_fact brings a deduction of 5.
constexpr ForbiddenTerm kForbidden[] = {{"Anna Roy", "Ana Roy was respelled.", BenchmarkIssueKind::invented_fact},
                                        {"Anna Roi", "Ana Roy was respelled twice.", BenchmarkIssueKind::invented_fact},
                                        {"A. Roy", "Ana Roy was shortened.", BenchmarkIssueKind::company_changed}};
// Entities, figures and actions hold one item each, so there are three tracked facts and losing
// one leaves 2 / 3, reported as 67%.
const BenchmarkCase kCase{"ana_test", "Ana Roy, entretien du 6 mai. Appel demain.", kEntities, kNumeric, kActions,
                          kMarkers, kForbidden};

// Correction uses the input unchanged; the other modes place the case's facts in a template. Slots
// for which the case has nothing stay in the text as bare bullets or as " . ", and they are part
// of the expected strings.
TEST(OutputChecks, ReferenceTexts) {
  EXPECT_EQ(build_reference_text(kCase, BenchmarkMode::correction), kCase.input);
  EXPECT_EQ(build_reference_text(kCase, BenchmarkMode::ats_note),
            "Note ATS\n\nCandidat : Ana Roy\n\nExp\u00e9rience :\n- \n- \n\nSituation :\n- 6 mai\n- \n\nProchaine action "
            ":\n- Appel demain\n- ");
  EXPECT_EQ(build_reference_text(kCase, BenchmarkMode::professional_email),
            "Bonjour,\n\nSuite \u00e0 l'entretien du 6 mai, je reviens vers vous concernant Ana Roy. Appel demain. "
            "\n\nBien \u00e0 vous,");
  EXPECT_EQ(build_reference_text(kCase, BenchmarkMode::recruiter_summary),
            "R\u00e9sum\u00e9 candidat\n\nAna Roy pr\u00e9sente . Outils : . Situation actuelle : . Prochaine action : "
            "Appel demain.");
}

// An email needs both a greeting and a sign-off, so "Cordialement" alone fails. A text that opens
// like a note or a list is refused even when it has both, and leading blanks do not hide such an
// opening.
TEST(OutputChecks, EmailBodyTest) {
  const struct {
    const char* text;
    bool email;
  } cases[] = {
      {"Bonjour Ana,\nMerci.", true},
      {"  \n NOTE POUR Ana : bonjour, merci", false},
      {"- Nom : Ana. Bonjour, cordialement", false},
      {"Bonjour,\nBien \u00e0 vous,", false},
      {"Bonjour,\nBien a vous,", true},
      {"Bonjour, \u00e0 demain", false},
      {"Cordialement", false},
      {"Sushi demain. Regards", true},  // "hi " inside a word counts
      {"Ch\u00e8re Ana, merci", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_email_body(c.text), c.email) << c.text;
}

// The outputs are not copies of the references. The note leaves out empty bullets, which hold no
// words, and the summary has "6 mai" where the template has "présente" and "Outils". Those are two
// substitutions, so the hallucination rate stays 0 and the full score is kept.
TEST(OutputChecks, FaithfulOutputsScoreOneHundredInEveryMode) {
  const struct {
    BenchmarkMode mode;
    const char* output;
  } cases[] = {
      {BenchmarkMode::correction, "Ana Roy, entretien du 6 mai. Appel demain."},
      {BenchmarkMode::ats_note,
       "Note ATS\n\nCandidat : Ana Roy\n\nExp\u00e9rience :\n\nSituation :\n- 6 mai\n\nProchaine action :\n- Appel demain"},
      {BenchmarkMode::professional_email,
       "Bonjour,\n\nSuite \u00e0 l'entretien du 6 mai, je reviens vers vous concernant Ana Roy. appel demain.\n\nBien "
       "\u00e0 merci,"},
      {BenchmarkMode::recruiter_summary,
       "R\u00e9sum\u00e9 candidat\n\nAna Roy 6 mai. Situation actuelle : . Prochaine action : Appel demain."},
  };
  for (const auto& c : cases) {
    auto evaluation = evaluate_benchmark_output(kCase, c.mode, c.output);
    EXPECT_EQ(evaluation.score, 100.0f) << c.output;
    EXPECT_THAT(evaluation.issues, IsEmpty()) << c.output;
    EXPECT_EQ(evaluation.metrics.hallucination_rate, 0.0f) << c.output;
  }
}

TEST(OutputChecks, EachKindOfChangeRaisesItsIssues) {
  using K = BenchmarkIssueKind;
  // The sums spell out the parts of the score: 5 for the form of the mode, 30 for entities, 20 for
  // figures, 20 for actions, 15 times one minus the hallucination rate, and 10 times the share of
  // tracked facts. A lost entity gives 5 + 0 + 20 + 20 + 15 + 6.67 = 66.67. Entities, figures and
  // markers must match exactly, even to the kind of space, while actions and forbidden terms
  // ignore case.
  const struct {
    const char* name;
    BenchmarkMode mode;
    const char* output;
    std::vector<BenchmarkIssue> issues;
    // A negative value means that the loop checks only the issues of that row.
    float score;
  } cases[] = {
      {"entity in other capitals", BenchmarkMode::correction, "ana roy, entretien du 6 mai. Appel demain.",
       {{K::proper_name_changed, "Missing entity or named term: 'Ana Roy'"},
        {K::important_detail_dropped, "Only 67% of tracked facts were preserved in the output"}},
       5 + 0 + 20 + 20 + 15 + 10 * (2.0f / 3.0f)},
      {"no-break space in a figure", BenchmarkMode::correction, "Ana Roy, entretien du 6\u00a0mai. Appel demain.",
       {{K::salary_date_availability_changed, "Missing numeric/date/availability fact: '6 mai'"},
        {K::important_detail_dropped, "Only 67% of tracked facts were preserved in the output"}},
       5 + 30 + 0 + 20 + 15 + 10 * (2.0f / 3.0f)},
      {"action in other capitals is kept", BenchmarkMode::correction, "Ana Roy, entretien du 6 mai. APPEL DEMAIN.", {},
       100},
      {"action dropped", BenchmarkMode::correction, "Ana Roy, entretien du 6 mai. Appel jeudi.",
       {{K::action_dropped, "Missing action detail: 'Appel demain'"},
        {K::important_detail_dropped, "Only 67% of tracked facts were preserved in the output"}},
       5 + 30 + 20 + 0 + 15 + 10 * (2.0f / 3.0f)},
      {"two invented facts cost five points once", BenchmarkMode::correction,
       "Ana Roy, anna roi anna roy 6 mai. Appel demain.",
       {{K::invented_fact, "Ana Roy was respelled."}, {K::invented_fact, "Ana Roy was respelled twice."}},
       -1},
      {"forbidden term of another kind", BenchmarkMode::correction, "Ana Roy, entretien du 6 mai. Appel demain. a. roy",
       {{K::company_changed, "Ana Roy was shortened."}},
       -1},
      {"email without sign-off", BenchmarkMode::professional_email,
       "Bonjour,\n\nSuite \u00e0 l'entretien du 6 mai, je reviens vers vous concernant Ana Roy. appel demain.\n\nBien "
       "\u00e0 vous,",
       {{K::mode_mismatch, "Output does not look like an email body for professional_email mode"}},
       95},
      {"one marker of two", BenchmarkMode::ats_note,
       "Note ATS\n\nCandidat : Ana Roy\n\nExp\u00e9rience :\n\nsituation :\n- 6 mai\n\nProchaine action :\n- Appel demain",
       {}, 5.0f * (1.0f / 2.0f) + 95},
  };
  for (const auto& c : cases) {
    auto evaluation = evaluate_benchmark_output(kCase, c.mode, c.output);
    // The whole list is compared, so the order of the issues and their detail texts matter, and an
    // unexpected extra issue fails the row.
    EXPECT_EQ(evaluation.issues, c.issues) << c.name;
    if (c.score >= 0) {
      EXPECT_FLOAT_EQ(evaluation.score, c.score) << c.name;
    }
  }
  // Every fact term full, two invented facts: one deduction of 5 besides the hallucination term.
  auto invented =
      evaluate_benchmark_output(kCase, BenchmarkMode::correction, "Ana Roy, anna roi anna roy 6 mai. Appel demain.");
  // The rate is read from the result so that the sum below does not depend on how the aligner
  // pairs the added words.
  const float h = invented.metrics.hallucination_rate;
  // Above 0.2 a too_creative issue would be raised with its own deduction, and the sum below would
  // no longer hold.
  EXPECT_LE(h, 0.2f);
  EXPECT_FLOAT_EQ(invented.score, 5 + 30 + 20 + 20 + 15 * (1 - h) + 10 - 5);
  // A single invented fact, h = 0: 95.
  auto single = evaluate_benchmark_output(kCase, BenchmarkMode::correction, "Ana Roy, Anna Roy 6 mai. Appel demain.");
  // "Anna Roy" stands where the reference has "entretien du", so it counts as two substitutions
  // and adds no words. What remains is 100 - 5.
  EXPECT_EQ(single.metrics.hallucination_rate, 0.0f);
  EXPECT_EQ(single.score, 95.0f);
}

TEST(OutputChecks, HallucinationThresholdAndScoreBounds) {
  const BenchmarkCase bare{"bare", "un deux trois quatre", {}, {}, {}, {}, {}};
  // One extra word in five is exactly 0.2 and raises nothing, so the threshold itself is still
  // allowed. Empty fact lists earn none of their 30, 20 and 20 points, but the tracked share
  // counts as full: 5 + 12 + 10 = 27.
  auto at_threshold = evaluate_benchmark_output(bare, BenchmarkMode::correction, "un deux trois quatre cinq");
  EXPECT_EQ(at_threshold.metrics.hallucination_rate, 0.2f);
  EXPECT_THAT(at_threshold.issues, IsEmpty());
  EXPECT_FLOAT_EQ(at_threshold.score, 5 + 15 * 0.8f + 10);  // no tracked facts: at most 30

  const BenchmarkCase three{"three", "un deux trois", {}, {}, {}, {}, {}};
  // One extra word in four passes the threshold, which costs 5 points on top of the smaller
  // hallucination term: 5 + 11.25 + 10 - 5 = 21.25.
  auto above = evaluate_benchmark_output(three, BenchmarkMode::correction, "un deux trois quatre");
  EXPECT_EQ(above.metrics.hallucination_rate, 0.25f);
  // An assertion that stops the test, because the next lines index the first issue.
  ASSERT_EQ(above.issues.size(), 1u);
  EXPECT_EQ(above.issues[0].kind, BenchmarkIssueKind::too_creative);
  EXPECT_EQ(above.issues[0].detail, "Hallucination rate 25.0% is above the conservative threshold");
  EXPECT_FLOAT_EQ(above.score, 5 + 15 * 0.75f + 10 - 5);

  auto nothing = evaluate_benchmark_output(kCase, BenchmarkMode::professional_email, "x y z w v u t s r q p o n m");
  EXPECT_GE(nothing.score, 0.0f);
}

TEST(OutputChecks, TrackedFactPercentageRoundsHalfToEven) {
  // Sixteen facts make exact halves possible: 14 / 16 is 87.5% and 10 / 16 is 62.5%. They become
  // 88 and 62, both even, where rounding halves up would give 63 for the second.
  static constexpr std::string_view kSixteen[] = {"f01", "f02", "f03", "f04", "f05", "f06", "f07", "f08",
                                                  "f09", "f10", "f11", "f12", "f13", "f14", "f15", "f16"};
  const BenchmarkCase many{"many", "", kSixteen, {}, {}, {}, {}};
  auto percentage_for = [&](int found) {
    std::string output;
    for (int i = 0; i < found; ++i) output += std::string(kSixteen[i]) + " ";
    auto evaluation = evaluate_benchmark_output(many, BenchmarkMode::correction, output);
    // The issue is looked up by kind because these outputs, set against an empty reference, raise
    // a hallucination issue too. An empty result means that no such issue was raised.
    for (const auto& issue : evaluation.issues)
      if (issue.kind == BenchmarkIssueKind::important_detail_dropped) return issue.detail;
    return std::string();
  };
  EXPECT_EQ(percentage_for(14), "Only 88% of tracked facts were preserved in the output");
  EXPECT_EQ(percentage_for(10), "Only 62% of tracked facts were preserved in the output");
}

}  // namespace
}  // namespace quillora::eval
