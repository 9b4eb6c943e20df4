/*
 * Sends one text prompt to the Gemini API and hands back the trimmed text of its reply. The
 * request function builds the URL and JSON body, sends them, and passes a successful body to the
 * reply reader, which separates a malformed reply from one that merely holds no text. Failures of
 * the request function leave through one helper that adds the common prefix, and the HTTP status
 * travels with the error only when the server answered outside 200-299.
 */
#include "llm/gemini_client.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"

namespace quillora::llm {
namespace {

// A null pointer has two meanings: the member is absent or null, which is allowed, or it has the
// wrong type, which also sets `parse_failed`. Callers that go on after a null pointer must look at
// that flag first. A found pointer refers into the parsed document and must not outlive it.
const Json* optional_member(const Json& object, const char* name, Json::value_t type, GeminiText& out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  if (it->type() != type) {
    out.parse_failed = true;
    out.parse_error = fmt::format("invalid type: `{}` has the wrong type", name);
    return nullptr;
  }
  return &*it;
}

}  // namespace

GeminiText read_gemini_reply(std::string_view body) {
  GeminiText out;
  auto parsed = parse_json(body);
  if (!parsed) {
    out.parse_failed = true;
    out.parse_error = parsed.error().message;
    return out;
  }
  const Json& reply = *parsed;
  if (!reply.is_object()) {
    out.parse_failed = true;
    out.parse_error = "invalid type: expected a GenerateContentResponse object";
    return out;
  }
  const Json* candidates = optional_member(reply, "candidates", Json::value_t::array, out);
  // Covers both cases: without candidates the result has no text and no failure, and with a wrong
  // type the helper has already filled in the error.
  if (!candidates) return out;
  // Every candidate, part and text must have its type, as a typed reader would demand.
  for (size_t c = 0; c < candidates->size(); ++c) {
    const Json& candidate = (*candidates)[c];
    if (!candidate.is_object()) {
      out.parse_failed = true;
      out.parse_error = "invalid type: a candidate is not an object";
      return out;
    }
    const Json* content = optional_member(candidate, "content", Json::value_t::object, out);
    if (out.parse_failed) return out;
    // A candidate without content is skipped, but a later one does not take its place: the text is
    // taken at index 0 only.
    if (!content) continue;
    const Json* parts = optional_member(*content, "parts", Json::value_t::array, out);
    if (out.parse_failed) return out;
    if (!parts) continue;
    for (size_t p = 0; p < parts->size(); ++p) {
      const Json& part = (*parts)[p];
      if (!part.is_object()) {
        out.parse_failed = true;
        out.parse_error = "invalid type: a part is not an object";
        return out;
      }
      const Json* text = optional_member(part, "text", Json::value_t::string, out);
      if (out.parse_failed) return out;
      // Later parts are checked yet not joined: parts "a" and "b" give "a". If the first part has
      // no text, the result stays empty even when the second has some, while a number as the
      // second part's text still fails the whole reply.
      if (c == 0 && p == 0 && text) out.text = text->get<std::string>();
    }
  }
  return out;
}

namespace {

ChatResult gemini_error(std::string inner, std::optional<long> status = std::nullopt) {
  return tl::unexpected(ChatError{fmt::format("Gemini API error: {}", inner), status});
}

}  // namespace

std::string gemini_models_url(const ChatClientConfig& config) {
  // Slashes at the end of the base are dropped first, so "base/" and "base" both give
  // "base/v1beta/models".
  return fmt::format("{}/v1beta/models", trim_end_chars(config.gemini_api_base, "/"));
}

ChatResult generate_text(std::string_view api_key, std::string_view model, std::string_view user_text,
                         const std::optional<std::string>& system_prompt, const ChatClientConfig& config) {
  // Without a system prompt the text is empty, and the body below still carries a
  // `systemInstruction` member.
  const std::string system_text = system_prompt.value_or(std::string());
  log::debug(kClientLogTarget, "Gemini generate_text: model={}, prompt_len={}, text_len={}", model, system_text.size(),
             user_text.size());

  // The model is one path segment: a name with "/", "?" or "#" cannot reach another path.
  const std::string url = fmt::format("{}/{}:generateContent", gemini_models_url(config), percent_encode_segment(model));
  // The key goes into a header as it is, so one that cannot stand there ends the call before
  // anything is sent.
  if (!is_valid_header_value(api_key)) return gemini_error("Invalid API key: failed to parse header value");

  OrderedJson body = OrderedJson::object();
  body["contents"] = OrderedJson::array({OrderedJson{{"parts", OrderedJson::array({OrderedJson{{"text", std::string(user_text)}}})}}});
  body["systemInstruction"] = OrderedJson{{"parts", OrderedJson::array({OrderedJson{{"text", system_text}}})}};

  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", std::string(api_key)}};
  request.authenticated = !api_key.empty();
  request.total_timeout = config.gemini_timeout;
  // Connecting may not take longer than the whole request is allowed to.
  request.connect_timeout = std::min(request.connect_timeout, config.gemini_timeout);
  request.max_body_bytes = http::kMaxReplyBytes;
  // With the `replace` handler, invalid UTF-8 in the prompt becomes the replacement character; the
  // default handler would throw from `dump`.
  request.body = body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);

  auto response = http::send(request);
  if (!response) return gemini_error(fmt::format("Gemini text generation request failed: {}", response.error().message));
  const long status = response->head.status;
  if (status < 200 || status > 299) {
    return gemini_error(fmt::format("Gemini API error ({}): {}", status_text(status), quote_outside_text(response->body)), status);
  }
  GeminiText reply = read_gemini_reply(response->body);
  if (reply.parse_failed) return gemini_error(fmt::format("Failed to parse Gemini response: {}", reply.parse_error));
  // No text at all is an error, whereas a text that is present but blank ends below as a success
  // without a value.
  if (!reply.text) {
    return gemini_error("Gemini text generation response missing text content (empty candidates or parts)");
  }
  log::debug(kClientLogTarget, "Gemini text generation result length: {}", reply.text->size());
  std::string text(trim_unicode_whitespace(*reply.text));
  // The trimmed text decides: a reply of only spaces or line breaks returns an empty optional,
  // which callers must tell apart from an error.
  if (text.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

}  // namespace quillora::llm
