#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/credential_store.h"
#include "settings/app_settings.h"
#include "settings/settings_store.h"

// The load-time passes: every settings read brings the record in line with the current
// system and answers whether the record must be saved. In order:
//   1 migrate_plaintext_api_keys            keys found in the record move to the credential store
//   2 ensure_builtin_post_process_defaults  built-in provider, its models and action prompts
//   3 normalize_cloud_transcription_settings
//   4 fall_back_from_unreachable_cloud      the cloud engine without an account service: local
//   5 normalize_selected_language
//   6 refresh_adaptive_machine_profile      (not in the fast read) the quick check only, see below
//   7 validate_external_script_path
//   8 load_api_keys_from_secure_store       run by the store itself after its save (settings_store.h),
//                                           so the keys reach the caller's copy only
// Every pass runs on every read, whatever the others answered; none fails.
namespace quillora::settings {

inline constexpr std::string_view kSettingsLogTarget = "quillora_app_lib::settings";

bool migrate_plaintext_api_keys(AppSettings& settings, platform::CredentialStore& credentials);
bool ensure_builtin_post_process_defaults(AppSettings& settings);
bool normalize_cloud_transcription_settings(AppSettings& settings);
bool fall_back_from_unreachable_cloud(AppSettings& settings);
bool normalize_selected_language(AppSettings& settings);
bool validate_external_script_path(AppSettings& settings);

// Pass 6 as ordinary reads run it: the cheap check of the stored profile's version marks
// and model ids. A profile that needs a hardware detection is left as it is (answer
// false): reads happen on the UI thread and inside commands, so the detection runs on
// the start-up background thread instead (secure_settings_loader.h).
bool refresh_adaptive_machine_profile_quick(AppSettings& settings, std::string_view app_version);

// Passes 1 to 7 in their order (6 only for the full read).
class LoadTimePasses final : public SettingsLoadPasses {
 public:
  LoadTimePasses(std::shared_ptr<platform::CredentialStore> credentials, std::string app_version);
  bool run(AppSettings& settings, Read read) override;

 private:
  std::shared_ptr<platform::CredentialStore> credentials_;
  std::string app_version_;
};

// Installs the passes on the store, with the store's credential store and the
// application's version.
void install_load_time_passes(SettingsStore& store, std::shared_ptr<platform::CredentialStore> credentials,
                              std::string app_version);

}  // namespace quillora::settings
