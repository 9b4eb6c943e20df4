#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "llm/answer_guard.h"
#include "platform/text_language.h"

// The words both checks of a live answer read: the judge of what the answer keeps
// (live_answer_check.cpp) and the judge of what it adds (live_answer_additions.cpp).
namespace quillora::eval::live_answer {

// A text's metric words (eval/metrics.h), in their order.
using Words = std::vector<std::string>;

// How many word pairs one check compares for a close spelling before it stops looking.
inline constexpr size_t kSpellingPairBudget = 1u << 20;

// Words a clean-up may rightly take away: fillers, spoken punctuation and symbols (which
// become the marks they name) and number words (which become digits).
const std::unordered_set<std::string_view>& words_that_may_go();

// Whether `words` begin with `form`, or hold it somewhere; an empty form never matches.
bool starts_with(const Words& words, const Words& form);
bool holds(const Words& words, const Words& form);

// The pieces of a text between runs of white space.
std::vector<std::string_view> pieces_of(std::string_view text);

// Whether `other` is a close spelling of the dictation's `word` (a few edits, by length).
bool close_spelling(const std::u32string& word, const std::u32string& other);
std::u32string chars_of(std::string_view word);

// Whether `text` is surely in a language other than the dictation's: the identifier is
// sure of it, and sure of another language for the dictation, or, unsure there, ranks
// languages for it and this one is not among them.
bool in_other_language(const platform::TextLanguageIdentifier& language, std::string_view dictation,
                       std::string_view text);

// The answer set aside for `fault`, naming its first few words, made well-formed.
llm::SetAsideAnswer named(llm::AnswerFault fault, Words words);

}  // namespace quillora::eval::live_answer
