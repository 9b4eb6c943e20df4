#pragma once

#include <filesystem>
#include <memory>

#include "models/model_manager.h"
#include "models/store_model_settings.h"
#include "settings/settings_store.h"
#include "transcription/transcription_manager.h"

namespace quillora::test_support {

// The generated speech model (the folder `model`) installed by hand in the data folder
// `data` as the built-in Parakeet entry, and a transcription manager over that folder's
// models with the settings of `store` (no folder watcher). The model is not loaded yet.
inline Result<std::shared_ptr<transcription::TranscriptionManager>> engine_on_generated_model(
    const std::filesystem::path& model, const std::filesystem::path& data,
    const std::shared_ptr<settings::SettingsStore>& store) {
  namespace fs = std::filesystem;
  const fs::path target = data / "models" / "parakeet-tdt-0.6b-v3-int8";
  fs::create_directories(target);
  for (const auto& entry : fs::directory_iterator(model))
    if (entry.path().filename() != "stamp") fs::copy_file(entry.path(), target / entry.path().filename());
  models::ModelManagerOptions options;
  options.app_data_dir = data;
  options.resource_dir = fs::path(QUILLORA_SOURCE_DIR) / "resources";
  auto models = models::ModelManager::create(std::make_shared<models::StoreModelSettings>(store), nullptr, options);
  if (!models) return tl::unexpected(models.error());
  transcription::TranscriptionManagerDeps deps;
  deps.models = *models;
  deps.settings = store;
  deps.start_watcher = false;
  return transcription::TranscriptionManager::create(std::move(deps));
}

}  // namespace quillora::test_support
