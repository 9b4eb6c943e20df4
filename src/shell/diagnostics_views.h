#pragma once

#include <memory>

#include "diagnostics/views.h"

namespace quillora::settings {
class SettingsStore;
}

// The views the diagnostics read of the package and of the settings.
namespace quillora::shell {

// The version of the running program (the build's project version).
class PackageInfoView final : public diagnostics::AppInfoView {
 public:
  std::string app_version() const override;
};

// One fresh read of the stored settings per call, in the forms the diagnostics write:
// the paste method and clipboard handling by their variant names.
class StoredSettingsView final : public diagnostics::SettingsView {
 public:
  explicit StoredSettingsView(std::weak_ptr<settings::SettingsStore> store) : store_(std::move(store)) {}
  diagnostics::DiagnosticsSettings read_settings() const override;

 private:
  std::weak_ptr<settings::SettingsStore> store_;
};

}  // namespace quillora::shell
