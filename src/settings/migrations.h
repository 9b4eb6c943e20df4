#pragma once

#include <string>
#include <string_view>

#include "settings/app_settings.h"
#include "settings/settings_store.h"

// Schema migrations of the stored record and the migrating read that the shortcut
// set-up uses.
namespace quillora::settings {

inline constexpr std::string_view kCanonicalSpeechModelId = "parakeet-tdt-0.6b-v3-multilingual";

// Raises `settings_version` step by step to 2: from 0 the recording mode is derived from
// the older switches, from 1 an app language with a region part is reset to "en".
// Versions above 2 stay as they are.
void migrate_settings(AppSettings& settings);

// The speech model id in its canonical form: trimmed, and the model's older ids
// ("parakeet-tdt-0.6b-v3-english", "parakeet-tdt-0.6b-v3-int8", "parakeet-tdt-0.6b-v3")
// replaced by "parakeet-tdt-0.6b-v3-multilingual".
std::string canonical_speech_model_id(std::string_view id);
// Canonicalises `selected_model` and the machine profile's model ids in place; true when
// one changed.
bool canonicalize_model_ids(AppSettings& settings);

// Adds each default binding whose id the record lacks; true when one was added.
bool add_missing_default_bindings(AppSettings& settings);

// get_settings plus, for a stored record: missing default bindings added, the schema
// migrated to the current version, model ids canonicalised. The record is saved when a
// binding was added or the version changed (the canonical ids alone wait for the next
// save), and again when a load-time pass changed it.
AppSettings load_settings_with_migrations(SettingsStore& store);

}  // namespace quillora::settings
