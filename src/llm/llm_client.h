#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/http_client.h"
#include "core/json.h"
#include "settings/records.h"

// The one chat client of every language-model request: the OpenAI-style chat-completion
// protocol for every provider but "gemini", Gemini's generateContent for that one. Each
// call builds its own request, sends it once (no retry) and reads one whole JSON reply.
//
// Every call blocks its thread until the reply or the time limit: run it on a pool
// thread, never on the main thread and never while holding a lock.
namespace quillora::llm {

inline constexpr std::string_view kClientLogTarget = "quillora_app_lib::llm::llm_client";

// What the client takes from the build and what tests shorten or redirect.
struct ChatClientConfig {
  // Origin of the Gemini API; the client appends "/v1beta/models".
  std::string gemini_api_base = default_gemini_api_base();
  std::chrono::milliseconds chat_timeout{30'000};         // OpenAI-style requests and model lists
  std::chrono::milliseconds gemini_timeout{60'000};       // Gemini generateContent
  std::chrono::milliseconds gemini_models_timeout{30'000};  // Gemini's model list

  static std::string default_gemini_api_base();
};

// A failed call: the text the callers log or show and, for a reply outside 200-299, its
// numeric status (session expiry is recognised by the status, never by the text).
struct ChatError {
  std::string text;
  std::optional<long> status;
  bool operator==(const ChatError&) const = default;
};

// A reply (never empty), no reply (the call worked but gave no usable text), or an error.
using ChatResult = tl::expected<std::optional<std::string>, ChatError>;

// send_chat_completion: the provider record (only `id` and `base_url` are read), the API
// key or sign-in token (may be empty), the model unchanged, the user text, an optional
// system prompt and an optional JSON schema for structured output.
ChatResult send_chat_completion(const settings::PostProcessProvider& provider, std::string_view api_key,
                                std::string_view model, std::string_view user_text,
                                const std::optional<std::string>& system_prompt,
                                const std::optional<OrderedJson>& response_schema,
                                const ChatClientConfig& config = ChatClientConfig());

// The default headers and limits of OpenAI-style requests (chat and model list).
struct LlmClient {
  std::vector<http::Header> headers;
  std::chrono::milliseconds total_timeout{30'000};
  // Carries a key: its redirects may not leave the request's origin.
  bool authenticated = false;
};

// Headers in order: Content-Type, Referer, User-Agent, X-Title, then "x-api-key" and
// "anthropic-version" for "anthropic" or "Authorization: Bearer <key>" for any other
// provider, only when the key is not empty. Fails with "Invalid API key header value:
// failed to parse header value" or "Invalid authorization header value: failed to parse
// header value" before anything is sent.
tl::expected<LlmClient, std::string> build_llm_client(std::string_view provider_id, std::string_view api_key,
                                                      std::chrono::milliseconds total_timeout =
                                                          std::chrono::milliseconds(30'000));

// Bytes a header value may hold: tab, the blank, visible ASCII and 0x80-0xFF.
bool is_valid_header_value(std::string_view value);

// "<code> <reason phrase>", or "<code> <unknown status code>" for a code without one.
std::string status_text(long status);

// The text trimmed of Unicode White_Space, with every "<think>...</think>" block removed
// and an unclosed "<think>" cutting the rest off, trimmed again.
std::string strip_think_blocks(std::string_view text);

// The first choice's "content" of an OpenAI-style reply body (none when null or absent),
// or why the body is not a ChatCompletionResponse.
tl::expected<std::optional<std::string>, std::string> read_chat_reply(std::string_view body);

// `text` as one URL path segment: unreserved bytes kept, every other byte as %XX.
std::string percent_encode_segment(std::string_view text);

}  // namespace quillora::llm
