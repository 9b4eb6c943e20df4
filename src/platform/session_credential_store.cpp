#include "platform/session_credential_store.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace quillora::platform {

namespace {

using Key = std::pair<std::string, std::string>;

// One call's answer, filled in by the worker (or by the session giving up on the store).
struct Slot {
  bool done = false;
  CredentialResult<std::string> result = tl::unexpected(CredentialError::no_entry());
};

enum class Op { read, write, remove };

struct Job {
  Op op;
  Key key;
  std::string secret;
  std::shared_ptr<Slot> slot;
  // Asked of a store the session had given up: its answer counts all the same.
  bool again = false;
};

}  // namespace

struct SessionCredentialStore::State {
  std::shared_ptr<CredentialStore> store;
  std::chrono::milliseconds timeout;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> queue;
  std::map<Key, CredentialResult<std::string>> known;  // each entry's kept outcome
  std::map<Key, std::shared_ptr<Slot>> reading;        // reads queued or running
  CredentialAvailability availability = CredentialAvailability::unknown;
  std::string unavailable_reason;
  bool worker_running = false;
  // When the worker began the call it is making; nothing while it waits for work.
  std::optional<std::chrono::steady_clock::time_point> busy_since;
  bool closing = false;

  CredentialError unavailable_error() const { return CredentialError::no_storage_access(unavailable_reason); }

  // Under the lock: the store is given up for the session; every call still queued fails.
  // `reason` is what happened, in the store's plain words; a store given up already takes
  // the newer reason.
  void give_up(std::string reason) {
    unavailable_reason = std::move(reason);
    if (availability == CredentialAvailability::unavailable) return;
    availability = CredentialAvailability::unavailable;
    for (Job& job : queue) {
      job.slot->result = tl::unexpected(unavailable_error());
      job.slot->done = true;
    }
    queue.clear();
    reading.clear();
    changed.notify_all();
  }

  // Under the lock: the job goes to the worker, which starts on the first one.
  void submit(Job job, const std::shared_ptr<State>& self) {
    queue.push_back(std::move(job));
    if (!worker_running) {
      try {
        std::thread([self] { self->work(); }).detach();
        worker_running = true;
      } catch (const std::system_error& e) {
        give_up(fmt::format("no thread could be started to reach the keyring ({})", e.what()));
        return;
      }
    }
    changed.notify_all();
  }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return closing || !queue.empty(); });
      if (queue.empty()) break;
      Job job = std::move(queue.front());
      queue.pop_front();
      busy_since = std::chrono::steady_clock::now();
      lock.unlock();
      CredentialResult<std::string> result = run(job);
      lock.lock();
      busy_since.reset();
      finish(job, std::move(result));
    }
    worker_running = false;
  }

  CredentialResult<std::string> run(const Job& job) {
    const auto& [service, entry] = job.key;
    switch (job.op) {
      case Op::read: return store->read_secret(service, entry);
      case Op::write: {
        auto written = store->write_secret(service, entry, job.secret);
        if (!written) return tl::unexpected(written.error());
        return job.secret;
      }
      case Op::remove: {
        auto removed = store->delete_secret(service, entry);
        if (!removed) return tl::unexpected(removed.error());
        return std::string();
      }
    }
    return tl::unexpected(CredentialError::platform_failure("unknown operation"));
  }

  // Under the lock: the answer of a call the store made.
  void finish(const Job& job, CredentialResult<std::string> result) {
    if (availability == CredentialAvailability::unavailable && !job.again) {
      // The session gave up on the store meanwhile: its late answers change nothing.
      job.slot->result = tl::unexpected(unavailable_error());
    } else if (!result && result.error().kind == CredentialFailure::no_storage_access) {
      give_up(result.error().detail);
      job.slot->result = tl::unexpected(unavailable_error());
    } else {
      availability = CredentialAvailability::available;
      unavailable_reason.clear();
      switch (job.op) {
        case Op::read: known.insert_or_assign(job.key, result); break;
        case Op::write:
          if (result) known.insert_or_assign(job.key, result);
          break;
        case Op::remove:
          if (result || result.error().kind == CredentialFailure::no_entry)
            known.insert_or_assign(job.key, tl::unexpected(CredentialError::no_entry()));
          break;
      }
      job.slot->result = std::move(result);
    }
    if (job.op == Op::read) {
      if (auto it = reading.find(job.key); it != reading.end() && it->second == job.slot) reading.erase(it);
    }
    job.slot->done = true;
    changed.notify_all();
  }

  // Under the lock: waits for the slot. The store is given up for the session once one
  // call has run for the session's timeout (a call that started before this wait counts
  // from its own start), or once this wait has lasted twice the timeout.
  CredentialResult<std::string> wait(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Slot>& slot) {
    const auto waited_enough = std::chrono::steady_clock::now() + 2 * timeout;
    while (!slot->done) {
      auto deadline = waited_enough;
      if (busy_since) deadline = std::min(deadline, *busy_since + timeout);
      if (changed.wait_until(lock, deadline) == std::cv_status::timeout && !slot->done &&
          std::chrono::steady_clock::now() >= deadline) {
        give_up(fmt::format("the keyring did not answer within {} ms", timeout.count()));
        if (!slot->done) {  // the call the worker is still making
          slot->result = tl::unexpected(unavailable_error());
          slot->done = true;
        }
      }
    }
    return slot->result;
  }

  // A write or a removal: queued behind what runs already, and waited for. The user asks
  // for it, so a store given up is asked again, unless the call that made the session give
  // up is still running: then nothing new could reach the store, and the answer says so.
  CredentialResult<void> change(Job job, const std::shared_ptr<State>& self) {
    std::unique_lock lock(mutex);
    if (availability == CredentialAvailability::unavailable) {
      if (busy_since) {
        const auto running = std::chrono::steady_clock::now() - *busy_since;
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(running).count();
        const std::string waited = ms < 1000 ? fmt::format("{} ms", ms) : fmt::format("{} s", ms / 1000);
        return tl::unexpected(CredentialError::no_storage_access(
            fmt::format("the keyring has not answered a request made {} ago", waited)));
      }
      job.again = true;
    }
    auto slot = job.slot = std::make_shared<Slot>();
    submit(std::move(job), self);
    auto result = wait(lock, slot);
    if (!result) return tl::unexpected(result.error());
    return {};
  }

  // Under the lock: the read of `key`, queued once however many callers ask.
  std::shared_ptr<Slot> read_slot(const Key& key, const std::shared_ptr<State>& self) {
    if (auto it = reading.find(key); it != reading.end()) return it->second;
    auto slot = std::make_shared<Slot>();
    reading.emplace(key, slot);
    submit(Job{Op::read, key, {}, slot}, self);
    return slot;
  }
};

