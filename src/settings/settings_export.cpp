#include "settings/settings_export.h"

#include "settings/machine_profile_text.h"
#include "settings/settings_members.h"
#include "settings/settings_value.h"

namespace quillora::settings {

namespace {
// The form for the pages and exports: floats in their shortest form, nested records in
// their page forms.
struct PublicForm {
  OrderedJson f32(float value) const { return ordered_json_f32(value); }
  OrderedJson record(const ShortcutBinding& v) const { return serialize_shortcut_binding(v); }
  OrderedJson record(const PostProcessProvider& v) const { return serialize_post_process_provider(v); }
  OrderedJson record(const LLMPrompt& v) const { return serialize_llm_prompt(v); }
  OrderedJson record(const PostProcessAction& v) const { return serialize_post_process_action(v); }
  OrderedJson record(const SavedProcessingModel& v) const { return serialize_saved_processing_model(v); }
  OrderedJson record(const VoiceSnippet& v) const { return serialize_voice_snippet(v); }
  OrderedJson profile(const std::optional<AdaptiveMachineProfile>& p) const { return adaptive_machine_profile_value(p); }
};
}  // namespace

OrderedJson public_settings_document(const AppSettings& s) {
  OrderedJson out = OrderedJson::object();
  write_settings_members(out, s, PublicForm{});
  return out;
}

Result<std::string> write_public_settings_json(const AppSettings& settings) {
  try {
    return public_settings_document(settings).dump(2);
  } catch (const OrderedJson::exception& e) {
    return fail(e.what());
  }
}

AppSettings settings_for_export(AppSettings settings) {
  settings.external_script_path.reset();
  for (auto& [provider, key] : settings.post_process_api_keys) key.clear();
  for (auto& [provider, key] : settings.cloud_transcription_api_keys) key.clear();
  return settings;
}

}  // namespace quillora::settings
