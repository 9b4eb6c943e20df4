#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.h"

namespace quillora::platform {

// An in-memory credential store for tests. Each operation can be told to fail with a
// chosen error until told otherwise; calls are counted per operation.
class FakeCredentialStore final : public CredentialStore {
 public:
  enum class Operation { check, read, write, remove };

  CredentialResult<void> check_entry(std::string_view service, std::string_view entry) override;
  CredentialResult<std::string> read_secret(std::string_view service, std::string_view entry) override;
  CredentialResult<void> write_secret(std::string_view service, std::string_view entry,
                                      std::string_view secret) override;
  CredentialResult<void> delete_secret(std::string_view service, std::string_view entry) override;

  // Every later call of `op` fails with `error`; none clears it.
  void fail(Operation op, std::optional<CredentialError> error);
  // What availability() answers from now on.
  void set_availability(CredentialAvailability availability);
  CredentialAvailability availability() const override;
  // What the store holds, without going through the failures or the counters.
  std::optional<std::string> peek(std::string_view service, std::string_view entry) const;
  void put(std::string_view service, std::string_view entry, std::string secret);
  std::size_t size() const;
  std::size_t calls(Operation op) const;

 private:
  std::optional<CredentialError> take_call(Operation op);

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::map<Operation, CredentialError> failures_;
  std::map<Operation, std::size_t> calls_;
  CredentialAvailability availability_ = CredentialAvailability::unknown;
};

}  // namespace quillora::platform
