/*
 * Asks a provider over HTTP which models it offers and reduces the JSON reply to a list of ids.
 * The id "gemini" takes a route with its own key header and timeout, while other ids borrow
 * headers and timeouts from the chat client. On both routes a failed send, a status outside 200 to
 * 299 or a body that does not parse comes back as an error text. A reply that parses but has
 * another shape is no error: the readers, which keep no state, then give an empty list.
 */
#include "llm/provider_models.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "llm/gemini_client.h"

namespace quillora::llm {
namespace {

using ModelList = tl::expected<std::vector<std::string>, std::string>;

ModelList fetch_gemini_models(std::string_view api_key, const ChatClientConfig& config) {
  // The specified request sets no limit; ours has one so a stalled host cannot hold a
  // settings command forever.
  if (!is_valid_header_value(api_key)) {
    // The key is checked before it is placed in a header, so a bad one ends here and no request is
    // sent.
    return tl::unexpected(std::string("Failed to fetch Gemini models: failed to parse header value"));
  }
  http::Request request;
  request.url = gemini_models_url(config);
  request.headers = {{"x-goog-api-key", std::string(api_key)}};
  request.authenticated = !api_key.empty();
  request.total_timeout = config.gemini_models_timeout;
  // Connecting may not outlast the whole request: with a connect limit of 10 s and a total of 5 s,
  // both become 5 s.
  request.connect_timeout = std::min(request.connect_timeout, config.gemini_models_timeout);
  request.max_body_bytes = http::kMaxListBytes;
  auto response = http::send(request);
  if (!response) return tl::unexpected(fmt::format("Failed to fetch Gemini models: {}", response.error().message));
  const long status = response->head.status;
  if (status < 200 || status > 299) {
    return tl::unexpected(fmt::format("Gemini model list request failed ({}): {}", status_text(status),
                                      quote_outside_text(response->body)));
  }
  auto reply = parse_json(response->body);
  if (!reply) return tl::unexpected(fmt::format("Failed to parse Gemini response: {}", reply.error().message));
  return model_ids_from_gemini_reply(*reply);
}

}  // namespace

std::vector<std::string> model_ids_from_openai_reply(const Json& reply) {
  std::vector<std::string> ids;
  if (reply.is_object()) {
    auto data = reply.find("data");
    if (data == reply.end() || !data->is_array()) return ids;
    for (const auto& element : *data) {
      if (!element.is_object()) continue;
      auto id = element.find("id");
      // An "id" that is not a string counts as missing, so {"id": 5, "name": "b"} gives "b" and
      // {"id": 5} gives nothing.
      if (id != element.end() && id->is_string()) {
        ids.push_back(id->get<std::string>());
        // Without this, an element with both members would be listed twice.
        continue;
      }
      auto name = element.find("name");
      if (name != element.end() && name->is_string()) ids.push_back(name->get<std::string>());
    }
  } else if (reply.is_array()) {
    for (const auto& element : reply) {
      if (element.is_string()) ids.push_back(element.get<std::string>());
    }
  }
  return ids;
}

std::vector<std::string> model_ids_from_gemini_reply(const Json& reply) {
  std::vector<std::string> ids;
  if (!reply.is_object()) return ids;
  auto models = reply.find("models");
  if (models == reply.end() || !models->is_array()) return ids;
  for (const auto& element : *models) {
    if (!element.is_object()) continue;
    auto name = element.find("name");
    if (name == element.end() || !name->is_string()) continue;
    std::string id = name->get<std::string>();
    // The prefix has 7 characters: "models/gemini-x" becomes "gemini-x", and an id without the
    // prefix stays whole.
    if (id.size() >= 7 && id.starts_with("models/")) id.erase(0, 7);
    // The match is case-sensitive and may sit anywhere in the id, so "models/embedding-x" is
    // dropped.
    if (id.find("gemini") != std::string::npos) ids.push_back(std::move(id));
  }
  return ids;
}

std::vector<std::string> cloud_fallback_models() {
  return {"llama-3.3-70b-versatile", "llama-3.1-8b-instant", "openai/gpt-oss-20b", "openai/gpt-oss-120b",
          "qwen/qwen3-32b"};
}

tl::expected<std::vector<std::string>, std::string> fetch_provider_models(const settings::PostProcessProvider& provider,
                                                                          std::string_view api_key,
                                                                          const ChatClientConfig& config) {
  // This route takes its address from config, so the provider's base_url has no effect on it.
  if (provider.id == "gemini") return fetch_gemini_models(api_key, config);

  // Trimming first keeps a base ending in "/v1/" from giving "/v1//models".
  const std::string_view base = trim_end_chars(provider.base_url, "/");
  const std::string url = fmt::format("{}/models", base);
  log::debug(kClientLogTarget, "Fetching models from: {}", url);

  auto client = build_llm_client(provider.id, api_key, config.chat_timeout);
  // The client's error is passed on as it is, without the prefix the later failures get.
  if (!client) return tl::unexpected(client.error());
  http::Request request;
  request.url = url;
  request.headers = client->headers;
  request.authenticated = client->authenticated;
  request.total_timeout = client->total_timeout;
  // The same cap as on the Gemini route, here with the chat client's total timeout.
  request.connect_timeout = std::min(request.connect_timeout, client->total_timeout);
  request.max_body_bytes = http::kMaxListBytes;
  auto response = http::send(request);
  if (!response) return tl::unexpected(fmt::format("Failed to fetch models: {}", response.error().message));
  const long status = response->head.status;
  if (status < 200 || status > 299) {
    return tl::unexpected(fmt::format("Model list request failed ({}): {}", status_text(status), quote_outside_text(response->body)));
  }
  auto reply = parse_json(response->body);
  if (!reply) return tl::unexpected(fmt::format("Failed to parse response: {}", reply.error().message));
  return model_ids_from_openai_reply(*reply);
}

}  // namespace quillora::llm
