/*
 * Checks how edits to a text become learned word replacements. The diff turns an original and its
 * corrected text into word pairs, the tracker counts each pair under one lower-cased key and
 * writes the counts to a JSON file as they are recorded, and the analysis joins the two, giving a
 * fresh diff's pairs the counts already stored. The remaining tests cover the reader of that file
 * and the two helpers that add terms to a word list or take them out. Tests that touch the disk
 * each use their own temporary folder, so no count leaks from one to another.
 */
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "test_support/temp_dir.h"
#include "text/correction_tracker.h"

namespace quillora::text {
namespace {

using testing::ElementsAre;

// Each word is followed by a space, the last one too, so a caller can append one more word
// directly: words(1999, "word") + "teh" holds 2000 words.
std::string words(size_t n, std::string_view word) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += std::string(word) + " ";
  return out;
}

TEST(CorrectionDiff, PairsFollowTheWordRules) {
  struct Case {
    std::string original, corrected;
    std::vector<CorrectionPair> pairs;
  };
  // Pairs are compared as an ordered list. A repeated correction is listed once per occurrence,
  // and where two different pairs are expected the later one in the text comes first ("hoem"
  // before "freind").
  const std::vector<Case> cases = {
      {"teh cat sat", "the cat sat", {{"teh", "the"}}},
      {"I saw it", "i saw it", {}},                        // case only
      {"", "the cat", {}},                                  // one side without tokens
      {"the cat", "the big cat", {}},                       // pure insertion
      {"the big cat", "the cat", {}},                       // pure deletion
      {"it is ok", "it is okay", {}},                       // two alphabetic characters
      {"new york city is big", "NYC is big", {{"new york city", "NYC"}}},  // many to one
      {"a b c", "x y c", {}},                               // many to many
      {"teh, cat", "the. cat", {{"teh", "the"}}},           // punctuation trimmed
      {"?! teh", "the", {{"teh", "the"}}},                  // a punctuation-only word is no token
      {"-- teh", "the", {{"-- teh", "the"}}},               // hyphens are word characters
      {"teh cat sat on teh mat", "the cat sat on the mat", {{"teh", "the"}, {"teh", "the"}}},
      {"my freind Bob went hoem", "my friend Bob went home", {{"hoem", "home"}, {"freind", "friend"}}},
      {"e.g. teh", "e.g. the", {{"teh", "the"}}},
      // A word changed inside a longer one is the word's change; an ending or a clitic
      // added alone teaches nothing.
      {"Hello world. This is Quillora!", "Hello world. This is Kilora's!", {{"Quillora", "Kilora"}}},
      {"This is Quillora's app", "This is Kilora's app", {{"Quillora", "Kilora"}}},
      {"Quillora’s app", "Kilora’s app", {{"Quillora", "Kilora"}}},
      {"This is Quillora", "This is Quillora's", {}},
      {"the Jones reply", "the Jones' reply", {}},
      {"the report was sent", "the reports was sent", {}},
      {"ouvre l'Esprit libre", "ouvre l'Espoir libre", {{"Esprit", "Espoir"}}},
      {"qu'Quillora", "qu'Kilora", {{"Quillora", "Kilora"}}},
      {"it's fine", "its fine", {}},
      {"I don't go", "I won't go", {{"don't", "won't"}}},
      {"the Quil app", "the Quillora app", {{"Quil", "Quillora"}}},  // more than an ending
  };
  for (const auto& c : cases)
    EXPECT_EQ(diff_correction_pairs(c.original, c.corrected), c.pairs) << c.original << " -> " << c.corrected;
}

// The cap is 2000 words a side: 1999 fillers plus "teh" still give the pair, one more filler gives
// an empty list rather than a diff of the first 2000.
TEST(CorrectionDiff, TextsBeyondTheWordCapGiveNothing) {
  const std::string at_cap = words(1999, "word") + "teh";
  const std::string over_cap = words(2000, "word") + "teh";
  EXPECT_EQ(diff_correction_pairs(at_cap, words(1999, "word") + "the").size(), 1u);
  EXPECT_TRUE(diff_correction_pairs(over_cap, words(2000, "word") + "the").empty());
  EXPECT_TRUE(diff_correction_pairs("teh", over_cap).empty());
}

TEST(CorrectionTracker, CountsShareOneKeyAcrossCaseAndPersist) {
  test_support::TempDir dir;
  const auto path = dir.path() / "correction_counts.json";
  {
    // The inner scope ends this tracker before the next one opens the same path, so the count of 3
    // below can only continue from the 2 read back from disk.
    CorrectionTracker tracker(path);
    EXPECT_EQ(*tracker.record("Teh", "The"), 1u);
    EXPECT_EQ(*tracker.record("teh", "the"), 2u);
    EXPECT_EQ(*read_file(path), std::string("{\"teh\\u0000the\":2}"));
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  CorrectionTracker reloaded(path);
  EXPECT_EQ(*reloaded.record("TEH", "THE"), 3u);
  const auto inside = analyze_correction(reloaded, nullptr, "Hello world. This is Quillora!", "Hello world. This is Kilora's!");
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].from, "Quillora");
  EXPECT_EQ(inside[0].to, "Kilora");
  EXPECT_TRUE(analyze_correction(reloaded, nullptr, "This is Quillora!", "This is Quillora's!").empty());
  // Analysing looks a count up without adding to it: the pair still stands at 3 after this call.
  auto suggestions = analyze_correction(reloaded, nullptr, "teh cat", "the cat");
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].count, 3u);
  EXPECT_TRUE(suggestions[0].auto_add);
  EXPECT_EQ(learning_stats(reloaded, 0).auto_learned_pairs, 1u);
  // Full Unicode lower-casing, and the empty pair.
  EXPECT_EQ(correction_pair_key("ÉCLAIR", "Été"), std::string("éclair\0été", 13));
  EXPECT_EQ(*reloaded.record("", ""), 1u);
  // The key of the empty pair is the lone separator. It needs the length constructor, since a "\0"
  // literal would convert to an empty string.
  EXPECT_EQ(reloaded.count_for(std::string(1, '\0')), 1u);
}

