#include "settings/settings_value.h"

#include "core/text.h"
#include "settings/secure_store.h"
#include "settings/settings_export.h"
#include "settings/settings_members.h"

namespace quillora::settings {

namespace {

void mask(std::map<std::string, std::string>& keys) {
  for (auto& [provider, key] : keys) {
    if (!trim_unicode_whitespace(key).empty()) key = std::string(kConfiguredKeyMarker);
  }
}

}  // namespace

// The records' members are listed once, in their member tables (settings_members.cpp).
OrderedJson serialize_shortcut_binding(const ShortcutBinding& v) { return write_page(members_of<ShortcutBinding>(), &v); }
OrderedJson serialize_llm_prompt(const LLMPrompt& v) { return write_page(members_of<LLMPrompt>(), &v); }
OrderedJson serialize_post_process_action(const PostProcessAction& v) {
  return write_page(members_of<PostProcessAction>(), &v);
}
OrderedJson serialize_saved_processing_model(const SavedProcessingModel& v) {
  return write_page(members_of<SavedProcessingModel>(), &v);
}

std::string serialize_app_settings(const AppSettings& settings) {
  // A text member that is not UTF-8 (never one read from JSON) is sent with U+FFFD.
  return public_settings_document(settings).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<std::string> serialize_app_settings(const Result<AppSettings>& result) {
  if (!result) return tl::unexpected(result.error());
  return serialize_app_settings(*result);
}

AppSettings mask_configured_api_keys(AppSettings settings) {
  mask(settings.post_process_api_keys);
  mask(settings.cloud_transcription_api_keys);
  return settings;
}

}  // namespace quillora::settings
