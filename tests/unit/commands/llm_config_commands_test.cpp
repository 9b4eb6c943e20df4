/*
 * Drives the commands for API keys, providers, model lists, prompts, actions and custom words
 * against a rig with fake credentials and a settable clock. Keys travel from the command into the
 * credential store, and the settings keep a blank in their place, so the tests look at both sides
 * after a call. The model list is fetched over HTTP from a local server, so the request that
 * really goes out can be examined. Refusals are checked together with what they must leave
 * unchanged.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "commands/llm_config_commands.h"
#include "commands_rig.h"
#include "insertion/app_context_state.h"
#include "llm/provider_models.h"
#include "settings/settings_value.h"
#include "test_support/account_service.h"
#include "test_support/local_http_server.h"

namespace quillora::commands {
namespace {

using settings::AppSettings;
using testing::CommandsRig;
using test_support::LogCapture;

constexpr const char* kCloud = "quillora-cloud";
// Entry names in the credential store end in the provider id, here the value of kCloud.
constexpr const char* kPostKeyEntry = "settings.post_process_api_key.quillora-cloud";
constexpr const char* kGroqKeyEntry = "settings.cloud_transcription_api_key.groq";

// Setting a key writes to one place and clears the other: the text goes to the credential store as
// it was given, blanks included, and must not appear in the settings file.
TEST(ApiKeyCommands, KeysGoToTheCredentialStoreAndTheSettingsKeepAnEmptyValue) {
  CommandsRig rig;
  rig.ok_value("change_post_process_api_key_setting", {{"providerId", kCloud}, {"apiKey", " sk-post "}});
  rig.ok_value("change_cloud_transcription_api_key_setting", {{"providerId", "groq"}, {"apiKey", "gsk-1"}});
  EXPECT_EQ(rig.secret(kPostKeyEntry), " sk-post ");
  EXPECT_EQ(rig.secret(kGroqKeyEntry), "gsk-1");
  std::ifstream file(rig.settings_dir() / "settings_store.json");
  // The extra parentheses are needed: without them the line would declare a function named stored
  // instead of a string.
  const std::string stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored.find("sk-post"), std::string::npos);
  EXPECT_EQ(stored.find("gsk-1"), std::string::npos);

  // A blank key deletes the entry.
  rig.ok_value("change_post_process_api_key_setting", {{"providerId", kCloud}, {"apiKey", " \t "}});
  // The entry is gone and not merely blank, while the settings still list the provider with an
  // empty key.
  EXPECT_EQ(rig.secret(kPostKeyEntry), std::nullopt);
  EXPECT_EQ(rig.settings().post_process_api_keys.at(kCloud), "");
}

// A refused call must stop before it reaches the credential store or the settings, whether the
// window or the provider is at fault.
TEST(ApiKeyCommands, RefusalsTouchNeitherStore) {
  CommandsRig rig;
  const AppSettings before = rig.settings();
  const std::string window_error = "Secure settings command is not available from this window";
  for (const char* overlay : {"recording_overlay", "agent_overlay"}) {
    for (auto [command, provider] : {std::pair{"change_post_process_api_key_setting", kCloud},
                                     std::pair{"change_cloud_transcription_api_key_setting", "groq"}}) {
      // Both overlay windows try both key commands with valid providers, so the window alone can
      // be the reason for the refusal.
      auto [success, value] = rig.call(command, {{"providerId", provider}, {"apiKey", "sk-x"}}, overlay);
      EXPECT_FALSE(success);
      // The dispatcher's window rule or the command's own: either way a refusal.
      EXPECT_TRUE(value.get<std::string>() == window_error || value.get<std::string>().find("not allowed") !=
                                                                   std::string::npos)
          << value.dump();
    }
  }
  // Provider ids are compared with their case, so Groq is unknown although groq exists.
  EXPECT_EQ(rig.error("change_cloud_transcription_api_key_setting", {{"providerId", "Groq"}, {"apiKey", "k"}}),
            "Cloud transcription provider 'Groq' not found");
  EXPECT_EQ(rig.error("change_post_process_api_key_setting", {{"providerId", "openai"}, {"apiKey", "k"}}),
            "Provider 'openai' not found");
  // Counting the writes as well as the entries would also reveal a key that was written and then
  // removed again.
  EXPECT_EQ(rig.credentials->size(), 0u);
  EXPECT_EQ(rig.credentials->calls(platform::FakeCredentialStore::Operation::write), 0u);
  EXPECT_EQ(rig.settings(), before);
}

// The store's own answer comes back unchanged: its wrapper, the entry, and the keyring's
// plain cause once, never a timeout that did not happen.
TEST(ApiKeyCommands, AKeyringFailureIsToldInPlainWordsAndLeavesTheSettingsUnwritten) {
  using Operation = platform::FakeCredentialStore::Operation;
  const struct {
    const char* command;
    const char* provider;
    const char* entry;
    const char* key;
    // The store operation made to fail. It has to match the key in the row: a blank key leads to a
    // delete, so that row fails the removal and the others the write.
    Operation operation;
    const char* said;
  } cases[] = {
      {"change_post_process_api_key_setting", kCloud, kPostKeyEntry, "sk-x", Operation::write,
       "Failed to write secure value 'settings.post_process_api_key.quillora-cloud': Couldn't access platform "
       "secure storage: the keyring is locked; unlock it and try again"},
      {"change_post_process_api_key_setting", kCloud, kPostKeyEntry, "  ", Operation::remove,
       "Failed to delete secure value 'settings.post_process_api_key.quillora-cloud': Couldn't access platform "
       "secure storage: the keyring is locked; unlock it and try again"},
      {"change_cloud_transcription_api_key_setting", "groq", kGroqKeyEntry, "gsk-x", Operation::write,
       "Failed to write secure value 'settings.cloud_transcription_api_key.groq': Couldn't access platform "
       "secure storage: the keyring is locked; unlock it and try again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " '" + c.key + "'");
    // A new rig for each row, so a failure set up for one does not carry over to the next.
    CommandsRig rig;
    const AppSettings before = rig.settings();
    // Set after the settings were copied and before the command runs, so the failure meets the
    // command's own access to the store.
    rig.credentials->fail(c.operation,
                          platform::CredentialError::no_storage_access("the keyring is locked; unlock it and try again"));
    EXPECT_EQ(rig.error(c.command, {{"providerId", c.provider}, {"apiKey", c.key}}), c.said);
    // Reading is not the operation that was made to fail, so the empty answer means that no entry
    // exists.
    EXPECT_EQ(rig.secret(c.entry), std::nullopt);
    // The credential store comes first: when it refuses, the settings must not be saved as if the
    // key had been accepted.
    EXPECT_EQ(rig.settings(), before);
  }
}

// Unknown providers and refused modes must leave the earlier choice standing, so the refusals are
// mixed with accepted calls whose results are then read back.
TEST(ProviderCommands, LookupsAndRefusals) {
  CommandsRig rig;
  EXPECT_EQ(rig.error("set_post_process_provider", {{"providerId", "openai"}}), "Provider 'openai' not found");
  // An empty id is accepted and stored as it is, unlike an unknown one.
  rig.ok_value("set_post_process_provider", {{"providerId", ""}});
  EXPECT_EQ(rig.settings().post_process_provider_id, "");
  const std::string label = rig.settings().post_process_providers.front().label;
  // Whether the address may be edited depends on the provider, so an empty address gets the same
  // refusal as a filled one.
  for (const char* url : {"https://example.com", ""})
    EXPECT_EQ(rig.error("change_post_process_base_url_setting", {{"providerId", kCloud}, {"baseUrl", url}}),
              "Provider '" + label + "' does not allow editing the base URL");
  rig.ok_value("change_post_process_model_setting", {{"providerId", kCloud}, {"model", ""}});
  EXPECT_EQ(rig.settings().post_process_models.at(kCloud), "");
  // The word is not one of the known modes and is turned away while the arguments are read, before
  // the command's own checks run.
  EXPECT_TRUE(rig.error("change_transcription_engine_mode_setting", {{"mode", "cloud"}}).starts_with("invalid args"));
  // Puts the mode at Local so that the refusal below has a known value to leave in place.
  rig.ok_value("change_transcription_engine_mode_setting", {{"mode", "local"}});
  EXPECT_EQ(rig.settings().transcription_engine_mode, settings::TranscriptionEngineMode::Local);
  {
    // The cloud engine cannot be chosen where there is no account service to reach it.
    test_support::ScopedAccountService none("");
    EXPECT_EQ(rig.error("change_transcription_engine_mode_setting", {{"mode", "groq_cloud"}}),
              "Not available: this build has no account service.");
    EXPECT_EQ(rig.settings().transcription_engine_mode, settings::TranscriptionEngineMode::Local);
  }
  // The same call succeeds once the block above has ended and its replacement of the account
  // service is gone.
  rig.ok_value("change_transcription_engine_mode_setting", {{"mode", "groq_cloud"}});
  EXPECT_EQ(rig.settings().transcription_engine_mode, settings::TranscriptionEngineMode::GroqCloud);
  EXPECT_EQ(rig.error("change_groq_transcription_model_setting", {{"model", " \u3000 "}}),
            "Groq transcription model cannot be empty");
  rig.ok_value("change_groq_transcription_model_setting", {{"model", "  whisper-large-v3-turbo "}});
  EXPECT_EQ(rig.settings().groq_transcription_model, "whisper-large-v3-turbo");
}

// The model list of the maker's cloud, asked of a local server standing in for it.
class ModelListTest : public ::testing::Test {
 protected:
  // The server is given the callback before the rig is built, and the callback reads members of
  // the fixture. The order of the members below makes this work: the mutex, status and body exist
  // before the server can answer a request.
  ModelListTest()
      : server_([this](const test_support::HttpRequestSeen&, test_support::HttpConnection& c) {
          int status;
          std::string body;
          {
            // The answer is copied under the lock and sent after it is released, so a slow
            // connection does not hold up a test that wants to change it.
            std::lock_guard lock(answer_mutex_);
            status = status_;
            body = body_;
          }
          c.send_head(status, {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(body.size())}});
          c.send(body);
        }),
        rig_([this](framework::AppBuilder& b, CommandsRig&) {
          // Replaces only where the list is asked for. The provider is copied, its address is
          // pointed at the local server, and the real fetch function does the rest, so headers and
          // parsing are those of normal use.
          b.manage<ProviderModelSource>(std::make_shared<ProviderModelSource>(ProviderModelSource{
              [this](const settings::PostProcessProvider& provider, const std::string& key) {
                settings::PostProcessProvider local = provider;
                local.base_url = server_.origin() + "/llm/v1";
                return llm::fetch_provider_models(local, key);
              }}));
        }) {}

  std::pair<bool, OrderedJson> list() { return rig_.call("fetch_post_process_models", {{"providerId", kCloud}}); }

  // The server's next answer, read by its thread under the lock: the test's change of it
  // and the reading for the previous request are ordered only through the socket, which
  // is no ordering between threads.
  void answer(int status, std::string body) {
    // Takes effect for requests that arrive after this call, so set the answer before calling
    // list().
    std::lock_guard lock(answer_mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  std::mutex answer_mutex_;
  int status_ = 200;
  std::string body_ = R"({"data":[{"id":"model-b"},{"id":"model-a"}]})";
  // Declared after the answer it serves and before the rig. Members are destroyed in reverse
  // order, so the rig goes first, then the server, and the answer and its mutex last.
  test_support::LocalHttpServer server_;
  CommandsRig rig_;
};

// Without a usable token the command answers by itself. A token made of blanks counts as none, and
// an unknown provider is told apart from a missing sign-in.
TEST_F(ModelListTest, WithoutASignInTokenNoRequestIsMade) {
  EXPECT_EQ(list(), std::make_pair(false, OrderedJson("Sign in to Quillora Cloud to list available cloud models.")));
  rig_.credentials->put(settings::kCredentialService, settings::kAuthTokenEntry, "  ");
  EXPECT_FALSE(list().first);
  // Checked after both attempts, so neither the missing nor the blank token led to a request.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(rig_.error("fetch_post_process_models", {{"providerId", "nope"}}), "Provider 'nope' not found");
}

// The token is sent to the server and must not show up in the log. The server lists model-b before
// model-a, and the same order in the answer shows that the command does not sort.
TEST_F(ModelListTest, TheCloudsListIsAnsweredAsReceivedWithTheTokenAsBearer) {
  rig_.credentials->put(settings::kCredentialService, settings::kAuthTokenEntry, "tok-123");
  // Capturing starts before the request, so log lines written while it runs are searched too.
  LogCapture logs;
  EXPECT_EQ(list(), std::make_pair(true, OrderedJson::array({"model-b", "model-a"})));
  // Exactly one request, asserted first because the next line reads the first element.
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].header("Authorization"), "Bearer tok-123");
  EXPECT_FALSE(logs.contains("tok-123"));
}

// A list that is empty or cannot be fetched is still a success for the page, which receives the
// built-in models. The reason goes to the log as a warning, with different wording for the two
// cases.
TEST_F(ModelListTest, AnEmptyOrFailedListFallsBackToTheBuiltInModels) {
  rig_.credentials->put(settings::kCredentialService, settings::kAuthTokenEntry, "tok");
  const OrderedJson fallback = OrderedJson(llm::cloud_fallback_models());
  LogCapture logs;
  answer(200, R"({"data":[]})");
  EXPECT_EQ(list(), std::make_pair(true, fallback));
  EXPECT_TRUE(logs.contains(log::Level::warn, "Quillora Cloud returned an empty model list"));
  answer(500, "{}");
  EXPECT_EQ(list(), std::make_pair(true, fallback));
  EXPECT_TRUE(logs.contains(log::Level::warn, "Quillora Cloud model discovery failed ("));
}

// Prompt ids come from the clock, so the test fixes the time and can then predict them and produce
// two equal ones on purpose.
TEST(PromptCommands, AddUpdateSelectDelete) {
  CommandsRig rig;
  // Begins with one selected prompt, the state in which a delete must be refused.
  ASSERT_TRUE(rig.store->update_settings([](AppSettings& s) {
    s.post_process_prompts = {{"p1", "One", "1"}};
    s.post_process_selected_prompt_id = "p1";
  }));
  // With one prompt any delete is refused, also of an unknown id.
  EXPECT_EQ(rig.error("delete_post_process_prompt", {{"id", "zzz"}}), "Cannot delete the last prompt");

  // The id is the prefix prompt_ followed by these milliseconds. The clock is not moved again, so
  // later prompts get the same id.
  rig.clock.set_unix_ms(1'700'000'000'123);
  EXPECT_EQ(rig.ok_value("add_post_process_prompt", {{"name", ""}, {"prompt", ""}}).dump(),
            R"({"id":"prompt_1700000000123","name":"","prompt":""})");
  // Same millisecond: same id; update changes the first only, delete removes both.
  rig.ok_value("add_post_process_prompt", {{"name", "B"}, {"prompt", "b"}});
  rig.ok_value("update_post_process_prompt", {{"id", "prompt_1700000000123"}, {"name", "A2"}, {"prompt", "a2"}});
  auto prompts = rig.settings().post_process_prompts;
  // The original p1 is at index 0, followed by the two prompts with the same id in the order they
  // were added.
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_EQ(prompts[1].name, "A2");
  EXPECT_EQ(prompts[2].name, "B");
  EXPECT_EQ(rig.error("update_post_process_prompt", {{"id", "x"}, {"name", ""}, {"prompt", ""}}),
            "Prompt with id 'x' not found");
  EXPECT_EQ(rig.error("set_post_process_selected_prompt", {{"id", "x"}}), "Prompt with id 'x' not found");

  // Takes the list from three entries to one. The count allows it because more than one prompt was
  // there when the call came, and p1 remains.
  rig.ok_value("delete_post_process_prompt", {{"id", "prompt_1700000000123"}});
  EXPECT_EQ(rig.settings().post_process_prompts.size(), 1u);
  EXPECT_EQ(rig.settings().post_process_selected_prompt_id, "p1");  // another prompt: selection kept

  rig.ok_value("add_post_process_prompt", {{"name", "C"}, {"prompt", "c"}});
  // This time the selected prompt itself is deleted, so the selection moves to the one that is
  // left instead of pointing at an id that no longer exists.
  rig.ok_value("delete_post_process_prompt", {{"id", "p1"}});
  EXPECT_EQ(rig.settings().post_process_selected_prompt_id, "prompt_1700000000123");
}

// Actions are addressed by a number from 1 to 9 and saved models by an id joined from provider and
// model. The test also covers how the two meet when a saved model is deleted.
TEST(ActionCommands, KeysOptionalTextsAndSavedModels) {
  CommandsRig rig;
  ASSERT_TRUE(rig.store->update_settings([](AppSettings& s) {
    // The values are key, name, description, prompt, model and provider. Three actions share a
    // provider but differ in the model, which is what the delete further down has to tell apart.
    s.post_process_actions = {{1, "Fix", "built-in", "p", "m:7b", "ollama"}, {2, "Other", std::nullopt, "p", "m2", "ollama"},
                              {3, "NoModel", std::nullopt, "p", std::nullopt, "ollama"}};
    // The id is provider, colon, model. This model name contains a colon itself, so the delete has
    // to find the entry by its whole id.
    s.saved_processing_models = {{"ollama:m:7b", "ollama", "m:7b", "M 7B"}};
  }));
  // 0 and 10 are valid numbers for the argument and reach the command's own range check. 256 and
  // -1 in the next loop do not fit its type and are refused earlier, while the arguments are read.
  for (Json key : {Json(0), Json(10)})
    EXPECT_EQ(rig.error("add_post_process_action", {{"key", key}, {"name", "n"}, {"prompt", "p"}}),
              "Action key must be between 1 and 9");
  for (Json key : {Json(256), Json(-1)})
    EXPECT_TRUE(rig.error("add_post_process_action", {{"key", key}, {"name", "n"}, {"prompt", "p"}})
                    .starts_with("invalid args"));
  EXPECT_EQ(rig.error("add_post_process_action", {{"key", 1}, {"name", "n"}, {"prompt", "p"}}),
            "Action with key 1 already exists");
  // A blank model and a null provider both end up as null, so the stored action does not keep a
  // model name made of blanks.
  EXPECT_EQ(rig.ok_value("add_post_process_action",
                         {{"key", 4}, {"name", "N"}, {"prompt", "P"}, {"model", "  "}, {"providerId", nullptr}})
                .dump(),
            R"({"key":4,"name":"N","description":null,"prompt":"P","model":null,"provider_id":null})");
  // An update keeps the description and clears what is sent blank.
  rig.ok_value("update_post_process_action", {{"key", 1}, {"name", "Fix2"}, {"prompt", "q"}, {"model", nullptr}});
  const auto fixed = rig.settings().post_process_actions[0];
  // The command takes no description, so the one already stored must be carried over instead of
  // being reset.
  EXPECT_EQ(fixed.description, "built-in");
  EXPECT_EQ(fixed.model, std::nullopt);
  // The provider was not sent at all, and leaving it out clears it just as sending null does.
  EXPECT_EQ(fixed.provider_id, std::nullopt);
  EXPECT_EQ(rig.error("delete_post_process_action", {{"key", 9}}), "Action with key 9 not found");

  // Saved models: a repeat names the second label; a delete clears exactly its pair.
  EXPECT_EQ(rig.ok_value("add_saved_processing_model", {{"providerId", "ollama"}, {"modelId", "m2"}, {"label", "Two"}})
                .dump(),
            R"({"id":"ollama:m2","provider_id":"ollama","model_id":"m2","label":"Two"})");
  EXPECT_EQ(rig.error("add_saved_processing_model", {{"providerId", "ollama"}, {"modelId", "m2"}, {"label", "Again"}}),
            "Model 'Again' is already saved");
  // The update above cleared the model and provider of the first action. They are put back so that
  // the delete has a matching pair to clear.
  ASSERT_TRUE(rig.store->update_settings([](AppSettings& s) { s.post_process_actions[0].model = "m:7b";
                                                              s.post_process_actions[0].provider_id = "ollama"; }));
  rig.ok_value("delete_saved_processing_model", {{"id", "ollama:m:7b"}});
  const auto actions = rig.settings().post_process_actions;
  EXPECT_EQ(actions[0].model, std::nullopt);       // used that pair
  EXPECT_EQ(actions[1].model, "m2");               // same provider, another model
  EXPECT_EQ(actions[2].provider_id, "ollama");     // same provider, no model
  EXPECT_EQ(rig.error("delete_saved_processing_model", {{"id", "ollama:m:7b"}}), "Saved model 'ollama:m:7b' not found");
}

// Stands in for the vocabulary and notes each call, so a test can see which words were handed on,
// with which context, and how often.
struct RecordingVocabulary final : CustomWordsVocabulary {
  std::vector<std::vector<std::string>> added;
  std::vector<std::optional<context::AppTranscriptionContext>> contexts;
  void record_custom_words_in_vocabulary(const std::vector<std::string>& words,
                                         const std::optional<context::AppTranscriptionContext>& last) override {
    added.push_back(words);
    contexts.push_back(last);
  }
};

// A changed list is saved first, and only words missing from the earlier list go on to the
// vocabulary, and only while the adaptive vocabulary is switched on.
TEST(CustomWordsCommand, SavesFirstThenHandsTheAddedWordsOn) {
  auto vocabulary = std::make_shared<RecordingVocabulary>();
  // Registered but left untouched, so there is no last dictation for the command to pass along.
  auto contexts = std::make_shared<insertion::AppContextState>();
  CommandsRig rig([&](framework::AppBuilder& b, CommandsRig&) {
    b.manage<CustomWordsVocabulary>(vocabulary);
    b.manage<insertion::AppContextState>(contexts);
  });
  // Switched off: the list is replaced, the vocabulary left alone.
  rig.ok_value("update_custom_words", {{"words", {"Figma"}}});
  EXPECT_EQ(rig.settings().custom_words, std::vector<std::string>{"Figma"});
  EXPECT_TRUE(vocabulary->added.empty());

  ASSERT_TRUE(rig.store->update_settings([](AppSettings& s) { s.adaptive_vocabulary_enabled = true; }));
  rig.ok_value("update_custom_words", {{"words", {"Figma", "figma", "Kubernetes", "Kubernetes", "  "}}});
  ASSERT_EQ(vocabulary->added.size(), 1u);
  // The earlier list was just Figma. Words are compared exactly, so figma counts as new; the
  // repeated word and the blank one are passed on as they came, without removing duplicates or
  // trimming.
  EXPECT_EQ(vocabulary->added[0], (std::vector<std::string>{"figma", "Kubernetes", "Kubernetes", "  "}));
  EXPECT_EQ(vocabulary->contexts[0], std::nullopt);  // no dictation yet
  // The same list again, or a shorter one, adds nothing.
  rig.ok_value("update_custom_words", {{"words", {"Figma", "figma", "Kubernetes", "Kubernetes", "  "}}});
  rig.ok_value("update_custom_words", {{"words", {"Figma"}}});
  // Still one call in total: when no word is new, the vocabulary is not called, not even with an
  // empty list.
  EXPECT_EQ(vocabulary->added.size(), 1u);

  // Breaks saving while the adaptive vocabulary is still on, so the unchanged count below shows
  // that a failed save keeps the new word from being handed on.
  rig.break_settings_saves();
  EXPECT_TRUE(rig.error("update_custom_words", {{"words", {"New"}}}).starts_with("Failed to save settings: "));
  EXPECT_EQ(vocabulary->added.size(), 1u);
  // A single string is not accepted in place of a list; it fails while the arguments are read.
  EXPECT_TRUE(rig.error("update_custom_words", {{"words", "New"}}).starts_with("invalid args"));
}

}  // namespace
}  // namespace quillora::commands
