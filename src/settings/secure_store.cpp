/*
 * Maps provider ids to entry names and reads, writes or deletes those entries in the OS credential
 * store. The four secure_store calls first go through reach_entry, so a name the store refuses
 * fails with the same wording before a secret is touched. The two ways of reading share
 * read_outcome, which turns a missing entry into an empty optional and leaves other failures as
 * errors. The provider-level functions add the choice between writing and deleting.
 */
#include "settings/secure_store.h"

#include <fmt/format.h>

#include "core/text.h"

namespace quillora::settings {

// Provider "abc" gives "settings.post_process_api_key.abc". The cloud prefix differs, so one
// provider id can hold a separate key for each use.
std::string post_process_api_key_entry(std::string_view provider_id) {
  return fmt::format("{}{}", kPostProcessApiKeyPrefix, provider_id);
}

std::string cloud_transcription_api_key_entry(std::string_view provider_id) {
  return fmt::format("{}{}", kCloudTranscriptionApiKeyPrefix, provider_id);
}

// The check reads no secret. The returned entry only borrows `store`, which must outlive it.
Result<CredentialEntry> open_credential_entry(platform::CredentialStore& store, std::string_view entry_name) {
  if (auto checked = store.check_entry(kCredentialService, entry_name); !checked) {
    return fail(checked.error().description);
  }
  return CredentialEntry{&store, std::string(entry_name)};
}

namespace {

// The entry, or why it cannot be reached, worded alike for every call below.
Result<CredentialEntry> reach_entry(platform::CredentialStore& store, std::string_view entry_name) {
  auto entry = open_credential_entry(store, entry_name);
  if (!entry) return fail(fmt::format("Failed to access secure store: {}", entry.error().message));
  return entry;
}

// What a read of the store answered: the secret, nothing for an entry that does not
// exist, or the failure.
Result<std::optional<std::string>> read_outcome(std::string_view entry_name,
                                                platform::CredentialResult<std::string> secret) {
  if (secret) return std::optional<std::string>(std::move(*secret));
  if (secret.error().kind == platform::CredentialFailure::no_entry) return std::optional<std::string>();
  return fail(fmt::format("Failed to read secure value '{}': {}", entry_name, secret.error().description));
}

}  // namespace

Result<std::optional<std::string>> secure_store_get(platform::CredentialStore& store, std::string_view entry_name) {
  auto entry = reach_entry(store, entry_name);
  if (!entry) return tl::unexpected(entry.error());
  return read_outcome(entry_name, store.read_secret(kCredentialService, entry->name));
}

// The nesting keeps three answers apart: an empty outer optional means not known yet, an empty
// inner one means there is no such entry, and an error in between means the read failed.
std::optional<Result<std::optional<std::string>>> secure_store_known(platform::CredentialStore& store,
                                                                     std::string_view entry_name) {
  auto entry = reach_entry(store, entry_name);
  // A refused name is a final answer, so it is returned as a known failure; an empty outer
  // optional would leave the caller waiting.
  if (!entry) return Result<std::optional<std::string>>(tl::unexpected(entry.error()));
  auto secret = store.known_secret(kCredentialService, entry->name);
  if (!secret) return std::nullopt;
  return read_outcome(entry_name, std::move(*secret));
}

Status secure_store_set(platform::CredentialStore& store, std::string_view entry_name, std::string_view secret) {
  auto entry = reach_entry(store, entry_name);
  if (!entry) return tl::unexpected(entry.error());
  auto written = store.write_secret(kCredentialService, entry->name, secret);
  if (!written) {
    return fail(fmt::format("Failed to write secure value '{}': {}", entry_name, written.error().description));
  }
  return ok();
}

Status secure_store_delete(platform::CredentialStore& store, std::string_view entry_name) {
  auto entry = reach_entry(store, entry_name);
  if (!entry) return tl::unexpected(entry.error());
  auto removed = store.delete_secret(kCredentialService, entry->name);
  if (removed || removed.error().kind == platform::CredentialFailure::no_entry) return ok();
  return fail(fmt::format("Failed to delete secure value '{}': {}", entry_name, removed.error().description));
}

namespace {
// Trimming only decides the branch: "  " deletes the entry, while " abc " is stored with its
// spaces. A caller that wants a trimmed key, as the loader does, trims it first.
Status store_or_delete(platform::CredentialStore& store, const std::string& entry_name, std::string_view key) {
  if (trim_unicode_whitespace(key).empty()) return secure_store_delete(store, entry_name);
  return secure_store_set(store, entry_name, key);
}
}  // namespace

// The loader passes this function and its cloud counterpart as a StoreKey pointer, so their
// signatures must stay alike.
Status store_post_process_api_key(platform::CredentialStore& store, std::string_view provider_id,
                                  std::string_view key) {
  return store_or_delete(store, post_process_api_key_entry(provider_id), key);
}

Status store_cloud_transcription_api_key(platform::CredentialStore& store, std::string_view provider_id,
                                         std::string_view key) {
  return store_or_delete(store, cloud_transcription_api_key_entry(provider_id), key);
}

}  // namespace quillora::settings
