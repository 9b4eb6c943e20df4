/*
 * Copies the few settings model management works on out of the full settings record and back
 * again. A read is one such copy. An update extracts the values, lets the caller edit them and
 * copies them back inside a single store callback, so all three steps work on the same record.
 */
#include "models/store_model_settings.h"

namespace quillora::models {

ModelSettings model_settings_from(const settings::AppSettings& record) {
  ModelSettings values;
  values.selected_model = record.selected_model;
  values.transcription_engine_mode = record.transcription_engine_mode;
  values.selected_language = record.selected_language;
  // Without a profile in the record the copy has none either, and apply_model_settings then writes
  // no ids back.
  if (const auto& profile = record.adaptive_machine_profile) {
    values.adaptive_machine_profile =
        ModelProfileSettings{profile->recommended_model_id, profile->secondary_model_id, profile->active_runtime_model_id};
  }
  return values;
}

void apply_model_settings(const ModelSettings& values, settings::AppSettings& record) {
  record.selected_model = values.selected_model;
  record.transcription_engine_mode = values.transcription_engine_mode;
  record.selected_language = values.selected_language;
  // Model management rewrites the model ids of a profile that machine detection made; it
  // never makes a profile of its own.
  if (record.adaptive_machine_profile && values.adaptive_machine_profile) {
    // An optional id that is empty in the values also clears the one in the record.
    record.adaptive_machine_profile->recommended_model_id = values.adaptive_machine_profile->recommended_model_id;
    record.adaptive_machine_profile->secondary_model_id = values.adaptive_machine_profile->secondary_model_id;
    record.adaptive_machine_profile->active_runtime_model_id =
        values.adaptive_machine_profile->active_runtime_model_id;
  }
}

ModelSettings StoreModelSettings::read() { return model_settings_from(store_->get_settings()); }

Status StoreModelSettings::update(const std::function<bool(ModelSettings&)>& change) {
  auto result = store_->update_settings_if([&](settings::AppSettings& record) {
    ModelSettings values = model_settings_from(record);
    // Returning before the copy back leaves the record untouched, even if the callback had already
    // edited its values.
    if (!change(values)) return false;
    apply_model_settings(values, record);
    return true;
  });
  if (!result) return tl::unexpected(result.error());
  return ok();
}

}  // namespace quillora::models
