/*
 * Tests the repairs made to a settings record when it is loaded: built-in post-processing entries,
 * cloud transcription, languages, plaintext keys, the machine profile and the external script
 * path. Some tests call a pass directly on a record and compare its answer, true for a change, and
 * the stored form it leaves. Others install the passes on a store and read through it, so that the
 * file, the credential store and the log show the combined effect. There the file has to be
 * prepared before the read under test, because a read both repairs and saves.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "settings/builtin_entries.h"
#include "settings/language_normalization.h"
#include "settings/legacy_action_prompts.h"
#include "settings/load_passes.h"
#include "settings/machine_scoring.h"
#include "settings/secure_store.h"
#include "stored_settings_fixture.h"
#include "test_support/account_service.h"

namespace quillora::settings {

namespace fs = std::filesystem;
namespace {

using platform::CredentialError;
using platform::FakeCredentialStore;
using settings_testing::record_from;
using settings_testing::stored_record;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using ::testing::Not;

// Used both as the running version given to the passes and as the version stamped on
// current_profile(). A profile from another version counts as needing detection, so the two have
// to agree.
constexpr const char* kVersion = "1.2.3";

// One pass on a stored record: what it answers and the stored form it leaves.
struct PassCase {
  const char* name;
  Json in;        // members replaced in the stored default record
  Json expected;  // members replaced in the stored default record
  bool answer;
};

// Each case starts from the default record with the members of in replaced. The whole stored form
// is compared afterwards, so a pass that touches a member the case doesn't list fails too. An
// empty expected object therefore means that the result equals the defaults.
void run_cases(const std::vector<PassCase>& cases, const std::function<bool(AppSettings&)>& pass) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings settings = record_from(c.in);
    EXPECT_EQ(pass(settings), c.answer);
    EXPECT_EQ(*settings_to_json_value(settings), stored_record(c.expected));
  }
}

// Keys count from 1 and the list from 0, so key 4 reads index 3. Key 0 makes at() throw, because
// -1 converts to a huge index.
std::string builtin_prompt(uint8_t key) { return default_post_process_actions().at(key - 1).prompt; }

Json actions_with_prompt(uint8_t key, std::string_view prompt) {
  AppSettings s = build_default_settings();
  s.post_process_actions.at(key - 1).prompt = std::string(prompt);
  return (*settings_to_json_value(s))["post_process_actions"];
}

TEST(LegacyActionPrompts, TablesHoldTheEarlierTextsByteForByte) {
  const size_t french[] = {58, 102, 135, 121, 103};
  // Four sizes, as key 1 has no earlier English text: key 2 reads index 0 and key 5 index 3, hence
  // key - 2 below.
  const size_t english[] = {647, 616, 535, 695};
  for (uint8_t key = 1; key <= 5; ++key) {
    SCOPED_TRACE(static_cast<int>(key));
    ASSERT_TRUE(replaced_french_action_prompt(key));
    EXPECT_EQ(replaced_french_action_prompt(key)->size(), french[key - 1]);
    EXPECT_TRUE(replaced_french_action_prompt(key)->ends_with("\n\nTexte:\n${output}"));
    if (key == 1) {
      EXPECT_FALSE(replaced_english_action_prompt(key));
      continue;
    }
    ASSERT_TRUE(replaced_english_action_prompt(key));
    EXPECT_EQ(replaced_english_action_prompt(key)->size(), english[key - 2]);
    EXPECT_TRUE(replaced_english_action_prompt(key)->ends_with("</rules>\n\n${output}"));
  }
  // Keys on both sides of 1 to 5 and the largest uint8_t give no text. Key 0 matters because a
  // lookup by key - 1 without a range check would leave the table.
  for (uint8_t key : {0, 6, 255}) {
    EXPECT_FALSE(replaced_french_action_prompt(key));
    EXPECT_FALSE(replaced_english_action_prompt(key));
  }
}

TEST(LanguageNormalization, TranscriptionAndAppLanguages) {
  // Blanks around the tag are dropped, U+3000 and U+00A0 included, and case is ignored. The French
  // regions ca, be, ch and fr give fr, while lu, an underscore or another language falls to en.
  // Nothing left after trimming means auto.
  const std::pair<const char*, const char*> transcription[] = {
      {"", "auto"},       {"auto", "auto"}, {" AUTO ", "auto"}, {"fr", "fr"},       {"FR-CA", "fr"},
      {" fr-be\t", "fr"}, {"fr-ch", "fr"},  {"fr-FR", "fr"},    {"fr_fr", "en"},     {"fr-lu", "en"},
      {"en-us", "en"},    {"de", "en"},     {"\u3000", "auto"}, {"\u00a0fr", "fr"}, {"fran\u00e7ais", "en"},
  };
  for (const auto& [in, out] : transcription) EXPECT_EQ(normalize_transcription_language(in), out) << in;
  // Stricter than the transcription rule: no trimming and no change of case, so "FR" and " fr"
  // give en. What counts is the start, fr alone or fr followed by a hyphen, so even "fr-" is
  // French.
  const std::pair<const char*, const char*> app[] = {
      {"fr", "fr"}, {"fr-CA", "fr"}, {"fr-", "fr"}, {"FR", "en"}, {"fr_FR", "en"}, {" fr", "en"}, {"", "en"},
      {"en", "en"}, {"de-fr", "en"},
  };
  for (const auto& [in, out] : app) EXPECT_EQ(normalize_app_language(in), out) << in;
}

TEST(LoadPasses, BuiltinPostProcessDefaults) {
  const Json extra_provider = Json::parse(R"({"id": "openai", "label": "OpenAI", "base_url": "https://x",
      "allow_base_url_edit": true, "models_endpoint": null, "supports_structured_output": true})");
  Json providers_plus = stored_record()["post_process_providers"];
  providers_plus.push_back(extra_provider);
  Json relabelled = stored_record()["post_process_providers"];
  relabelled[0]["label"] = "Cloud";
  // The prompt under key 7 has 58 bytes, the size the table test expects of key 1's earlier French
  // text. It still has to stay, as the repair covers keys 1 to 5.
  Json other_action = stored_record()["post_process_actions"];
  other_action.push_back(Json::parse(R"({"key": 7, "name": "Mine", "description": null,
      "prompt": "Corrige le texte sans changer les faits.\n\nTexte:\n${output}", "model": null, "provider_id": null})"));
  // One changed byte is enough for the text to count as edited, so the repair depends on an exact
  // match.
  std::string french2_edited(*replaced_french_action_prompt(2));
  french2_edited[0] = 'c';

  // Matching is exact throughout: "Quillora-Cloud" is not the known provider id, and the retired
  // model name with a trailing space counts as a chosen model and stays. An earlier prompt is
  // replaced only under its own key, so key 2's text under key 3 is left as it is. Where a case
  // expects an empty object, the pass has brought the record back to the defaults.
  run_cases(
      {
          {"defaults need nothing", Json::object(), Json::object(), false},
          {"extra provider and its entries dropped",
           {{"post_process_providers", providers_plus},
            {"post_process_api_keys", {{"quillora-cloud", ""}, {"openai", ""}}},
            {"post_process_models", {{"quillora-cloud", "m"}, {"openai", "gpt"}}}},
           {{"post_process_models", {{"quillora-cloud", "m"}}}},
           true},
          {"a changed built-in provider is replaced", {{"post_process_providers", relabelled}}, Json::object(), true},
          {"entries of unknown providers alone",
           {{"post_process_api_keys", {{"quillora-cloud", ""}, {"other", ""}}}},
           Json::object(),
           true},
          {"missing key and model entries added",
           {{"post_process_api_keys", Json::object()}, {"post_process_models", Json::object()}},
           Json::object(),
           true},
          {"empty model gets the default", {{"post_process_models", {{"quillora-cloud", ""}}}}, Json::object(), true},
          {"retired model replaced",
           {{"post_process_models", {{"quillora-cloud", "llama-3.1-8b-instant"}}}},
           Json::object(),
           true},
          {"chosen model stays",
           {{"post_process_models", {{"quillora-cloud", "llama-3.1-8b-instant "}}}},
           {{"post_process_models", {{"quillora-cloud", "llama-3.1-8b-instant "}}}},
           false},
          {"provider id outside the list", {{"post_process_provider_id", "Quillora-Cloud"}}, Json::object(), true},
          {"no actions: the built-in ones", {{"post_process_actions", Json::array()}}, Json::object(), true},
          {"earlier French prompt of key 2",
           {{"post_process_actions", actions_with_prompt(2, *replaced_french_action_prompt(2))}},
           Json::object(),
           true},
          {"earlier French prompt of key 1",
           {{"post_process_actions", actions_with_prompt(1, *replaced_french_action_prompt(1))}},
           Json::object(),
           true},
          {"earlier English prompt of key 5",
           {{"post_process_actions", actions_with_prompt(5, *replaced_english_action_prompt(5))}},
           Json::object(),
           true},
          {"an edited prompt stays",
           {{"post_process_actions", actions_with_prompt(2, french2_edited)}},
           {{"post_process_actions", actions_with_prompt(2, french2_edited)}},
           false},
          {"another key's earlier prompt stays",
           {{"post_process_actions", actions_with_prompt(3, *replaced_english_action_prompt(2))}},
           {{"post_process_actions", actions_with_prompt(3, *replaced_english_action_prompt(2))}},
           false},
          {"actions outside 1 to 5 stay", {{"post_process_actions", other_action}}, {{"post_process_actions", other_action}},
           false},
      },
      ensure_builtin_post_process_defaults);

  // Name, description, model and provider of a repaired action stay.
  AppSettings settings = build_default_settings();
  // Refers into the record's own list, so the checks after the pass see the repaired action. This
  // works only while the pass edits the action in place and doesn't rebuild the list.
  auto& action = settings.post_process_actions.at(3);
  action.prompt = std::string(*replaced_english_action_prompt(4));
  action.name = "Mine";
  action.model = "m";
  action.provider_id = "p";
  EXPECT_TRUE(ensure_builtin_post_process_defaults(settings));
  EXPECT_EQ(action.prompt, builtin_prompt(4));
  EXPECT_EQ(action.name, "Mine");
  EXPECT_EQ(action.model, "m");
  EXPECT_EQ(action.provider_id, "p");
}

TEST(LoadPasses, CloudTranscriptionAndSelectedLanguage) {
  // The first repaired case changes two members: the provider id goes back to the default, and in
  // the key map the openai entry goes and an empty groq entry is added. A model name is replaced
  // only when blank; " m " keeps its blanks.
  run_cases(
      {
          {"defaults need nothing", Json::object(), Json::object(), false},
          {"other provider and its key",
           {{"cloud_transcription_provider_id", "openai"},
            {"cloud_transcription_api_keys", {{"openai", ""}}}},
           Json::object(),
           true},
          {"provider compared exactly", {{"cloud_transcription_provider_id", "Groq"}}, Json::object(), true},
          {"blank model", {{"groq_transcription_model", " \t"}}, Json::object(), true},
          {"a model with blanks stays", {{"groq_transcription_model", " m "}}, {{"groq_transcription_model", " m "}},
           false},
          {"missing groq entry", {{"cloud_transcription_api_keys", Json::object()}}, Json::object(), true},
      },
      normalize_cloud_transcription_settings);

  // The default selected language is en, which is why the translate and "de" cases don't list it.
  // A blank selection is not turned into auto, as normalize_transcription_language() alone would
  // do, but taken from the app language by its stricter rule: fr-BE gives fr, fr_BE gives en.
  run_cases(
      {
          {"translate forces en",
           {{"translate_to_english", true}, {"selected_language", "fr"}},
           {{"translate_to_english", true}},
           true},
          {"region and blanks", {{"selected_language", " FR-CA "}}, {{"selected_language", "fr"}}, true},
          {"auto stays", {{"selected_language", "auto"}}, {{"selected_language", "auto"}}, false},
          {"other language", {{"selected_language", "de"}}, Json::object(), true},
          {"empty: from the app language",
           {{"selected_language", ""}, {"app_language", "fr-BE"}},
           {{"selected_language", "fr"}, {"app_language", "fr-BE"}},
           true},
          {"empty, underscore app language",
           {{"selected_language", " "}, {"app_language", "fr_BE"}},
           {{"selected_language", "en"}, {"app_language", "fr_BE"}},
           true},
      },
      normalize_selected_language);
}

TEST(LoadPasses, PlaintextKeysMoveToTheCredentialStore) {
  FakeCredentialStore credentials;
  // An older key is already in place, so the check below shows that the record's plaintext
  // overwrites it.
  credentials.put(kCredentialService, "settings.post_process_api_key.quillora-cloud", "sk-old");
  AppSettings settings = record_from({{"post_process_api_keys", {{"quillora-cloud", " sk-new"}, {"x", "__configured__ "}}},
                                      {"cloud_transcription_api_keys", {{"groq", "gsk"}, {"other", "  "}}}});
  EXPECT_TRUE(migrate_plaintext_api_keys(settings, credentials));
  // Moved as they were (untrimmed), emptied in the record; markers and blanks untouched.
  EXPECT_EQ(credentials.peek(kCredentialService, "settings.post_process_api_key.quillora-cloud"), " sk-new");
  EXPECT_EQ(credentials.peek(kCredentialService, "settings.cloud_transcription_api_key.groq"), "gsk");
  EXPECT_EQ(credentials.size(), 2u);
  EXPECT_EQ(settings.post_process_api_keys,
            (std::map<std::string, std::string>{{"quillora-cloud", ""}, {"x", "__configured__ "}}));
  EXPECT_EQ(settings.cloud_transcription_api_keys, (std::map<std::string, std::string>{{"groq", ""}, {"other", "  "}}));
  // A second run finds just empty, marker or blank entries, so it has nothing to move and reports
  // no change.
  EXPECT_FALSE(migrate_plaintext_api_keys(settings, credentials));
}

// The base class provides the stored file, the fake credential store and the captured logs; this
// class adds a store with the passes installed and a profile that needs no repair.
class LoadPassesStoreTest : public settings_testing::StoredSettingsTest {
 protected:
  std::shared_ptr<SettingsStore> passes_store() {
    auto s = store();
    // Has to come before the first read, or that read would return the record unrepaired.
    install_load_time_passes(*s, credentials_, kVersion);
    return s;
  }
  // A profile that the quick check keeps.
  static AdaptiveMachineProfile current_profile() {
    MachineProbe probe;
    probe.cpu_brand = "CPU";
    probe.logical_processors = 8;
    // 16 GiB; without the ull the shift would overflow int.
    probe.total_memory_bytes = 16ull << 30;
    return build_machine_profile(probe, kVersion);
  }
};

TEST_F(LoadPassesStoreTest, PlaintextKeyInTheFileEndsInTheCredentialStoreOnly) {
  write_stored(stored_record({{"post_process_api_keys", {{"quillora-cloud", "sk-plain-123"}}},
                              {"cloud_transcription_api_keys", {{"groq", " gsk-plain-456"}}}}));
  const AppSettings settings = passes_store()->get_settings();

  EXPECT_EQ(credentials_->peek(kCredentialService, "settings.post_process_api_key.quillora-cloud"), "sk-plain-123");
  EXPECT_EQ(credentials_->peek(kCredentialService, "settings.cloud_transcription_api_key.groq"), " gsk-plain-456");
  // The caller still gets the usable key although its entry in the file is emptied, so the
  // returned record and the saved one differ here. The second key keeps its leading blank on the
  // way through.
  EXPECT_EQ(settings.post_process_api_keys.at("quillora-cloud"), "sk-plain-123");
  EXPECT_EQ(settings.cloud_transcription_api_keys.at("groq"), " gsk-plain-456");
  EXPECT_EQ(stored()["post_process_api_keys"], Json::parse(R"({"quillora-cloud": ""})"));
  EXPECT_EQ(stored()["cloud_transcription_api_keys"], Json::parse(R"({"groq": ""})"));
  EXPECT_THAT(file_text(), Not(HasSubstr("plain-123")));
  EXPECT_THAT(file_text(), Not(HasSubstr("plain-456")));
  EXPECT_THAT(all_logs(), Not(HasSubstr("plain-123")));
  EXPECT_THAT(file_text(), Not(HasSubstr("plain-456")));
}

TEST_F(LoadPassesStoreTest, AKeyTheCredentialStoreRefusesStaysInTheFileWithAWarning) {
  // Writes and reads both fail, as with a locked keychain, so the plaintext in the file is the
  // only copy left and must not be emptied.
  credentials_->fail(FakeCredentialStore::Operation::write, CredentialError::no_storage_access("locked"));
  credentials_->fail(FakeCredentialStore::Operation::read, CredentialError::no_storage_access("locked"));
  write_stored(stored_record({{"post_process_api_keys", {{"quillora-cloud", "sk-plain-123"}}}}));
  const AppSettings settings = passes_store()->get_settings();

  EXPECT_EQ(settings.post_process_api_keys.at("quillora-cloud"), "sk-plain-123");
  EXPECT_EQ(stored()["post_process_api_keys"]["quillora-cloud"], "sk-plain-123");
  EXPECT_THAT(messages(log::Level::warn),
              ElementsAre("Failed to migrate secure API key for provider 'quillora-cloud' to OS credential storage: "
                          "Failed to write secure value 'settings.post_process_api_key.quillora-cloud': Couldn't "
                          "access platform secure storage: locked"));
  EXPECT_THAT(all_logs(), Not(HasSubstr("sk-plain")));

  // Once the credential store takes it, the next read moves it and the file loses it.
  credentials_->fail(FakeCredentialStore::Operation::write, std::nullopt);
  credentials_->fail(FakeCredentialStore::Operation::read, std::nullopt);
  // The plaintext still in the file is what makes this read try the move again.
  EXPECT_EQ(passes_store()->get_settings().post_process_api_keys.at("quillora-cloud"), "sk-plain-123");
  EXPECT_EQ(stored()["post_process_api_keys"]["quillora-cloud"], "");
}

// Entries of providers the passes drop still hold the only copy of a key the credential
// store refused: they stay until the key has moved.
TEST_F(LoadPassesStoreTest, AKeyOfADroppedProviderStaysUntilTheCredentialStoreTakesIt) {
  credentials_->fail(FakeCredentialStore::Operation::write, CredentialError::no_storage_access("locked"));
  credentials_->fail(FakeCredentialStore::Operation::read, CredentialError::no_storage_access("locked"));
  write_stored(stored_record({{"post_process_api_keys", {{"quillora-cloud", ""}, {"openai", "sk-plain-123"}}},
                              {"cloud_transcription_api_keys", {{"groq", ""}, {"deepgram", "dg-plain-4567"}}}}));
  passes_store()->get_settings();

  EXPECT_EQ(stored()["post_process_api_keys"]["openai"], "sk-plain-123");
  EXPECT_EQ(stored()["cloud_transcription_api_keys"]["deepgram"], "dg-plain-4567");
  // The warnings give the provider and the key's length instead of the key: "sk-plain-123" has 12
  // characters and "dg-plain-4567" has 13. IsSupersetOf leaves room for other warnings, such as
  // those of the failed migration.
  EXPECT_THAT(messages(log::Level::warn),
              IsSupersetOf({"The API key of provider 'openai' (length 12) stays in the settings file until the "
                            "credential store takes it",
                            "The API key of provider 'deepgram' (length 13) stays in the settings file until the "
                            "credential store takes it"}));
  EXPECT_THAT(all_logs(), Not(HasSubstr("plain-")));

  // Once the credential store takes them, they move and their entries go.
  credentials_->fail(FakeCredentialStore::Operation::write, std::nullopt);
  credentials_->fail(FakeCredentialStore::Operation::read, std::nullopt);
  passes_store()->get_settings();
  // Two reads before the checks leave room for the key to move in one and its entry to be dropped
  // in the next.
  passes_store()->get_settings();
  EXPECT_EQ(credentials_->peek(kCredentialService, "settings.post_process_api_key.openai"), "sk-plain-123");
  EXPECT_EQ(credentials_->peek(kCredentialService, "settings.cloud_transcription_api_key.deepgram"), "dg-plain-4567");
  EXPECT_EQ(stored()["post_process_api_keys"], Json::parse(R"({"quillora-cloud": ""})"));
  EXPECT_EQ(stored()["cloud_transcription_api_keys"], Json::parse(R"({"groq": ""})"));
}

// An empty service string stands for a program without an account service, where the cloud engine
// can't be reached and the engine falls to Local. With a service the stored choice stands, Local
// included. A warning is expected when a stored cloud choice is overridden, but not when a fresh
// record starts on Local.
TEST_F(LoadPassesStoreTest, TheEngineFollowsWhetherTheProgramHasAnAccountService) {
  using M = TranscriptionEngineMode;
  struct Case {
    const char* name;
    const char* service;
    std::optional<M> stored;  // none: no settings file yet
    M expected;
    bool warned;
  };
  const Case cases[] = {
      {"a fresh record without an account service", "", std::nullopt, M::Local, false},
      {"a fresh record with an account service", "https://api.example.test", std::nullopt, M::GroqCloud, false},
      {"a stored cloud choice that cannot be reached", "", M::GroqCloud, M::Local, true},
      {"a stored cloud choice with an account service", "https://api.example.test", M::GroqCloud, M::GroqCloud, false},
      {"a stored local choice with an account service", "https://api.example.test", M::Local, M::Local, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Created before the store is built and read, and limited to this iteration, so one case's
    // service doesn't reach the next.
    test_support::ScopedAccountService service(c.service);
    // Logs and the file would otherwise carry over from the previous case: an old warning would
    // spoil the log check, and a leftover file would turn a fresh record into a stored one.
    clear_logs();
    fs::remove(file_);
    if (c.stored) {
      AppSettings record = build_default_settings();
      record.transcription_engine_mode = *c.stored;
      write_stored(*settings_to_json_value(record));
    }
    EXPECT_EQ(passes_store()->get_settings().transcription_engine_mode, c.expected);
    EXPECT_EQ(stored()["transcription_engine_mode"], c.expected == M::Local ? "local" : "groq_cloud");
    // The search result has to equal c.warned, so an unexpected warning fails as well as a missing
    // one.
    EXPECT_EQ(all_logs().find("needs an account service") != std::string::npos, c.warned) << all_logs();
    // A fresh record chooses the built-in post-processing provider only where it can answer.
    if (!c.stored) {
      // Dereferencing c.service gives its first character, which is the terminating zero for an
      // empty string and so counts as false.
      EXPECT_EQ(stored()["post_process_provider_id"], *c.service ? "quillora-cloud" : "");
    }
  }
}

TEST_F(LoadPassesStoreTest, SavesOnlyWhenAPassChangedSomething) {
  AppSettings settled = build_default_settings();
  // The profile has to be both applied and current, or the record would not be settled and the
  // checks for an untouched file would lose their basis.
  settled.adaptive_profile_applied = true;
  settled.adaptive_machine_profile = current_profile();
  write_stored(*settings_to_json_value(settled));
  const auto before = fs::last_write_time(file_);
  const std::string text = file_text();

  // Moving the time an hour back makes a rewrite visible even if the file system's clock is
  // coarse. The time is then read back instead of computed, as the file system may round it.
  fs::last_write_time(file_, before - std::chrono::hours(1));
  const auto old_time = fs::last_write_time(file_);
  EXPECT_EQ(passes_store()->get_settings(), settled);
  EXPECT_EQ(passes_store()->get_settings_fast(), settled);
  EXPECT_EQ(fs::last_write_time(file_), old_time);
  EXPECT_EQ(file_text(), text);

  // One repair: the record is saved once, repaired.
  AppSettings stale = settled;
  stale.selected_language = "FR";
  write_stored(*settings_to_json_value(stale));
  EXPECT_EQ(passes_store()->get_settings().selected_language, "fr");
  EXPECT_EQ(stored()["selected_language"], "fr");
}

TEST_F(LoadPassesStoreTest, ProfileQuickCheckRunsInFullReadsOnlyAndNeverDetects) {
  AppSettings settings = build_default_settings();
  settings.selected_model = "parakeet-tdt-0.6b-v3-multilingual";
  settings.adaptive_profile_applied = true;
  settings.adaptive_machine_profile = current_profile();
  settings.adaptive_machine_profile->secondary_model_id = "old";
  // The reads below share this file, so the fast one has to come first: the full one saves its
  // repair.
  write_stored(*settings_to_json_value(settings));

  // The fast read leaves the profile alone.
  EXPECT_EQ(passes_store()->get_settings_fast().adaptive_machine_profile, settings.adaptive_machine_profile);
  EXPECT_EQ(stored()["adaptive_machine_profile"]["secondary_model_id"], "old");
  // The full read repairs it with the quick check.
  const AppSettings read = passes_store()->get_settings();
  EXPECT_FALSE(read.adaptive_machine_profile->secondary_model_id);
  EXPECT_EQ(read.adaptive_machine_profile->active_runtime_model_id, "parakeet-tdt-0.6b-v3-multilingual");
  EXPECT_EQ(stored()["adaptive_machine_profile"]["secondary_model_id"], nullptr);
  EXPECT_EQ(stored()["adaptive_machine_profile"]["active_runtime_model_id"], "parakeet-tdt-0.6b-v3-multilingual");

  // A profile that needs a detection (none, another version, not applied) is left for
  // the background refresh: the read answers no change and probes nothing.
  for (const auto& [profile, applied] : {std::pair{std::optional<AdaptiveMachineProfile>(), false},
                                         std::pair{std::optional(build_machine_profile({}, "0.0.9")), true},
                                         std::pair{std::optional(current_profile()), false}}) {
    // Each round starts from a new record. The three profiles are none, one from version 0.0.9
    // against kVersion 1.2.3, and a current one that isn't marked as applied.
    AppSettings record = build_default_settings();
    record.adaptive_machine_profile = profile;
    record.adaptive_profile_applied = applied;
    // Called directly, because the answer itself matters: false together with an untouched record
    // means there is nothing to save for this profile.
    EXPECT_FALSE(refresh_adaptive_machine_profile_quick(record, kVersion));
    EXPECT_EQ(record.adaptive_machine_profile, profile);
    EXPECT_EQ(record.adaptive_profile_applied, applied);
  }
}

TEST_F(LoadPassesStoreTest, ExternalScriptPathIsCheckedOnEveryRead) {
  const fs::path scripts = home_.path() / "data" / "external-scripts";
  fs::create_directories(scripts / "sub");
  std::ofstream(scripts / "paste.sh") << "#!/bin/sh\n";
  const std::string canonical = (scripts / "paste.sh").string();
  struct Case {
    const char* name;
    Json path;
    Json expected;
    bool answer;
    bool warned;
  };
  // A blank path is cleared without a warning, while a refused one is cleared with one. A path
  // that resolves inside the folder is replaced by its canonical form, so sub/../paste.sh becomes
  // paste.sh, and a path already in that form counts as no change.
  const Case cases[] = {
      {"absent", nullptr, nullptr, false, false},
      {"blank", " \t", nullptr, true, false},
      {"relative", "paste.sh", nullptr, true, true},
      {"outside the folder", "/etc/passwd", nullptr, true, true},
      {"not canonical", (scripts / "sub" / ".." / "paste.sh").string(), canonical, true, false},
      {"canonical", canonical, canonical, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_logs();
    AppSettings settings = record_from({{"external_script_path", c.path}});
    EXPECT_EQ(validate_external_script_path(settings), c.answer);
    EXPECT_EQ(*settings_to_json_value(settings), stored_record({{"external_script_path", c.expected}}));
    const auto warnings = messages(log::Level::warn);
    if (c.warned) {
      ASSERT_EQ(warnings.size(), 1u);
      // get<std::string>() throws on a null value, so it is used only in the warned cases, whose
      // path is text.
      EXPECT_THAT(warnings[0], HasSubstr(fmt::format("Discarding invalid external script path '{}': ",
                                                     c.path.get<std::string>())));
    } else {
      EXPECT_THAT(warnings, IsEmpty());
    }
  }

  // Through the store: dropped and saved without it.
  write_stored(stored_record({{"external_script_path", "relative.sh"}}));
  EXPECT_FALSE(passes_store()->get_settings().external_script_path);
  EXPECT_EQ(stored()["external_script_path"], nullptr);
}

TEST_F(LoadPassesStoreTest, CredentialStoreThatFailsEveryReadLeavesTheStoredValuesSilently) {
  credentials_->fail(FakeCredentialStore::Operation::read, CredentialError::platform_failure("boom"));
  write_stored(stored_record({{"post_process_api_keys", {{"quillora-cloud", "__configured__"}}}}));
  const AppSettings settings = passes_store()->get_settings();
  // The marker is not handed out as if it were a key: with the credential store unreadable, the
  // caller gets an empty string. A plaintext key in the file, by contrast, is still returned when
  // the credential store fails.
  EXPECT_EQ(settings.post_process_api_keys.at("quillora-cloud"), "");
  EXPECT_EQ(settings.cloud_transcription_api_keys.at("groq"), "");
  EXPECT_THAT(messages(log::Level::warn), IsEmpty());
  EXPECT_THAT(messages(log::Level::error), IsEmpty());
}

}  // namespace
}  // namespace quillora::settings
