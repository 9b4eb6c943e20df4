#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Word patterns of a damaged English transcript, and the choice between an assembled
// chunked text and a transcription of the whole recording made to repair it.
namespace quillora::dictation {

bool has_modal_before_determiner(std::string_view text);  // "you should the report"
bool has_stray_letter(std::string_view text);             // "the x and"
bool has_stray_short_token_before_ing(std::string_view text);
bool has_dangling_preposition(std::string_view text);     // " to." anywhere
// At least 4 words and 12 letters: worth pasting in place of an empty or partial result.
bool is_viable_preview_text(std::string_view text);
bool ends_with_spurious_plural(std::string_view text);
bool ends_with_linking_verb_straight(std::string_view text);
// The last content word of `first` occurs among the words of `second`.
bool keeps_last_content_word(std::string_view first, std::string_view second);

// None keeps `assembled`; otherwise the returned text replaces it (the recovery text, or
// the assembled text with the tail only the recovery heard). `sample_count` is the
// recording's length before the appended silence.
std::optional<std::string> accept_full_audio_recovery(std::string_view assembled, std::string_view recovery,
                                                      size_t sample_count);

}  // namespace quillora::dictation
