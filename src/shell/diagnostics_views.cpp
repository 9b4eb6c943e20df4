/*
 * Hands the diagnostics the program's version and a plain copy of the stored settings, with enum
 * values turned into names so that the reader needs none of the settings types.
 */
#include "shell/diagnostics_views.h"

#include "insertion/key_sequences.h"
#include "settings/app_version.h"
#include "settings/enums.h"
#include "settings/machine_profile_text.h"
#include "settings/settings_store.h"

namespace quillora::shell {

std::string PackageInfoView::app_version() const { return std::string(settings::application_version()); }

diagnostics::DiagnosticsSettings StoredSettingsView::read_settings() const {
  // A store that is already gone gives the defaults of a fresh `AppSettings`, not an error, so a
  // caller cannot tell that case from untouched settings.
  auto store = store_.lock();
  settings::AppSettings s = store ? store->get_settings() : settings::AppSettings{};
  diagnostics::DiagnosticsSettings d;
  d.selected_model = s.selected_model;
  d.selected_language = s.selected_language;
  d.selected_microphone = s.selected_microphone;
  d.clamshell_microphone = s.clamshell_microphone;
  d.selected_output_device = s.selected_output_device;
  d.paste_method = std::string(insertion::paste_method_log_name(s.paste_method));
  d.clipboard_handling = std::string(settings::debug_name(s.clipboard_handling));
  d.adaptive_voice_profile_enabled = s.adaptive_voice_profile_enabled;
  if (s.adaptive_machine_profile)
    d.adaptive_machine_profile = settings::adaptive_machine_profile_value(s.adaptive_machine_profile);
  return d;
}

}  // namespace quillora::shell
