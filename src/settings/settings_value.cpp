#include "settings/settings_value.h"

#include "core/text.h"
#include "settings/secure_store.h"
#include "settings/settings_export.h"

namespace quillora::settings {

namespace {

OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

void mask(std::map<std::string, std::string>& keys) {
  for (auto& [provider, key] : keys) {
    if (!trim_unicode_whitespace(key).empty()) key = std::string(kConfiguredKeyMarker);
  }
}

}  // namespace

OrderedJson serialize_shortcut_binding(const ShortcutBinding& v) {
  OrderedJson out = OrderedJson::object();
  out["id"] = v.id;
  out["name"] = v.name;
  out["description"] = v.description;
  out["default_binding"] = v.default_binding;
  out["current_binding"] = v.current_binding;
  return out;
}

OrderedJson serialize_post_process_provider(const PostProcessProvider& v) {
  OrderedJson out = OrderedJson::object();
  out["id"] = v.id;
  out["label"] = v.label;
  out["base_url"] = v.base_url;
  out["allow_base_url_edit"] = v.allow_base_url_edit;
  out["models_endpoint"] = optional_text(v.models_endpoint);
  out["supports_structured_output"] = v.supports_structured_output;
  return out;
}

OrderedJson serialize_llm_prompt(const LLMPrompt& v) {
  OrderedJson out = OrderedJson::object();
  out["id"] = v.id;
  out["name"] = v.name;
  out["prompt"] = v.prompt;
  return out;
}

OrderedJson serialize_post_process_action(const PostProcessAction& v) {
  OrderedJson out = OrderedJson::object();
  out["key"] = v.key;
  out["name"] = v.name;
  out["description"] = optional_text(v.description);
  out["prompt"] = v.prompt;
  out["model"] = optional_text(v.model);
  out["provider_id"] = optional_text(v.provider_id);
  return out;
}

OrderedJson serialize_saved_processing_model(const SavedProcessingModel& v) {
  OrderedJson out = OrderedJson::object();
  out["id"] = v.id;
  out["provider_id"] = v.provider_id;
  out["model_id"] = v.model_id;
  out["label"] = v.label;
  return out;
}

OrderedJson serialize_voice_snippet(const VoiceSnippet& v) {
  OrderedJson out = OrderedJson::object();
  out["id"] = v.id;
  out["trigger"] = v.trigger;
  out["expansion"] = v.expansion;
  return out;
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
