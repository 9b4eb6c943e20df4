/*
 * Runs the start-up pass over the settings in three stages on a detached thread. The stored record
 * is read and its machine profile refreshed under a work hold, the API keys are then looked up in
 * the credential store with no hold, and a changed profile is saved under a second hold. The
 * settings read here are a working copy: keys filled into it are not saved back, so what lasts is
 * a legacy key written to the credential store and the profile put into the current record.
 */
#include "settings/secure_settings_loader.h"

#include <optional>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "settings/defaults.h"
#include "settings/machine_scoring.h"
#include "settings/secure_store.h"

namespace quillora::settings {

namespace {

constexpr std::string_view kTarget = kPersistenceLogTarget;

using StoreKey = Status (*)(platform::CredentialStore&, std::string_view, std::string_view);

// A secret found in the credential store wins over the record's key. Otherwise, also after a
// failed read, the record's key is trimmed and written to the store: "  abc " goes in as "abc".
void load_key(std::map<std::string, std::string>& keys, const std::string& provider_id, const std::string& entry,
              platform::CredentialStore& credentials, StoreKey store_key, std::string_view read_failure) {
  auto held = secure_store_get(credentials, entry);
  if (held && *held) {
    keys[provider_id] = **held;
    return;
  }
  if (!held) log::warn(kTarget, "{} for provider '{}': {}", read_failure, provider_id, held.error().message);
  auto it = keys.find(provider_id);
  const std::string trimmed(it == keys.end() ? std::string_view() : trim_unicode_whitespace(it->second));
  // The marker is no key, and storing it would save the text "__configured__" as the secret.
  // Indexing the map also gives a provider without an entry an empty one.
  if (trimmed.empty() || trimmed == kConfiguredKeyMarker) {
    keys[provider_id].clear();
    return;
  }
  if (auto moved = store_key(credentials, provider_id, trimmed); !moved) {
    log::warn(kTarget, "Failed to migrate legacy secret into secure store: {}", moved.error().message);
  }
  keys[provider_id] = trimmed;
}

}  // namespace

namespace {
// An empty `hold` yields a non-null dummy, so the caller can read null as the order to stop.
std::shared_ptr<void> take_hold(const WorkHold& hold) {
  static const auto kNoStop = std::make_shared<int>(0);
  return hold ? hold() : kNoStop;
}
}  // namespace

void load_secure_settings_in_background(SettingsStore& store, std::string_view app_version,
                                        const std::function<MachineProbe()>& detect, const WorkHold& hold) {
  auto held = take_hold(hold);
  if (!held) return;
  auto stored = store.read_stored_settings_value();
  if (!stored) {
    log::error(kTarget, "[settings] Failed to initialize settings store: {}", stored.error().message);
    return;
  }
  AppSettings settings = build_default_settings();
  if (*stored) {
    if (auto parsed = settings_from_json_value(**stored)) settings = std::move(*parsed);
  }

  // The detection runs at most once and never under the settings lock.
  std::optional<MachineProbe> probe;
  // The probe is kept so that the save below can apply the same measurements without a second
  // detection; it stays empty when `detect` was not called.
  const bool refreshed = refresh_adaptive_machine_profile(settings, app_version, [&] {
    probe = detect();
    return *probe;
  });

  held.reset();

  platform::CredentialStore& credentials = store.credentials();
  for (const auto& provider : settings.post_process_providers) {
    load_key(settings.post_process_api_keys, provider.id, post_process_api_key_entry(provider.id), credentials,
             store_post_process_api_key, "Failed to load secure post-process API key");
  }
  const std::string cloud = settings.cloud_transcription_provider_id;
  load_key(settings.cloud_transcription_api_keys, cloud, cloud_transcription_api_key_entry(cloud), credentials,
           store_cloud_transcription_api_key, "Failed to load secure cloud transcription API key");

  if (!refreshed) return;
  held = take_hold(hold);
  if (!held) return;  // the program is ending: the next start refreshes the profile again
  // The profile goes into the record as it is now, not as it was read: a record that
  // another thread wrote meanwhile keeps its changes. A full refresh found due only now
  // (the record was reset meanwhile) waits for the next start rather than detecting
  // under the lock.
  auto written = store.update_settings([&](AppSettings& current) {
    // This guard keeps the callback below from reading `*probe` while it is empty.
    if (!probe && !adaptive_profile_quick_check_applies(current, app_version)) return;
    refresh_adaptive_machine_profile(current, app_version, [&] { return *probe; });
  });
  // The test goes by the message text, so rewording that message where it is made changes what is
  // logged here.
  if (written || written.error().message.starts_with("Failed to save settings store")) {
    log::info(kTarget, "Adaptive machine profile refreshed in background");
  }
}

std::future<void> start_secure_settings_loader(std::shared_ptr<SettingsStore> store,
                                               std::shared_ptr<platform::MachineSources> sources,
                                               std::string app_version, WorkHold hold) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  try {
    // The closure owns all that the detached run uses. `done` is copied, not moved, so the catch
    // block can still complete the future when no thread starts.
    std::thread([store = std::move(store), sources = std::move(sources), app_version = std::move(app_version),
                 hold = std::move(hold), done] {
      load_secure_settings_in_background(*store, app_version, [&] { return detect_machine(sources); }, hold);
      done->set_value();
    }).detach();
  } catch (const std::system_error& e) {
    log::error(kTarget, "[settings] Failed to start the background settings loader: {}", e.what());
    done->set_value();
  }
  return future;
}

}  // namespace quillora::settings
