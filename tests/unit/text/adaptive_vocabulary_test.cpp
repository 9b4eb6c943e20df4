/*
 * Checks how words are learned, stored by scope and collected again. Custom words and corrections
 * go into a VocabularyStore, which maps a scope key and a lowercase word to an entry.
 * VocabularyStoreState keeps such a store in a file, and collect_adaptive_words reads it together
 * with the session glossary. Many tests call the plain functions on a store in memory and pass the
 * time as a number, so counts and times can be compared exactly. Others go through the state
 * classes, and the last one does so from four threads.
 */
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/files.h"
#include "test_support/temp_dir.h"
#include "text/adaptive_learning.h"
#include "text/session_glossary.h"
#include "text/vocabulary_store.h"

namespace quillora::text {
namespace {

using context::AppContextCategory;
using context::AppTranscriptionContext;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

// Has both a category and a process name, so a custom word recorded with it lands in three scopes:
// global, category:code and process:code.exe.
AppTranscriptionContext code_context() {
  AppTranscriptionContext c;
  c.process_name = "code.exe";
  c.category = AppContextCategory::code;
  return c;
}

// The word is its own first variant and has no counted variants. The fields are filled by
// position, so this depends on their order in VocabularyEntry.
VocabularyEntry entry(std::string word, uint32_t promotion, uint64_t used) {
  return {word, {word}, {}, promotion, used};
}

TEST(VocabularyScopes, KeysTable) {
  AppTranscriptionContext browser;
  browser.category = AppContextCategory::browser;
  EXPECT_THAT(context_scopes(std::nullopt), ElementsAre("global"));
  EXPECT_THAT(context_scopes(code_context()), ElementsAre("global", "category:code", "process:code.exe"));
  struct Case {
    OptionalContext context;
    std::string model, language;
    std::vector<std::string> keys;
  };
  // A blank model drops the model keys, and the browser context has no process name, so it gets no
  // process key. Keys are lowercase and an empty language becomes "auto". The region stays for
  // pt-BR and de-DE but goes for FR-fr and zh-TW.
  const std::vector<Case> cases = {
      {std::nullopt, "", "", {"language:auto"}},
      {std::nullopt, "  ", "FR-fr", {"language:fr"}},
      {std::nullopt, "M1", "pt-BR", {"language:pt-br", "model_language:m1:pt-br"}},
      {std::nullopt, "m", "english", {"language:en", "model_language:m:en"}},
      {std::nullopt, "m", "d", {"language:d", "model_language:m:d"}},
      {browser, "", "de-DE", {"language:de-de", "category_language:browser:de-de"}},
      {code_context(),
       "m",
       "zh-TW",
       {"language:zh", "model_language:m:zh", "category_language:code:zh", "model_category_language:m:code:zh",
        "process_language:code.exe:zh", "model_process_language:m:code.exe:zh"}},
  };
  for (const auto& c : cases) EXPECT_EQ(language_scope_keys(c.context, c.model, c.language), c.keys) << c.language;
}

TEST(VocabularyScopes, PruneKeepsTheFirstSixtyFourInEntryOrder) {
  // 64 entries are just at the limit and stay; 65 lose exactly one.
  for (size_t n : {64u, 65u}) {
    VocabularyScope scope;
    for (size_t i = 0; i < n; ++i) {
      const std::string w = "w" + std::to_string(i);
      scope[w] = entry(w, static_cast<uint32_t>(i + 1), 10);
    }
    prune_vocabulary_scope(scope);
    EXPECT_EQ(scope.size(), 64u);
    EXPECT_EQ(scope.count("w0"), n == 64 ? 1u : 0u);  // the lowest promotion goes first
  }
  // Equal promotions: the older use goes.
  VocabularyScope scope;
  for (size_t i = 0; i < 65; ++i) scope["w" + std::to_string(i)] = entry("w" + std::to_string(i), 1, 100 + i);
  prune_vocabulary_scope(scope);
  EXPECT_EQ(scope.count("w0"), 0u);
}

TEST(VocabularyStore, CustomWordsAreRecordedPerContextScope) {
  VocabularyStore store;
  // The word is trimmed and stored under its lowercase form, and the empty one is skipped. Without
  // a context only the global scope is written.
  record_custom_words_in_vocabulary(store, {" Kubectl ", ""}, std::nullopt, 5);
  ASSERT_EQ(store.scopes.size(), 1u);
  EXPECT_EQ(store.scopes["global"]["kubectl"], (VocabularyEntry{"Kubectl", {"Kubectl"}, {}, 1, 5}));
  record_custom_words_in_vocabulary(store, {"KUBECTL"}, code_context(), 9);
  // The same key is met again: the newest spelling becomes canonical and the count and time move
  // on. The variant list stays, since the new spelling differs only in case.
  EXPECT_EQ(store.scopes["global"]["kubectl"], (VocabularyEntry{"KUBECTL", {"Kubectl"}, {}, 2, 9}));
  // Scopes count on their own: this one saw the word once while global is at 2.
  EXPECT_EQ(store.scopes["category:code"]["kubectl"].promotion_count, 1u);
  EXPECT_EQ(store.scopes["process:code.exe"]["kubectl"].canonical_word, "KUBECTL");
}

TEST(VocabularyStore, AddedCustomWordsAreComparedExactly) {
  // "Docker" and "figma" count as new although they differ from old words only in case; "Figma"
  // matches exactly and is left out.
  EXPECT_THAT(added_custom_words({"docker", "Figma"}, {"Docker", "figma", "Figma", "new"}),
              ElementsAre("Docker", "figma", "new"));
  EXPECT_THAT(added_custom_words({"a"}, {}), ElementsAre());
}

TEST(VocabularyStore, MergeTakesTheNewerOrMorePromotedCopy) {
  VocabularyStore store;
  store.scopes["global"]["zelnor"] = entry("Zelnor", 5, 10);
  store.scopes["category:code"]["zelnor"] = entry("ZELNOR", 1, 20);  // used later: replaces
  store.scopes["global"]["alpha"] = entry("alpha", 3, 1);
  // The later copy brings its own promotion count of 1, so "alpha" with 3 goes first. The older
  // copy with 5 would have led the list.
  EXPECT_THAT(merged_scope_words(store, context_scopes(code_context())), ElementsAre("alpha", "ZELNOR"));
  // At most 24 words a pass.
  for (int i = 0; i < 30; ++i) store.scopes["global"]["x" + std::to_string(i)] = entry("x" + std::to_string(i), 9, 1);
  // Global now holds 32 words, so the limit really cuts.
  EXPECT_EQ(merged_scope_words(store, {"global"}).size(), 24u);
}

TEST(VocabularyFile, ReaderTable) {
  const std::string full =
      R"({"canonical_word":"Zelnor","observed_variants":["Zelnor"],"observed_variant_counts":{"selnor":1},"promotion_count":2,"last_used_at_ms":3})";
  struct Case {
    std::string text;
    bool readable;
  };
  // The store may be an object, or an array whose entries list their fields by position. Unknown
  // fields, missing variant counts and a repeated scope key are accepted. A repeated known field,
  // a missing promotion count, a positional entry that is one value short and trailing text are
  // refused. So is 4294967296, which is 2^32 and one too large for 32 bits.
  const std::vector<Case> cases = {
      {R"({"scopes":{}})", true},
      {R"({"scopes":{"global":{"zelnor":)" + full + "}}}", true},
      {R"([{"global":{"zelnor":["Zelnor",["Zelnor"],{},2,3]}}])", true},
      {R"({"scopes":{"g":{"z":{"canonical_word":"Z","observed_variants":[],"promotion_count":1,"last_used_at_ms":1}}}})",
       true},
      {R"({"other":1,"scopes":{"g":{"z":{"x":[],"canonical_word":"Z","observed_variants":[],"promotion_count":1,"last_used_at_ms":1}}}})",
       true},
      {R"({"scopes":{"g":{},"g":{}}})", true},
      {R"({})", false},
      {R"({"scopes":{},"scopes":{}})", false},
      {R"({"scopes":{"g":{"z":{"canonical_word":"Z","observed_variants":[],"last_used_at_ms":1}}}})", false},
      {R"({"scopes":{"g":{"z":{"canonical_word":"Z","canonical_word":"Y","observed_variants":[],"promotion_count":1,"last_used_at_ms":1}}}})",
       false},
      {R"({"scopes":{"g":{"z":{"canonical_word":"Z","observed_variants":[],"promotion_count":4294967296,"last_used_at_ms":1}}}})",
       false},
      {R"({"scopes":{"g":{"z":["Z",[],{},1]}}})", false},
      {R"({"scopes":{}} x)", false},
      {R"([{}, {}])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_vocabulary_store(c.text).has_value(), c.readable) << c.text;
  // By position an entry holds the canonical word, the variants, their counts, the promotions and
  // the last use.
  auto array_form = parse_vocabulary_store(R"([{"global":{"zelnor":["Zelnor",["Zelnor"],{"selnor":4},2,3]}}])");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(array_form->scopes["global"]["zelnor"].observed_variant_counts.at("selnor"), 4u);
}

TEST(VocabularyStoreState, RoundTripClearAndUnreadableFile) {
  test_support::TempDir dir;
  const auto path = dir.path() / "adaptive_vocabulary.json";
  ManualClock clock(77);
  {
    // This state is gone at the end of the block, so the next one can know the word only from the
    // file.
    VocabularyStoreState state(path, clock);
    ASSERT_TRUE(state.record_custom_words({"Kubectl"}, code_context()));
  }
  VocabularyStoreState reloaded(path, clock);
  EXPECT_EQ(reloaded.snapshot().scopes.size(), 3u);
  EXPECT_EQ(reloaded.snapshot().scopes.at("global").at("kubectl").last_used_at_ms, 77u);
  ASSERT_TRUE(reloaded.clear());
  // Clearing writes an empty store and leaves the file in place.
  EXPECT_EQ(*read_file(path), "{\n  \"scopes\": {}\n}");

  // The entry lacks required fields, which makes the whole file unreadable: the state starts empty
  // and the file no longer stands at its path.
  std::ofstream(path) << R"({"scopes":{"g":{"z":{"canonical_word":"Z"}}}})";
  VocabularyStoreState unreadable(path, clock);
  EXPECT_TRUE(unreadable.snapshot().scopes.empty());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(KeyTerms, ExtractionWeightsAndOrder) {
  // Brackets and the comma are stripped, and the common words drop out. "plan" occurs three times
  // and still ranks behind single terms with a capital or leading dashes, so form outweighs
  // repetition here.
  EXPECT_THAT(extract_key_terms("(Zelnor), --verbose with that because plan plan plan ok", {}),
              ElementsAre("--verbose", "Zelnor", "plan"));
  // Custom words come first in their given order, trimmed, and empty ones are skipped; terms from
  // the text follow.
  EXPECT_THAT(extract_key_terms("invoice invoice", {" New Harbour ", "abc", ""}),
              ElementsAre("New Harbour", "abc", "invoice"));
  // A term that matches a custom word apart from case appears once, in the custom spelling.
  EXPECT_THAT(extract_key_terms("figma", {"Figma"}), ElementsAre("Figma"));
  std::string many;
  // Makes 20 different terms, "terma" to "termt", four more than the limit.
  for (int i = 0; i < 20; ++i) many += "term" + std::string(1, static_cast<char>('a' + i)) + " ";
  EXPECT_EQ(extract_key_terms(many, {}).size(), 16u);
}

TEST(KeyTerms, SimilarityRules) {
  struct Case {
    std::string canonical, candidate;
    bool similar;
  };
  // Similarity is one minus edits over length, against a threshold of 0.66. One edit in 4
  // characters gives 0.75 and two give 0.5; two edits in 8 give 0.75 and three give 0.625.
  const std::vector<Case> cases = {
      {"Zelnor", "Selnor", true},        // other initial, but a capital
      {"zelnor", "selnor", false},       // other initial, plain word
      {"zelnor", "zelnar", true},
      {"zelnor", "ZELNOR", false},       // equal ignoring case
      {"abc", "abd", false},             // three bytes
      {"cette", "cetta", false},         // stop word
      {"abcd", "abce", true},            // 4 chars: one edit passes
      {"abcd", "abef", false},
      {"abcdefgh", "abcdefxy", true},    // 8 chars: two edits
      {"abcdefgh", "abcdexyz", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_similar_term(c.canonical, c.candidate), c.similar) << c.canonical;
  // 17 edits over 50 characters: 0.6599999999999999, below the threshold.
  const std::string a(50, 'a');
  std::string b = a;
  // Changes the characters from index 49 down to 33, which is why resetting index 33 below leaves
  // 16 edits, or 0.68.
  for (int i = 0; i < 17; ++i) b[static_cast<size_t>(49 - i)] = 'b';
  EXPECT_LT(term_similarity(a, b), 0.66);
  EXPECT_FALSE(is_similar_term(a, b));
  b[33] = 'a';  // 16 edits pass
  EXPECT_TRUE(is_similar_term(a, b));
  // Two empty texts need a fixed answer, since a ratio over length 0 has no value.
  EXPECT_EQ(term_similarity("", ""), 1.0);
}

TEST(FeedbackLearning, ZelnorIsReinforcedAndItsVariantRecorded) {
  VocabularyStore store;
  // The corrected text comes first and the heard text second. "Zelnor" is missing from what was
  // heard and "Selnor" is unexpected there; the two are similar, so the second is recorded as a
  // variant of the first.
  learn_from_voice_feedback(store, code_context(), "M", "en-US", "Invoice for Zelnor Labs", "Invoice for Selnor Labs",
                            {}, 42);
  const auto keys = language_scope_keys(code_context(), "M", "en-US");
  // One correction writes an entry under each language key of the context, six here, and under no
  // custom word scope.
  ASSERT_EQ(store.scopes.size(), keys.size());
  for (const auto& key : keys) {
    const auto& e = store.scopes.at(key).at("zelnor");
    EXPECT_EQ(e.canonical_word, "Zelnor");
    EXPECT_EQ(e.promotion_count, 1u);
    EXPECT_EQ(e.last_used_at_ms, 42u);
    EXPECT_THAT(e.observed_variants, ElementsAre("Zelnor", "Selnor"));
    EXPECT_EQ(e.observed_variant_counts, (std::unordered_map<std::string, uint32_t>{{"selnor", 1}}));
  }

  VocabularyStore lower;
  // In lowercase a different first letter rules out similarity, so "zelnor" is still promoted but
  // gets no variant.
  learn_from_voice_feedback(lower, std::nullopt, "", "", "invoice for zelnor labs", "invoice for selnor labs", {}, 1);
  const auto& e = lower.scopes.at("language:auto").at("zelnor");
  EXPECT_THAT(e.observed_variants, ElementsAre("zelnor"));
  EXPECT_TRUE(e.observed_variant_counts.empty());

  VocabularyStore same;
  learn_from_voice_feedback(same, std::nullopt, "m", "de", "the same text here", "the same text here", {}, 1);
  EXPECT_TRUE(same.scopes.empty());
}

TEST(FeedbackLearning, PairingLimitsAndTies) {
  // Five missed terms and one unexpected: all reinforced, no variant.
  VocabularyStore five;
  // "Alpha1" and "Alpha9" are one edit apart and would be similar enough, so it is the number of
  // missed terms that prevents the pairing.
  learn_from_voice_feedback(five, std::nullopt, "", "", "Alpha1 Bravo2 Charlie3 Delta4 Echo5", "Alpha9", {}, 1);
  EXPECT_EQ(five.scopes.at("language:auto").size(), 5u);
  for (const auto& [key, e] : five.scopes.at("language:auto")) EXPECT_TRUE(e.observed_variant_counts.empty()) << key;

  // Two candidates equally similar: the later one in the unexpected list pairs.
  VocabularyStore tie;
  // Both candidates are one edit away in 6 characters, so both score 5 / 6.
  learn_from_voice_feedback(tie, std::nullopt, "", "", "Zelnor", "Zelnox Zelnoy", {}, 1);
  const auto& e = tie.scopes.at("language:auto").at("zelnor");
  EXPECT_THAT(e.observed_variants, ElementsAre("Zelnor", "Zelnoy"));

  // A taken candidate is not paired again.
  VocabularyStore taken;
  // "Zelnox" is one edit from "Zelnor" and two from "Zelnar". Two edits in 6 characters give
  // 0.667, just above the threshold, so either term could pair with it.
  learn_from_voice_feedback(taken, std::nullopt, "", "", "Zelnor Zelnar", "Zelnox", {}, 1);
  const auto& scope = taken.scopes.at("language:auto");
  // The sum leaves open which of the two terms got the variant and checks that it was used once.
  const size_t paired = scope.at("zelnor").observed_variant_counts.size() + scope.at("zelnar").observed_variant_counts.size();
  EXPECT_EQ(paired, 1u);
}

TEST(FeedbackLearning, VariantListsStayBoundedWithTheCanonicalFirst) {
  VocabularyStore store;
  // Starts with a count under the canonical word's own key, which learning has to remove.
  store.scopes["language:auto"]["zelnor"] = {"Zelnor", {"Zelnor"}, {{"zelnor", 9}}, 1, 1};
  // Nine different variants, one more than the list of eight could hold even without the canonical
  // word, and then the first one again.
  const std::vector<std::string> heard = {"Zelnoa", "Zelnob", "Zelnoc", "Zelnod", "Zelnoe",
                                          "Zelnof", "Zelnog", "Zelnoh", "Zelnoi", "Zelnoa"};
  for (const auto& h : heard) learn_from_voice_feedback(store, std::nullopt, "", "", "Zelnor", h, {}, 1);
  const auto& e = store.scopes.at("language:auto").at("zelnor");
  ASSERT_EQ(e.observed_variants.size(), 8u);
  EXPECT_EQ(e.observed_variants[0], "Zelnor");
  EXPECT_EQ(e.observed_variants[1], "Zelnoa");  // counted twice
  EXPECT_EQ(e.observed_variant_counts.count("zelnor"), 0u);  // the canonical's own key goes
  // Eight variants less the canonical one, which has no count.
  EXPECT_EQ(e.observed_variant_counts.size(), 7u);
  // The entry starts at 1 and each of the ten corrections adds one, whether or not its variant is
  // kept.
  EXPECT_EQ(e.promotion_count, 11u);
}

TEST(AdaptiveWords, CollectionReadsTheStoreThenTheGlossary) {
  test_support::TempDir dir;
  ManualClock clock;
  VocabularyStoreState vocabulary(dir.path() / "v.json", clock);
  SessionGlossaryState glossary(dir.path() / "g.json", clock);
  EXPECT_TRUE(collect_adaptive_words(&vocabulary, &glossary, std::nullopt, "m", "de").empty());
  ASSERT_TRUE(vocabulary.record_custom_words({"Kubectl"}, std::nullopt));
  // Learns under the language keys only, so "Zelnor" can be found just by a pass that has both
  // model and language.
  ASSERT_TRUE(vocabulary.change([](VocabularyStore& s) {
    learn_from_voice_feedback(s, code_context(), "m", "de", "ship Zelnor", "ship Selnor", {}, 3);
  }));
  glossary.offer_clipboard_text("userId getUserId user_name");
  // No model: no language pass.
  EXPECT_THAT(collect_adaptive_words(&vocabulary, &glossary, code_context(), std::nullopt, "de"),
              ElementsAre("Kubectl", "userId", "getUserId", "user_name"));
  // With a model the language pass runs and adds "Zelnor" behind the global word; a null glossary
  // is skipped.
  EXPECT_THAT(collect_adaptive_words(&vocabulary, nullptr, code_context(), "m", "de"),
              ElementsAre("Kubectl", "Zelnor"));
  EXPECT_THAT(collect_adaptive_words(nullptr, nullptr, code_context(), "m", "de"), ElementsAre());
}

// Collection, feedback learning and clearing at once: one lock per store, never two held
// together (run under ThreadSanitizer by the tsan preset).
TEST(AdaptiveWords, CollectionLearningAndClearingRunTogether) {
  test_support::TempDir dir;
  VocabularyStoreState vocabulary(dir.path() / "v.json");
  SessionGlossaryState glossary(dir.path() / "g.json");
  // Atomic because the main thread sets it while the fourth thread reads it.
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i)
      (void)vocabulary.change([&](VocabularyStore& s) {
        learn_from_voice_feedback(s, code_context(), "m", "de", "ship Zelnor" + std::to_string(i), "ship", {}, 1);
      });
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) {
      (void)vocabulary.clear();
      (void)glossary.clear();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) glossary.offer_clipboard_text("getUserId" + std::to_string(i) + " user_name");
  });
  // Collects until told to stop, so it overlaps the three threads above for as long as they run.
  threads.emplace_back([&] {
    while (!stop) (void)collect_adaptive_words(&vocabulary, &glossary, code_context(), "m", "de");
  });
  // The three bounded threads must be joined before stop is set, so that collection runs beside
  // their work. The fourth can be joined only afterwards, since its loop would otherwise never
  // end.
  for (size_t i = 0; i < 3; ++i) threads[i].join();
  stop = true;
  threads[3].join();
  // What is left depends on how the threads interleaved, so only the size limit of a scope can be
  // checked.
  for (const auto& [key, scope] : vocabulary.snapshot().scopes) EXPECT_LE(scope.size(), kMaxScopeEntries) << key;
}

}  // namespace
}  // namespace quillora::text
