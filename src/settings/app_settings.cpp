#include "settings/app_settings.h"

#include "settings/settings_members.h"

// The record's members are listed once, in its member table (settings_members.cpp).
namespace quillora::settings {

std::optional<size_t> match_app_settings_field(std::string_view name) {
  return json_read::match_field(app_settings_shape().keys, name);
}

std::string_view app_settings_field_key(size_t field) {
  const auto& keys = app_settings_shape().keys;
  return field < keys.size() ? keys[field] : "";
}

const json_read::RecordShape& app_settings_shape() { return record_shape(members_of<AppSettings>()); }

// Json keeps object members in ascending byte order of their names, so the written text
// lists them alphabetically at every level.
Result<Json> settings_to_json_value(const AppSettings& settings) {
  return write_stored(members_of<AppSettings>(), &settings);
}

// Every member starts at its value for an absent member.
Result<AppSettings> settings_from_json_value(const Json& value) { return read_record_value<AppSettings>(value); }

}  // namespace quillora::settings
