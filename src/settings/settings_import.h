#pragma once

#include <string_view>

#include "core/result.h"
#include "settings/app_settings.h"

// Reads the text of a settings file (as the export writes it, or any JSON text with the
// same members) into one record. It accepts what the stored-form reader accepts, and
// refuses besides a member named twice, malformed JSON and anything after the record;
// every message ends with " at line <n> column <m>".
namespace quillora::settings {

// The text must be UTF-8 (the import command checks that). Nothing is migrated or
// normalised: the record is what the text says, with absent members at their defaults.
Result<AppSettings> deserialize_app_settings(std::string_view text);

}  // namespace quillora::settings
