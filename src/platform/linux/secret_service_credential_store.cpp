// The credential store over the freedesktop Secret Service (GNOME Keyring, KWallet),
// reached through libsecret. Each entry is one item of the default collection with
// the attributes "service" and "entry" under a schema named after the application.
#include <libsecret/secret.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/paths.h"
#include "core/utf8.h"
#include "platform/credential_store.h"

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

CredentialError from_gerror(const GError* error) {
  const std::string detail = error && error->message ? error->message : "unknown error";
  if (error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED))) {
    return CredentialError::no_storage_access(detail);
  }
  return CredentialError::platform_failure(detail);
}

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
    GError* raw = nullptr;
    ValuePtr value(secret_password_lookup_binary_sync(credential_schema(), nullptr, &raw, "service", s.c_str(),
                                                      "entry", e.c_str(), nullptr));
    ErrorPtr error(raw);
    if (error) return tl::unexpected(from_gerror(error.get()));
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
    GError* raw = nullptr;
    const gboolean stored = secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT,
                                                              label.c_str(), value.get(), nullptr, &raw, "service",
                                                              s.c_str(), "entry", e.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) return tl::unexpected(from_gerror(error.get()));
    if (!stored) return tl::unexpected(CredentialError::platform_failure("the secret service did not store the item"));
    return {};
  }

  CredentialResult<void> delete_secret(std::string_view service, std::string_view entry) override {
    if (auto ok = check_entry(service, entry); !ok) return ok;
    const std::string s(service), e(entry);
    GError* raw = nullptr;
    const gboolean removed = secret_password_clear_sync(credential_schema(), nullptr, &raw, "service", s.c_str(),
                                                        "entry", e.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) return tl::unexpected(from_gerror(error.get()));
    if (!removed) return tl::unexpected(CredentialError::no_entry());
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> make_os_credential_store() {
  return std::make_shared<SecretServiceCredentialStore>();
}

}  // namespace quillora::platform
