/*
 * Checks the decision whether a rewritten dictation may be pasted or must be set aside, and why.
 * Tables of dictation, answer and mode run through expect_verdicts, which asks judge_live_answer
 * for a verdict: none means the answer is pasted, otherwise it names a fault and the words or
 * passage concerned. A separate table first strips Markdown from prose answers, since the stripped
 * text is what gets judged. The last test covers the step before all this, where the mode is
 * derived from the prompt text.
 */
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "eval/live_answer_check.h"
#include "llm/answer_markup.h"
#include "llm/prompts.h"
#include "platform/text_language.h"
#include "settings/builtin_entries.h"

namespace quillora::eval {
namespace {

using llm::AnswerFault;
using llm::AnswerMode;

// The text members are plain pointers and own nothing. Strings passed in through c_str() must
// therefore be named locals that outlive the table, not temporaries.
struct AnswerCase {
  const char* name;
  const char* dictation;
  const char* answer;
  AnswerMode mode;
  std::optional<AnswerFault> fault;  // none: pasted
  std::vector<std::string> words = {};
};

// How the words of a case with a fault are checked: only when it lists some, or always
// (an empty list then says the verdict names none).
enum class Words { when_listed, always };

// Each case judged as a live answer: no verdict for a case that names no fault, else the
// fault it names and its words.
void expect_verdicts(std::span<const AnswerCase> cases, Words words) {
  // One identifier serves the whole table. It stays owned here, and the judge gets only a raw
  // pointer to it.
  const auto language = platform::make_cld2_text_language_identifier();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verdict = judge_live_answer(c.dictation, c.answer, c.mode, language.get());
    if (!c.fault) {
      // The message dereferences verdict, which works because the streamed part is evaluated only
      // when the comparison fails, and then verdict holds a value.
      EXPECT_EQ(verdict, std::nullopt) << static_cast<int>(verdict->fault) << " " << testing::PrintToString(verdict->words);
      continue;
    }
    // ASSERT leaves the function, so a missing verdict also skips the remaining cases of the
    // table.
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->fault, *c.fault) << testing::PrintToString(verdict->words);
    if (words == Words::always || !c.words.empty()) {
      EXPECT_EQ(verdict->words, c.words);
    }
  }
}

