#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/credential_store.h"

// The one road to the OS credential store for the settings' API keys and the sign-in
// token and session. Every entry lives under the service name "com.quillora.desktop".
// Nothing here logs: callers decide, and never log a secret.
namespace quillora::settings {

inline constexpr std::string_view kCredentialService = "com.quillora.desktop";
inline constexpr std::string_view kPostProcessApiKeyPrefix = "settings.post_process_api_key.";
inline constexpr std::string_view kCloudTranscriptionApiKeyPrefix = "settings.cloud_transcription_api_key.";
inline constexpr std::string_view kAuthTokenEntry = "auth.token";
inline constexpr std::string_view kAuthSessionEntry = "auth.session";
// Stands in for a configured key in records shown to the pages; never a key itself.
inline constexpr std::string_view kConfiguredKeyMarker = "__configured__";

std::string post_process_api_key_entry(std::string_view provider_id);
std::string cloud_transcription_api_key_entry(std::string_view provider_id);

// An entry under the service name, checked for names the store cannot hold.
struct CredentialEntry {
  platform::CredentialStore* store;
  std::string name;
};
Result<CredentialEntry> open_credential_entry(platform::CredentialStore& store, std::string_view entry_name);

// The secret, or nothing when the entry does not exist.
Result<std::optional<std::string>> secure_store_get(platform::CredentialStore& store, std::string_view entry_name);
// The secret as far as the store knows it without waiting: nothing while it is still
// being read (see CredentialStore::known_secret); a failure while the store cannot tell.
std::optional<Result<std::optional<std::string>>> secure_store_known(platform::CredentialStore& store,
                                                                     std::string_view entry_name);
// Stores the secret exactly as given.
Status secure_store_set(platform::CredentialStore& store, std::string_view entry_name, std::string_view secret);
// Deleting an entry that does not exist succeeds.
Status secure_store_delete(platform::CredentialStore& store, std::string_view entry_name);

// Writes the key (untrimmed) when it is non-empty after trimming white space, deletes
// the provider's entry otherwise.
Status store_post_process_api_key(platform::CredentialStore& store, std::string_view provider_id,
                                  std::string_view key);
Status store_cloud_transcription_api_key(platform::CredentialStore& store, std::string_view provider_id,
                                         std::string_view key);
}  // namespace quillora::settings
