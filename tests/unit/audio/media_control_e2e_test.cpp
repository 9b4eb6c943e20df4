// Media pause and resume over a real session bus (the test runs under dbus-run-session)
// with MPRIS players of our own: playing, paused, stopped and one that never answers.
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "audio/media_control.h"

namespace quillora::audio {
namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Play"/>
    <method name="Pause"/>
    <property name="PlaybackStatus" type="s" access="read"/>
  </interface>
</node>)";

// One player on its own bus connection; its calls are answered on its own thread, or
// never when it is silent.
class FakePlayer {
 public:
  FakePlayer(std::string name, std::string status, bool silent = false)
      : bus_name_("org.mpris.MediaPlayer2." + name), status_(std::move(status)) {
    context_ = g_main_context_new();
    std::promise<void> ready;
    auto registered = ready.get_future();
    thread_ = std::thread([this, silent, &ready] {
      g_main_context_push_thread_default(context_);
      GError* error = nullptr;
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      connection_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable{&FakePlayer::on_call, &FakePlayer::on_get, nullptr, {}};
      g_dbus_connection_register_object(connection_, "/org/mpris/MediaPlayer2", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_dbus_node_info_unref(node);
      GVariant* owned = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", bus_name_.c_str(), 4u), nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (owned) g_variant_unref(owned);
      ready.set_value();
      if (silent) {
        while (!stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      } else {
        while (!stop_.load()) g_main_context_iteration(context_, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      g_main_context_pop_thread_default(context_);
    });
    registered.wait();
  }
  ~FakePlayer() {
    stop_.store(true);
    thread_.join();
    g_main_context_unref(context_);
  }

  std::string status() {
    std::lock_guard lock(mutex_);
    return status_;
  }
  void set_status(std::string status) {
    std::lock_guard lock(mutex_);
    status_ = std::move(status);
  }
  int plays() const { return plays_.load(); }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakePlayer*>(self_ptr);
    if (std::string(method) == "Play") {
      self->plays_.fetch_add(1);
      self->set_status("Playing");
    } else {
      self->set_status("Paused");
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                          gpointer self_ptr) {
    return g_variant_new_string(static_cast<FakePlayer*>(self_ptr)->status().c_str());
  }

  std::string bus_name_;
  std::mutex mutex_;
  std::string status_;
  std::atomic<int> plays_{0};
  std::atomic<bool> stop_{false};
  GMainContext* context_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

TEST(MediaControlEndToEnd, PausesOnlyWhatPlaysAndResumesOnlyWhatItPaused) {
  FakePlayer playing("playing", "Playing");
  FakePlayer paused("paused", "Paused");
  FakePlayer stopped("stopped", "Stopped");
  FakePlayer silent("silent", "Playing", true);
  MediaController media(platform::make_mpris_media_players());

  auto started = std::chrono::steady_clock::now();
  media.pause_active_media();
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, std::chrono::milliseconds(1500));  // the silent player costs one time limit
  EXPECT_EQ(playing.status(), "Paused");
  EXPECT_EQ(paused.status(), "Paused");
  EXPECT_EQ(stopped.status(), "Stopped");
  auto list = media.paused();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].method, MediaPauseMethod::SystemMediaKey);
  EXPECT_EQ(list[0].players, (std::vector<std::string>{"org.mpris.MediaPlayer2.playing"}));

  media.resume_paused_media();
  EXPECT_EQ(playing.status(), "Playing");
  EXPECT_EQ(paused.status(), "Paused");  // paused by the user before: left alone
  EXPECT_EQ(paused.plays(), 0);
  EXPECT_TRUE(media.paused().empty());
}

TEST(MediaControlEndToEnd, APlayerStoppedByTheUserIsNotResumed) {
  FakePlayer player("music", "Playing");
  MediaController media(platform::make_mpris_media_players());
  media.pause_active_media();
  ASSERT_EQ(player.status(), "Paused");
  player.set_status("Stopped");
  media.resume_paused_media();
  EXPECT_EQ(player.status(), "Stopped");
  EXPECT_EQ(player.plays(), 0);

  // Nothing playing: nothing recorded, and a resume does nothing.
  media.pause_active_media();
  EXPECT_TRUE(media.paused().empty());
}

}  // namespace
}  // namespace quillora::audio
