// The credential store over the freedesktop Secret Service (GNOME Keyring, KWallet),
// reached through libsecret. Each entry is one item of the default collection with
// the attributes "service" and "entry" under a schema named after the application.
//
// libsecret keeps one connection to the service for the whole process. When the service
// is replaced or restarted, that connection names a peer and a session that are gone, and
// every call fails alike: a call that meets such an error drops the connection and is
// made once more on a fresh one, which reaches the service that took its place.
#include <libsecret/secret.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/paths.h"
#include "core/utf8.h"
#include "platform/credential_store.h"
#include "platform/linux/secret_service_errors.h"

namespace quillora::platform {
namespace {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    // The schema name must outlive the process's use of it: the identifier is a literal.
    s.name = paths::kAppIdentifier.data();
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

enum class Collection { open, locked, missing };

// The state of the collection new items go to, asked without unlocking or creating it:
// either would raise a prompt on the desktop, which a caller that waits 1.5 s at most
// could never see through. The error, if any, is left in `error`.
Collection default_collection(GError** error) {
  ObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error));
  if (!service) return Collection::open;  // the error tells
  ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error));
  if (!collection) return *error ? Collection::open : Collection::missing;
  return secret_collection_get_locked(collection.get()) ? Collection::locked : Collection::open;
}

constexpr std::string_view kNoCollection =
    "the keyring has no default collection to keep it in; create one in your keyring manager";

CredentialResult<void> check_name(std::string_view attribute, std::string_view value) {
  if (value.empty()) return tl::unexpected(CredentialError::invalid(attribute, "cannot be empty"));
  // D-Bus carries names as strings: UTF-8 without NUL characters.
  if (!is_valid_utf8(value) || value.find('\0') != std::string_view::npos) {
    return tl::unexpected(CredentialError::invalid(attribute, "must be UTF-8 text without NUL characters"));
  }
  return {};
}

class SecretServiceCredentialStore final : public CredentialStore {
 public:
  CredentialResult<void> check_entry(std::string_view service, std::string_view entry) override {
    if (auto ok = check_name("service", service); !ok) return ok;
    return check_name("entry", entry);
  }

  CredentialResult<std::string> read_secret(std::string_view service, std::string_view entry) override {
    if (auto ok = check_entry(service, entry); !ok) return tl::unexpected(ok.error());
    const std::string s(service), e(entry);
    ValuePtr value;
    Collection collection = Collection::open;
    ErrorPtr error = call([&](GError** raw) {
      collection = default_collection(raw);
      if (*raw || collection == Collection::locked) return;
      value.reset(secret_password_lookup_binary_sync(credential_schema(), nullptr, raw, "service", s.c_str(), "entry",
                                                     e.c_str(), nullptr));
    });
    if (error) return tl::unexpected(keyring_error(error.get(), answered_));
    // A lookup in a locked collection would raise an unlock prompt, or, where none can be
    // shown, answer that there is no such entry.
    if (collection == Collection::locked) return tl::unexpected(*closed_collection(collection));
    if (!value) return tl::unexpected(CredentialError::no_entry());
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    return secret_text(std::string_view(data ? data : "", data ? length : 0));
  }

  CredentialResult<void> write_secret(std::string_view service, std::string_view entry,
                                      std::string_view secret) override {
    if (auto ok = check_entry(service, entry); !ok) return ok;
    const std::string s(service), e(entry);
    const std::string label = fmt::format("{}: {}", s, e);
    ValuePtr value(secret_value_new(secret.empty() ? "" : secret.data(), static_cast<gssize>(secret.size()),
                                    "text/plain"));
    gboolean stored = FALSE;
    Collection collection = Collection::open;
    ErrorPtr error = call([&](GError** raw) {
      collection = default_collection(raw);
      if (*raw || collection != Collection::open) return;
      stored = secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 value.get(), nullptr, raw, "service", s.c_str(), "entry", e.c_str(),
                                                 nullptr);
    });
    if (error) return tl::unexpected(keyring_error(error.get(), answered_));
    if (auto closed = closed_collection(collection)) return tl::unexpected(*closed);
    if (!stored) return tl::unexpected(CredentialError::platform_failure("the keyring did not store it"));
    return {};
  }

  CredentialResult<void> delete_secret(std::string_view service, std::string_view entry) override {
    if (auto ok = check_entry(service, entry); !ok) return ok;
    const std::string s(service), e(entry);
    gboolean removed = FALSE;
    Collection collection = Collection::open;
    ErrorPtr error = call([&](GError** raw) {
      collection = default_collection(raw);
      if (*raw || collection == Collection::locked) return;
      removed = secret_password_clear_sync(credential_schema(), nullptr, raw, "service", s.c_str(), "entry", e.c_str(),
                                           nullptr);
    });
    if (error) return tl::unexpected(keyring_error(error.get(), answered_));
    if (collection == Collection::locked) return tl::unexpected(*closed_collection(collection));
    if (!removed) return tl::unexpected(CredentialError::no_entry());
    return {};
  }

 private:
  // A call is not tried on a locked collection, nor a write on a missing one: it is told.
  std::optional<CredentialError> closed_collection(Collection collection) {
    if (collection == Collection::open) return std::nullopt;
    answered_ = true;
    return CredentialError::no_storage_access(collection == Collection::locked ? kLockedWords : kNoCollection);
  }

  // Makes the call, and once more on a fresh connection when the one libsecret kept has
  // gone stale. A call the service answered, even with a refusal, marks it as reached.
  template <typename Call>
  ErrorPtr call(Call&& make) {
    GError* raw = nullptr;
    make(&raw);
    ErrorPtr error(raw);
    if (error && is_stale_keyring_connection(error.get())) {
      secret_service_disconnect();
      raw = nullptr;
      make(&raw);
      error.reset(raw);
    }
    if (!error || keyring_answered(error.get())) answered_ = true;
    return error;
  }

  std::atomic<bool> answered_ = false;
};

}  // namespace

std::shared_ptr<CredentialStore> make_os_credential_store() {
  return std::make_shared<SecretServiceCredentialStore>();
}

}  // namespace quillora::platform
