/*
 * Checks how stored settings records of versions 0 and 1 become version 2, first as plain
 * functions on an AppSettings and then through a whole load that rewrites the file. The first two
 * tests call migrate_settings and canonicalize_model_ids directly. The others put a record in
 * file_, open a store with the load-time passes installed, and compare the settings returned with
 * the JSON left on disk, and in one case with the log and the credential store. File, credentials
 * and log records last for a whole test, so a later load sees what an earlier one wrote, and
 * clear_logs must come before a part that expects its own lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings/load_passes.h"
#include "settings/machine_scoring.h"
#include "settings/migrations.h"
#include "settings/secure_store.h"
#include "stored_settings_fixture.h"

namespace quillora::settings {

namespace fs = std::filesystem;
namespace {

using settings_testing::read_text;
using settings_testing::record_from;
using settings_testing::stored_record;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Goes both to the load-time passes and to build_machine_profile, so a profile made by a test
// carries the same application version as the store that loads it.
constexpr const char* kVersion = "1.2.3";

class MigrationsTest : public settings_testing::StoredSettingsTest {
 protected:
  // The passes are installed before a test can read through the store. They get the same
  // credentials_ that the tests peek into, which is how a key moved out of the record can be
  // checked.
  std::shared_ptr<SettingsStore> passes_store() {
    auto s = store();
    install_load_time_passes(*s, credentials_, kVersion);
    return s;
  }
  // Without overwrite_existing, copy_file would report an error when file_ is already there.
  void copy_fixture(const char* name) {
    fs::copy_file(fs::path(QUILLORA_FIXTURE_DIR) / "settings" / name, file_, fs::copy_options::overwrite_existing);
  }
  // Keeps the order in which the lines were logged, so ElementsAre can check a sequence. Lines of
  // another level or target are dropped, so an empty result says nothing about warnings or errors.
  std::vector<std::string> debug_lines(std::string_view target) {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      if (r.level == log::Level::debug && r.target == target) out.push_back(r.message);
    }
    return out;
  }
};

// Each row runs one record through migrate_settings. The steps follow one another: the row with
// fr-FR starts at 0, gets recording_mode toggle on the way to 1, and then on the way to 2
// app_language becomes en, with the selected fr following it.
TEST_F(MigrationsTest, MigrateSettingsStepByStep) {
  struct Case {
    const char* name;
    Json in;
    Json expected;  // members of the migrated record
    // Compared character by character. The step from 0 to 1 logs an arrow character while the step
    // from 1 to 2 logs "->", so the two spellings must not be made alike here alone. An empty list
    // means that no step had anything to report, even if the version went up.
    std::vector<std::string> logs;
  };
  // In a version 0 record always_on_microphone is looked at before push_to_talk, and a true
  // push_to_talk overrides a stored recording_mode of toggle. Records at 2 or above come back as
  // they were, so a record with the higher version 3 is not lowered to 2.
  const Case cases[] = {
      {"v0 always-on",
       {{"settings_version", 0}, {"push_to_talk", false}, {"always_on_microphone", true}},
       {{"settings_version", 2}, {"recording_mode", "always_on"}, {"push_to_talk", false}, {"always_on_microphone", true}},
       {"Settings migrated v0\u2192v1: recording_mode = AlwaysOn"}},
      {"v0 always-on wins over push-to-talk",
       {{"settings_version", 0}, {"push_to_talk", true}, {"always_on_microphone", true}},
       {{"settings_version", 2}, {"recording_mode", "always_on"}, {"push_to_talk", true}, {"always_on_microphone", true}},
       {"Settings migrated v0\u2192v1: recording_mode = AlwaysOn"}},
      {"v0 push-to-talk",
       {{"settings_version", 0}, {"push_to_talk", true}, {"recording_mode", "toggle"}},
       {{"settings_version", 2}, {"recording_mode", "push_to_talk"}},
       {"Settings migrated v0\u2192v1: recording_mode = PushToTalk"}},
      {"v0 both off, app language with a region",
       {{"settings_version", 0}, {"push_to_talk", false}, {"app_language", "fr-FR"}, {"selected_language", "fr"}},
       {{"settings_version", 2},
        {"push_to_talk", false},
        {"recording_mode", "toggle"},
        {"app_language", "en"},
        {"selected_language", "en"}},
       {"Settings migrated v0\u2192v1: recording_mode = Toggle",
        "Settings migrated v1->v2: app_language = \"en\", selected_language = \"en\""}},
      {"v1 region, selected auto stays",
       {{"settings_version", 1}, {"app_language", "fr-CA"}, {"selected_language", "auto"}},
       {{"settings_version", 2}, {"app_language", "en"}, {"selected_language", "auto"}},
       {"Settings migrated v1->v2: app_language = \"en\", selected_language = \"auto\""}},
      {"v1 underscore: normalised form en matches",
       {{"settings_version", 1}, {"app_language", " fr_FR "}, {"selected_language", "en"}},
       {{"settings_version", 2}, {"app_language", "en"}, {"selected_language", "en"}},
       {"Settings migrated v1->v2: app_language = \"en\", selected_language = \"en\""}},
      {"v1 selected differs from the app language",
       {{"settings_version", 1}, {"app_language", "fr-BE"}, {"selected_language", "fr-be"}},
       {{"settings_version", 2}, {"app_language", "en"}, {"selected_language", "fr-be"}},
       {"Settings migrated v1->v2: app_language = \"en\", selected_language = \"fr-be\""}},
      {"v1 plain fr only changes the version",
       {{"settings_version", 1}, {"app_language", "fr"}, {"selected_language", "fr"}},
       {{"settings_version", 2}, {"app_language", "fr"}, {"selected_language", "fr"}},
       {}},
      {"v1 selected language quoted with escapes",
       {{"settings_version", 1}, {"app_language", "de-DE"}, {"selected_language", "a\"b\\c\n"}},
       {{"settings_version", 2}, {"app_language", "en"}, {"selected_language", "a\"b\\c\n"}},
       {"Settings migrated v1->v2: app_language = \"en\", selected_language = \"a\\\"b\\\\c\\n\""}},
      {"v2 unchanged", {{"settings_version", 2}, {"app_language", "fr-FR"}}, {{"app_language", "fr-FR"}}, {}},
      {"v3 unchanged",
       {{"settings_version", 3}, {"app_language", "fr-FR"}, {"push_to_talk", false}, {"always_on_microphone", true}},
       {{"settings_version", 3}, {"app_language", "fr-FR"}, {"push_to_talk", false}, {"always_on_microphone", true}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Log records pile up over the loop; without this a row would also see the lines of the rows
    // before it.
    clear_logs();
    AppSettings settings = record_from(c.in);
    migrate_settings(settings);
    // The whole record is compared, not just the members listed in the row, so an unintended
    // change elsewhere fails too. The version 2 row leaves settings_version out and relies on
    // stored_record to supply it.
    EXPECT_EQ(*settings_to_json_value(settings), stored_record(c.expected));
    EXPECT_EQ(debug_lines(kSettingsLogTarget), c.logs);
  }
}

// An id is trimmed first and then matched by exact case: the padded int8 id becomes the
// multilingual one, while the capitalised spelling and the v2 id stay as they are. An id that is
// not recognised is still trimmed.
TEST_F(MigrationsTest, CanonicalModelIds) {
  const std::pair<const char*, const char*> ids[] = {
      {"parakeet-tdt-0.6b-v3-english", "parakeet-tdt-0.6b-v3-multilingual"},
      {"parakeet-tdt-0.6b-v3-int8 ", "parakeet-tdt-0.6b-v3-multilingual"},
      {"\tparakeet-tdt-0.6b-v3", "parakeet-tdt-0.6b-v3-multilingual"},
      {"parakeet-tdt-0.6b-v3-multilingual", "parakeet-tdt-0.6b-v3-multilingual"},
      {" other-model ", "other-model"},
      {"Parakeet-TDT-0.6b-v3", "Parakeet-TDT-0.6b-v3"},
      {"parakeet-tdt-0.6b-v2", "parakeet-tdt-0.6b-v2"},
      {"", ""},
  };
  for (const auto& [in, out] : ids) EXPECT_EQ(canonical_speech_model_id(in), out) << in;

  AppSettings settings = build_default_settings();
  // The result tells whether an id was changed, and the default settings have nothing to change.
  EXPECT_FALSE(canonicalize_model_ids(settings));
  settings.selected_model = "parakeet-tdt-0.6b-v3";
  // An empty probe is enough, since only the model ids set below matter.
  settings.adaptive_machine_profile = build_machine_profile({}, kVersion);
  settings.adaptive_machine_profile->recommended_model_id = "parakeet-tdt-0.6b-v3-english";
  settings.adaptive_machine_profile->secondary_model_id = " x ";
  settings.adaptive_machine_profile->active_runtime_model_id = "parakeet-tdt-0.6b-v3-int8";
  EXPECT_TRUE(canonicalize_model_ids(settings));
  EXPECT_EQ(settings.selected_model, kCanonicalSpeechModelId);
  EXPECT_EQ(settings.adaptive_machine_profile->recommended_model_id, kCanonicalSpeechModelId);
  EXPECT_EQ(settings.adaptive_machine_profile->secondary_model_id, "x");
  EXPECT_EQ(settings.adaptive_machine_profile->active_runtime_model_id, kCanonicalSpeechModelId);
  // A second pass must find nothing left to do, because the canonical id maps to itself and "x"
  // has no spaces left to trim.
  EXPECT_FALSE(canonicalize_model_ids(settings));
}

// Follows one version 0 record through the complete load. The returned settings still show the API
// keys although the file must not, so both sides are checked.
TEST_F(MigrationsTest, VersionZeroRecordLoadsAsVersionTwoWithItsKeysMoved) {
  copy_fixture("legacy_v0_settings_store.json");
  const AppSettings settings = load_settings_with_migrations(*passes_store());

  EXPECT_EQ(settings.settings_version, 2u);
  EXPECT_EQ(settings.recording_mode, RecordingMode::AlwaysOn);
  EXPECT_FALSE(settings.push_to_talk);
  EXPECT_TRUE(settings.always_on_microphone);
  EXPECT_EQ(settings.app_language, "en");
  EXPECT_EQ(settings.selected_language, "en");
  EXPECT_EQ(settings.selected_model, kCanonicalSpeechModelId);
  EXPECT_EQ(settings.bindings.size(), 12u);
  EXPECT_EQ(settings.bindings.at("transcribe").current_binding, "ctrl+alt+space");
  // The record had no cancel binding, so the load fills in the default one, as the log line
  // checked further down confirms.
  EXPECT_EQ(settings.bindings.at("cancel"), build_default_settings().bindings.at("cancel"));
  EXPECT_EQ(settings.post_process_api_keys.at("quillora-cloud"), "sk-legacy-v0");
  EXPECT_EQ(settings.cloud_transcription_api_keys.at("groq"), "gsk-legacy-v0");

  // The file holds the migrated record, without the keys; the credential store has them.
  const Json saved = stored();
  EXPECT_EQ(saved["settings_version"], 2);
  EXPECT_EQ(saved["recording_mode"], "always_on");
  EXPECT_EQ(saved["app_language"], "en");
  EXPECT_EQ(saved["selected_model"], kCanonicalSpeechModelId);
  EXPECT_EQ(saved["bindings"].size(), 12u);
  // "legacy-v0" is part of both keys, so one search covers the two of them; the log check below
  // uses the same fragment.
  EXPECT_THAT(file_text(), Not(HasSubstr("legacy-v0")));
  EXPECT_EQ(credentials_->peek(kCredentialService, "settings.post_process_api_key.quillora-cloud"), "sk-legacy-v0");
  EXPECT_EQ(credentials_->peek(kCredentialService, "settings.cloud_transcription_api_key.groq"), "gsk-legacy-v0");

  const auto persistence = debug_lines(kPersistenceLogTarget);
  EXPECT_THAT(persistence, Contains("Adding missing binding: cancel"));
  // 12 bindings after the load less 11 added leaves one that came with the record.
  EXPECT_EQ(std::count_if(persistence.begin(), persistence.end(),
                          [](const std::string& m) { return m.starts_with("Adding missing binding: "); }),
            11);
  EXPECT_THAT(persistence, Contains("Settings updated with new bindings"));
  // ElementsAre also fixes the order: the step from 0 to 1 is logged before the step from 1 to 2,
  // with no third line.
  EXPECT_THAT(debug_lines(kSettingsLogTarget),
              ElementsAre("Settings migrated v0\u2192v1: recording_mode = AlwaysOn",
                          "Settings migrated v1->v2: app_language = \"en\", selected_language = \"en\""));
  EXPECT_THAT(all_logs(), Not(HasSubstr("legacy-v0")));

  // A second migrating read changes nothing and writes nothing.
  const std::string text = file_text();
  clear_logs();
  EXPECT_EQ(load_settings_with_migrations(*passes_store()), settings);
  EXPECT_EQ(file_text(), text);
  EXPECT_THAT(debug_lines(kSettingsLogTarget), IsEmpty());
}

// Only the step from 1 to 2 applies here. The fixture has no bindings at all, as the next test
// shows, so the full default set must be there after the load.
TEST_F(MigrationsTest, VersionOneRecordLoadsAsVersionTwo) {
  copy_fixture("legacy_v1_settings_store.json");
  const AppSettings settings = load_settings_with_migrations(*passes_store());
  EXPECT_EQ(settings.settings_version, 2u);
  EXPECT_EQ(settings.app_language, "en");
  EXPECT_EQ(settings.selected_language, "auto");
  EXPECT_EQ(settings.recording_mode, RecordingMode::Toggle);
  EXPECT_EQ(settings.bindings, build_default_settings().bindings);
  EXPECT_EQ(stored()["settings_version"], 2);
  EXPECT_EQ(stored()["app_language"], "en");
}

// The passes are installed here too, which pins that raising the version, replacing the language
// and adding bindings belong to load_settings_with_migrations and not to a plain get_settings.
TEST_F(MigrationsTest, OrdinaryReadsNeverMigrate) {
  copy_fixture("legacy_v1_settings_store.json");
  const AppSettings settings = passes_store()->get_settings();
  EXPECT_EQ(settings.settings_version, 1u);
  EXPECT_EQ(settings.app_language, "fr-CA");
  EXPECT_TRUE(settings.bindings.empty());
  EXPECT_EQ(stored()["settings_version"], 1);
}

// A changed model id is not by itself a reason to write the file: the caller gets the canonical id
// while the stored text keeps the old one.
TEST_F(MigrationsTest, CanonicalIdAloneIsReturnedButNotSaved) {
  AppSettings current = build_default_settings();
  current.selected_model = "parakeet-tdt-0.6b-v3-int8 ";
  // Together with the full bindings and the profile below, this leaves the model id as the only
  // thing the load would change. Anything else out of date would cause a save and spoil the
  // comparison of the file text.
  current.adaptive_profile_applied = true;
  current.adaptive_machine_profile = build_machine_profile({}, kVersion);
  current.adaptive_machine_profile->active_runtime_model_id = std::string(kCanonicalSpeechModelId);
  write_stored(*settings_to_json_value(current));
  const std::string text = file_text();

  EXPECT_EQ(load_settings_with_migrations(*passes_store()).selected_model, kCanonicalSpeechModelId);
  EXPECT_EQ(file_text(), text);

  // With another change the canonical id is saved too.
  current.bindings.erase("pause");
  // With pause gone, 11 of the 12 bindings are stored. Putting it back counts as a change, and the
  // save it causes carries the canonical id along.
  write_stored(*settings_to_json_value(current));
  EXPECT_EQ(load_settings_with_migrations(*passes_store()).bindings.size(), 12u);
  EXPECT_EQ(stored()["selected_model"], kCanonicalSpeechModelId);
}

TEST_F(MigrationsTest, UnreadableOrMissingRecordGivesTheDefaults) {
  // This is valid JSON but a string instead of an object, so it is the record that is unusable and
  // not the file's syntax.
  write_stored(Json("not a record"));
  EXPECT_EQ(load_settings_with_migrations(*passes_store()), build_default_settings());
  EXPECT_EQ(stored(), *settings_to_json_value(build_default_settings()));

  // The load above has just saved the defaults. Without removing the file, the next load would
  // read that good record back and the missing case would go untested.
  fs::remove(file_);
  EXPECT_EQ(load_settings_with_migrations(*passes_store()), build_default_settings());
  EXPECT_EQ(stored(), *settings_to_json_value(build_default_settings()));
}

}  // namespace
}  // namespace quillora::settings