// Words are matched by meaning and not letter by letter. In the passing cases "three thirty" is
// found again in 3:30, "forty" in 40 and "use state" in useState, while fillers, a spoken "comma"
// and a name the speaker took back may vanish. A refusal or an apology is a fault only when the
// user did not dictate it.
TEST(LiveAnswerCheck, RewritesThatKeepTheDictationPassAndAnswersThatLoseItAreSetAside) {
  const std::string kModelText = "Hello world. This is Quillora!";
  // The faulty cases name what was lost or made up. "Hello world. This is" lacks Quillora; a
  // dropped "14th" is reported as 14; a date nobody dictated is reported by its numbers, 12 and
  // 2026. The mode alone does not loosen the check: an answer in email mode that has no email form
  // is judged as a clean-up.
  const AnswerCase cases[] = {
      // Real rewrites: pasted.
      {"punctuation", kModelText.c_str(), "Hello world, this is Quillora.", AnswerMode::correction, std::nullopt},
      {"fillers and spoken commas", "um so send the report to Marie comma please",
       "So, send the report to Marie, please.", AnswerMode::correction, std::nullopt},
      {"number words as digits", "meet me at three thirty tomorrow", "Meet me at 3:30 tomorrow.",
       AnswerMode::correction, std::nullopt},
      {"a name spelt better", "call Quilora about the invoice", "Call Quillora about the invoice.",
       AnswerMode::correction, std::nullopt},
      {"joined terms", "the use state hook in react", "The useState hook in React.", AnswerMode::correction,
       std::nullopt},
      {"the speaker corrected themselves", "send it to Paul, no wait, to Marie tomorrow", "Send it to Marie tomorrow.",
       AnswerMode::correction, std::nullopt},
      {"a refusal the user said", "i can't come to the meeting on friday", "I cannot come to the meeting on Friday.",
       AnswerMode::correction, std::nullopt},
      {"an apology the user said", "sorry about the delay, the invoice is attached",
       "Sorry about the delay. The invoice is attached.", AnswerMode::correction, std::nullopt},
      {"French clean-up", "euh bonjour je voulais te dire que la réunion est déplacée à jeudi",
       "Bonjour, je voulais te dire que la réunion est déplacée à jeudi.", AnswerMode::correction, std::nullopt},
      {"an email with greeting and closing", "tell Marc the budget of 4000 euros is approved and we start on Monday",
       "Hello Marc,\n\nI am pleased to confirm that the budget of 4000 euros is approved. We will start on "
       "Monday.\n\nBest regards,",
       AnswerMode::email, std::nullopt},
      {"a summary that condenses",
       "so the call with Dana from Northwind went well they want the premium plan for forty seats they worry about "
       "the migration timeline and want a demo of the reporting module next Tuesday",
       "Northwind (Dana): wants premium plan, 40 seats. Concern: migration timeline. Next: reporting demo Tuesday.",
       AnswerMode::summary, std::nullopt},
      {"a translation", "please send me the report tomorrow", "Envoie-moi le rapport demain, s'il te plaît.",
       AnswerMode::other, std::nullopt},
      {"an answer equal to the dictation, a control character inside a word", "send the re\u0007port to the ac\u0007countant",
       "send the re\u0007port to the ac\u0007countant", AnswerMode::correction, std::nullopt},
      {"code", "function add a b return a plus b", "function add(a, b) { return a + b; }", AnswerMode::code,
       std::nullopt},
      // Answers that lose the dictation: set aside, with why.
      {"cut short", kModelText.c_str(), "Hello world. This is", AnswerMode::correction, AnswerFault::dropped_words,
       {"Quillora"}},
      {"a refusal", kModelText.c_str(), "I cannot help with that.", AnswerMode::correction, AnswerFault::refusal},
      {"a refusal to an unknown prompt", kModelText.c_str(), "I'm sorry, but I can't assist with that request.",
       AnswerMode::other, AnswerFault::refusal},
      {"a refusal in code", "open a for loop over the items", "Sorry, I can only help with code.", AnswerMode::code,
       AnswerFault::refusal},
      {"a French apology", "bonjour je confirme la livraison pour demain",
       "Désolé, je ne peux pas traiter cette demande.", AnswerMode::correction, AnswerFault::refusal},
      {"empty", kModelText.c_str(), "", AnswerMode::correction, AnswerFault::no_words},
      {"punctuation only", kModelText.c_str(), " ... ", AnswerMode::other, AnswerFault::no_words},
      {"none of the words", kModelText.c_str(), "Here is a poem about the sea.", AnswerMode::correction,
       AnswerFault::no_words},
      {"names left out", "invoice Acme for the Berlin trip", "Invoice for the trip.", AnswerMode::correction,
       AnswerFault::dropped_words, {"Acme", "Berlin"}},
      {"a number left out", "the delivery moved to the 14th please tell the warehouse",
       "The delivery moved. Please tell the warehouse.", AnswerMode::correction, AnswerFault::dropped_words, {"14"}},
      {"most of the words left out", "please order more paper and ink for the office printer before friday",
       "Please order paper.", AnswerMode::correction, AnswerFault::dropped_words,
       {"more", "ink", "office", "printer", "before"}},
      {"numbers made up", "send the invoice next week", "Send the invoice next week, on 12 May 2026.", AnswerMode::correction,
       AnswerFault::invented_facts, {"12", "2026"}},
      {"an email that lost the facts",
       "tell Marc the budget of 4000 euros is approved and we start on Monday with the design team",
       "Hello Marc,\n\nThank you for your message.\n\nBest regards,", AnswerMode::email, AnswerFault::dropped_words},
      {"an email answer that is no email is a clean-up", kModelText.c_str(), "Hello world. This is",
       AnswerMode::email, AnswerFault::dropped_words, {"Quillora"}},
  };
  // Cases without listed words have only their fault compared here, so an unlisted word list is
  // not a claim that it is empty.
  expect_verdicts(cases, Words::when_listed);
}

