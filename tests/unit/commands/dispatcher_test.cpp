/*
 * Drives the command dispatcher from the call a page sends to the answer it gets back. The fixture
 * registers small command bodies in a table, builds a handler over it and a manual executor, and
 * sends calls through dispatch_invoke; bodies note their arguments in a shared Seen while replies
 * collect in an Answers, so a test can check both sides. Sync commands have answered when
 * dispatch_invoke returns, while async ones wait until the executor runs their task. Separate
 * tests cover the wire keys, the table's check of registrations against the catalogue, and the
 * threads used with a real runtime.
 */
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "core/async_runtime.h"
#include "core/executor.h"
#include "framework/app.h"
#include "framework/invoke.h"

namespace quillora::commands {
namespace {

using framework::InvokeBody;
using framework::RawBytes;

// Every answer a call received, in order.
struct Answers {
  // The bool tells success from failure; the value is the result or, on failure, the error text.
  std::vector<std::pair<bool, OrderedJson>> list;
  size_t count() const { return list.size(); }
  // Demands exactly one answer: a command that replied twice fails this check even if both replies
  // were successes.
  bool ok() const { return list.size() == 1 && list[0].first; }
  // The placeholder lets a comparison fail with a readable text when no answer came, instead of
  // indexing an empty list.
  OrderedJson value() const { return list.empty() ? OrderedJson("<no answer>") : list[0].second; }
};

// A record whose JSON form lists its members out of alphabetical order.
struct LoadStatus {
  bool is_loaded = false;
  std::optional<std::string> current_model;
};
OrderedJson to_json(const LoadStatus& s) {
  // A missing model is written as an explicit null, since a default-constructed OrderedJson is
  // null; the member is not left out.
  return OrderedJson{{"is_loaded", s.is_loaded}, {"current_model", s.current_model ? OrderedJson(*s.current_model) : OrderedJson()}};
}

// Declarations under real catalogue names whose bodies only record what they got.
struct Seen {
  // An empty optional means that the body has not run, which is how the tests prove that a call
  // was refused before reaching it.
  std::optional<bool> enabled;
  std::optional<float> volume;
  std::optional<double> threshold;
  std::optional<std::string> language;
  // Two levels tell two facts apart: the outer one is set once the body ran, the inner one only if
  // the call carried a value. An absent path therefore leaves an engaged outer optional around an
  // empty inner one. action_model works the same way.
  std::optional<std::optional<std::string>> path;
  std::optional<std::pair<std::string, std::string>> binding;
  std::optional<std::vector<std::string>> words;
  std::optional<uint8_t> action_key;
  std::optional<std::optional<std::string>> action_model;
  std::optional<std::pair<size_t, size_t>> page;
  // Raised by get_available_typing_tools and cancel_operation alike, so a test that counts runs
  // should call just one of them.
  int runs = 0;
};

// Managed state for toggle_pause, found by its type; the name given to state<Counter> serves for
// the error text.
struct Counter {
  int value = 0;
};

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    // A lambda cannot capture a member by name, so the bodies copy this local pointer. Each copy
    // keeps the record alive for as long as the table holds the body.
    auto seen = seen_;
    // ASSERT_TRUE contains a return statement that a constructor does not accept, hence the
    // lambda. A failure leaves only the lambda, and the remaining commands are still added.
    auto add = [this](Command c) { ASSERT_TRUE(table_->add(std::move(c))); };
    add(sync_command("change_ptt_setting", params(arg<bool>("enabled")), [seen](bool enabled) -> Status {
      seen->enabled = enabled;
      return ok();
    }));
    add(sync_command("change_audio_feedback_volume_setting", params(arg<float>("volume")),
                     [seen](float volume) -> Status {
                       seen->volume = volume;
                       return ok();
                     }));
    add(sync_command("change_word_correction_threshold_setting", params(arg<double>("threshold")),
                     [seen](double threshold) -> Status {
                       seen->threshold = threshold;
                       return ok();
                     }));
    add(sync_command("change_selected_language_setting", params(arg<std::string>("language")),
                     [seen](std::string language) -> Status {
                       seen->language = std::move(language);
                       return ok();
                     }));
    add(sync_command("change_external_script_path_setting", params(arg<std::optional<std::string>>("path")),
                     [seen](std::optional<std::string> path) -> Status {
                       seen->path = std::move(path);
                       return ok();
                     }));
    add(sync_command("change_binding", params(arg<std::string>("id"), arg<std::string>("binding")),
                     [seen](std::string id, std::string binding) -> Result<Json> {
                       seen->binding = {id, binding};
                       return Json{{"success", true}, {"binding", nullptr}, {"error", nullptr}};
                     }));
    add(sync_command("update_custom_words", params(arg<std::vector<std::string>>("words")),
                     [seen](std::vector<std::string> words) -> Status {
                       seen->words = std::move(words);
                       return ok();
                     }));
    add(sync_command("add_post_process_action",
                     params(arg<uint8_t>("key"), arg<std::string>("name"), arg<std::string>("prompt"),
                            arg<std::optional<std::string>>("model"), arg<std::optional<std::string>>("provider_id")),
                     [seen](uint8_t key, std::string, std::string, std::optional<std::string> model,
                            std::optional<std::string>) -> Result<Json> {
                       seen->action_key = key;
                       seen->action_model = std::move(model);
                       return Json::object();
                     }));
    // The leading underscore is not part of the wire key: the page must send "enabled", and a body
    // with "_enabled" counts as lacking the key.
    add(sync_command("change_adaptive_vocabulary_enabled_setting", params(arg<bool>("_enabled")),
                     [seen](bool enabled) -> Status {
                       seen->enabled = enabled;
                       return ok();
                     }));
    add(sync_command("start_native_keyboard_recording", params(arg<std::string>("binding_id")),
                     [](std::string) -> Status { return ok(); }));
    add(sync_command("get_available_typing_tools", params(), [seen] {
      ++seen->runs;
      return std::vector<std::string>{"auto"};
    }));
    add(sync_command("cancel_operation", params(), [seen] { ++seen->runs; }));
    add(sync_command("check_apple_intelligence_available", params(), [] { return false; }));
    add(sync_command("get_model_load_status", params(), []() -> Result<std::vector<LoadStatus>> {
      return std::vector<LoadStatus>{{true, "zeta"}, {false, std::nullopt}};
    }));
    add(sync_command("is_laptop", params(), []() -> Result<bool> { return fail("laptop probe failed"); }));
    // The body succeeds, but 0xff and 0xfe cannot occur in UTF-8, so the failure arises later,
    // when the result is written as JSON.
    add(sync_command("get_app_dir_path", params(),
                     []() -> Result<std::string> { return std::string("\xff\xfe not text"); }));
    add(sync_command("get_log_dir_path", params(), []() -> Result<std::string> { throw std::runtime_error("boom"); }));
    // The application supplies the counter, so the page sends no argument for it. The answer is
    // computed after the increment: a fresh counter goes from 0 to 1 and yields true.
    add(sync_command("toggle_pause", params(state<Counter>("counter")),
                     [](std::shared_ptr<Counter> counter) { return ++counter->value > 0; }));
    // window() gives the body the label bound to the call, which takes no key in the message; only
    // the token is read from JSON.
    add(sync_command("store_secure_auth_token", params(window(), arg<std::string>("token")),
                     [](CallingWindow w, std::string) -> Status {
                       if (w.label != "main")
                         return fail("Secure credential command is not available from this window");
                       return ok();
                     }));
    // The last three arguments are optional, so a call with just limit and offset is complete.
    add(async_command("get_history_entries_paginated",
                      params(arg<size_t>("limit"), arg<size_t>("offset"), arg<std::optional<int64_t>>("before_timestamp"),
                             arg<std::optional<int64_t>>("before_id"), arg<std::optional<std::string>>("search")),
                      [seen](size_t limit, size_t offset, std::optional<int64_t>, std::optional<int64_t>,
                             std::optional<std::string>) -> Result<std::pair<std::vector<Json>, bool>> {
                        seen->page = {limit, offset};
                        return std::pair<std::vector<Json>, bool>{{}, false};
                      }));
    // Async commands from this handler are queued on tasks_ and stay there until a test calls
    // run_pending.
    handler_ = make_invoke_handler(table_, tasks_);
  }

