/*
 * Finds media players on the D-Bus session bus and asks them for their status or to pause or play.
 * Requests go through call(), which gets the session bus, waits for the reply and turns a GError
 * into a failed Result. A reply that comes back from it belongs to the caller, who reads it
 * through the dbus helpers and then unrefs it.
 */
#include <gio/gio.h>

#include <fmt/format.h>

#include <string_view>

#include "platform/linux/dbus_replies.h"
#include "platform/media_players.h"

namespace quillora::platform {
namespace {

constexpr const char* kPlayerPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// Takes ownership of the error: the message is copied first, because g_error_free releases it.
// Null gives a general text.
std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown D-Bus error";
  if (error) g_error_free(error);
  return text;
}

class MprisMediaPlayers final : public MediaPlayers {
 public:
  explicit MprisMediaPlayers(std::chrono::milliseconds timeout) : timeout_ms_(static_cast<int>(timeout.count())) {}

  Result<std::vector<std::string>> players() override {
    auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr,
                      G_VARIANT_TYPE("(as)"));
    if (!reply) return tl::unexpected(reply.error());
    std::vector<std::string> names = dbus::media_player_names(*reply);
    g_variant_unref(*reply);
    return names;
  }

  Result<std::string> playback_status(const std::string& player) override {
    // The expected type "(v)" makes GDBus turn a reply of another shape into an error, so
    // playback_status_of is handed a single variant.
    auto reply = call(player.c_str(), kPlayerPath, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", kPlayerInterface, "PlaybackStatus"), G_VARIANT_TYPE("(v)"));
    if (!reply) return tl::unexpected(reply.error());
    std::string status = dbus::playback_status_of(*reply);
    g_variant_unref(*reply);
    if (status.empty()) return fail(fmt::format("{} reports no playback status", player));
    return status;
  }

  Status pause(const std::string& player) override { return player_call(player, "Pause"); }
  Status play(const std::string& player) override { return player_call(player, "Play"); }

 private:
  Status player_call(const std::string& player, const char* method) {
    // No reply type is given since nothing is read from the answer; it still has to be unreffed.
    auto reply = call(player.c_str(), kPlayerPath, kPlayerInterface, method, nullptr, nullptr);
    if (!reply) return tl::unexpected(reply.error());
    g_variant_unref(*reply);
    return ok();
  }

  Result<GVariant*> call(const char* destination, const char* path, const char* interface, const char* method,
                         GVariant* parameters, const GVariantType* reply_type) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      // The parameters arrive as a floating reference that the D-Bus call would have consumed.
      // Without a bus nobody takes it, so it is sunk and freed here.
      if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
      return fail(fmt::format("no session bus: {}", take_error(error)));
    }
    // NO_AUTO_START keeps a request to a player that has quit from launching it again.
    GVariant* reply = g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters, reply_type,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms_, nullptr, &error);
    g_object_unref(bus);
    if (!reply) return fail(take_error(error));
    return reply;
  }

  int timeout_ms_;
};

}  // namespace

std::shared_ptr<MediaPlayers> make_mpris_media_players(std::chrono::milliseconds call_timeout) {
  return std::make_shared<MprisMediaPlayers>(call_timeout);
}

}  // namespace quillora::platform
