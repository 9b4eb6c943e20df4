/*
 * Repairs a settings record in place after it is read and reports whether anything changed, so
 * that the store knows to save it. LoadTimePasses::run calls the passes one after another on the
 * same record and combines their answers. Plain-text API keys go to the credential store first,
 * because the provider passes that follow drop entries of unknown providers and can do so only
 * once the key text is gone. Problems such as a refused key or an unusable script path are logged
 * and do not stop the remaining passes.
 */
#include "settings/load_passes.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "settings/builtin_entries.h"
#include "settings/external_script.h"
#include "settings/language_normalization.h"
#include "settings/legacy_action_prompts.h"
#include "settings/machine_scoring.h"
#include "settings/secure_store.h"

namespace quillora::settings {

namespace {

constexpr std::string_view kTarget = kSettingsLogTarget;
constexpr std::string_view kCloudProviderId = "groq";
constexpr std::string_view kRetiredCloudModel = "llama-3.1-8b-instant";

// Blank text and the marker for a configured key both count as no key. Without the marker test,
// move_keys would hand the marker to the credential store as if it were a key.
bool is_no_key(std::string_view value) {
  const auto trimmed = trim_unicode_whitespace(value);
  return trimmed.empty() || trimmed == kConfiguredKeyMarker;
}

using StoreKey = Status (*)(platform::CredentialStore&, std::string_view, std::string_view);

// Moves real keys out of the map through store_key. A refused key stays in the map as it was, so
// the next read tries again; failure_what only words the log message.
bool move_keys(std::map<std::string, std::string>& keys, platform::CredentialStore& credentials, StoreKey store_key,
               std::string_view failure_what) {
  bool changed = false;
  // A copy of the entries, so that the map can change meanwhile.
  const std::vector<std::pair<std::string, std::string>> entries(keys.begin(), keys.end());
  for (const auto& [provider_id, value] : entries) {
    if (is_no_key(value)) continue;
    if (auto stored = store_key(credentials, provider_id, value); stored) {
      // Cleared only after the store has accepted the key, so a failure cannot lose it. The entry
      // itself remains, now empty.
      keys[provider_id].clear();
      changed = true;
    } else {
      // The message names the entry, never the key.
      log::warn(kTarget, "Failed to migrate {} for provider '{}' to OS credential storage: {}", failure_what,
                provider_id, stored.error().message);
    }
  }
  return changed;
}

bool is_builtin_provider_id(std::string_view id, const std::vector<PostProcessProvider>& builtin) {
  return std::any_of(builtin.begin(), builtin.end(), [&](const PostProcessProvider& p) { return p.id == id; });
}

template <typename V>
bool drop_unknown_providers(std::map<std::string, V>& map, const std::vector<PostProcessProvider>& builtin) {
  return std::erase_if(map, [&](const auto& entry) { return !is_builtin_provider_id(entry.first, builtin); }) > 0;
}

// Drops the key entries `drop` selects, except a key still in plain text: the
// credential store refused it, and the file is then its only copy. It stays until a
// later save moves it; the entry is dropped once it is empty.
bool drop_key_entries(std::map<std::string, std::string>& keys, const std::function<bool(std::string_view)>& drop) {
  // The answer counts erased entries only: a key kept back in plain text does not by itself ask
  // for a save.
  return std::erase_if(keys, [&](const auto& entry) {
           if (!drop(entry.first)) return false;
           if (is_no_key(entry.second)) return true;
           log::warn(kTarget,
                     "The API key of provider '{}' (length {}) stays in the settings file until the credential "
                     "store takes it",
                     entry.first, entry.second.size());
           return false;
         }) > 0;
}

}  // namespace

bool migrate_plaintext_api_keys(AppSettings& settings, platform::CredentialStore& credentials) {
  bool changed = move_keys(settings.post_process_api_keys, credentials, store_post_process_api_key, "secure API key");
  // |= on bool does not short-circuit, so the cloud keys are moved even when the first call has
  // already reported a change. The other passes rely on the same behaviour.
  changed |= move_keys(settings.cloud_transcription_api_keys, credentials, store_cloud_transcription_api_key,
                       "cloud transcription API key");
  return changed;
}

// Brings the providers first, then their key and model entries, the selected provider and finally
// the action prompts in line with the built-in defaults.
bool ensure_builtin_post_process_defaults(AppSettings& settings) {
  bool changed = false;
  const std::vector<PostProcessProvider> builtin = default_post_process_providers();

  // The list is replaced as a whole on any difference, so changes to a stored provider do not
  // survive a read.
  if (settings.post_process_providers != builtin) {
    settings.post_process_providers = builtin;
    changed = true;
  }
  changed |= drop_key_entries(settings.post_process_api_keys,
                              [&](std::string_view id) { return !is_builtin_provider_id(id, builtin); });
  changed |= drop_unknown_providers(settings.post_process_models, builtin);

  for (const auto& provider : builtin) {
    // emplace leaves an existing entry alone, so a key that is still in plain text is not
    // overwritten.
    if (settings.post_process_api_keys.emplace(provider.id, std::string()).second) changed = true;
    const std::string model = default_post_process_model(provider.id);
    // A missing or empty model gets the default, and the retired model is replaced for the
    // built-in provider only. Any other stored choice is kept, including the retired name under a
    // different provider.
    auto [it, added] = settings.post_process_models.emplace(provider.id, model);
    if (added) {
      changed = true;
    } else if (it->second.empty() && !model.empty()) {
      it->second = model;
      changed = true;
    } else if (provider.id == kBuiltinProviderId && it->second == kRetiredCloudModel) {
      it->second = model;
      changed = true;
    }
  }

  // No provider (the default of a program without an account service) stays none there.
  const bool none = settings.post_process_provider_id.empty() && !account_service_available();
  if (!none && !is_builtin_provider_id(settings.post_process_provider_id, builtin)) {
    settings.post_process_provider_id = std::string(kBuiltinProviderId);
    changed = true;
  }

  const std::vector<PostProcessAction> builtin_actions = default_post_process_actions();
  // Fresh defaults already carry the current prompts, so the replacement loop below is not needed.
  if (settings.post_process_actions.empty()) {
    settings.post_process_actions = builtin_actions;
    return true;
  }
  for (auto& action : settings.post_process_actions) {
    // Other keys have no earlier built-in prompt to compare with, so their prompts are left alone.
    if (action.key < 1 || action.key > 5) continue;
    auto current = std::find_if(builtin_actions.begin(), builtin_actions.end(),
                                [&](const PostProcessAction& b) { return b.key == action.key; });
    if (current == builtin_actions.end() || action.prompt == current->prompt) continue;
    const auto english = replaced_english_action_prompt(action.key);
    const auto french = replaced_french_action_prompt(action.key);
    // Either language leads to the same current prompt. An action with key 2 holding the earlier
    // French text is updated, but one extra space makes it an edited prompt, which is kept.
    if ((english && action.prompt == *english) || (french && action.prompt == *french)) {
      action.prompt = current->prompt;
      changed = true;
    }
  }
  return changed;
}

bool normalize_cloud_transcription_settings(AppSettings& settings) {
  bool changed = false;
  if (settings.cloud_transcription_provider_id != kCloudProviderId) {
    settings.cloud_transcription_provider_id = std::string(kCloudProviderId);
    changed = true;
  }
  // A model name of spaces only counts as missing; any other name is kept unchecked.
  if (trim_unicode_whitespace(settings.groq_transcription_model).empty()) {
    settings.groq_transcription_model = default_groq_transcription_model();
    changed = true;
  }
  changed |= drop_key_entries(settings.cloud_transcription_api_keys,
                              [](std::string_view id) { return id != kCloudProviderId; });
  if (settings.cloud_transcription_api_keys.emplace(std::string(kCloudProviderId), std::string()).second) {
    changed = true;
  }
  return changed;
}

bool fall_back_from_unreachable_cloud(AppSettings& settings) {
  if (settings.transcription_engine_mode != TranscriptionEngineMode::GroqCloud || account_service_available())
    return false;
  log::warn(kTarget,
            "Quillora Cloud transcription needs an account service, which this build does not have: using the "
            "local engine");
  settings.transcription_engine_mode = TranscriptionEngineMode::Local;
  return true;
}

// Translation wins over the stored language, which wins over the interface language. With
// translation on, "fr" becomes "en"; with it off, " FR-ca " becomes "fr".
bool normalize_selected_language(AppSettings& settings) {
  std::string target;
  if (settings.translate_to_english) {
    target = "en";
  } else if (!trim_unicode_whitespace(settings.selected_language).empty()) {
    target = normalize_transcription_language(settings.selected_language);
  } else {
    target = normalize_app_language(settings.app_language);
  }
  if (target == settings.selected_language) return false;
  settings.selected_language = std::move(target);
  return true;
}

bool refresh_adaptive_machine_profile_quick(AppSettings& settings, std::string_view app_version) {
  if (!adaptive_profile_quick_check_applies(settings, app_version)) return false;
  // The quick check applies, so the refresh never asks for a detection.
  return refresh_adaptive_machine_profile(settings, app_version, [] { return MachineProbe{}; });
}

// A path that no longer resolves, for instance because the script was deleted, is forgotten and
// not kept for later.
bool validate_external_script_path(AppSettings& settings) {
  if (!settings.external_script_path) return false;
  const std::string stored = *settings.external_script_path;
  if (trim_unicode_whitespace(stored).empty()) {
    settings.external_script_path.reset();
    return true;
  }
  auto resolved = resolve_external_script_path(stored);
  if (!resolved) {
    log::warn(kTarget, "Discarding invalid external script path '{}': {}", stored, resolved.error().message);
    settings.external_script_path.reset();
    return true;
  }
  // The canonical form replaces the stored text, so a path with surrounding spaces or ".." is
  // rewritten and then compares equal on later reads.
  if (*resolved == stored) return false;
  settings.external_script_path = std::move(*resolved);
  return true;
}

LoadTimePasses::LoadTimePasses(std::shared_ptr<platform::CredentialStore> credentials, std::string app_version)
    : credentials_(std::move(credentials)), app_version_(std::move(app_version)) {}

// credentials_ is dereferenced without a test, so the passes must be built with a credential
// store.
bool LoadTimePasses::run(AppSettings& settings, Read read) {
  bool changed = migrate_plaintext_api_keys(settings, *credentials_);
  changed |= ensure_builtin_post_process_defaults(settings);
  changed |= normalize_cloud_transcription_settings(settings);
  changed |= fall_back_from_unreachable_cloud(settings);
  changed |= normalize_selected_language(settings);
  // The fast read leaves the machine profile untouched; the other passes run for both kinds of
  // read.
  if (read == Read::full) changed |= refresh_adaptive_machine_profile_quick(settings, app_version_);
  changed |= validate_external_script_path(settings);
  return changed;
}

void install_load_time_passes(SettingsStore& store, std::shared_ptr<platform::CredentialStore> credentials,
                              std::string app_version) {
  store.set_load_passes(std::make_shared<LoadTimePasses>(std::move(credentials), std::move(app_version)));
}

}  // namespace quillora::settings
