#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "llm/llm_client.h"

// The Gemini branch of the chat client ("generate_text" in the log).
namespace quillora::llm {

// The text of the first part of the first candidate's content in a Gemini reply body.
// Every member is optional; a member of the wrong type is a parse failure.
struct GeminiText {
  bool parse_failed = false;
  std::string parse_error;
  std::optional<std::string> text;
};
GeminiText read_gemini_reply(std::string_view body);

// POST "<gemini base>/v1beta/models/<model>:generateContent" with "x-goog-api-key";
// errors read "Gemini API error: <inner error>".
ChatResult generate_text(std::string_view api_key, std::string_view model, std::string_view user_text,
                         const std::optional<std::string>& system_prompt, const ChatClientConfig& config);

// The Gemini API's model collection: "<gemini base>/v1beta/models".
std::string gemini_models_url(const ChatClientConfig& config);

}  // namespace quillora::llm
