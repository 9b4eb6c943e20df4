#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "settings/enums.h"

namespace quillora::models {

using settings::TranscriptionEngineMode;

// The part of the machine profile that model management reads and rewrites.
struct ModelProfileSettings {
  std::string recommended_model_id;
  std::optional<std::string> secondary_model_id;
  std::optional<std::string> active_runtime_model_id;
};

// The settings values model management reads and writes.
struct ModelSettings {
  std::string selected_model;  // "" when no model is selected
  TranscriptionEngineMode transcription_engine_mode = TranscriptionEngineMode::Local;
  std::optional<ModelProfileSettings> adaptive_machine_profile;
  std::string selected_language = "auto";
};

// Model management's window on the settings store. The application wires it to the
// real store; tests use an in-memory one. Called from any thread (downloads run on workers).
class ModelSettingsAccess {
 public:
  virtual ~ModelSettingsAccess() = default;
  // A fresh copy of the values; the defaults when the store cannot be read.
  virtual ModelSettings read() = 0;
  // Reads the values, lets `change` edit them, and writes them back when it returns true,
  // all under the settings lock. Answers the write's failure.
  virtual Status update(const std::function<bool(ModelSettings&)>& change) = 0;
};

}  // namespace quillora::models
