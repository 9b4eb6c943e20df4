/*
 * Sends one OpenAI-style chat completion and reduces its reply to plain text, an explicit nothing,
 * or an error. The way out runs from the provider record to the headers, then the JSON body, then
 * a single blocking POST; the way back checks the status, reads the first choice and strips
 * reasoning blocks. Gemini requests leave this path at its first step. No state is kept between
 * calls: each works from its arguments and the build's values.
 */
#include "llm/llm_client.h"

#include <fmt/format.h>

#include "config/app_config.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "llm/gemini_client.h"

namespace quillora::llm {
namespace {

constexpr std::string_view kHeaderValueCause = "failed to parse header value";

// These two ids get the extra `keep_alive` and `stop` fields in chat_request_body; another local
// server needs its id here to get them too.
bool is_local_server(std::string_view provider_id) { return provider_id == "ollama" || provider_id == "quillora-llm"; }

// Fields that do not apply are left out rather than sent as null. The provider id decides some of
// them, the model's prefix others.
OrderedJson chat_request_body(std::string_view provider_id, std::string_view model, std::string_view user_text,
                              const std::optional<std::string>& system_prompt,
                              const std::optional<OrderedJson>& response_schema) {
  OrderedJson body = OrderedJson::object();
  body["model"] = std::string(model);
  OrderedJson messages = OrderedJson::array();
  // Presence decides, not content: an empty system prompt still becomes a message, placed before
  // the user's.
  if (system_prompt) messages.push_back(OrderedJson{{"role", "system"}, {"content", *system_prompt}});
  messages.push_back(OrderedJson{{"role", "user"}, {"content", std::string(user_text)}});
  body["messages"] = std::move(messages);
  if (response_schema) {
    OrderedJson schema_format = OrderedJson::object();
    schema_format["name"] = "transcription_output";
    schema_format["strict"] = true;
    schema_format["schema"] = *response_schema;
    OrderedJson format = OrderedJson::object();
    format["type"] = "json_schema";
    format["json_schema"] = std::move(schema_format);
    body["response_format"] = std::move(format);
  }
  if (is_local_server(provider_id)) body["keep_alive"] = int64_t{300};
  body["max_tokens"] = uint32_t{500};
  body["temperature"] = 0.0;
  // Tested on the model name alone, whatever the provider: "qwen/a" gets `reasoning_format`, while
  // "qwen3" lacks the slash and does not.
  if (model.size() >= 5 && model.starts_with("qwen/")) body["reasoning_format"] = "hidden";
  if (model.size() >= 15 && model.starts_with("openai/gpt-oss-")) body["include_reasoning"] = false;
  if (is_local_server(provider_id)) body["stop"] = OrderedJson::array({"<|im_end|>"});
  return body;
}

}  // namespace

// The first choice's content of a ChatCompletionResponse: "choices" is required, every
// choice needs a "message" object, "content" is text, null or absent.
tl::expected<std::optional<std::string>, std::string> read_chat_reply(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed) return tl::unexpected(parsed.error().message);
  const Json& reply = *parsed;
  if (!reply.is_object()) return tl::unexpected(std::string("invalid type: expected a ChatCompletionResponse object"));
  auto choices = reply.find("choices");
  if (choices == reply.end()) return tl::unexpected(json_read::missing_field("choices").message);
  if (!choices->is_array()) return tl::unexpected(std::string("invalid type: `choices` is not an array"));
  std::optional<std::string> first;
  // Every choice is checked although only the first is used, so a malformed second choice fails
  // the whole reply. An empty array skips the loop and yields no text, not an error.
  for (size_t i = 0; i < choices->size(); ++i) {
    const Json& choice = (*choices)[i];
    if (!choice.is_object()) return tl::unexpected(std::string("invalid type: a choice is not an object"));
    auto message = choice.find("message");
    if (message == choice.end()) return tl::unexpected(json_read::missing_field("message").message);
    if (!message->is_object()) return tl::unexpected(std::string("invalid type: `message` is not an object"));
    auto content = message->find("content");
    if (content != message->end() && !content->is_null() && !content->is_string()) {
      return tl::unexpected(std::string("invalid type: `content` is not a string"));
    }
    if (i == 0 && content != message->end() && content->is_string()) first = content->get<std::string>();
  }
  return first;
}

std::string ChatClientConfig::default_gemini_api_base() { return QUILLORA_GEMINI_API_URL; }

bool is_valid_header_value(std::string_view value) {
  // The bytes must be read as unsigned: as a signed char, 0xE9 would be negative and fall under
  // the first range. Tab (0x09) passes through the gap between the ranges; a key pasted with its
  // line feed (0x0A) is refused.
  for (unsigned char c : value) {
    if ((c <= 0x08) || (c >= 0x0A && c <= 0x1F) || c == 0x7F) return false;
  }
  return true;
}

std::string status_text(long status) {
  std::string_view reason = http::reason_phrase(status);
  return fmt::format("{} {}", status, reason.empty() ? std::string_view("<unknown status code>") : reason);
}