  // Sends one call and returns its record at once. The reply callback shares ownership of the
  // record, so an answer that arrives later, from a queued task, still lands in it. Without an
  // app, a command that needs managed state gets an error.
  std::shared_ptr<Answers> call(std::string name, InvokeBody body, std::optional<std::string> label = "main",
                                std::shared_ptr<framework::App> app = nullptr) {
    auto answers = std::make_shared<Answers>();
    framework::Invoke invoke;
    invoke.command = std::move(name);
    invoke.body = std::move(body);
    invoke.window_label = std::move(label);
    invoke.app = std::move(app);
    invoke.reply = std::make_shared<framework::InvokeReply>(
        [answers](bool success, OrderedJson value) { answers->list.emplace_back(success, std::move(value)); });
    framework::dispatch_invoke(handler_, std::move(invoke));
    return answers;
  }

  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::shared_ptr<CommandTable> table_ = std::make_shared<CommandTable>();
  ManualExecutor tasks_;
  framework::InvokeHandler handler_;
};

TEST(WireKey, IsTheLowerCamelCaseFormOfTheName) {
  // An underscore is dropped and raises the letter after it, except at the start, where "_enabled"
  // simply becomes "enabled". In "a__b_" the two middle underscores raise b once and the last has
  // nothing to raise, which gives "aB".
  const std::pair<const char*, const char*> cases[] = {
      {"binding_id", "bindingId"},
      {"provider_id", "providerId"},
      {"api_key", "apiKey"},
      {"support_report", "supportReport"},
      {"_enabled", "enabled"},
      {"_add_to_dict", "addToDict"},
      {"id", "id"},
      {"session_json", "sessionJson"},
      {"a__b_", "aB"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(wire_key(name), key) << name;
}

TEST_F(DispatcherTest, NamesMatchExactlyAndByteWise) {
  EXPECT_TRUE(call("change_binding", Json{{"id", "a"}, {"binding", "b"}})->ok());
  for (const char* name :
       {"Change_binding", "change_Binding", "change_binding ", " change_binding", "change-binding", "changeBinding",
        "change_bindin", "", "reset_binding" /* in the catalogue, not registered */}) {
    auto answers = call(name, Json::object());
    ASSERT_EQ(answers->count(), 1u) << name;
    EXPECT_FALSE(answers->list[0].first);
    // The name is echoed exactly as received, spaces and case included; the empty name leaves two
    // spaces in a row in the text.
    EXPECT_EQ(answers->value(), "Command " + std::string(name) + " not found");
  }
}

TEST_F(DispatcherTest, ArgumentErrorsUseTheDispatcherTexts) {
  struct Case {
    const char* command;
    InvokeBody body;
    const char* error;
  };
  // Errors name the wire key, so binding_id is reported as bindingId. An array, null or string
  // body counts as an object without the key, whereas raw bytes have their own text, even when
  // empty and even for an optional argument. For a u8, 300 and -1 are integers out of range and
  // give "invalid value", but 1.0 is a floating point number and gives "invalid type". The number
  // 1e300 is refused because it lies far above the largest f32, about 3.4e38. An empty
  // change_binding call reports id, the first declared argument.
  const Case cases[] = {
      {"change_ptt_setting", Json{{"enabled", "yes"}},
       "invalid args `enabled` for command `change_ptt_setting`: invalid type: string \"yes\", expected a boolean"},
      {"change_ptt_setting", Json{{"enabled", 1}},
       "invalid args `enabled` for command `change_ptt_setting`: invalid type: integer `1`, expected a boolean"},
      {"change_ptt_setting", Json::object(),
       "invalid args `enabled` for command `change_ptt_setting`: command change_ptt_setting missing required key "
       "enabled"},
      {"change_ptt_setting", Json::array({true}),
       "invalid args `enabled` for command `change_ptt_setting`: command change_ptt_setting missing required key "
       "enabled"},
      {"change_ptt_setting", Json(),
       "invalid args `enabled` for command `change_ptt_setting`: command change_ptt_setting missing required key "
       "enabled"},
      {"change_ptt_setting", Json("enabled"),
       "invalid args `enabled` for command `change_ptt_setting`: command change_ptt_setting missing required key "
       "enabled"},
      {"change_ptt_setting", RawBytes{"\x01\x02"},
       "invalid args `enabled` for command `change_ptt_setting`: command change_ptt_setting expected a value for key "
       "enabled but the IPC call used a bytes payload"},
      {"change_external_script_path_setting", RawBytes{""},
       "invalid args `path` for command `change_external_script_path_setting`: command "
       "change_external_script_path_setting expected a value for key path but the IPC call used a bytes payload"},
      {"change_selected_language_setting", Json{{"language", nullptr}},
       "invalid args `language` for command `change_selected_language_setting`: invalid type: null, expected a "
       "string"},
      {"change_selected_language_setting", Json{{"language", Json::object()}},
       "invalid args `language` for command `change_selected_language_setting`: invalid type: map, expected a "
       "string"},
      {"change_audio_feedback_volume_setting", Json{{"volume", "0.5"}},
       "invalid args `volume` for command `change_audio_feedback_volume_setting`: invalid type: string \"0.5\", "
       "expected f32"},
      {"change_audio_feedback_volume_setting", Json{{"volume", 1e300}},
       "invalid args `volume` for command `change_audio_feedback_volume_setting`: invalid value: floating point "
       "`1e300`, expected f32"},
      {"change_word_correction_threshold_setting", Json{{"threshold", false}},
       "invalid args `threshold` for command `change_word_correction_threshold_setting`: invalid type: boolean "
       "`false`, expected f64"},
      {"change_binding", Json::object(),
       "invalid args `id` for command `change_binding`: command change_binding missing required key id"},
      {"change_binding", Json{{"id", "transcribe"}},
       "invalid args `binding` for command `change_binding`: command change_binding missing required key binding"},
      {"change_adaptive_vocabulary_enabled_setting", Json{{"_enabled", true}},
       "invalid args `enabled` for command `change_adaptive_vocabulary_enabled_setting`: command "
       "change_adaptive_vocabulary_enabled_setting missing required key enabled"},
      {"start_native_keyboard_recording", Json{{"binding_id", "x"}},
       "invalid args `bindingId` for command `start_native_keyboard_recording`: command "
       "start_native_keyboard_recording missing required key bindingId"},
      {"add_post_process_action", Json{{"key", 300}, {"name", "n"}, {"prompt", "p"}},
       "invalid args `key` for command `add_post_process_action`: invalid value: integer `300`, expected u8"},
      {"add_post_process_action", Json{{"key", -1}, {"name", "n"}, {"prompt", "p"}},
       "invalid args `key` for command `add_post_process_action`: invalid value: integer `-1`, expected u8"},
      {"add_post_process_action", Json{{"key", 1.0}, {"name", "n"}, {"prompt", "p"}},
       "invalid args `key` for command `add_post_process_action`: invalid type: floating point `1.0`, expected u8"},
      {"add_post_process_action", Json{{"key", 1}, {"name", "n"}, {"prompt", "p"}, {"model", 7}},
       "invalid args `model` for command `add_post_process_action`: invalid type: integer `7`, expected a string"},
      {"update_custom_words", Json{{"words", Json::array({"a", 1})}},
       "invalid args `words` for command `update_custom_words`: invalid type: integer `1`, expected a string"},
      {"update_custom_words", Json{{"words", "a\"b\n"}},
       "invalid args `words` for command `update_custom_words`: invalid type: string \"a\\\"b\\n\", expected a "
       "sequence"},
  };
  for (const auto& c : cases) {
    // All rows share the same assertions, so the expected text is attached to a failure to show
    // which row it came from.
    SCOPED_TRACE(c.error);
    auto answers = call(c.command, c.body);
    // Checked before the list is indexed: a call without an answer must end the test here, not
    // read past the end.
    ASSERT_EQ(answers->count(), 1u);
    EXPECT_FALSE(answers->list[0].first);
    EXPECT_EQ(answers->value(), c.error);
  }
  // No body ran.
  EXPECT_FALSE(seen_->enabled || seen_->volume || seen_->threshold || seen_->language || seen_->path ||
               seen_->binding || seen_->words || seen_->action_key);
}

TEST_F(DispatcherTest, AcceptedArgumentForms) {
  // An integer is a valid f32; extra members are ignored.
  EXPECT_TRUE(call("change_audio_feedback_volume_setting", Json{{"volume", 1}, {"extra", "x"}})->ok());
  EXPECT_EQ(seen_->volume, 1.0f);
  EXPECT_TRUE(call("change_word_correction_threshold_setting", Json{{"threshold", 0.18}})->ok());
  // An exact comparison is intended: 0.18 has to stay a double throughout, as a detour through
  // float would change its value.
  EXPECT_EQ(seen_->threshold, 0.18);
  EXPECT_TRUE(call("change_adaptive_vocabulary_enabled_setting", Json{{"enabled", false}})->ok());
  EXPECT_EQ(seen_->enabled, false);
  EXPECT_TRUE(call("change_selected_language_setting", Json{{"language", ""}})->ok());
  EXPECT_EQ(seen_->language, "");

  // An optional argument: absent and null give no value.
  EXPECT_TRUE(call("change_external_script_path_setting", Json::object())->ok());
  // std::in_place builds the outer optional around an empty inner one, meaning that the body ran
  // and was given no value. A plain std::nullopt would mean that it never ran.
  EXPECT_EQ(seen_->path, std::optional<std::optional<std::string>>(std::in_place));
  // Cleared so that the next check cannot pass on the value left by the previous call.
  seen_->path.reset();
  EXPECT_TRUE(call("change_external_script_path_setting", Json{{"path", nullptr}})->ok());
  EXPECT_EQ(seen_->path, std::optional<std::optional<std::string>>(std::in_place));
  EXPECT_TRUE(call("change_external_script_path_setting", Json{{"path", "/usr/bin/tool"}})->ok());
  EXPECT_EQ(seen_->path, std::optional<std::optional<std::string>>("/usr/bin/tool"));
  // Not even an object: the optional argument has no value.
  EXPECT_TRUE(call("change_external_script_path_setting", Json::array())->ok());

  EXPECT_TRUE(
      call("add_post_process_action", Json{{"key", 255}, {"name", "n"}, {"prompt", "p"}, {"providerId", nullptr}})
          ->ok());
  // 255 is the largest u8 and must pass, while the error cases refuse 300. The absent model and
  // the null providerId are both accepted as no value.
  EXPECT_EQ(seen_->action_key, 255);
  EXPECT_EQ(seen_->action_model, std::optional<std::optional<std::string>>(std::in_place));
}

TEST_F(DispatcherTest, CommandsWithoutJsonArgumentsIgnoreTheBody) {
  // One body of each awkward shape: raw bytes, an array, a string and null. Raw bytes fail a
  // command that reads a JSON argument, but this one declares none.
  for (InvokeBody body :
       {InvokeBody(RawBytes{"bytes"}), InvokeBody(Json::array({1, 2})), InvokeBody(Json("x")), InvokeBody(Json())}) {
    auto answers = call("get_available_typing_tools", body);
    ASSERT_TRUE(answers->ok());
    EXPECT_EQ(answers->value(), Json::array({"auto"}));
  }
  // One run for each of the four bodies, so none of them was answered without the command being
  // executed.
  EXPECT_EQ(seen_->runs, 4);
}

TEST_F(DispatcherTest, ResultsAreEncodedByKind) {
  auto none = call("cancel_operation", Json::object());  // no result: null
  ASSERT_TRUE(none->ok());
  EXPECT_TRUE(none->value().is_null());
  auto status = call("change_ptt_setting", Json{{"enabled", true}});  // Status: null
  ASSERT_TRUE(status->ok());
  EXPECT_TRUE(status->value().is_null());
  auto plain = call("check_apple_intelligence_available", Json::object());
  ASSERT_TRUE(plain->ok());
  // A false result is still a success: the reply's flag tells whether the command worked, and the
  // value is what it returned.
  EXPECT_EQ(plain->value(), false);

  // A record keeps the member order of its JSON form, also inside a list.
  auto ordered = call("get_model_load_status", Json::object());
  ASSERT_TRUE(ordered->ok());
  // The text is compared because it shows the order of the members; sorted by name, current_model
  // would come before is_loaded.
  EXPECT_EQ(ordered->value().dump(),
            R"([{"is_loaded":true,"current_model":"zeta"},{"is_loaded":false,"current_model":null}])");

  auto failed = call("is_laptop", Json::object());  // the body's error text reaches the page unchanged
  ASSERT_EQ(failed->count(), 1u);
  EXPECT_FALSE(failed->list[0].first);
  EXPECT_EQ(failed->value(), "laptop probe failed");

  auto unwritable = call("get_app_dir_path", Json::object());  // no JSON text: the writer's message
  ASSERT_EQ(unwritable->count(), 1u);
  EXPECT_FALSE(unwritable->list[0].first);
  // Only a fragment is looked for, since the rest of the message is the JSON library's wording.
  EXPECT_NE(unwritable->value().get<std::string>().find("UTF-8"), std::string::npos);

  auto thrown = call("get_log_dir_path", Json::object());  // a throwing body still gets one answer
  ASSERT_EQ(thrown->count(), 1u);
  EXPECT_FALSE(thrown->list[0].first);
  // An exception's text is wrapped with the command name, unlike an error returned through fail,
  // which is passed on as it is.
  EXPECT_EQ(thrown->value(), "command get_log_dir_path failed: boom");
}

TEST_F(DispatcherTest, AsyncCommandsAnswerFromTheirTask) {
  auto answers = call("get_history_entries_paginated", Json{{"limit", 20}, {"offset", 40}});
  EXPECT_EQ(answers->count(), 0u);  // the handler has returned; the task has not run
  EXPECT_FALSE(seen_->page);
  // run_pending returns how many tasks it ran; exactly one shows that the call was queued once.
  EXPECT_EQ(tasks_.run_pending(), 1u);
  ASSERT_TRUE(answers->ok());
  // A pair becomes an array of two, so an empty page with no more entries is written as
  // [[],false].
  EXPECT_EQ(answers->value(), Json::array({Json::array(), false}));
  EXPECT_EQ(seen_->page, (std::pair<size_t, size_t>{20, 40}));

  // An argument error of an async command also comes from the task, after the handler returned true.
  auto missing = call("get_history_entries_paginated", Json{{"limit", 20}});
  EXPECT_EQ(missing->count(), 0u);
  // The argument check runs inside the task, so the missing offset goes unreported until the queue
  // is run.
  tasks_.run_pending();
  ASSERT_EQ(missing->count(), 1u);
  EXPECT_EQ(missing->value(),
            "invalid args `offset` for command `get_history_entries_paginated`: command "
            "get_history_entries_paginated missing required key offset");

  // Sync commands never touch the task pool.
  call("cancel_operation", Json::object());
  // The two async tasks above have already run, so anything pending here could only come from the
  // sync call.
  EXPECT_EQ(tasks_.pending(), 0u);
}

TEST_F(DispatcherTest, AnAsyncTaskDroppedUnrunStillAnswersOnce) {
  // Declared outside the block so that the record can be read after the executor is gone.
  std::shared_ptr<Answers> answers;
  {
    // Leaving the block destroys this executor with the task still queued. The handler is declared
    // after it and so goes first, never holding a dead executor.
    ManualExecutor dropped;
    auto handler = make_invoke_handler(table_, dropped);
    answers = std::make_shared<Answers>();
    framework::Invoke invoke;
    invoke.command = "get_history_entries_paginated";
    invoke.body = Json{{"limit", 1}, {"offset", 0}};
    invoke.window_label = "main";
    invoke.reply = std::make_shared<framework::InvokeReply>(
        [answers](bool success, OrderedJson value) { answers->list.emplace_back(success, std::move(value)); });
    framework::dispatch_invoke(handler, std::move(invoke));
    EXPECT_EQ(answers->count(), 0u);
  }
  // The single answer came from closing the block, as nothing ran the task. It is a failure, so
  // the caller is not left waiting for a reply.
  ASSERT_EQ(answers->count(), 1u);
  EXPECT_FALSE(answers->list[0].first);
}

TEST_F(DispatcherTest, ManagedStateParameters) {
  // This call carries no application, so there is nowhere to look for a Counter, and the command
  // answers with an error.
  auto missing = call("toggle_pause", Json::object());
  ASSERT_EQ(missing->count(), 1u);
  EXPECT_FALSE(missing->list[0].first);
  EXPECT_EQ(missing->value(), "no managed state of the type of `counter` is registered for command `toggle_pause`");

  framework::AppBuilder builder(framework::AppOptions{.use_default_main_context = false});
  auto counter = std::make_shared<Counter>();
  // The state is filed under Counter, the type deduced from the pointer, which is what
  // state<Counter> asks for.
  builder.manage(counter);
  auto app = builder.build(framework::AppManifest{});
  ASSERT_TRUE(app);
  auto answers = call("toggle_pause", Json::object(), "main", *app);
  ASSERT_TRUE(answers->ok());
  EXPECT_EQ(answers->value(), true);
  // The body worked on this very object, not on a copy: its value went from 0 to 1.
  EXPECT_EQ(counter->value, 1);
}

TEST_F(DispatcherTest, TheWindowIsTheBoundLabelNeverTheMessage) {
  EXPECT_TRUE(call("store_secure_auth_token", Json{{"token", "t"}}, "main")->ok());
  // A label inside the message changes nothing: the call is from the overlay.
  for (const char* label : {"recording_overlay", "agent_overlay", "Main", "settings"}) {
    // "Main" is in the list because labels are compared with their case. The keys that imitate a
    // label are extra members of the message, which are ignored.
    auto answers = call("store_secure_auth_token",
                        Json{{"token", "t"}, {"window", "main"}, {"windowLabel", "main"}, {"label", "main"}}, label);
    ASSERT_EQ(answers->count(), 1u) << label;
    EXPECT_FALSE(answers->list[0].first);
    // This is the text the command body returns for a label other than "main".
    EXPECT_EQ(answers->value(), "Secure credential command is not available from this window");
  }
  // A call with no label at all is refused too; only the failure is checked here, not its text.
  auto no_window = call("store_secure_auth_token", Json{{"token", "t"}}, std::nullopt);
  ASSERT_EQ(no_window->count(), 1u);
  EXPECT_FALSE(no_window->list[0].first);
}

TEST_F(DispatcherTest, OverlaysReachOnlyTheCommandsTheirPagesUse) {
  EXPECT_TRUE(call("cancel_operation", Json::object(), "recording_overlay")->ok());
  auto refused = call("change_ptt_setting", Json{{"enabled", true}}, "recording_overlay");
  EXPECT_EQ(refused->value(), "Command change_ptt_setting not allowed by ACL");
  // The refusal comes before the body: enabled was never set, although the argument was valid.
  EXPECT_FALSE(seen_->enabled);
  // Permission depends on the window and the command together: the command that just worked from
  // recording_overlay is refused to agent_overlay.
  EXPECT_EQ(call("cancel_operation", Json::object(), "agent_overlay")->value(),
            "Command cancel_operation not allowed by ACL");
  // An unknown name stays unknown, whatever the window.
  EXPECT_EQ(call("no_such_command", Json::object(), "agent_overlay")->value(), "Command no_such_command not found");
}

TEST(CommandTable, RegistrationsMustMatchTheCatalogue) {
  CommandTable table;
  // A correct body for change_ptt_setting, so the refusals that use it can only come from the key,
  // the mode or a repeated name.
  auto null_status = [](bool) -> Status { return ok(); };
  EXPECT_FALSE(table.add(sync_command("no_such_command", params(), [] {})));
  // Wrong wire key, wrong mode, wrong result kinds.
  EXPECT_FALSE(table.add(sync_command("change_ptt_setting", params(arg<bool>("enable")), null_status)));
  EXPECT_FALSE(table.add(async_command("change_ptt_setting", params(arg<bool>("enabled")), null_status)));
  // The declared result kind counts even where the page would see the same null:
  // change_ptt_setting must return a Status, while cancel_operation must return nothing.
  EXPECT_FALSE(table.add(sync_command("change_ptt_setting", params(arg<bool>("enabled")), [](bool) {})));
  EXPECT_FALSE(table.add(sync_command("cancel_operation", params(), []() -> Status { return ok(); })));
  EXPECT_FALSE(table.add(sync_command("cancel_operation", params(), [] { return true; })));
  // Parameters that the application supplies have no wire key of their own.
  EXPECT_TRUE(table.add(sync_command("change_ptt_setting", params(state<Counter>("c"), arg<bool>("enabled")),
                                     [](std::shared_ptr<Counter>, bool) -> Status { return ok(); })));
  // The same declaration is refused now only because the name is taken. The earlier refusals
  // reserved nothing, or the registration just above would have failed as well.
  EXPECT_FALSE(table.add(sync_command("change_ptt_setting", params(arg<bool>("enabled")), null_status)));  // twice
  EXPECT_TRUE(table.add(sync_command("change_binding", params(arg<std::string>("id"), arg<std::string>("binding")),
                                     [](std::string, std::string) -> Result<Json> { return Json(); })));
  EXPECT_TRUE(table.add(sync_command("cancel_operation", params(), [] {})));

  // Catalogue order, whatever the registration order.
  auto listed = table.commands();
  // Three entries, one for each accepted registration; the refused ones left no trace.
  // change_ptt_setting was added before change_binding but is listed after it.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]->name, "change_binding");
  EXPECT_EQ(listed[1]->name, "change_ptt_setting");
  EXPECT_EQ(listed[2]->name, "cancel_operation");
  // find returns the same entry that the list holds. A name one letter short and one of 200
  // characters both give null, so a lookup needs the complete name.
  EXPECT_EQ(table.find("cancel_operation"), listed[2]);
  EXPECT_EQ(table.find("cancel_operatio"), nullptr);
  EXPECT_EQ(table.find(std::string(200, 'x')), nullptr);
}

}  // namespace
}  // namespace quillora::commands

