#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Pure checks of one chunk text of a chunked dictation: does it read like a fragment of
// another language than the selected one, or like a mix of languages? They are tuned
// for French dictation: every chunk check is false unless the selected language code
// begins with "fr". Word comparisons are exact, byte for byte, on UTF-8 text.
namespace quillora::dictation {

// The whitespace words of `text`, each without leading and trailing characters that are
// neither letters, digits nor apostrophes, fully lower-cased; empty results dropped.
std::vector<std::string> trimmed_lowercase_words(std::string_view text);

// `word` is one of the 354 common French words (written without accents, but for
// "français").
bool is_common_french_word(std::string_view word);
// The text holds one of the French accent letters, or each of its pieces between
// apostrophes and white space is a common French word.
bool is_french_looking_word(std::string_view text);
// Some whitespace word, reduced to its letters and lower-cased, is not a common French
// word.
bool has_non_common_french_word(std::string_view text);

// Chunk checks; `sample_count` is the chunk's length at 16 kHz.
bool is_hybrid_language_chunk(std::string_view text, std::string_view selected_language, uint64_t sample_count);
bool is_short_uncertain_chunk(std::string_view text, std::string_view selected_language, uint64_t sample_count,
                              bool is_final);
bool is_mixed_language_phrase(std::string_view text, std::string_view selected_language, uint64_t sample_count,
                              bool is_final);

}  // namespace quillora::dictation
