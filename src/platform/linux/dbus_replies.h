#pragma once

#include <glib.h>

#include <string>
#include <vector>

// The bodies of the session bus's replies that other programs write: the bus has checked
// each against the type the call asked for, nothing more. Each reader takes the reply as
// GDBus gave it and keeps ownership with the caller.
namespace quillora::platform::dbus {

// org.freedesktop.DBus.ListNames, "(as)": the names of the MPRIS media players among them.
std::vector<std::string> media_player_names(GVariant* reply);

// org.freedesktop.DBus.Properties.Get of a player's PlaybackStatus, "(v)": the status,
// empty when the value is no string.
std::string playback_status_of(GVariant* reply);

// org.freedesktop.DBus.Properties.Get of a boolean property, "(v)": false when the
// value is no boolean.
bool boolean_property_of(GVariant* reply);

// org.freedesktop.DBus.NameHasOwner, "(b)".
bool name_has_owner_of(GVariant* reply);

}  // namespace quillora::platform::dbus
