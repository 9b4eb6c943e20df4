// The session bus's replies that other programs write, as GDBus hands them over once
// it has checked their type: the bus's list of names ("(as)") with the MPRIS players
// among them, each player's PlaybackStatus ("(v)", any value), the tray host's
// NameHasOwner ("(b)") and the accessibility switch ("(v)"). The players' replies then
// drive the media pause of a dictation and its resume.
//
// Input: [flags][ListNames body: long][NameHasOwner body: short][IsEnabled body: short]
// then, until the end, one PlaybackStatus body (short) per status the media control
// asks for, in the order it asks; short being a length byte and that many bytes, long a
// two-byte length. The bodies are GVariant serial data, read as untrusted. Flags bit k
// (k = 0-7): the k-th Pause or Play call fails.
//
// Beyond not crashing: the players are the names of the list with the MPRIS prefix, in
// its order; a status is the value's string or empty; the switch is on and the host
// present only for a boolean true; the media control pauses only a player whose status
// read "Playing", and plays again only a player it paused.
#include <glib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "audio/media_control.h"
#include "fuzz_support.h"
#include "platform/linux/dbus_replies.h"

using namespace quillora;

namespace {

constexpr std::string_view kPrefix = "org.mpris.MediaPlayer2.";

// A reply body of `type` from untrusted serial data; the caller unrefs it.
GVariant* body(const char* type, std::string_view bytes) {
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GVariant* value = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(type), data, FALSE));
  g_bytes_unref(data);
  return value;
}

class RepliedPlayers final : public platform::MediaPlayers {
 public:
  RepliedPlayers(fuzz::Fields& in, std::vector<std::string> names, uint8_t failing)
      : in_(in), names_(std::move(names)), failing_(failing) {}

  Result<std::vector<std::string>> players() override { return names_; }

  Result<std::string> playback_status(const std::string& player) override {
    if (in_.empty()) return fail("no answer");
    GVariant* reply = body("(v)", in_.bytes());
    std::string status = platform::dbus::playback_status_of(reply);
    GVariant* value = g_variant_get_child_value(reply, 0);
    GVariant* inner = g_variant_get_variant(value);
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING))
      FUZZ_CHECK(status == g_variant_get_string(inner, nullptr), "the status is not the value's string");
    else
      FUZZ_CHECK(status.empty(), "a status read from a value that is no string");
    g_variant_unref(inner);
    g_variant_unref(value);
    g_variant_unref(reply);
    if (status.empty()) return fail(player + " reports no playback status");
    last_status_[player] = status;
    return status;
  }

  Status pause(const std::string& player) override {
    FUZZ_CHECK(last_status_[player] == "Playing", "a player paused whose status was not Playing: " + player);
    if (fails()) return fail("no answer");
    paused_.insert(player);
    return ok();
  }

  Status play(const std::string& player) override {
    FUZZ_CHECK(paused_.count(player) != 0, "a player played again that was never paused: " + player);
    return fails() ? fail("no answer") : ok();
  }

 private:
  bool fails() { return (failing_ >> (calls_++ % 8)) & 1; }

  fuzz::Fields& in_;
  std::vector<std::string> names_;
  uint8_t failing_;
  unsigned calls_ = 0;
  std::map<std::string, std::string> last_status_;
  std::set<std::string> paused_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  fuzz::Fields in(fuzz::as_text(data, size));
  const uint8_t failing = in.byte();

  GVariant* list = body("(as)", in.long_bytes());
  const std::vector<std::string> players = platform::dbus::media_player_names(list);
  std::vector<std::string> expected;
  GVariant* names = g_variant_get_child_value(list, 0);
  for (gsize i = 0; i < g_variant_n_children(names); ++i) {
    GVariant* name = g_variant_get_child_value(names, i);
    const std::string_view text = g_variant_get_string(name, nullptr);
    if (text.starts_with(kPrefix)) expected.emplace_back(text);
    g_variant_unref(name);
  }
  g_variant_unref(names);
  g_variant_unref(list);
  FUZZ_CHECK(players == expected, "the players are not the list's MPRIS names in its order");

  GVariant* owner = body("(b)", in.bytes());
  GVariant* owned = g_variant_get_child_value(owner, 0);
  FUZZ_CHECK(platform::dbus::name_has_owner_of(owner) == (g_variant_get_boolean(owned) != FALSE),
             "the tray host's presence is not the reply's boolean");
  g_variant_unref(owned);
  g_variant_unref(owner);

  GVariant* enabled = body("(v)", in.bytes());
  GVariant* boxed = g_variant_get_child_value(enabled, 0);
  GVariant* value = g_variant_get_variant(boxed);
  const bool on = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  FUZZ_CHECK(platform::dbus::boolean_property_of(enabled) == on, "the switch is not the reply's boolean");
  g_variant_unref(value);
  g_variant_unref(boxed);
  g_variant_unref(enabled);

  audio::MediaController control(std::make_shared<RepliedPlayers>(in, players, failing));
  control.pause_active_media();
  control.pause_active_media();
  control.resume_paused_media();
  FUZZ_CHECK(control.paused().empty(), "a resume left pauses on the list");
  return 0;
}
