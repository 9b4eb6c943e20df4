/*
 * Checks how the active provider answers, using two calls: one for its model list and one chat
 * request naming a model that is meant not to exist. Configuration, key and address are settled
 * first, and a failure there ends the probe. The reply's status and body are returned as text next
 * to the model list, not judged here.
 */
#include <algorithm>

#include <fmt/format.h>

#include "core/http_client.h"
#include "core/json.h"
#include "core/text.h"
#include "core/utf8.h"
#include "eval/bench_config.h"
#include "eval/postprocess_benchmark.h"

namespace quillora::eval {

namespace {

// Compact, members sorted by name; the temperature written as a float.
constexpr std::string_view kSanityBody =
    R"({"max_tokens":10,"messages":[{"content":"Reply with exactly OK.","role":"system"},{"content":"Say OK","role":"user"}],"model":"totally-invalid-quillora-probe-model","stream":false,"temperature":0.0})";

}  // namespace

Result<std::string> run_cloud_sanity_probe(const EvalServices& services) {
  auto config = tool_configuration(services);
  if (!config) return tl::unexpected(config.error());
  auto active = active_tool_provider(*config);
  if (!active) return tl::unexpected(active.error());
  const settings::PostProcessProvider provider = *active;
  auto api_key = resolve_bench_api_key(*config, provider.id, services);
  if (!api_key) return tl::unexpected(api_key.error());
  // Must stay ahead of both calls below, because each of them is given the API key.
  if (auto allowed = check_credential_url(provider.base_url); !allowed) return tl::unexpected(allowed.error());

  std::string models_text;
  auto models = services.models(provider, *api_key);
  if (models) {
    try {
      models_text = Json(*models).dump();
    } catch (const std::exception& e) {
      return fail(fmt::format("Failed to encode model list: {}", e.what()));
    }
  } else {
    // A failed fetch becomes the text of the models line instead of ending the probe, so the chat
    // request is still made. A list that cannot be encoded does end it.
    models_text = fmt::format("FETCH_MODELS_ERROR: {}", models.error());
  }

  // The path added below starts with a slash, so a trailing one is removed here. The view points
  // into the local provider, which outlives it.
  const std::string_view base = trim_end_chars(provider.base_url, "/");
  const std::string authorization = "Bearer " + *api_key;
  if (!llm::is_valid_header_value(authorization))
    return fail("Invalid auth header: failed to parse header value");

  http::Request request;
  request.method = "POST";
  request.url = fmt::format("{}/chat/completions", base);
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", authorization}};
  request.body = std::string(kSanityBody);
  // Connecting and the whole exchange share one limit, 30 seconds unless the services were given
  // another.
  request.total_timeout = services.sanity_timeout;
  request.connect_timeout = services.sanity_timeout;
  request.authenticated = true;
  request.max_body_bytes = http::kMaxReplyBytes;
  auto response = http::send(request);
  if (!response) return fail(fmt::format("Cloud sanity POST failed: {}", response.error().message));

  return fmt::format("provider={}\nmodels={}\ninvalid_model_status={}\ninvalid_model_body={}", provider.id, models_text,
                     llm::status_text(response->head.status), quote_outside_text(response->body));
}

}  // namespace quillora::eval
