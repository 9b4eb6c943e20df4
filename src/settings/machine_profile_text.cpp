/*
 * Writes and reads the optional machine profile as JSON text. The writers all go through
 * adaptive_machine_profile_value, so null and member order come out alike; the whole-text reader
 * wraps the streaming one and adds the check for trailing text.
 */
#include "settings/machine_profile_text.h"

#include "settings/settings_members.h"

namespace quillora::settings {

// The records' members are listed once, in their member tables (settings_members.cpp).
OrderedJson adaptive_machine_profile_value(const std::optional<AdaptiveMachineProfile>& profile) {
  return profile ? write_page(members_of<AdaptiveMachineProfile>(), &*profile) : OrderedJson(nullptr);
}

void write_adaptive_machine_profile_field(OrderedJson& document,
                                          const std::optional<AdaptiveMachineProfile>& profile) {
  document["adaptive_machine_profile"] = adaptive_machine_profile_value(profile);
}

void serialize_adaptive_machine_profile(const std::optional<AdaptiveMachineProfile>& profile, std::string& out) {
  // An indent of -1 selects the compact form. The replace handler substitutes invalid UTF-8, for
  // example in a device name, where the default handler would throw.
  out += adaptive_machine_profile_value(profile).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

TextResult<std::optional<AdaptiveMachineProfile>> deserialize_adaptive_machine_profile(JsonTextReader& reader) {
  // Three outcomes: a read error, a null that was consumed, or another value still waiting to be
  // read as a record.
  auto null = reader.read_null_if_next();
  if (!null) return tl::unexpected(null.error());
  if (*null) return std::optional<AdaptiveMachineProfile>();
  auto profile = read_record_text<AdaptiveMachineProfile>(reader);  // absent members at their defaults
  if (!profile) return tl::unexpected(profile.error());
  return std::optional<AdaptiveMachineProfile>(std::move(*profile));
}

Result<std::optional<AdaptiveMachineProfile>> read_adaptive_machine_profile_text(std::string_view text) {
  JsonTextReader reader(text);
  auto profile = deserialize_adaptive_machine_profile(reader);
  if (!profile) return tl::unexpected(reader.to_error(profile.error()));
  // Without this check, text after a valid profile would be silently accepted.
  if (auto end = reader.end(); !end) return tl::unexpected(reader.to_error(end.error()));
  return std::move(*profile);
}

}  // namespace quillora::settings
