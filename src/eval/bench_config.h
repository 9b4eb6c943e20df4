#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "eval/eval_services.h"
#include "settings/app_settings.h"
#include "settings/builtin_entries.h"

// The evaluation tools' configuration (the built-in defaults with the benchmark's
// environment overrides, never the user's stored settings) and the API key of the
// provider they call, with the product cloud's sign-in refresh.
namespace quillora::eval {

inline constexpr std::string_view kCloudProviderId = settings::kBuiltinProviderId;

// A variable counts when defined, valid UTF-8 and not blank; its value is then used as read.
std::optional<std::string> counting_variable(const EnvLookup& env, std::string_view name);

Result<settings::AppSettings> bench_config_from_env(const EnvLookup& env);
// The services' configuration, or bench_config_from_env of their environment.
Result<settings::AppSettings> tool_configuration(const EvalServices& services);
// The configuration's active post-processing provider, or "No active post-process
// provider configured".
Result<settings::PostProcessProvider> active_tool_provider(const settings::AppSettings& config);
// The model configured for the provider (not blank), or "No model configured for
// provider '<id>'".
Result<std::string> configured_tool_model(const settings::AppSettings& config, const std::string& provider_id);

// The account service's base URL from QUILLORA_AUTH_API_URL, else VITE_AUTH_API_URL:
// trimmed, trailing slashes removed. No file is read.
std::optional<std::string> auth_api_base_url(const EnvLookup& env);

// The sign-in record's two members the tools use. A null token reads as blank.
struct StoredCloudSession {
  std::string token;
  std::optional<std::string> refresh_token;
};
// One JSON object; missing token, wrong types, repeated members and trailing text fail
// with the reader's message naming "struct StoredCloudSession".
Result<StoredCloudSession> parse_stored_cloud_session(std::string_view text);
// The stored record with only `token` and `refresh_token` replaced (null for none),
// every other member kept in its place; compact JSON.
Result<std::string> merge_refreshed_session(std::string_view stored_text, const StoredCloudSession& refreshed);

// POST {base}/auth/refresh; the new session, or none on any failure.
std::optional<StoredCloudSession> refresh_cloud_session(std::string_view base_url, std::string_view refresh_token,
                                                        std::chrono::milliseconds timeout);

// https anywhere, plain http only on a loopback host; otherwise
// "Refusing to send credentials to non-HTTPS URL '<url>'".
Status check_credential_url(std::string_view url);

Result<std::string> resolve_bench_api_key(const settings::AppSettings& settings, std::string_view provider_id,
                                          const EvalServices& services);

}  // namespace quillora::eval
