/*
 * Brings a stored settings record up to the current form. load_settings_with_migrations hands the
 * store a callback that adds missing default bindings, raises the schema version and then
 * canonicalises the model ids. The callback's return value tells the store whether the record
 * needs saving. Each step leaves a record that is already current unchanged, so repeated loads are
 * harmless.
 */
#include "settings/migrations.h"

#include <array>

#include <fmt/format.h>

#include "core/debug_quote.h"
#include "core/log.h"
#include "core/text.h"
#include "settings/defaults.h"
#include "settings/language_normalization.h"
#include "settings/load_passes.h"

namespace quillora::settings {

namespace {

bool canonicalize(std::string& id) {
  std::string canonical = canonical_speech_model_id(id);
  if (canonical == id) return false;
  id = std::move(canonical);
  return true;
}

// An empty optional stays empty and counts as unchanged.
bool canonicalize(std::optional<std::string>& id) { return id && canonicalize(*id); }

}  // namespace

// The steps are separate ifs in rising order, so a version 0 record passes through both in one
// call. A new step belongs after them and must set its own version.
void migrate_settings(AppSettings& settings) {
  if (settings.settings_version == 0) {
    // The always-on switch wins when both older switches are set; with neither set the mode
    // becomes Toggle.
    settings.recording_mode = settings.always_on_microphone ? RecordingMode::AlwaysOn
                              : settings.push_to_talk       ? RecordingMode::PushToTalk
                                                            : RecordingMode::Toggle;
    settings.settings_version = 1;
    log::debug(kSettingsLogTarget, "Settings migrated v0\u2192v1: recording_mode = {}",
               debug_name(settings.recording_mode));
  }
  if (settings.settings_version == 1) {
    const std::string_view trimmed = trim_unicode_whitespace(settings.app_language);
    if (trimmed.find_first_of("-_") != std::string_view::npos) {
      // Computed before app_language is overwritten, because the next test needs the old value.
      // selected_language is reset only if it equals that normalised form; a different choice is
      // kept.
      const std::string normalized = normalize_app_language(settings.app_language);
      settings.app_language = "en";
      if (settings.selected_language == normalized) settings.selected_language = "en";
      log::debug(kSettingsLogTarget, "Settings migrated v1->v2: app_language = {}, selected_language = {}",
                 debug_quoted(settings.app_language), debug_quoted(settings.selected_language));
    }
    settings.settings_version = 2;
  }
}

// An id that is not one of the older ones is returned trimmed, so surrounding white space alone
// makes canonicalize report a change.
std::string canonical_speech_model_id(std::string_view id) {
  constexpr std::array<std::string_view, 3> kOlderIds = {
      "parakeet-tdt-0.6b-v3-english", "parakeet-tdt-0.6b-v3-int8", "parakeet-tdt-0.6b-v3"};
  const std::string_view trimmed = trim_unicode_whitespace(id);
  for (const auto older : kOlderIds) {
    if (trimmed == older) return std::string(kCanonicalSpeechModelId);
  }
  return std::string(trimmed);
}

bool canonicalize_model_ids(AppSettings& settings) {
  bool changed = canonicalize(settings.selected_model);
  if (auto& profile = settings.adaptive_machine_profile) {
    // `|=` evaluates its right side every time. A short-circuiting `||` would skip the remaining
    // ids after the first change.
    changed |= canonicalize(profile->recommended_model_id);
    changed |= canonicalize(profile->secondary_model_id);
    changed |= canonicalize(profile->active_runtime_model_id);
  }
  return changed;
}

bool add_missing_default_bindings(AppSettings& settings) {
  bool added = false;
  for (auto& [id, binding] : build_default_settings().bindings) {
    // A binding that is already stored is left alone, so the user's own shortcut survives.
    if (settings.bindings.contains(id)) continue;
    log::debug(kPersistenceLogTarget, "Adding missing binding: {}", id);
    settings.bindings.emplace(id, std::move(binding));
    added = true;
  }
  if (added) log::debug(kPersistenceLogTarget, "Settings updated with new bindings");
  return added;
}

AppSettings load_settings_with_migrations(SettingsStore& store) {
  return store.read_settings(SettingsLoadPasses::Read::full, [](AppSettings& settings) {
    const bool bindings_added = add_missing_default_bindings(settings);
    // Taken before the migration, which changes the field in place; the comparison below would
    // otherwise always find them equal.
    const uint32_t version = settings.settings_version;
    migrate_settings(settings);
    canonicalize_model_ids(settings);
    return bindings_added || settings.settings_version != version;
  });
}

}  // namespace quillora::settings
