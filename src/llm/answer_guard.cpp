/*
 * Works out which kind of rewrite a prompt asks for, and turns a verdict on an answer into an
 * error code and a notice. answer_mode_of_prompt splits the prompt into lower-case words and tests
 * them against fixed lists in a set order, where the first match decides. set_aside_code and
 * set_aside_message each switch on the fault, so a new fault needs a case in both. The functions
 * keep no state between calls.
 */
#include "llm/answer_guard.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "core/text.h"
#include "text/unicode_text.h"

namespace quillora::llm {

namespace {

// Whole words of the lower-cased prompt: letters and digits, everything else a boundary.
std::vector<std::string> prompt_words(std::string_view prompt) {
  const std::string lower = text::to_lower(prompt);
  std::vector<std::string> words;
  std::string current;
  for (char c : lower) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are parts of multi-byte UTF-8 characters, so "résumé" stays one word. An
    // ASCII apostrophe splits: "don't" gives "don" and "t", and the negations below match that
    // "don".
    if (std::isalnum(byte) || byte >= 0x80) {
      current.push_back(c);
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // gathered.
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// Compares whole words, so each form has to be listed: "note" does not match "notes".
bool has_any(const std::vector<std::string>& words, std::initializer_list<std::string_view> wanted) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
    return std::find(wanted.begin(), wanted.end(), w) != wanted.end();
  });
}

// Whether the prompt asks for a translation: a word of translating that no negation
// ("never", "do not", "ne ... pas", "sans") stands shortly before.
bool asks_for_translation(const std::vector<std::string>& words) {
  static constexpr std::string_view kTranslating[] = {"translate", "translated", "translating", "translation",
                                                      "traduis",   "traduire",   "traduisez",   "traduction",
                                                      "traduce",   "traducir",   "übersetze",   "übersetzen"};
  static constexpr std::string_view kNegations[] = {"never", "not", "don", "no", "without", "ne",
                                                    "jamais", "pas", "sans", "nunca", "nicht", "nie"};
  constexpr size_t kNegationReach = 3;
  // One translating word without a negation is enough. In "do not translate names but translate
  // the rest" the first has "not" just before it, but the second looks back only at "but", "names"
  // and "translate", so the answer is true.
  for (size_t i = 0; i < words.size(); ++i) {
    if (std::find(std::begin(kTranslating), std::end(kTranslating), words[i]) == std::end(kTranslating)) continue;
    bool negated = false;
    // The test back <= i keeps the index from wrapping below zero at the prompt's start. Only
    // words before are looked at: "ne traduis pas" is caught by its "ne", not its "pas".
    for (size_t back = 1; back <= kNegationReach && back <= i; ++back)
      negated |= std::find(std::begin(kNegations), std::end(kNegations), words[i - back]) != std::end(kNegations);
    if (!negated) return true;
  }
  return false;
}

// Follows a colon in the notices, hence the small first letter. It tells the user that the
// dictation was pasted, so the message fits only where that is done.
constexpr std::string_view kPastedAsSaid = "your words were pasted as you said them, and its answer is in the history";

std::string quoted(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ", ";
    out += "\u201c" + w + "\u201d";
  }
  return out;
}

}  // namespace

std::string_view answer_mode_name(AnswerMode mode) {
  switch (mode) {
    case AnswerMode::correction: return "correction";
    case AnswerMode::email: return "email";
    case AnswerMode::note: return "note";
    case AnswerMode::summary: return "summary";
    case AnswerMode::code: return "code";
    case AnswerMode::other: return "other";
  }
  // Reached only by a value outside the enum. The switch has no default, so that compilers can
  // warn when a new mode has no case.
  return "other";
}

AnswerMode answer_mode_of_prompt(std::string_view prompt) {
  const auto words = prompt_words(prompt);
  // A translation may change every word and the language: only its refusals are judged.
  if (asks_for_translation(words)) return AnswerMode::other;
  // The formats first: "fix the grammar and make it an email" asks for an email.
  if (has_any(words, {"email", "emails", "e", "mail", "courriel", "mél"})) {
    // "e" alone is too common; only "e mail" (as "e-mail" splits) counts.
    const bool e_mail = std::adjacent_find(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
                          return a == "e" && b == "mail";
                        }) != words.end();
    // A lone "mail" opens this block but does not decide: "mail these notes" goes on to the lists
    // below and ends as a note.
    if (e_mail || has_any(words, {"email", "emails", "courriel", "mél"})) return AnswerMode::email;
  }
  // Tested before notes and corrections, so "correct this summary" is a summary and may condense.
  if (has_any(words, {"summary", "summarize", "summarise", "résumé", "résume", "résumer", "résumez", "recap", "récapitulatif"}))
    return AnswerMode::summary;
  if (has_any(words, {"crm", "ats", "note", "notes", "message", "messages", "prospect", "linkedin", "slack"}))
    return AnswerMode::note;
  // Comes last because clean-up words often go with a format: "fix my Slack message" has already
  // ended as a note.
  if (has_any(words, {"clean", "cleaner", "cleaned", "correct", "corrected", "correction", "fix", "improve", "proofread",
                      "spelling", "punctuation", "transcript", "transcription", "corrige", "corriger", "corrigez",
                      "nettoie", "nettoyer", "orthographe", "ponctuation"}))
    return AnswerMode::correction;
  // AnswerMode::code is not among the results here; a caller with a code prompt has to choose that
  // mode itself.
  return AnswerMode::other;
}

std::string_view set_aside_code(AnswerFault fault) {
  switch (fault) {
    case AnswerFault::refusal: return "LLM_ANSWER_REFUSED";
    case AnswerFault::no_words: return "LLM_ANSWER_WITHOUT_DICTATION";
    case AnswerFault::dropped_words: return "LLM_ANSWER_DROPPED_WORDS";
    case AnswerFault::invented_facts: return "LLM_ANSWER_INVENTED_FACTS";
    case AnswerFault::added_content: return "LLM_ANSWER_ADDED_CONTENT";
    case AnswerFault::other_language: return "LLM_ANSWER_OTHER_LANGUAGE";
  }
  // A value outside the enum shares the refusal's code, so the code is never empty.
  return "LLM_ANSWER_REFUSED";
}

std::string set_aside_message(const SetAsideAnswer& verdict) {
  // Dropped words, invented facts and added content quote the verdict's words; the other faults
  // ignore them.
  switch (verdict.fault) {
    case AnswerFault::refusal:
      return fmt::format("The language model refused or apologised instead of rewriting your dictation: {}.", kPastedAsSaid);
    case AnswerFault::no_words:
      return fmt::format("The language model's answer held none of your words: {}.", kPastedAsSaid);
    case AnswerFault::dropped_words:
      return fmt::format("The language model's answer left out words you said ({}): {}.", quoted(verdict.words),
                         kPastedAsSaid);
    case AnswerFault::invented_facts:
      return fmt::format("The language model's answer added numbers you did not say ({}): {}.", quoted(verdict.words),
                         kPastedAsSaid);
    case AnswerFault::added_content:
      return fmt::format("The language model's answer added words of its own ({}): {}.", quoted(verdict.words),
                         kPastedAsSaid);
    case AnswerFault::other_language:
      return fmt::format("The language model answered in another language than the one you spoke: {}.", kPastedAsSaid);
  }
  return std::string(kPastedAsSaid);
}

}  // namespace quillora::llm