std::string percent_encode_segment(std::string_view text) {
  std::string out;
  // Works byte by byte, so "a/é" in UTF-8 becomes "a%2F%C3%A9". A '%' is encoded as well, so text
  // that is already encoded must not be passed in again.
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string strip_think_blocks(std::string_view text) {
  std::string result(trim_unicode_whitespace(text));
  while (true) {
    const size_t open = result.find("<think>");
    if (open == std::string::npos) break;
    // The search starts at the opening tag, so a stray "</think>" before it stays in the text.
    const size_t close = result.find("</think>", open);
    if (close == std::string::npos) {
      result.erase(open);
      break;
    }
    // In "A<think>x</think>B" the tags start at 1 and 9, so 9 + 8 - 1 = 16 bytes go and "AB"
    // remains. Each pass shortens the text, which ends the loop.
    result.erase(open, close + std::string_view("</think>").size() - open);
  }
  return std::string(trim_unicode_whitespace(result));
}

tl::expected<LlmClient, std::string> build_llm_client(std::string_view provider_id, std::string_view api_key,
                                                      std::chrono::milliseconds total_timeout) {
  LlmClient client;
  client.total_timeout = total_timeout;
  const std::string site(config::kWebsite);
  client.headers.push_back({"Content-Type", "application/json"});
  client.headers.push_back({"Referer", site});
  client.headers.push_back({"User-Agent", fmt::format("Quillora/1.0 (+{})", site)});
  client.headers.push_back({"X-Title", "Quillora"});
  // An empty key is no error: the client then has just the four general headers and stays
  // unauthenticated.
  if (!api_key.empty()) {
    client.authenticated = true;
    if (provider_id == "anthropic") {
      if (!is_valid_header_value(api_key)) return tl::unexpected(fmt::format("Invalid API key header value: {}", kHeaderValueCause));
      client.headers.push_back({"x-api-key", std::string(api_key)});
      client.headers.push_back({"anthropic-version", "2023-06-01"});
    } else {
      std::string bearer = fmt::format("Bearer {}", api_key);
      // The "Bearer " prefix passes this test, so only the key can fail it. The error names the
      // cause without the key, since callers log or show the text.
      if (!is_valid_header_value(bearer)) {
        return tl::unexpected(fmt::format("Invalid authorization header value: {}", kHeaderValueCause));
      }
      client.headers.push_back({"Authorization", std::move(bearer)});
    }
  }
  return client;
}

ChatResult send_chat_completion(const settings::PostProcessProvider& provider, std::string_view api_key,
                                std::string_view model, std::string_view user_text,
                                const std::optional<std::string>& system_prompt,
                                const std::optional<OrderedJson>& response_schema, const ChatClientConfig& config) {
  // Gemini has its own protocol and reads its limits from `config`; `response_schema` is not
  // handed on to it.
  if (provider.id == "gemini") return generate_text(api_key, model, user_text, system_prompt, config);

  // The base URL may end in a slash or not: "host/v1/" and "host/v1" both give
  // "host/v1/chat/completions".
  const std::string url = std::string(trim_end_chars(provider.base_url, "/")) + "/chat/completions";
  log::debug(kClientLogTarget, "Sending chat completion request to: {}", url);

  auto client = build_llm_client(provider.id, api_key, config.chat_timeout);
  if (!client) return tl::unexpected(ChatError{client.error(), std::nullopt});

  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = client->headers;
  request.authenticated = client->authenticated;
  request.total_timeout = client->total_timeout;
  // Connecting may not take longer than the whole call is allowed, which matters when
  // `chat_timeout` is set very short.
  request.connect_timeout = std::min(request.connect_timeout, client->total_timeout);
  request.max_body_bytes = http::kMaxReplyBytes;
  // Text that is not UTF-8 goes out with U+FFFD rather than failing the request.
  request.body = chat_request_body(provider.id, model, user_text, system_prompt, response_schema)
                     .dump(-1, ' ', false, OrderedJson::error_handler_t::replace);

  auto response = http::send(request);
  if (!response) return tl::unexpected(ChatError{fmt::format("HTTP request failed: {}", response.error().message), std::nullopt});
  const long status = response->head.status;
  // The only error that carries a status: a 401 gives `status` 401, whereas a bad key, a failed
  // transfer or an unreadable body leaves it empty.
  if (status < 200 || status > 299) {
    return tl::unexpected(ChatError{
        fmt::format("API request failed with status {}: {}", status_text(status), quote_outside_text(response->body)), status});
  }
  auto content = read_chat_reply(response->body);
  if (!content) return tl::unexpected(ChatError{fmt::format("Failed to parse API response: {}", content.error()), std::nullopt});
  if (!*content) return std::optional<std::string>();
  // A reply made up only of a think block is empty after stripping and counts as no reply, which
  // keeps the rule that a returned text is never empty.
  std::string reply = strip_think_blocks(**content);
  if (reply.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(reply));
}

}  // namespace quillora::llm
