/*
 * Keeps secrets in a map under one mutex. Each interface operation on an entry first goes through
 * take_call, which counts it and may hand back a scripted error, and only then touches the map.
 * The test's own peek, put and size skip that step, so they neither fail nor disturb the counts.
 */
#include "platform/fake/fake_credential_store.h"

namespace quillora::platform {

namespace {
// A pair rather than joined text, so "ab" with "c" and "a" with "bc" stay different entries.
std::pair<std::string, std::string> key_of(std::string_view service, std::string_view entry) {
  return {std::string(service), std::string(entry)};
}
}  // namespace

// The caller must hold mutex_. Counting comes first, so failed calls are counted too; the error is
// copied out and stays in force for later calls.
std::optional<CredentialError> FakeCredentialStore::take_call(Operation op) {
  ++calls_[op];
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

CredentialResult<void> FakeCredentialStore::check_entry(std::string_view, std::string_view entry) {
  std::lock_guard lock(mutex_);
  if (auto failure = take_call(Operation::check)) return tl::unexpected(*failure);
  // Only this check refuses an empty entry name; reading, writing and deleting don't test for it.
  if (entry.empty()) return tl::unexpected(CredentialError::invalid("user", "cannot be empty"));
  return {};
}

CredentialResult<std::string> FakeCredentialStore::read_secret(std::string_view service, std::string_view entry) {
  std::lock_guard lock(mutex_);
  if (auto failure = take_call(Operation::read)) return tl::unexpected(*failure);
  auto it = entries_.find(key_of(service, entry));
  if (it == entries_.end()) return tl::unexpected(CredentialError::no_entry());
  return it->second;
}

CredentialResult<void> FakeCredentialStore::write_secret(std::string_view service, std::string_view entry,
                                                         std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (auto failure = take_call(Operation::write)) return tl::unexpected(*failure);
  entries_[key_of(service, entry)] = std::string(secret);
  return {};
}

CredentialResult<void> FakeCredentialStore::delete_secret(std::string_view service, std::string_view entry) {
  std::lock_guard lock(mutex_);
  if (auto failure = take_call(Operation::remove)) return tl::unexpected(*failure);
  // Deleting what isn't there is an error, so a second delete of the same entry reports no_entry.
  if (entries_.erase(key_of(service, entry)) == 0) return tl::unexpected(CredentialError::no_entry());
  return {};
}

void FakeCredentialStore::fail(Operation op, std::optional<CredentialError> error) {
  std::lock_guard lock(mutex_);
  if (error) {
    failures_[op] = std::move(*error);
  } else {
    failures_.erase(op);
  }
}

std::optional<std::string> FakeCredentialStore::peek(std::string_view service, std::string_view entry) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key_of(service, entry));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void FakeCredentialStore::put(std::string_view service, std::string_view entry, std::string secret) {
  std::lock_guard lock(mutex_);
  entries_[key_of(service, entry)] = std::move(secret);
}

std::size_t FakeCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t FakeCredentialStore::calls(Operation op) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(op);
  // An operation not yet called has no counter and reads as 0.
  return it == calls_.end() ? 0 : it->second;
}

// Changes only the reported answer: the other operations don't consult it and go on working.
void FakeCredentialStore::set_availability(CredentialAvailability availability) {
  std::lock_guard lock(mutex_);
  availability_ = availability;
}

CredentialAvailability FakeCredentialStore::availability() const {
  std::lock_guard lock(mutex_);
  return availability_;
}

}  // namespace quillora::platform
