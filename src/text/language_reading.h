#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The language the language-bound rules of one dictation go by, held in one text so that it
// passes through the stages as a language code does. It is either a language code ("fr",
// "en-US"), or the reading of an "auto" dictation whose language the detector is not sure
// of: "auto", then ":" and the languages the text may be in, best first, joined by ","
// ("auto:en", "auto:fr,it"; "auto" alone when the detector ranks none). language_base()
// gives such a reading no base, so every rule keyed by one language leaves its text alone.
// Where the detector is not sure, a rule that removes a word applies only where every
// candidate agrees, and a guard that keeps a word holds where any supported language does.
namespace quillora::text {

std::string unsure_language(std::span<const std::string> candidates);

// The candidates of an unsure reading (none for "auto" alone); nothing for a language code
// or an empty text.
std::optional<std::vector<std::string>> unsure_candidates(std::string_view language);

// Whether a word said twice in a row is a stutter by the language: one of its stutter
// words, or, for an unsure reading, one of every candidate's (none: no stutter at all).
bool is_stutter_by(std::string_view lowered_core, std::string_view language);

// Whether a built-in term's spoken form is a word by the language: of its own word list,
// or, for an unsure reading, of the list of any language the word tables cover (English,
// French, German, Spanish, Italian, Portuguese), so that "sequel" stays a word.
bool spoken_form_is_word(std::string_view lowered_key, std::string_view language);

}  // namespace quillora::text
