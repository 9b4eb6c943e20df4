// The keyring's failures as the user is told them: what each error of libsecret and D-Bus
// stands for, and a real keyring (a private session's gnome-keyring) that is locked, then
// replaced by another daemon while the store is in use.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/credential_store.h"
#include "platform/linux/secret_service_errors.h"
#include "secret_service_session.h"
#include "test_support/process.h"
#include "test_support/temp_dir.h"

namespace quillora::platform {
namespace {

constexpr std::string_view kService = "com.quillora.desktop";
constexpr std::string_view kLocked = "the keyring is locked; unlock it and try again";
constexpr std::string_view kNoService =
    "no keyring service is running in this desktop session (such as GNOME Keyring or KWallet)";
constexpr std::string_view kWentAway =
    "the keyring service stopped while Quillora was using it, and none took its place";

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

TEST(KeyringErrors, EachErrorIsToldAsWhatHappened) {
  struct Case {
    const char* name;
    GQuark domain;
    int code;
    const char* message;
    bool answered_before;
    bool stale;  // worth one more try on a fresh connection
    CredentialFailure kind;
    std::string detail;
  };
  const Case cases[] = {
      {"locked", SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "Cannot create an item in a locked collection", true, false,
       CredentialFailure::no_storage_access, std::string(kLocked)},
      {"refused", G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, "Rejected send message", true, false,
       CredentialFailure::no_storage_access, "the keyring refused the request"},
      {"timed out", G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "Timeout was reached", true, false,
       CredentialFailure::no_storage_access, "the keyring did not answer in time"},
      {"no reply in time", G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY, "Did not receive a reply", true, false,
       CredentialFailure::no_storage_access, "the keyring did not answer in time"},
      {"never any service", G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN,
       "The name org.freedesktop.secrets was not provided by any .service files", false, false,
       CredentialFailure::no_storage_access, std::string(kNoService)},
      {"the service is gone", G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN,
       "The name org.freedesktop.secrets was not provided by any .service files", true, false,
       CredentialFailure::no_storage_access, std::string(kWentAway)},
      {"the peer is gone", G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN,
       "The name :1.0 was not provided by any .service files", true, true, CredentialFailure::no_storage_access,
       std::string(kWentAway)},
      {"the session is gone", G_IO_ERROR, G_IO_ERROR_DBUS_ERROR, "The session wrapping the secret does not exist",
       true, true, CredentialFailure::no_storage_access, std::string(kWentAway)},
      {"the peer left before it answered", G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY,
       "Message recipient disconnected from message bus without replying", true, true,
       CredentialFailure::no_storage_access, std::string(kWentAway)},
      {"no session bus", G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Could not connect: No such file or directory", false,
       false, CredentialFailure::no_storage_access,
       "this desktop session has no message bus, so no keyring service can be reached"},
      {"anything else", SECRET_ERROR, SECRET_ERROR_PROTOCOL, "received an invalid secret from the secret storage",
       true, false, CredentialFailure::platform_failure,
       "the keyring failed (received an invalid secret from the secret storage)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorPtr error(g_error_new_literal(c.domain, c.code, c.message));
    EXPECT_EQ(is_stale_keyring_connection(error.get()), c.stale);
    const CredentialError told = keyring_error(error.get(), c.answered_before);
    EXPECT_EQ(told.kind, c.kind);
    EXPECT_EQ(told.detail, c.detail);
    EXPECT_TRUE(told.description.ends_with(c.detail)) << told.description;
  }
}

// The service's own errors keep their D-Bus names where libsecret hands them on whole.
TEST(KeyringErrors, RemoteErrorsAreReadByTheirNames) {
  ErrorPtr no_session(g_dbus_error_new_for_dbus_error("org.freedesktop.Secret.Error.NoSession", "gone"));
  EXPECT_TRUE(is_stale_keyring_connection(no_session.get()));
  ErrorPtr locked(g_dbus_error_new_for_dbus_error("org.freedesktop.Secret.Error.IsLocked", "locked"));
  EXPECT_EQ(keyring_error(locked.get(), true).detail, kLocked);
}

// One private keyring for the whole test: locked first, then replaced by a daemon of a
// fresh, unlocked keyring, as `gnome-keyring-daemon --replace` does in a desktop session.
TEST(KeyringFaults, ALockedThenReplacedKeyringIsToldTrulyAndReachedAgain) {
  std::string error;
  auto* session = testing::SecretServiceSession::get(&error);
  ASSERT_TRUE(session) << error;
  auto store = make_os_credential_store();
  ASSERT_TRUE(store->write_secret(kService, "test.before", "one"));

  // Locked: no prompter can be shown in the test's session, so the unlock is refused and
  // the write is told as what it met.
  ASSERT_TRUE(session->run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                            "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                            "array:objpath:/org/freedesktop/secrets/aliases/default"}));
  auto locked = store->write_secret(kService, "test.locked", "two");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().detail, kLocked) << locked.error().description;
  // A read is told the same, not that the key it holds does not exist.
  auto hidden = store->read_secret(kService, "test.before");
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().detail, kLocked) << hidden.error().description;

  // Replaced: the connection libsecret kept names a daemon that is gone; the store
  // reaches the one that took its place.
  test_support::TempDir fresh;
  const std::string owner =
      "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null | "
      "awk 'END { print $NF }'";
  ASSERT_TRUE(session->run(
      {"sh", "-c",
       "before=$(" + owner + ")\n"
       "printf replaced | XDG_DATA_HOME='" + fresh.path().string() +
           "' gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null 2>&1 || exit 1\n"
           "for i in $(seq 200); do\n"
           "  now=$(" + owner + ")\n"
           "  [ -n \"$now\" ] && [ \"$now\" != \"$before\" ] && "
           "printf x | secret-tool store --label=probe service quillora-probe 2>/dev/null && exit 0\n"
           "  sleep 0.05\n"
           "done\n"
           "exit 1\n"}))
      << "the replacing daemon did not take the keyring's name and serve it";
  auto again = store->write_secret(kService, "test.after", "three");
  ASSERT_TRUE(again) << again.error().description;
  EXPECT_EQ(store->read_secret(kService, "test.after").value_or("(none)"), "three");
  auto looked_up = session->run({"secret-tool", "lookup", "service", std::string(kService), "entry", "test.after"});
  ASSERT_TRUE(looked_up);
  EXPECT_EQ(*looked_up, "three");
}

template <typename F>
bool eventually(F&& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A session bus of the test's own that starts no service by itself: no keyring at first,
// then one that answers, then none again once it has stopped.
TEST(KeyringFaults, NoKeyringServiceAndOneThatWentAwayAreToldApart) {
  test_support::TempDir folder;
  ASSERT_FALSE(folder.path().empty());
  const std::filesystem::path root = folder.path();
  for (const char* sub : {"home", "data", "runtime"}) std::filesystem::create_directories(root / sub);
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  const std::string socket = (root / "bus").string();
  {
    std::ofstream config(root / "bus.conf");
    config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:path=" << socket << "</listen>"
              "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  }
  test_support::BackgroundProgram bus({"dbus-daemon", "--nofork", "--config-file=" + (root / "bus.conf").string()},
                                      {.search_path = true});
  ASSERT_TRUE(bus.started());
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); })) << "the test's bus did not start";
  const std::string address = "unix:path=" + socket;
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  auto store = make_os_credential_store();

  auto none = store->write_secret(kService, "test.none", "one");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().detail, kNoService) << none.error().description;

  test_support::BackgroundProgram keyring(
      // The password reaches the daemon on its standard input; ending the shell ends it.
      {"sh", "-c",
       "trap 'kill $! 2>/dev/null' TERM\n"
       "printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets &\n"
       "wait $!\n"
       "wait\n"},
      {.set_env = {"DBUS_SESSION_BUS_ADDRESS=" + address, "HOME=" + (root / "home").string(),
                   "XDG_DATA_HOME=" + (root / "data").string(), "XDG_RUNTIME_DIR=" + (root / "runtime").string()},
       .drop_env = {"DISPLAY"},
       .search_path = true});
  ASSERT_TRUE(keyring.started());
  ASSERT_TRUE(eventually([&] { return bool(store->write_secret(kService, "test.up", "two")); }))
      << "the test's keyring never answered";

  keyring.stop();
  auto gone = store->write_secret(kService, "test.gone", "three");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().detail, kWentAway) << gone.error().description;
  auto read = store->read_secret(kService, "test.up");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().detail, kWentAway) << read.error().description;
}

}  // namespace
}  // namespace quillora::platform
