// The settings with a credential store that answers, never answers or cannot be reached:
// reading the settings never waits for it, and each entry is asked for at most once per
// session.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/fake/fake_credential_store.h"
#include "platform/session_credential_store.h"
#include "settings/secure_store.h"
#include "settings/settings_store.h"
#include "test_support/temp_dir.h"

namespace quillora::settings {
namespace {

using namespace std::chrono_literals;
using platform::CredentialAvailability;
using platform::CredentialError;
using platform::CredentialFailure;
using platform::SessionCredentialStore;

enum class Behaviour { answers, blocks, unreachable };

// A credential store that answers from memory, holds every call until released, or
// answers that it cannot be reached; it counts the reads of each entry.
class ScriptedStore final : public platform::CredentialStore {
 public:
  explicit ScriptedStore(Behaviour behaviour) : behaviour_(behaviour) {}
  ~ScriptedStore() override { release(); }

  platform::CredentialResult<void> check_entry(std::string_view service, std::string_view entry) override {
    return memory_.check_entry(service, entry);
  }
  platform::CredentialResult<std::string> read_secret(std::string_view service, std::string_view entry) override {
    {
      std::unique_lock lock(mutex_);
      ++reads_[std::string(entry)];
      if (behaviour_ == Behaviour::blocks) released_cv_.wait(lock, [&] { return released_; });
    }
    if (behaviour_ == Behaviour::unreachable) return tl::unexpected(CredentialError::no_storage_access("no service"));
    return memory_.read_secret(service, entry);
  }
  platform::CredentialResult<void> write_secret(std::string_view service, std::string_view entry,
                                                std::string_view secret) override {
    ++writes_;
    return memory_.write_secret(service, entry, secret);
  }
  platform::CredentialResult<void> delete_secret(std::string_view service, std::string_view entry) override {
    return memory_.delete_secret(service, entry);
  }

  void put(std::string_view entry, std::string secret) { memory_.put(kCredentialService, entry, std::move(secret)); }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }
  int reads(const std::string& entry) {
    std::lock_guard lock(mutex_);
    return reads_[entry];
  }
  int max_reads() {
    std::lock_guard lock(mutex_);
    int most = 0;
    for (const auto& [entry, count] : reads_) most = std::max(most, count);
    return most;
  }
  std::atomic<int> writes_{0};

