// What libsecret's and D-Bus's errors say happened to a call to the keyring.
#include "platform/linux/secret_service_errors.h"

#include <libsecret/secret.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/text.h"

namespace quillora::platform {
namespace {

bool holds(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The D-Bus name of a remote error, where the message still carries it; empty otherwise.
std::string remote_error_name(const GError* error) {
  if (!g_dbus_error_is_remote_error(error)) return {};
  gchar* name = g_dbus_error_get_remote_error(error);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

bool is_dbus(const GError* error, GDBusError code) { return error->domain == G_DBUS_ERROR && error->code == code; }
bool is_io(const GError* error, GIOErrorEnum code) { return error->domain == G_IO_ERROR && error->code == code; }

// A peer that left the bus before it answered: the bus's "no reply" names the disconnect.
bool peer_left(const GError* error) {
  return is_dbus(error, G_DBUS_ERROR_NO_REPLY) && error->message && holds(error->message, "disconnected");
}

// No service owns the name, or the one that owned it is gone.
bool service_missing(const GError* error) {
  return is_dbus(error, G_DBUS_ERROR_SERVICE_UNKNOWN) || is_dbus(error, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         is_dbus(error, G_DBUS_ERROR_SPAWN_EXEC_FAILED) || is_dbus(error, G_DBUS_ERROR_SPAWN_CHILD_EXITED) ||
         is_dbus(error, G_DBUS_ERROR_SPAWN_CHILD_SIGNALED) || is_dbus(error, G_DBUS_ERROR_SPAWN_FAILED) ||
         is_dbus(error, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) || is_dbus(error, G_DBUS_ERROR_SPAWN_SERVICE_INVALID) ||
         is_dbus(error, G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID) || is_dbus(error, G_DBUS_ERROR_SPAWN_FILE_INVALID);
}

constexpr std::string_view kRefused = "the keyring refused the request";
constexpr std::string_view kTimedOut = "the keyring did not answer in time";
constexpr std::string_view kNoService =
    "no keyring service is running in this desktop session (such as GNOME Keyring or KWallet)";
constexpr std::string_view kWentAway =
    "the keyring service stopped while Quillora was using it, and none took its place";
constexpr std::string_view kNoBus = "this desktop session has no message bus, so no keyring service can be reached";

}  // namespace

bool keyring_answered(const GError* error) {
  return error && ((error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) ||
                   is_dbus(error, G_DBUS_ERROR_ACCESS_DENIED) || is_dbus(error, G_DBUS_ERROR_AUTH_FAILED));
}

bool is_stale_keyring_connection(const GError* error) {
  if (!error) return false;
  const std::string_view message = error->message ? error->message : "";
  const std::string remote = remote_error_name(error);
  if (remote == "org.freedesktop.Secret.Error.NoSession") return true;
  // libsecret hands on the service's own errors without their D-Bus names.
  if (is_io(error, G_IO_ERROR_DBUS_ERROR) && holds(message, "session") && holds(message, "not exist")) return true;
  // A unique name (":1.42") is the peer the connection was bound to, not the service's name.
  if (service_missing(error) && holds(message, "name :")) return true;
  return is_dbus(error, G_DBUS_ERROR_UNKNOWN_OBJECT) || is_dbus(error, G_DBUS_ERROR_DISCONNECTED) ||
         is_io(error, G_IO_ERROR_CLOSED) || peer_left(error);
}

CredentialError keyring_error(const GError* error, bool answered_before) {
  if (!error) return CredentialError::platform_failure("the keyring failed without saying why");
  const std::string_view message = error->message ? error->message : "";
  const std::string remote = remote_error_name(error);
  if ((error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) ||
      remote == "org.freedesktop.Secret.Error.IsLocked")
    return CredentialError::no_storage_access(kLockedWords);
  if (is_dbus(error, G_DBUS_ERROR_ACCESS_DENIED) || is_dbus(error, G_DBUS_ERROR_AUTH_FAILED) ||
      is_io(error, G_IO_ERROR_PERMISSION_DENIED))
    return CredentialError::no_storage_access(kRefused);
  if (is_dbus(error, G_DBUS_ERROR_TIMEOUT) || is_dbus(error, G_DBUS_ERROR_TIMED_OUT) ||
      is_io(error, G_IO_ERROR_TIMED_OUT) || (is_dbus(error, G_DBUS_ERROR_NO_REPLY) && !peer_left(error)))
    return CredentialError::no_storage_access(kTimedOut);
  if (service_missing(error) || is_stale_keyring_connection(error))
    return CredentialError::no_storage_access(answered_before ? kWentAway : kNoService);
  // Connecting to the session bus itself failed ("Could not connect: ...").
  if (error->domain == G_IO_ERROR && holds(message, "connect")) return CredentialError::no_storage_access(kNoBus);
  // The keyring's own words, which reach the pages: well-formed whatever it sent.
  const std::string words = lossy_utf8(message);
  if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)
    return CredentialError::no_storage_access(fmt::format("the keyring could not be reached ({})", words));
  return CredentialError::platform_failure(fmt::format("the keyring failed ({})", words));
}

}  // namespace quillora::platform
