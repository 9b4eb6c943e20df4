#pragma once

#include <optional>
#include <string>
#include <string_view>

// The answer of a post-processing request made with a response schema: the model's reply
// is a JSON object whose "transcription" member holds the text.
namespace quillora::llm {

// The text of a structured reply: its "transcription" member, or the dictation `text` as
// it came when the reply is no JSON object with such a string member; none when the reply
// has no content. Zero-width characters are removed from what is answered.
std::optional<std::string> structured_answer(const std::optional<std::string>& reply, std::string_view text,
                                             std::string_view provider_id);

}  // namespace quillora::llm
