#pragma once

#include <string>

#include "core/json.h"
#include "core/result.h"
#include "settings/app_settings.h"

// The settings document: the whole record as indented JSON text (two spaces per level,
// members in declaration order, 32-bit floats at their own width, no final line
// break), written as the settings export file and into support packages.
namespace quillora::settings {

// The document's value, shared by the indented document and the compact page value.
OrderedJson public_settings_document(const AppSettings& settings);

// The indented text of the record as given. Fails only for text members that are not
// UTF-8, which no record read from JSON holds.
Result<std::string> write_public_settings_json(const AppSettings& settings);

// What the export file may carry: no external script path, every API key emptied (the
// provider ids stay). Secrets never reach an export.
AppSettings settings_for_export(AppSettings settings);

}  // namespace quillora::settings
