#pragma once

#include <glib.h>

#include <string_view>

#include "platform/credential_store.h"

// What an error of libsecret or D-Bus says happened to a call to the keyring, in words a
// user can act on. The Secret Service store reads every error through these.
namespace quillora::platform {

// What a locked keyring is told with.
inline constexpr std::string_view kLockedWords = "the keyring is locked; unlock it and try again";

// Whether the error says the connection libsecret keeps to the keyring is stale: the
// service it talked to is gone (replaced, restarted, stopped), so the session it opened
// there or the peer it named no longer exists. One more try on a fresh connection may
// reach the service that took its place.
bool is_stale_keyring_connection(const GError* error);

// Whether the keyring itself gave the error (it is locked, or it refused): it was reached.
bool keyring_answered(const GError* error);

// The failure the error stands for: locked, refused, timed out, no keyring service (never
// answered) or the service went away (it answered before in this process), else the
// keyring's own words as a platform failure.
CredentialError keyring_error(const GError* error, bool answered_before);

}  // namespace quillora::platform