 private:
  Behaviour behaviour_;
  platform::FakeCredentialStore memory_;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::map<std::string, int> reads_;
};

template <typename F>
std::chrono::milliseconds timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

template <typename F>
bool eventually(F&& f, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

struct Case {
  const char* name;
  Behaviour behaviour;
  const char* key_seen;  // the cloud key the settings show once the store had its chance
  CredentialAvailability availability;
};

class SessionCredentialsTest : public ::testing::TestWithParam<Case> {};

TEST_P(SessionCredentialsTest, SettingsReadsNeverWaitAndEachEntryIsAskedOnce) {
  const Case& c = GetParam();
  test_support::TempDir dir;
  auto scripted = std::make_shared<ScriptedStore>(c.behaviour);
  const std::string entry = cloud_transcription_api_key_entry("groq");
  scripted->put(entry, "gsk-secret");
  // The bounds below are half the session's timeout, far above what a read costs on a
  // loaded machine under the sanitizers: a read that waited for the store would take the
  // whole timeout.
  constexpr auto kTimeout = 2s;
  auto session = std::make_shared<SessionCredentialStore>(scripted, kTimeout);
  SettingsStore store(dir.path() / "settings_store.json", session);

  for (int i = 0; i < 5; ++i) {
    EXPECT_LT(timed([&] { store.get_settings(); }), kTimeout / 2) << "read " << i;
  }
  if (c.behaviour == Behaviour::answers) {
    ASSERT_TRUE(eventually([&] { return store.get_settings().cloud_transcription_api_keys["groq"] == "gsk-secret"; }));
  } else {
    // A caller that needs the key waits no longer than the session's timeout, once.
    EXPECT_LT(timed([&] { (void)secure_store_get(*session, entry); }), kTimeout + 3s);
    EXPECT_LT(timed([&] { (void)secure_store_get(*session, entry); }), kTimeout / 2);
    if (c.behaviour == Behaviour::blocks) {
      // The read it gave up on still runs: a save cannot reach the store and says so at
      // once. (A store that answered "unreachable" is asked again by a save: see below.)
      EXPECT_LT(timed([&] { EXPECT_FALSE(secure_store_set(*session, entry, "other")); }), kTimeout / 2);
      EXPECT_EQ(scripted->writes_.load(), 0);
    }
  }
  EXPECT_EQ(store.get_settings().cloud_transcription_api_keys["groq"], c.key_seen);
  EXPECT_EQ(session->availability(), c.availability);
  EXPECT_LE(scripted->max_reads(), 1);
  if (c.behaviour == Behaviour::answers) {
    EXPECT_EQ(scripted->reads(entry), 1);
  }
  scripted->release();
}

INSTANTIATE_TEST_SUITE_P(
    Stores, SessionCredentialsTest,
    ::testing::Values(Case{"answers", Behaviour::answers, "gsk-secret", CredentialAvailability::available},
                      Case{"blocks", Behaviour::blocks, "", CredentialAvailability::unavailable},
                      Case{"unreachable", Behaviour::unreachable, "", CredentialAvailability::unavailable}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SessionCredentialStoreTest, KeepsWrittenAndDeletedEntriesWithoutAskingAgain) {
  auto scripted = std::make_shared<ScriptedStore>(Behaviour::answers);
  SessionCredentialStore session(scripted, 1s);
  ASSERT_TRUE(session.write_secret(kCredentialService, "auth.token", "t1"));
  EXPECT_EQ(session.read_secret(kCredentialService, "auth.token").value(), "t1");
  ASSERT_TRUE(session.delete_secret(kCredentialService, "auth.token"));
  auto gone = session.read_secret(kCredentialService, "auth.token");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, CredentialFailure::no_entry);
  EXPECT_EQ(scripted->reads("auth.token"), 0);
}

TEST(SessionCredentialStoreTest, AStoreThatAnswersLateIsGivenUpForTheSession) {
  auto scripted = std::make_shared<ScriptedStore>(Behaviour::blocks);
  auto session = std::make_shared<SessionCredentialStore>(scripted, 1000ms);
  session->prefetch(kCredentialService, {"auth.token", "auth.session"});
  std::this_thread::sleep_for(600ms);
  // The prefetch's call started 600 ms ago: this wait gives up at its 1000 ms mark, not a
  // whole timeout of its own later.
  EXPECT_LT(timed([&] { EXPECT_FALSE(session->read_secret(kCredentialService, "auth.session")); }), 900ms);
  EXPECT_EQ(session->availability(), CredentialAvailability::unavailable);
  EXPECT_FALSE(session->unavailable_reason().empty());
  scripted->release();
  // Its late answer changes nothing: the session keeps the store's outcome.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(session->read_secret(kCredentialService, "auth.token"));
  EXPECT_EQ(scripted->reads("auth.session"), 0);
}

// A save is the user's: a store given up for reads is asked again, and its answer counts.
// Only while the call the session gave up on still runs does a save fail at once, and it
// says so instead of a wait that did not happen.
TEST(SessionCredentialStoreTest, ASaveAsksAGivenUpStoreAgainUnlessItsLastCallStillHangs) {
  auto unreachable = std::make_shared<ScriptedStore>(Behaviour::unreachable);
  SessionCredentialStore given_up(unreachable, 1s);
  EXPECT_FALSE(given_up.read_secret(kCredentialService, "auth.token"));
  ASSERT_EQ(given_up.availability(), CredentialAvailability::unavailable);
  EXPECT_EQ(given_up.unavailable_reason(), "no service");
  // Later calls are told the store's cause once, under the store's one wrapper.
  auto later = given_up.read_secret(kCredentialService, "auth.session");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().description, "Couldn't access platform secure storage: no service");
  ASSERT_TRUE(given_up.write_secret(kCredentialService, "auth.token", "t1"));
  EXPECT_EQ(unreachable->writes_, 1);
  EXPECT_EQ(given_up.availability(), CredentialAvailability::available);

  auto blocking = std::make_shared<ScriptedStore>(Behaviour::blocks);
  SessionCredentialStore hanging(blocking, 200ms);
  EXPECT_FALSE(hanging.read_secret(kCredentialService, "auth.token"));
  auto refused = hanging.write_secret(kCredentialService, "auth.token", "t2");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().detail.starts_with("the keyring has not answered a request made "))
      << refused.error().detail;
  EXPECT_TRUE(refused.error().detail.ends_with(" ago")) << refused.error().detail;
  EXPECT_EQ(blocking->writes_, 0);
  blocking->release();
  ASSERT_TRUE(eventually([&] { return bool(hanging.write_secret(kCredentialService, "auth.token", "t2")); }));
  EXPECT_EQ(hanging.availability(), CredentialAvailability::available);
}

}  // namespace
}  // namespace quillora::settings
