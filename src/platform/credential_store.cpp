/*
 * Makes the errors of the credential store and turns stored bytes into a secret. Each factory
 * pairs a failure kind with two texts, a full description and a shorter detail in the user's
 * words.
 */
#include "platform/credential_store.h"

#include <fmt/format.h>

#include "core/utf8.h"

namespace quillora::platform {

CredentialError CredentialError::platform_failure(std::string_view detail) {
  return {CredentialFailure::platform_failure, fmt::format("Platform secure storage failure: {}", detail),
          std::string(detail)};
}

CredentialError CredentialError::no_storage_access(std::string_view detail) {
  return {CredentialFailure::no_storage_access, fmt::format("Couldn't access platform secure storage: {}", detail),
          std::string(detail)};
}

// Takes no argument, so two of these errors always compare equal.
CredentialError CredentialError::no_entry() {
  return {CredentialFailure::no_entry, "No matching entry found in secure storage", "the key is not in the keyring"};
}

CredentialError CredentialError::bad_encoding() {
  return {CredentialFailure::bad_encoding, "Data is not UTF-8 encoded", "the keyring holds it in a form that is not text"};
}

CredentialResult<std::string> secret_text(std::string_view bytes) {
  // The error is built without the bytes, so no part of the secret ends up in a message.
  if (!is_valid_utf8(bytes)) return tl::unexpected(CredentialError::bad_encoding());
  return std::string(bytes);
}

CredentialError CredentialError::too_long(std::string_view attribute, size_t limit) {
  return {CredentialFailure::too_long,
          fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit),
          fmt::format("it is longer than the keyring takes ({} characters)", limit)};
}

// The reason has to read well after "its name": "contains a slash" gives the detail "its name
// contains a slash".
CredentialError CredentialError::invalid(std::string_view attribute, std::string_view reason) {
  return {CredentialFailure::invalid, fmt::format("Attribute {} is invalid: {}", attribute, reason),
          fmt::format("its name {}", reason)};
}

// The list goes into the description only; for a count of 2 the detail just says "the keyring
// holds 2 entries of that name".
CredentialError CredentialError::ambiguous(size_t count, std::string_view list) {
  return {CredentialFailure::ambiguous, fmt::format("Entry is matched by {} credentials: {}", count, list),
          fmt::format("the keyring holds {} entries of that name", count)};
}

}  // namespace quillora::platform