namespace quillora::commands {
namespace {

TEST(DispatcherThreads, SyncOnTheCallingThreadAsyncOnTheRuntime) {
  auto table = std::make_shared<CommandTable>();
  // Shared pointers let the bodies write the ids without depending on the lifetime of the test's
  // local variables.
  auto sync_thread = std::make_shared<std::thread::id>();
  auto async_thread = std::make_shared<std::thread::id>();
  ASSERT_TRUE(table->add(
      sync_command("cancel_operation", params(), [sync_thread] { *sync_thread = std::this_thread::get_id(); })));
  ASSERT_TRUE(table->add(async_command("get_history_stats", params(), [async_thread]() -> Result<Json> {
    *async_thread = std::this_thread::get_id();
    return Json{{"total_entries", 0}};
  })));
  // Unlike the manual executor, this runtime has threads of its own, so the async command runs
  // without the test driving it.
  AsyncRuntime runtime(AsyncRuntime::Options{.worker_threads = 2, .blocking_threads = 1});
  auto handler = make_invoke_handler(table, runtime.tasks());

  auto send = [&](const char* name) {
    // The reply callback and this function share the promise, so it survives until the answer
    // comes, even after send has returned.
    auto promise = std::make_shared<std::promise<std::pair<bool, Json>>>();
    auto future = promise->get_future();
    framework::Invoke invoke;
    invoke.command = name;
    invoke.body = Json::object();
    invoke.window_label = "main";
    invoke.reply = std::make_shared<framework::InvokeReply>([promise](bool success, Json value) {
      // A promise accepts one value; a second answer would throw std::future_error here.
      promise->set_value({success, std::move(value)});
    });
    framework::dispatch_invoke(handler, std::move(invoke));
    return future;
  };

  auto sync_answer = send("cancel_operation");
  // A wait of zero seconds only looks at the state, so it cannot hide an answer that comes late.
  ASSERT_EQ(sync_answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);  // answered before returning
  EXPECT_EQ(*sync_thread, std::this_thread::get_id());

  auto async_answer = send("get_history_stats");
  // The ten seconds are an upper limit for a stuck task; the wait ends as soon as the answer is
  // there.
  ASSERT_EQ(async_answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(async_answer.get(), std::make_pair(true, Json{{"total_entries", 0}}));
  // Reading the id needs no lock: the body stored it before its answer set the promise, and the
  // test has already taken that answer from the future.
  EXPECT_NE(*async_thread, std::this_thread::get_id());
  // Comes last, when both answers are in and no call is still waiting for the workers.
  runtime.shutdown();
}

}  // namespace
}  // namespace quillora::commands
