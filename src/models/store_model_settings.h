#pragma once

#include <memory>

#include "models/model_settings.h"
#include "settings/settings_store.h"

namespace quillora::models {

// Model management's settings, read from and written to the settings store.
class StoreModelSettings final : public ModelSettingsAccess {
 public:
  explicit StoreModelSettings(std::shared_ptr<settings::SettingsStore> store) : store_(std::move(store)) {}
  ModelSettings read() override;
  Status update(const std::function<bool(ModelSettings&)>& change) override;

 private:
  std::shared_ptr<settings::SettingsStore> store_;
};

// The values model management works on, taken from a whole settings record, and put back.
ModelSettings model_settings_from(const settings::AppSettings& record);
void apply_model_settings(const ModelSettings& values, settings::AppSettings& record);

}  // namespace quillora::models
