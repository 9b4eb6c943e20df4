/*
 * Pins down the rules that decide whether a finished dictation looks damaged and whether a second
 * pass over the full audio may replace it. The first two tests check text predicates on their own:
 * damaged word patterns, viable previews and the survival of the last content word. The last test
 * passes an assembled text, a recovery text and a sample count to accept_full_audio_recovery,
 * where the same patterns tip the decision together with duration limits. All cases are plain
 * strings with no shared state, so each table row stands alone.
 */
#include "dictation/finalisation_heuristics.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillora::dictation {
namespace {

// Each damaged pattern is paired with near misses that must stay unflagged. A modal counts only
// with a word before it and a determiner after it, so "you should the report" is flagged, while
// "should the report" and "you should read the report" are not.
TEST(FinalisationPredicates, FlagDamagedWordPatterns) {
  using Predicate = std::function<bool(std::string_view)>;
  struct Case {
    const char* name;
    // Holds differently named predicates behind one signature, so a single loop can run them all.
    // The const char* text converts to string_view at the call.
    Predicate predicate;
    const char* text;
    bool flagged;
  };
  // Viability needs both enough words and enough letters: "a b c d" has four words but only four
  // letters, and "everything went wonderfully" has plenty of letters but only three words. The
  // plural check looks back past a filler, so "going uh homes" is still flagged, while "thanks"
  // and the short "bus" are exempt.
  const Case cases[] = {
      {"modal before determiner", has_modal_before_determiner, "you should the report", true},
      {"modal as the first word", has_modal_before_determiner, "should the report", false},
      {"two words", has_modal_before_determiner, "should the", false},
      {"modal then verb", has_modal_before_determiner, "you should read the report", false},
      {"stray letter", has_stray_letter, "we saw the x and left", true},
      {"labelled letter", has_stray_letter, "please press x and wait", false},
      {"the article a", has_stray_letter, "we saw a and left", false},
      {"letter before a noun", has_stray_letter, "we saw the x ray", false},
      {"fragment before working", has_stray_short_token_before_ing, "we were ab working late", true},
      {"fragment before morning", has_stray_short_token_before_ing, "see you ab morning", false},
      {"fragment before evening", has_stray_short_token_before_ing, "see you ab evening", false},
      {"fragment before during", has_stray_short_token_before_ing, "we met ab during lunch", false},
      {"common word before working", has_stray_short_token_before_ing, "we go to working", false},
      {"short -ing word", has_stray_short_token_before_ing, "we were ab sing", false},
      {"dangling at the end", has_dangling_preposition, "send it over to.", true},
      {"dangling in the middle", has_dangling_preposition, "we went on. then it rained all day", true},
      {"upper case", has_dangling_preposition, "We Talked About. Then", true},
      {"into is not to", has_dangling_preposition, "walk into the room.", false},
      {"empty", has_dangling_preposition, "", false},
      {"viable", is_viable_preview_text, "one two three four", true},
      {"accented letters count", is_viable_preview_text, " un été très chaud ", true},
      {"too few letters", is_viable_preview_text, "a b c d", false},
      {"three words", is_viable_preview_text, "everything went wonderfully", false},
      {"digits", is_viable_preview_text, "12 34 56 78 90 12 34", false},
      {"spurious plural", ends_with_spurious_plural, "the plan is getting lates", true},
      {"plural after a filler", ends_with_spurious_plural, "it is going uh homes", true},
      {"allowed plural", ends_with_spurious_plural, "numbers are looking thanks", false},
      {"short plural", ends_with_spurious_plural, "we are going bus", false},
      {"no linking verb", ends_with_spurious_plural, "we bought apples", false},
      {"straight", ends_with_linking_verb_straight, "keep going straight", true},
      {"straight not last", ends_with_linking_verb_straight, "going straight ahead", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.predicate(c.text), c.flagged) << c.name << ": " << c.text;
}

TEST(FinalisationPredicates, KeepsLastContentWord) {
  EXPECT_TRUE(keeps_last_content_word("we met the client", "we met a client"));
  // The trailing "at" is skipped, so "client" is the word to find, and it matches "Client."
  // despite the capital and the full stop.
  EXPECT_TRUE(keeps_last_content_word("we met the client at", "the Client."));
  EXPECT_FALSE(keeps_last_content_word("we met the client", "we met"));
  // With no content word in the first text there is nothing to lose, so any second text passes.
  EXPECT_TRUE(keeps_last_content_word("of the", "anything"));
  EXPECT_FALSE(keeps_last_content_word("we met", ""));
}

// Samples per second at 16 kHz; the function under test takes its duration as a sample count.
constexpr size_t kSecond = 16000;

TEST(AcceptFullAudioRecovery, Decisions) {
  // The text ends in a spurious plural after "looking"; the fixed version differs only in that
  // last word, so the two isolate the plural rule.
  const char* twenty_plural =
      "after the long meeting with the regional sales team this week our plans for the big spring are looking greats";
  const char* twenty_fixed =
      "after the long meeting with the regional sales team this week our plans for the big spring are looking great";
  // Twenty words ending in a garbled "mondy". The recovered text shares the first nineteen, then
  // has "monday" and four more words.
  const char* twenty_garbled =
      "we reviewed carefully the quarterly plan with the design team and agreed to ship the new onboarding flow next "
      "mondy";
  const char* recovered =
      "we reviewed carefully the quarterly plan with the design team and agreed to ship the new onboarding flow next "
      "monday after lunch with marketing";
  struct Case {
    const char* name;
    const char* assembled;
    const char* recovery;
    size_t seconds;
    // An empty optional means the assembled text stays. A value is the text to use, which can be a
    // blend of both inputs and not just the recovery.
    std::optional<std::string> expected;
  };
  const std::optional<std::string> none;
  // Rows sit on both sides of each limit. The modal repair passes at 15 s and fails at 11 s; the
  // plural repair passes at 20 s and fails at 30 s. The sixteen-word recovery is refused for 2 s
  // of audio (8 words a second) but taken for 10 s (1.6 a second). From 24 s the garbled text
  // keeps its own "mondy" and gains only the tail, whereas at 23 s the recovery replaces it whole.
  const Case cases[] = {
      {"dangling preposition lets a longer recovery in", "please send the signed contract and the invoice to.",
       "please send the signed contract and the bill over to maria before friday noon", 30,
       "please send the signed contract and the bill over to maria before friday noon"},
      {"without it the lost last word keeps the text", "please send the signed contract and the invoice quickly",
       "please send the signed contract and the bill over to maria before friday noon", 30, none},
      {"modal repaired at 15 s", "tomorrow we should the budget review with the finance team",
       "tomorrow we should finish the budget review with the finance team", 15,
       "tomorrow we should finish the budget review with the finance team"},
      {"modal not repaired below 12 s", "tomorrow we should the budget review with the finance team",
       "tomorrow we should finish the budget review with the finance team", 11, none},
      {"stray letter repaired", "we looked at the x and then left the office",
       "we looked at the map and then left the office", 12, "we looked at the map and then left the office"},
      {"labelled letter is no reason", "please press x and then leave the office now",
       "please press enter and then leave the office now", 12, none},
      {"fragment before -ing repaired", "we were at the office ab working late on the plan",
       "we were at the office all working late on the plan", 12,
       "we were at the office all working late on the plan"},
      {"plural repaired below 24 s", twenty_plural, twenty_fixed, 20, twenty_fixed},
      {"plural refused from 24 s", twenty_plural, twenty_fixed, 30, none},
      {"repeated run in the recovery", "we met the team today", "we met the team we met the team we met the team today",
       12, none},
      {"too fast for the duration", "we met the whole team today",
       "we met the whole team today and then we went out for a long lunch together", 2, none},
      {"grown", "we met the whole team today",
       "we met the whole team today and then we went out for a long lunch together", 10,
       "we met the whole team today and then we went out for a long lunch together"},
      {"tail appended after the garbled word", twenty_garbled, recovered, 30,
       std::string(twenty_garbled).append(" after lunch with marketing")},
      {"no tail append below 24 s", twenty_garbled, recovered, 23, recovered},
      {"empty recovery", "we met the whole team today", "", 10, none},
  };
  // Seconds become samples here, so 12 s is passed as 192000.
  for (const auto& c : cases)
    EXPECT_EQ(accept_full_audio_recovery(c.assembled, c.recovery, c.seconds * kSecond), c.expected) << c.name;
}

}  // namespace
}  // namespace quillora::dictation
