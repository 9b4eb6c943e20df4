#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "llm/llm_client.h"

// The Gemini branch of the chat client ("generate_text" in the log).
namespace quillora::llm {

// POST "<gemini base>/v1beta/models/<model>:generateContent" with "x-goog-api-key";
// errors read "Gemini API error: <inner error>".
ChatResult generate_text(std::string_view api_key, std::string_view model, std::string_view user_text,
                         const std::optional<std::string>& system_prompt, const ChatClientConfig& config);

// The Gemini API's model collection: "<gemini base>/v1beta/models".
std::string gemini_models_url(const ChatClientConfig& config);

}  // namespace quillora::llm