SessionCredentialStore::SessionCredentialStore(std::shared_ptr<CredentialStore> store,
                                               std::chrono::milliseconds timeout)
    : state_(std::make_shared<State>()) {
  state_->store = std::move(store);
  state_->timeout = timeout;
}

SessionCredentialStore::~SessionCredentialStore() {
  std::lock_guard lock(state_->mutex);
  state_->closing = true;
  state_->changed.notify_all();
}

CredentialResult<void> SessionCredentialStore::check_entry(std::string_view service, std::string_view entry) {
  // A check of the names only: the stores answer it without a round trip.
  return state_->store->check_entry(service, entry);
}

CredentialResult<std::string> SessionCredentialStore::read_secret(std::string_view service, std::string_view entry) {
  Key key{std::string(service), std::string(entry)};
  std::unique_lock lock(state_->mutex);
  if (auto it = state_->known.find(key); it != state_->known.end()) return it->second;
  if (state_->availability == CredentialAvailability::unavailable) return tl::unexpected(state_->unavailable_error());
  auto slot = state_->read_slot(key, state_);
  return state_->wait(lock, slot);
}

std::optional<CredentialResult<std::string>> SessionCredentialStore::known_secret(std::string_view service,
                                                                                  std::string_view entry) {
  Key key{std::string(service), std::string(entry)};
  std::lock_guard lock(state_->mutex);
  if (auto it = state_->known.find(key); it != state_->known.end()) return it->second;
  if (state_->availability == CredentialAvailability::unavailable)
    return CredentialResult<std::string>(tl::unexpected(state_->unavailable_error()));
  state_->read_slot(key, state_);
  return std::nullopt;
}

CredentialResult<void> SessionCredentialStore::write_secret(std::string_view service, std::string_view entry,
                                                            std::string_view secret) {
  return state_->change(Job{Op::write, {std::string(service), std::string(entry)}, std::string(secret), {}}, state_);
}

CredentialResult<void> SessionCredentialStore::delete_secret(std::string_view service, std::string_view entry) {
  return state_->change(Job{Op::remove, {std::string(service), std::string(entry)}, {}, {}}, state_);
}

void SessionCredentialStore::prefetch(std::string_view service, const std::vector<std::string>& entries) {
  std::lock_guard lock(state_->mutex);
  for (const std::string& entry : entries) {
    if (state_->availability == CredentialAvailability::unavailable) return;
    Key key{std::string(service), entry};
    if (!state_->known.contains(key)) state_->read_slot(key, state_);
  }
}

CredentialAvailability SessionCredentialStore::availability() const {
  std::lock_guard lock(state_->mutex);
  return state_->availability;
}

std::string SessionCredentialStore::unavailable_reason() const {
  std::lock_guard lock(state_->mutex);
  return state_->unavailable_reason;
}

}  // namespace quillora::platform
