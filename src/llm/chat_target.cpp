/*
 * Turns the user's settings into the target of a chat request, or into the first thing that target
 * lacks. The full look-up finds the provider by id, then its model, then its key, and stops at the
 * first gap; the single steps can also be called alone. The sign-in token is the one value not
 * held in the settings: it comes through a callback, and the reader at the end turns a stored
 * entry into that optional form.
 */
#include "llm/chat_target.h"

#include <algorithm>

#include "core/text.h"
#include "settings/builtin_entries.h"

namespace quillora::llm {

const settings::PostProcessProvider* chat_provider(const settings::AppSettings& settings, std::string_view id) {
  for (const auto& provider : settings.post_process_providers)
    if (provider.id == id) return &provider;
  // The pointer returned above points into `settings`, so it is valid only while that provider
  // list lives unchanged.
  return nullptr;
}

std::optional<std::string> action_unavailable_reason(const settings::AppSettings& settings, uint8_t key) {
  const auto action = std::find_if(settings.post_process_actions.begin(), settings.post_process_actions.end(),
                                   [key](const settings::PostProcessAction& a) { return a.key == key; });
  if (action == settings.post_process_actions.end()) return std::nullopt;
  // An action whose own provider id is absent or empty falls back to the active provider.
  const std::string& id = action->provider_id && !action->provider_id->empty() ? *action->provider_id
                                                                                : settings.post_process_provider_id;
  if (!chat_provider(settings, id)) return std::string("no_provider");
  if (id == settings::kBuiltinProviderId && !settings::account_service_available())
    return std::string("no_account_service");
  return std::nullopt;
}

std::string chat_model(const settings::AppSettings& settings, std::string_view provider_id) {
  auto it = settings.post_process_models.find(std::string(provider_id));
  return it == settings.post_process_models.end() ? std::string() : it->second;
}

std::optional<std::string> chat_key(const settings::AppSettings& settings, const settings::PostProcessProvider& provider,
                                    const SignInToken& token) {
  // An absent callback counts as not signed in. The other providers never yield none: without a
  // stored key they get an empty string, which the full look-up accepts as a key.
  if (provider.id == settings::kBuiltinProviderId) return token ? token() : std::nullopt;
  auto it = settings.post_process_api_keys.find(provider.id);
  return it == settings.post_process_api_keys.end() ? std::string() : it->second;
}

ChatTarget resolve_chat_target(const settings::AppSettings& settings, const SignInToken& token) {
  ChatTarget target;
  const settings::PostProcessProvider* provider = chat_provider(settings, settings.post_process_provider_id);
  if (!provider) {
    target.missing = ChatGap::provider;
    return target;
  }
  target.provider = *provider;
  target.model = chat_model(settings, provider->id);
  // Trimming serves only this test; the model keeps its surrounding white space in the target.
  if (trim_unicode_whitespace(target.model).empty()) {
    target.missing = ChatGap::model;
    return target;
  }
  std::optional<std::string> key = chat_key(settings, *provider, token);
  if (!key) {
    target.missing = ChatGap::sign_in;
    return target;
  }
  target.key = std::move(*key);
  return target;
}

std::optional<std::string> read_sign_in_token(const std::function<Result<std::optional<std::string>>()>& read) {
  if (!read) return std::nullopt;
  Result<std::optional<std::string>> token = read();
  if (!token || !*token || (*token)->empty()) return std::nullopt;
  return std::move(**token);
}

}  // namespace quillora::llm
