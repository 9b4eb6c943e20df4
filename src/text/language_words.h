#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The words of a dictation as the rule-based stages see them, and the per-language word
// tables those stages consult (hesitations, stutter words, question words, numbers).
// Every table is keyed by a language's two-letter base ("fr" for "fr-CA"); a language
// without a table has no such words, so its text is left as it was.
namespace quillora::text {

// "fr" for "fr", "fr-CA", "FR_be"; empty for anything else ("", "auto", "fra").
std::string language_base(std::string_view language);

// One run of non-white-space characters, and within it the core: the token without the
// marks before its first letter or digit and after its last ("(e-mail)," → "e-mail").
// A token without any letter or digit has an empty core at its end.
struct WordToken {
  size_t begin = 0;
  size_t end = 0;
  size_t core_begin = 0;
  size_t core_end = 0;
  bool line_break_before = false;  // a line break in the white space before it

  std::string_view text(std::string_view of) const { return of.substr(begin, end - begin); }
  std::string_view core(std::string_view of) const { return of.substr(core_begin, core_end - core_begin); }
  std::string_view leading(std::string_view of) const { return of.substr(begin, core_begin - begin); }
  std::string_view trailing(std::string_view of) const { return of.substr(core_end, end - core_end); }
};

std::vector<WordToken> word_tokens(std::string_view text);

// Whether a token's trailing marks end a sentence (".", "!", "?", "…", with any closing
// quotes or brackets after them).
bool ends_sentence(std::string_view trailing);

// Whether the core starts a capitalised word ("Ben", "Ji-won"; the pronoun "I" and its
// contractions are not names).
bool is_capitalised_word(std::string_view core);

// A number: digits first ("3", "4pm", "10h"), or a whole number word of English or French.
bool is_number_word(std::string_view core);

// Hesitation sounds of the language, never words: "um", "uh", "erm"; "euh", "heu", "bah",
// "hein". Compared lower-cased.
bool is_hesitation(std::string_view lowered_core, std::string_view base);
// Discourse words of the language that are also words or names ("ben", "nan", "genre",
// "bon"): they count as fillers only when set off. English has none ("actually", "like"
// mean something when written).
bool is_discourse_filler(std::string_view lowered_core, std::string_view base);

// Short function words a speaker stutters ("the the", "le le", "und und") and that never
// stand twice in a row in text of the language, marks or none between its clauses.
bool is_stutter_word(std::string_view lowered_core, std::string_view base);

// Whether a built-in term's spoken form is itself a word of the language in Debian's
// word lists (wamerican, wfrench, wngerman, wspanish, witalian, wbrazilian): "sequel"
// in English, "api" in French and Italian.
bool builtin_key_is_word(std::string_view lowered_key, std::string_view base);

}  // namespace quillora::text