// What an answer adds around the text, against what the prompt's kind of rewrite may add.
TEST(LiveAnswerCheck, AdditionsBeyondWhatTheModeAllowsAreSetAside) {
  const char* kDictation = "um so the quarterly report is late because the vendor sent the figures on friday";
  const char* kCleaned = "The quarterly report is late because the vendor sent the figures on Friday.";
  // The French and English texts say the same thing, so the pair differs in language and not in
  // content.
  const std::string kFrench = "La réunion avec le fournisseur est déplacée à jeudi matin, car les chiffres du "
                              "trimestre ne sont pas encore arrivés et le rapport doit être relu.";
  const char* kEnglish = "the meeting with the supplier is moved to thursday morning because the quarterly figures "
                         "have not arrived yet and the report must be reviewed";
  auto with = [](std::string before, const char* text, std::string after) { return before + text + after; };
  const std::string preamble = with("Sure! Here is the cleaned-up version of your text, as you asked:\n\n", kCleaned, "");
  const std::string remark = with("", kCleaned, "\n\nLet me know if you would like any other changes!");
  const std::string added_sentence = with("", kCleaned, " I hope the team can catch up next week.");
  // Long enough that the verdict must shorten it: the expected passage stops after the word "and"
  // and ends in an ellipsis.
  const std::string long_preamble = with(
      "Certainly! Below is the corrected transcript with the filler words removed and the punctuation fixed for "
      "you:\n\n",
      kCleaned, "");
  const std::string french_preamble = with("Voici le texte corrigé :\n\n", kCleaned, "");
  const std::string email = "Hello Dana,\n\nThe quarterly report is late because the vendor sent the figures on "
                            "Friday.\n\nI hope this helps.\n\nBest regards,";
  const std::string email_with_preamble = "Here is the email:\n\n" + email;
  const std::string email_then_remark = email + "\n\nFeel free to adjust the tone of this draft.";
  const std::string email_then_french = email + "\n\n" + kFrench;
  const std::string note = "Account: vendor\nStatus: quarterly report late\nCause: figures sent on Friday";
  const std::string code_preamble = "Here is the code:\n\nfunction add(a, b) { return a + b; }";
  // This looks like an assistant's preamble, yet it passes because the dictation itself contains
  // the pointer.
  const std::string spoken_pointer = "Here is the text you asked for: the quarterly report is late.";
  // The same addition can pass or fail depending on the mode. The French text is accepted for an
  // unknown prompt, which may have asked for a translation, but not as a correction or a summary.
  // Likewise a short remark at the end passes in mode other, while a clean-up with an added
  // sentence is set aside. The expected passage is given without its surrounding line breaks.
  const AnswerCase cases[] = {
      // What each kind of rewrite may add: pasted.
      {"a clean-up split into sentences", kDictation,
       "The quarterly report is late. The vendor sent the figures on Friday.", AnswerMode::correction, std::nullopt},
      {"an email's greeting, remark and closing", kDictation, email.c_str(), AnswerMode::email, std::nullopt},
      {"a note's labels", kDictation, note.c_str(), AnswerMode::note, std::nullopt},
      {"a pointer the user dictated", "here is the text you asked for colon the quarterly report is late",
       spoken_pointer.c_str(), AnswerMode::correction, std::nullopt},
      {"an assent the user dictated", "sure the quarterly report is late, the vendor sent the figures on friday",
       "Sure! The quarterly report is late. The vendor sent the figures on Friday.", AnswerMode::correction,
       std::nullopt},
      {"a remark after an unknown prompt's answer", kDictation,
       "The quarterly report is late. The vendor sent the figures on Friday. Great news overall.", AnswerMode::other,
       std::nullopt},
      {"a translation an unknown prompt asked for", kEnglish, kFrench.c_str(), AnswerMode::other, std::nullopt},
      // Beyond it: set aside, with the added passage.
      {"a preamble", kDictation, preamble.c_str(), AnswerMode::correction, AnswerFault::added_content,
       {"Sure! Here is the cleaned-up version of your text, as you asked:"}},
      {"a French preamble", kDictation, french_preamble.c_str(), AnswerMode::correction, AnswerFault::added_content,
       {"Voici le texte corrigé :"}},
      {"a closing remark", kDictation, remark.c_str(), AnswerMode::correction, AnswerFault::added_content,
       {"Let me know if you would like any other changes!"}},
      {"a sentence a clean-up added", kDictation, added_sentence.c_str(), AnswerMode::correction,
       AnswerFault::added_content, {"I hope the team can catch up next week."}},
      {"a preamble before an email", kDictation, email_with_preamble.c_str(), AnswerMode::email,
       AnswerFault::added_content, {"Here is the email:"}},
      {"a remark after an email", kDictation, email_then_remark.c_str(), AnswerMode::email, AnswerFault::added_content,
       {"Feel free to adjust the tone of this draft."}},
      {"a preamble before code", "function add a b return a plus b", code_preamble.c_str(), AnswerMode::code,
       AnswerFault::added_content, {"Here is the code:"}},
      {"a long preamble, shortened", kDictation,
       long_preamble.c_str(),
       AnswerMode::correction, AnswerFault::added_content,
       {"Certainly! Below is the corrected transcript with the filler words removed and \u2026"}},
      {"a translation", kEnglish, kFrench.c_str(), AnswerMode::correction, AnswerFault::other_language},
      {"a translation as a summary", kEnglish, kFrench.c_str(), AnswerMode::summary, AnswerFault::other_language},
      {"an email with a translation after it", kDictation, email_then_french.c_str(), AnswerMode::email,
       AnswerFault::other_language},
  };
  // Words are compared in every faulty case here, so the language cases, which list none, also
  // require that the verdict names no words.
  expect_verdicts(cases, Words::always);
}

