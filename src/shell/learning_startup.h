#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/llm_config_commands.h"
#include "meetings/weekly_report.h"
#include "settings/settings_store.h"
#include "text/correction_tracker.h"
#include "text/custom_words.h"
#include "text/vocabulary_store.h"
#include "transcription/service_hooks.h"

namespace quillora::framework {
class App;
}

// The start-up of the learned vocabulary: the adaptive vocabulary store, the session
// glossary with its clipboard watcher, the voice profile, and the engine's sources of
// learned terms.
namespace quillora::shell {

// Registers the store, also as what the custom-word command records added words into.
void manage_vocabulary_store(framework::App& app, const std::filesystem::path& data_dir);
std::shared_ptr<commands::CustomWordsVocabulary> make_custom_words_vocabulary(
    std::shared_ptr<text::VocabularyStoreState> store);
// The weekly report's correction counts: the tracker's, copied under its lock.
std::shared_ptr<meetings::CorrectionCountsPort> make_correction_counts(std::shared_ptr<text::CorrectionTracker> tracker);
// Registers the glossary and starts its watcher (stopped by stop_session_glossary_watcher).
void manage_session_glossary(framework::App& app, const std::filesystem::path& data_dir,
                             std::shared_ptr<settings::SettingsStore> store);
void stop_session_glossary_watcher(framework::App& app);
// Registers the profile, also as the diagnostics' view of it.
void manage_voice_profile(framework::App& app, const std::filesystem::path& data_dir);

// The engine's learned terms: the voice profile's preferred terms, and, while adaptive
// vocabulary is on, the store's words for the last dictation's context and the glossary.
std::shared_ptr<transcription::VocabularySources> make_learned_vocabulary_sources(
    std::weak_ptr<framework::App> app, std::weak_ptr<settings::SettingsStore> store);

// Whether the user dictated a word before with a capital: the newest history entries that
// hold it, read when a learned term would take a word no word list knows.
text::DictatedNames make_dictated_names(std::weak_ptr<framework::App> app);

// The pipeline's voice-profile fold: the engine's model (else the selected one), the
// selected language, the merged custom words; false while no profile is registered.
std::function<bool(const settings::AppSettings&, std::span<const float>, std::string_view)> make_voice_profile_update(
    std::weak_ptr<framework::App> app);
// The glossary's terms for the pipeline's mention check; none while no glossary exists.
std::function<std::vector<std::string>()> make_session_glossary_terms(std::weak_ptr<framework::App> app);

// One member of the stored settings (a cheap read: no load passes, no key lookups).
bool stored_setting_flag(settings::SettingsStore& store, const char* member, bool fallback);

}  // namespace quillora::shell
