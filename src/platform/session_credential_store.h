#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credential_store.h"

// The credential store as one session of the program sees it. Every call to the store
// underneath runs on one worker thread of its own, and each entry is read from it at
// most once per session: the outcome (the secret, "no entry", a failure) is kept and
// answered from then on. A caller waits for an answer no longer than the session's
// timeout; a store that does not answer within it, or answers that it cannot be reached,
// is "unavailable" from then on, and every later read fails at once with the reason. A
// write or a removal, which the user asks for, asks the store again (and an answer makes
// it available again), unless the call it gave up on is still running: that one fails at
// once, saying how long the store has kept the earlier call.
namespace quillora::platform {

class SessionCredentialStore final : public CredentialStore {
 public:
  SessionCredentialStore(std::shared_ptr<CredentialStore> store, std::chrono::milliseconds timeout);
  // Never waits for the worker: a call still running in the store underneath ends on its own.
  ~SessionCredentialStore() override;

  CredentialResult<void> check_entry(std::string_view service, std::string_view entry) override;
  CredentialResult<std::string> read_secret(std::string_view service, std::string_view entry) override;
  std::optional<CredentialResult<std::string>> known_secret(std::string_view service,
                                                            std::string_view entry) override;
  CredentialResult<void> write_secret(std::string_view service, std::string_view entry,
                                      std::string_view secret) override;
  CredentialResult<void> delete_secret(std::string_view service, std::string_view entry) override;

  // Queues reads of the entries and returns at once.
  void prefetch(std::string_view service, const std::vector<std::string>& entries);

  CredentialAvailability availability() const override;
  // Why the store is unavailable; empty while it is not.
  std::string unavailable_reason() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quillora::platform
