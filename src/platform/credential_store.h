#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

// The OS credential store: secrets addressed by a service name and an entry name,
// kept by the operating system (the Secret Service on Linux), never in our files.
namespace quillora::platform {

enum class CredentialFailure {
  platform_failure,   // the store itself failed
  no_storage_access,  // the store is out of reach (no service, locked)
  no_entry,           // the entry does not exist
  bad_encoding,       // the stored secret is not UTF-8 text
  too_long,           // a name or the secret is longer than the store takes
  invalid,            // a name the store cannot hold
  ambiguous,          // several entries match
};

// A failure with its description, worded the same on every platform, and what happened
// in the user's words ("the keyring is locked; unlock it and try again"), which the
// description ends with.
struct CredentialError {
  CredentialFailure kind = CredentialFailure::platform_failure;
  std::string description;
  std::string detail;

  static CredentialError platform_failure(std::string_view detail);
  static CredentialError no_storage_access(std::string_view detail);
  static CredentialError no_entry();
  static CredentialError bad_encoding();
  static CredentialError too_long(std::string_view attribute, size_t limit);
  static CredentialError invalid(std::string_view attribute, std::string_view reason);
  static CredentialError ambiguous(size_t count, std::string_view list);

  bool operator==(const CredentialError&) const = default;
};

template <typename T>
using CredentialResult = tl::expected<T, CredentialError>;

// Whether the store could be reached, as far as a store that keeps its answers knows.
enum class CredentialAvailability {
  unknown,      // nothing answered yet, or the store keeps no such knowledge
  available,    // the store answered
  unavailable,  // the store did not answer in time, or cannot be reached
};

// Every call stands alone and may come from any thread; implementations keep no cache.
// Secrets pass through as given: no trimming, no re-encoding.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Whether (service, entry) names an entry this store can hold.
  virtual CredentialResult<void> check_entry(std::string_view service, std::string_view entry) = 0;
  // The secret, or no_entry when the entry does not exist.
  virtual CredentialResult<std::string> read_secret(std::string_view service, std::string_view entry) = 0;
  // The secret as far as it is known without waiting: nothing while a store that keeps
  // its answers has not read the entry yet (it then reads it in the background). A store
  // without such a memory simply reads.
  virtual std::optional<CredentialResult<std::string>> known_secret(std::string_view service,
                                                                    std::string_view entry) {
    return read_secret(service, entry);
  }
  // Creates or replaces the entry.
  virtual CredentialResult<void> write_secret(std::string_view service, std::string_view entry,
                                              std::string_view secret) = 0;
  // Removes the entry, or answers no_entry when there was none.
  virtual CredentialResult<void> delete_secret(std::string_view service, std::string_view entry) = 0;
  // A store without a memory of its answers cannot tell.
  virtual CredentialAvailability availability() const { return CredentialAvailability::unknown; }
};

// The text of a stored item's secret, from its bytes as the store gave them: any program
// of the session can write an item, so they are outside input. Well-formed UTF-8 is the
// secret as it is; anything else is bad_encoding.
CredentialResult<std::string> secret_text(std::string_view bytes);

// The operating system's store (libsecret's Secret Service client on Linux).
std::shared_ptr<CredentialStore> make_os_credential_store();

}  // namespace quillora::platform