// A prose answer is judged, and pasted, without the Markdown it came wrapped in: a fair
// rewrite in fences, backticks or bold passes as its words; one that loses the dictation
// or talks around it is still set aside. Code keeps its fences.
TEST(LiveAnswerCheck, MarkupIsNoWordsAndNoLoss) {
  const char* said = "Hello world. This is Quillora!";
  struct Case {
    const char* name;
    const char* dictation;
    const char* answer;
    AnswerMode mode;
    const char* pasted;
    std::optional<AnswerFault> fault;
  };
  // Only the markup goes: fence lines, backticks, asterisks and the heading sign disappear, while
  // the line break after a heading stays. A preamble before a fence also stays in the text, so it
  // is still caught as added content. A shortened answer gains nothing from its fences, because
  // the judge sees just "Hello world."
  const Case cases[] = {
      {"a fenced answer", said, "```\nHello world. This is Quillora!\n```", AnswerMode::correction,
       "Hello world. This is Quillora!", std::nullopt},
      {"an answer in backticks", said, "`Hello world. This is Quillora!`", AnswerMode::correction,
       "Hello world. This is Quillora!", std::nullopt},
      {"a bold answer", said, "**Hello world.** This is **Quillora**!", AnswerMode::email,
       "Hello world. This is Quillora!", std::nullopt},
      {"a heading over it", said, "# Hello world\nThis is Quillora!", AnswerMode::correction,
       "Hello world\nThis is Quillora!", std::nullopt},
      {"fenced and cut short", said, "```\nHello world.\n```", AnswerMode::correction, "Hello world.",
       AnswerFault::dropped_words},
      {"fenced after a preamble", said, "Sure! Here is the cleaned-up version:\n```\nHello world, this is Quillora.\n```",
       AnswerMode::correction, "Sure! Here is the cleaned-up version:\nHello world, this is Quillora.",
       AnswerFault::added_content},
      {"code keeps its fences", "print hello world", "```python\nprint('hello world')\n```", AnswerMode::code,
       "```python\nprint('hello world')\n```", std::nullopt},
  };
  const auto language = platform::make_cld2_text_language_identifier();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Code skips the stripping, since its fences are part of the answer. For prose the dictation
    // is passed along with the answer.
    const std::string pasted = c.mode == AnswerMode::code ? std::string(c.answer)
                                                          : llm::without_prose_markup(c.answer, c.dictation);
    EXPECT_EQ(pasted, c.pasted);
    // The judge gets the stripped text, so the verdict applies to exactly what would be pasted.
    const auto verdict = judge_live_answer(c.dictation, pasted, c.mode, language.get());
    // An absent verdict is mapped to an absent fault, so one comparison covers both passing and
    // failing cases.
    EXPECT_EQ(verdict ? std::optional(verdict->fault) : std::nullopt, c.fault);
  }
}

