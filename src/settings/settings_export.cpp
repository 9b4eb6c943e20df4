/*
 * Writes settings as JSON through the AppSettings member table; emptying secrets is a separate
 * step on the record, which the writer does not do itself.
 */
#include "settings/settings_export.h"

#include "settings/settings_members.h"

namespace quillora::settings {

OrderedJson public_settings_document(const AppSettings& s) {
  return write_page(members_of<AppSettings>(), &s);
}

Result<std::string> write_public_settings_json(const AppSettings& settings) {
  try {
    return public_settings_document(settings).dump(2);
  } catch (const OrderedJson::exception& e) {
    return fail(e.what());
  }
}

// Taken by value, so the caller's record keeps its keys and script path.
AppSettings settings_for_export(AppSettings settings) {
  settings.external_script_path.reset();
  for (auto& [provider, key] : settings.post_process_api_keys) key.clear();
  for (auto& [provider, key] : settings.cloud_transcription_api_keys) key.clear();
  return settings;
}

}  // namespace quillora::settings
