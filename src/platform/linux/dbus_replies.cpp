/*
 * Unpacks D-Bus reply bodies into plain C++ values. Each reader expects the outer type named in
 * its format string; what a "(v)" reply holds inside is up to the sender, so its type is tested
 * before it is read.
 */
#include "platform/linux/dbus_replies.h"

#include <string_view>

namespace quillora::platform::dbus {

namespace {
// The dot at the end is part of the match, so the bare prefix without a player's name does not
// pass.
constexpr std::string_view kPlayerPrefix = "org.mpris.MediaPlayer2.";

// The value of a "(v)" reply, or none; the caller unrefs it.
GVariant* variant_of(GVariant* reply) {
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  return value;
}
}  // namespace

std::vector<std::string> media_player_names(GVariant* reply) {
  std::vector<std::string> names;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(as)", &iter);
  const gchar* name = nullptr;
  // "&s" lends a pointer into the reply without copying, so names kept for the caller are copied
  // into strings.
  while (g_variant_iter_next(iter, "&s", &name))
    if (std::string_view(name).starts_with(kPlayerPrefix)) names.emplace_back(name);
  g_variant_iter_free(iter);
  return names;
}

std::string playback_status_of(GVariant* reply) {
  GVariant* value = variant_of(reply);
  std::string status;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) status = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return status;
}

bool boolean_property_of(GVariant* reply) {
  GVariant* value = variant_of(reply);
  const bool enabled = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  return enabled;
}

bool name_has_owner_of(GVariant* reply) {
  gboolean owned = FALSE;
  // Reads into a gboolean, which is an int; a bool would be too small for what is written.
  g_variant_get(reply, "(b)", &owned);
  return owned != FALSE;
}

}  // namespace quillora::platform::dbus
