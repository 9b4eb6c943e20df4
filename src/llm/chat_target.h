#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "settings/app_settings.h"

// Where a chat request of the user's configuration goes: the active provider, the model
// configured for it and the key it authenticates with. The callers word what is missing
// themselves; the parts serve the callers whose model or key follows a rule of its own.
namespace quillora::llm {

// The sign-in token, asked for only when the built-in provider is the target; none: not
// signed in. What it gives is used as it is.
using SignInToken = std::function<std::optional<std::string>()>;

// The configured provider with `id`; none when there is no such provider.
const settings::PostProcessProvider* chat_provider(const settings::AppSettings& settings, std::string_view id);

// Why the post-processing action with `key` cannot run in this program: "no_provider"
// (neither the action nor the settings name a configured provider) or
// "no_account_service" (its provider is the built-in one, and there is no account
// service). None when it can be tried, and when there is no action with that key.
std::optional<std::string> action_unavailable_reason(const settings::AppSettings& settings, uint8_t key);

// The model configured for the provider, as stored (untrimmed); empty when none is.
std::string chat_model(const settings::AppSettings& settings, std::string_view provider_id);

// The key of a request to `provider`: the sign-in token for the built-in provider (none
// without one), else the stored key or an empty string.
std::optional<std::string> chat_key(const settings::AppSettings& settings, const settings::PostProcessProvider& provider,
                                    const SignInToken& token);

// The first thing the active provider lacks for a request, in the order it is checked.
enum class ChatGap { none, provider, model, sign_in };

struct ChatTarget {
  ChatGap missing = ChatGap::none;
  // Set unless missing == provider.
  settings::PostProcessProvider provider;
  // As configured (untrimmed), likewise; blank when missing == model.
  std::string model;
  // Set when nothing is missing.
  std::string key;
};

// The active provider (a copy), its model and its key, checked in that order; the first
// gap ends the look-up, so the token is asked for only once provider and model are there.
// A model blank after trimming Unicode white space is missing.
ChatTarget resolve_chat_target(const settings::AppSettings& settings, const SignInToken& token);

// A sign-in token read from the credential store: none when there is no reader, the read
// fails, there is no entry or the entry is empty.
std::optional<std::string> read_sign_in_token(const std::function<Result<std::optional<std::string>>()>& read);

}  // namespace quillora::llm
