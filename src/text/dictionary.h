#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/regex.h"

// Dictionary replacements: the user's spoken form → replacement pairs and the built-in
// spoken technical and sales terms, each matched as a whole phrase without regard to case.
namespace quillora::text {

class DictionaryManager;

// One compiled replacement rule.
struct DictionaryRule {
  SharedPattern pattern;
  std::string to;
  // The phrase case-folded: a text whose folded form lacks it cannot match, so the
  // pattern is not run on it.
  std::string folded_phrase;
};

// Full Unicode case folding, the comparison the case-insensitive patterns use.
std::string fold_case(std::string_view text);
using DictionaryRules = std::shared_ptr<const std::vector<DictionaryRule>>;

// "(?<![\pL\pN_\u0345])((?i)<from, trimmed and escaped>)(?![\pL\pN_\u0345])": the
// phrase, in any case, neither preceded nor followed by a letter, a digit, "_" or the
// combining iota (group 1 is the phrase); nothing for a blank `from` or (logged at
// warning) a pattern the engine refuses.
SharedPattern compile_dictionary_pattern(std::string_view from);

// Every match of the rule's phrase replaced by the rule's `to`, inserted literally, with
// the boundary characters kept. A boundary character after one match may open the next,
// so "api api" gives "API API". A match touching a URL, an e-mail address, a path or a
// code identifier (text/protected_tokens.h) stays as it is.
std::string apply_dictionary_rule(const DictionaryRule& rule, std::string_view text);

// The 52 spoken forms the built-in rules handle (the prefilter).
std::span<const std::string_view> builtin_term_keys();
// Starts compiling the built-in rules on a thread of their own (once; later calls do
// nothing). The program calls it at start, so no dictation waits for the compile.
void prepare_builtin_term_rules();
// The built-in rules in the order applied; waits for their compile, started here if no
// one started it before.
const std::vector<DictionaryRule>& builtin_term_rules();
// Whether the calling thread is the one that compiled them (it never is).
bool builtin_term_rules_compiled_here();

// The dictionary stage: the built-in rules (only when the lower-cased text contains one
// of their spoken forms), then the user's rules in entry order. No manager, or an empty
// text, leaves the text unchanged. Takes no lock while replacing. A built-in rule whose
// spoken form is a word of the dictation's `language` is skipped ("sequel" stays in
// English), and by an unsure reading of an "auto" dictation (text/language_reading.h) one
// that is a word of any language's list. A built-in term that joins several spoken words
// into one ("user id" → "userId") applies in a dictation of another language than English
// (or one an unsure reading may take for another) only when the dictation is the term
// alone. The user's own rules always apply.
std::string apply_dictionary_rules(std::string_view text, const DictionaryManager* manager,
                                   std::string_view language = {});

}  // namespace quillora::text