TEST(CorrectionTracker, AFailedSaveIsReportedAndTheCountKept) {
  test_support::TempDir dir;
  // A regular file stands where the parent folder is needed, so the save cannot succeed. The
  // temporary stream closes at the end of this statement, before the tracker is built.
  std::ofstream(dir.path() / "blocked") << "a file where the folder should be";
  CorrectionTracker tracker(dir.path() / "blocked" / "correction_counts.json");
  auto recorded = tracker.record("teh", "the");
  EXPECT_FALSE(recorded);
  // The count rises in memory even though record() returned an error, so calling record() again
  // after a failure would count the same correction twice.
  EXPECT_EQ(tracker.count_for(correction_pair_key("teh", "the")), 1u);
}

TEST(CorrectionTracker, StatsKeepTheFiveHighestWithSplitKeys) {
  test_support::TempDir dir;
  CorrectionTracker tracker(dir.path() / "c.json");
  // The counts are deliberately out of order, so the ranking cannot come from insertion order.
  // They add up to 28, and five of the seven (3 to 7) reach the three needed to count as
  // auto-learned.
  const std::vector<std::pair<std::string, int>> pairs = {{"aaa", 1}, {"bbb", 7}, {"ccc", 3}, {"ddd", 5},
                                                          {"eee", 2}, {"fff", 6}, {"Ggg", 4}};
  for (const auto& [from, n] : pairs)
    for (int i = 0; i < n; ++i) ASSERT_TRUE(tracker.record(from, "X"));
  const auto stats = learning_stats(tracker, 9);
  EXPECT_EQ(stats.total_corrections_recorded, 28u);
  EXPECT_EQ(stats.distinct_corrections, 7u);
  EXPECT_EQ(stats.dictionary_entries, 9u);
  EXPECT_EQ(stats.auto_learned_pairs, 5u);
  std::vector<std::string> top;
  // Both sides are split back out of the stored key, so they appear in lower case: "Ggg" and "X"
  // return as "ggg" and "x".
  for (const auto& t : stats.top_corrections) top.push_back(t.from + ">" + t.to + "=" + std::to_string(t.count));
  EXPECT_THAT(top, ElementsAre("bbb>x=7", "fff>x=6", "ddd>x=5", "ggg>x=4", "ccc>x=3"));
}

TEST(CorrectionCountsFile, ReaderTable) {
  struct Case {
    std::string text;
    bool readable;
  };
  // A count must be a whole number that fits 32 unsigned bits: 4294967295 is read, and one more is
  // refused instead of wrapping to 0. One bad value, trailing text or an invalid UTF-8 byte
  // refuses the whole text.
  const std::vector<Case> cases = {
      {"{\"teh\\u0000the\":2}", true},
      {" \r\n\t{}\n ", true},
      {"{\"a\":4294967295}", true},
      {"{\"a\":4294967296}", false},
      {"{\"a\":-1}", false},
      {"{\"a\":1.5}", false},
      {"{\"a\":\"1\"}", false},
      {"{\"a\":1} x", false},
      {"[]", false},
      {"{\"a\":1", false},
      {"{\"\xff\":1}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_correction_counts(c.text).has_value(), c.readable) << c.text;
}

TEST(CorrectionTracker, AnUnreadableFileIsKeptAside) {
  test_support::TempDir dir;
  const auto path = dir.path() / "correction_counts.json";
  std::ofstream(path) << "{\"a\":-1}";
  CorrectionTracker tracker(path);
  EXPECT_TRUE(tracker.snapshot().empty());
  bool aside = false;
  // The ending after "unreadable-" is not fixed here, so the folder is searched by prefix.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    aside |= e.path().filename().string().starts_with("correction_counts.json.unreadable-");
  EXPECT_TRUE(aside);
}

TEST(LearnedTerms, SyncAndRemoveFollowTheirCaseRules) {
  std::vector<std::string> custom = {"docker"};
  const std::vector<DictionaryEntry> entries = {
      {"a", " Kubernetes "}, {"b", "Kubernetes"}, {"c", "kubernetes"}, {"d", "New York"}, {"e", "AB"}, {"f", "Docker"}};
  // Only "Kubernetes" is added, trimmed of its spaces. The next two entries repeat it, case
  // ignored, "New York" is two words, "AB" has just two letters, and "Docker" matches the "docker"
  // already present.
  EXPECT_EQ(sync_dictionary_terms(entries, custom), 1u);
  EXPECT_THAT(custom, ElementsAre("docker", "Kubernetes"));
  // A second run over the same entries adds nothing, so syncing can be repeated.
  EXPECT_EQ(sync_dictionary_terms(entries, custom), 0u);

  // Removal takes out every whole-term match and returns how many went. It ignores case for ASCII
  // letters only: "DOCKER" removes two terms, while "éclair" does not match "Éclair", unlike the
  // correction keys, which lower-case all of Unicode.
  std::vector<std::string> terms = {"docker", "Docker", "Éclair", "dockers"};
  EXPECT_EQ(remove_profile_term(terms, "DOCKER"), 2u);
  EXPECT_EQ(remove_profile_term(terms, "éclair"), 0u);
  EXPECT_THAT(terms, ElementsAre("Éclair", "dockers"));
}

}  // namespace
}  // namespace quillora::text