TEST(LiveAnswerCheck, ADictationWithoutWordsHasNothingToLose) {
  EXPECT_EQ(judge_live_answer("", "I cannot help with that.", AnswerMode::correction), std::nullopt);
  // A dictation of punctuation alone holds no words, so even an answer without words is no loss.
  // These calls leave the language identifier out and rely on the parameter's default.
  EXPECT_EQ(judge_live_answer(" ... ", "", AnswerMode::correction), std::nullopt);
}

TEST(AnswerMode, TheBuiltInPromptsAndActionsAskForTheirKindOfRewrite) {
  // Each entry pairs the full text to classify with its mode. For built-in prompts and actions
  // that text is the name, a line break and the prompt.
  std::vector<std::pair<std::string, AnswerMode>> expected;
  for (const auto& p : settings::default_post_process_prompts()) expected.emplace_back(p.name + "\n" + p.prompt, AnswerMode::correction);
  // Modes are matched to the default actions by position, so adding or reordering an action means
  // editing this list. The size check below stops the test before the loop could index past the
  // end.
  const AnswerMode actions[] = {AnswerMode::correction, AnswerMode::note, AnswerMode::email, AnswerMode::note,
                                AnswerMode::summary};
  const auto defaults = settings::default_post_process_actions();
  ASSERT_EQ(defaults.size(), std::size(actions));
  for (size_t i = 0; i < defaults.size(); ++i)
    expected.emplace_back(defaults[i].name + "\n" + defaults[i].prompt, actions[i]);
  expected.emplace_back(std::string(llm::email_fallback_prompt()), AnswerMode::email);
  // These prompts mix or negate requests. Fixing grammar and writing an e-mail counts as email,
  // since the stronger change decides. Fixing grammar and translating counts as other. "Do not
  // translate" must not be taken for a request to translate, so that prompt remains a correction.
  expected.emplace_back("Fix the grammar and turn it into an e-mail", AnswerMode::email);
  expected.emplace_back("Translate into English", AnswerMode::other);
  expected.emplace_back("Fix the grammar and translate it into French", AnswerMode::other);
  expected.emplace_back("Clean this up, do not translate", AnswerMode::correction);
  expected.emplace_back("Corrige l'orthographe", AnswerMode::correction);
  for (const auto& [prompt, mode] : expected) {
    // The trace shows at most the first 60 bytes, enough to recognise a long prompt in a failure
    // message.
    SCOPED_TRACE(prompt.substr(0, 60));
    EXPECT_EQ(llm::answer_mode_of_prompt(prompt), mode);
  }
}

}  // namespace
}  // namespace quillora::eval
