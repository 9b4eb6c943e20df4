/*
 * Parses text into one AppSettings, looking for trailing text only once the record has been read,
 * and gives either failure its position through the reader.
 */
#include "settings/settings_import.h"

#include "settings/settings_members.h"

namespace quillora::settings {

Result<AppSettings> deserialize_app_settings(std::string_view text) {
  JsonTextReader reader(text);
  auto settings = read_record_text<AppSettings>(reader);  // absent members at their defaults
  TextStatus status = settings ? reader.end() : tl::unexpected(settings.error());
  if (!status) return tl::unexpected(reader.to_error(status.error()));
  return std::move(*settings);
}

}  // namespace quillora::settings
