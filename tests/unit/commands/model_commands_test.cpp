/*
 * Drives the model commands through the real command table and dispatcher, against a model
 * manager, transcription manager and settings store taken from a shared fixture. Each call builds
 * an invoke for a named window, dispatches it, runs the queued tasks and returns the reply as a
 * success flag with JSON text. Tests then check the side effects in the state shared with the app:
 * files on disk, the stored selection, the loaded engine, and what the fakes recorded. The last
 * test swaps in a stalling download server and calls commands from two threads.
 */
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "commands/command_registry.h"
#include "commands/dispatcher.h"
#include "core/executor.h"
#include "framework/app.h"
#include "platform/fake/fake_opener.h"
#include "test_support/local_http_server.h"
#include "unit/transcription/manager_fixture.h"

namespace quillora::commands {
namespace {

namespace fs = std::filesystem;
using transcription::testing::ManagerFixture;

// Records the reason of each warm-up refresh in order, so a test can check both that a refresh was
// asked for and why. The lock matters because a command may run on a second thread, as in the
// cancelled download test.
class FakeWarmup final : public transcription::StartupWarmupRefresher {
 public:
  void refresh_startup_warmup(std::string_view reason) override {
    std::lock_guard lock(mutex);
    reasons.emplace_back(reason);
  }
  // Returns a copy, so the caller compares it after the lock is released.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return reasons;
  }
  std::mutex mutex;
  std::vector<std::string> reasons;
};

class FakeMicrophone final : public transcription::MicrophoneStreamRefresher {
 public:
  Status update_selected_device() override {
    // Counted before the outcome is chosen, so a failing refresh still raises the number.
    ++refreshes;
    return failing ? fail("no device") : ok();
  }
  std::atomic<int> refreshes{0};
  bool failing = false;
};

class ModelCommandsTest : public ::testing::Test {
 protected:
  // The origin is a parameter so that a derived fixture can point the manager at its own server
  // before anything is built from it.
  explicit ModelCommandsTest(std::string origin = "https://assets.example") : f_(false, std::move(origin)) {}

  void SetUp() override {
    auto table = build_command_table();
    ASSERT_TRUE(table) << table.error().message;
    handler_ = make_invoke_handler(*table, tasks_);
    framework::AppBuilder builder(framework::AppOptions{.use_default_main_context = false});
    builder.manage<models::ModelManager>(f_.model_manager);
    builder.manage<transcription::TranscriptionManager>(f_.manager);
    builder.manage<settings::SettingsStore>(f_.store);
    // The fakes are registered under their interface types, since the type argument is the key by
    // which state is looked up; registering them as FakeWarmup or FakeMicrophone would hide them
    // from code asking for the interface.
    builder.manage<transcription::StartupWarmupRefresher>(warmup_);
    builder.manage<transcription::MicrophoneStreamRefresher>(microphone_);
    builder.manage<diagnostics::CoordinatorView>(f_.coordinator);
    builder.manage<platform::Opener>(opener_);
    auto app = builder.build(framework::AppManifest{});
    ASSERT_TRUE(app);
    app_ = *app;
  }

  // The answer as (success, JSON text).
  std::pair<bool, std::string> call(const std::string& name, Json args = Json::object(),
                                    const std::string& window = "main") {
    // Starts as a failure with a text no command returns, so a missing reply shows up as a
    // mismatch. Shared ownership keeps the pair alive for a reply that arrives after this function
    // has returned.
    auto answer = std::make_shared<std::pair<bool, std::string>>(false, "<no answer>");
    framework::Invoke invoke;
    invoke.command = name;
    invoke.body = std::move(args);
    invoke.window_label = window;
    invoke.app = app_;
    invoke.reply = std::make_shared<framework::InvokeReply>(
        [answer](bool success, OrderedJson value) { *answer = {success, value.dump()}; });
    framework::dispatch_invoke(handler_, std::move(invoke));
    // Work that the handler put on the executor runs here, on the calling thread; without this
    // step a queued command would not have replied by the time the answer is read.
    tasks_.run_pending();
    return *answer;
  }
  std::pair<bool, std::string> with_id(const std::string& name, const std::string& id) {
    return call(name, Json{{"modelId", id}});
  }
  std::string selected() { return f_.store->get_settings().selected_model; }
  using Answer = std::pair<bool, std::string>;
  static Answer null() { return {true, "null"}; }
  // Errors are JSON strings too, so the expected text gains quotes: nope becomes "nope" with the
  // quote marks included.
  static Answer error(const std::string& text) { return {false, Json(text).dump()}; }

  // Declared first and therefore destroyed last, after the app that was given its managers and
  // store.
  ManagerFixture f_;
  std::shared_ptr<FakeWarmup> warmup_ = std::make_shared<FakeWarmup>();
  std::shared_ptr<FakeMicrophone> microphone_ = std::make_shared<FakeMicrophone>();
  std::shared_ptr<platform::FakeOpener> opener_ = std::make_shared<platform::FakeOpener>();
  ManualExecutor tasks_;
  framework::InvokeHandler handler_;
  std::shared_ptr<framework::App> app_;
};

// The folder the speech model's files go in: named for the home's notice, and opened
// (made first when the user has not made it) by its button; the overlays may do neither.
TEST_F(ModelCommandsTest, TheSpeechModelFolderIsNamedAndOpened) {
  const fs::path folder = f_.data() / "models" / "fake-a";
  EXPECT_EQ(call("get_speech_model_folder"), Answer(true, Json(folder.string()).dump()));
  // Removing the folder first makes the open command create it, which the directory check below
  // then proves.
  fs::remove_all(folder);
  EXPECT_EQ(call("open_speech_model_folder"), null());
  EXPECT_TRUE(fs::is_directory(folder));
  // Exact equality also shows that asking for the folder's name opened nothing.
  EXPECT_EQ(opener_->calls(), (std::vector<platform::FakeOpener::Call>{{"path", folder.string()}}));
  opener_->fail_with("no file manager");
  EXPECT_EQ(call("open_speech_model_folder"), error("Failed to open the speech model folder: no file manager"));
  // The same two commands succeeded from the main window above, so the window label alone causes
  // the refusal.
  for (const char* name : {"get_speech_model_folder", "open_speech_model_folder"})
    EXPECT_EQ(call(name, Json::object(), "recording_overlay"),
              error(std::string("Command ") + name + " not allowed by ACL"));
}

// Follows one model from idle to loaded to unloaded, and shows that the selection and the loaded
// model are separate: after the unload the transcription status is null while the current model is
// still fake-a.
TEST_F(ModelCommandsTest, StatusCommands) {
  EXPECT_EQ(call("has_any_models_or_downloads"), Answer(true, "true"));
  EXPECT_EQ(call("has_any_models_available"), Answer(true, "true"));
  EXPECT_EQ(call("get_current_model"), Answer(true, "\"fake-a\""));
  EXPECT_EQ(call("get_transcription_model_status"), Answer(true, "null"));
  EXPECT_EQ(call("is_model_loading"), Answer(true, "false"));
  EXPECT_EQ(call("get_model_load_status"), Answer(true, R"({"is_loaded":false,"current_model":null})"));

  ASSERT_TRUE(f_.manager->load_model("fake-a"));
  EXPECT_EQ(call("get_transcription_model_status"), Answer(true, "\"fake-a\""));
  EXPECT_EQ(call("get_model_load_status"), Answer(true, R"({"is_loaded":true,"current_model":"fake-a"})"));
  EXPECT_EQ(call("unload_model_manually"), null());
  EXPECT_EQ(call("get_transcription_model_status"), Answer(true, "null")) << "null once unloaded";
  EXPECT_EQ(call("get_current_model"), Answer(true, "\"fake-a\"")) << "while the selection stays";

  // Model records keep the catalog's member order.
  auto info = with_id("get_model_info", " fake-b ");
  ASSERT_TRUE(info.first);
  // Checks the leading text rather than parsed members, because parsing would lose the order. The
  // blanks around the id passed in are trimmed, as the record found is the one for fake-b.
  EXPECT_TRUE(info.second.starts_with(R"({"id":"fake-b","name":"Name fake-b","description":"d","filename":"fake-b",)"))
      << info.second;
  // An unknown id is a successful null here, whereas delete_model and set_active_model answer it
  // with an error.
  EXPECT_EQ(with_id("get_model_info", "nothing"), Answer(true, "null"));
  auto list = Json::parse(call("get_available_models").second);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]["id"], "fake-a");

  // With nothing selected the command reports an empty JSON string, not null.
  f_.settings([](settings::AppSettings& s) { s.selected_model = ""; });
  EXPECT_EQ(call("get_current_model"), Answer(true, "\"\""));

  EXPECT_EQ(call("set_model_unload_timeout", Json{{"timeout", "min2"}}), null());
  EXPECT_EQ(f_.store->get_settings().model_unload_timeout, settings::ModelUnloadTimeout::Min2);
  // The name min3 matches no timeout, so the call fails instead of falling back to a default.
  EXPECT_FALSE(call("set_model_unload_timeout", Json{{"timeout", "min3"}}).first);
}

TEST_F(ModelCommandsTest, ADownloadRunningWithNothingOnDisk) {
  fs::remove_all(f_.data() / "models" / "fake-a");
  fs::remove_all(f_.data() / "models" / "fake-b");
  // The manager has to look at the disk again after the folders are removed; until then its
  // download flags would describe the old state.
  f_.model_manager->update_download_status();
  // Marks a download as running without starting one, which is the single difference between the
  // two answers below: a running download counts for the first command and not for the second.
  f_.model_manager->set_downloading_for_file("fake-dl", true);
  EXPECT_EQ(call("has_any_models_or_downloads"), Answer(true, "true"));
  EXPECT_EQ(call("has_any_models_available"), Answer(true, "false"));
}

// Deletes an unselected model, an unknown one and then the selected one, to separate the plain
// file removal from the extra steps that losing the selection brings.
TEST_F(ModelCommandsTest, DeleteModel) {
  ASSERT_TRUE(f_.manager->load_model("fake-a"));
  // Not the selected model: selection, engine and readiness stay.
  EXPECT_EQ(with_id("delete_model", "fake-b"), null());
  EXPECT_FALSE(fs::exists(f_.data() / "models" / "fake-b"));
  EXPECT_FALSE(f_.model_manager->get_model_info("fake-b")->is_downloaded) << "a catalog model stays listed";
  EXPECT_EQ(selected(), "fake-a");
  EXPECT_TRUE(f_.manager->is_model_loaded());
  EXPECT_TRUE(warmup_->seen().empty());

  EXPECT_EQ(with_id("delete_model", "nope"), error("Model not found: nope"));

  // The selected one, named with blanks: unloaded, unselected, removed with its cache.
  const fs::path cache = f_.model_manager->model_runtime_cache_dir() / "fake-a";
  // The cache folder is made by hand so that its absence afterwards proves a removal.
  fs::create_directories(cache);
  // A nested folder makes the deletion work recursively; removing a single empty directory would
  // not be enough.
  fs::create_directories(f_.data() / "models" / "fake-a" / "inner");
  EXPECT_EQ(with_id("delete_model", "  fake-a "), null());
  EXPECT_FALSE(fs::exists(f_.data() / "models" / "fake-a"));
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_EQ(selected(), "");
  EXPECT_FALSE(f_.manager->is_model_loaded());
  // One entry in all: neither the deletion of fake-b nor the failed one asked for a warm-up.
  EXPECT_EQ(warmup_->seen(), std::vector<std::string>{"model-deleted"});
}

// Walks through selecting the loaded model, switching during a dictation, and switching again when
// idle. The loaded engine and the stored selection may differ in between, and the later idle call
// brings them back in line.
TEST_F(ModelCommandsTest, SetActiveModel) {
  ASSERT_TRUE(f_.manager->load_model("fake-a"));
  EXPECT_EQ(with_id("set_active_model", "fake-a"), null());
  EXPECT_TRUE(f_.manager->is_model_loaded()) << "the loaded model stays loaded";

  f_.coordinator->active = true;  // during a dictation: only the stored selection changes
  EXPECT_EQ(with_id("set_active_model", "fake-b"), null());
  EXPECT_EQ(selected(), "fake-b");
  EXPECT_EQ(f_.manager->current_model_id(), "fake-a");
  // The total covers both calls so far, and the deferred switch adds nothing to it.
  EXPECT_EQ(microphone_->refreshes.load(), 1);
  f_.coordinator->active = false;

  microphone_->failing = true;  // a failed microphone refresh does not fail the command
  // The store already holds fake-b from the deferred call, yet selecting it again is not skipped:
  // the engine still has fake-a loaded, and this call unloads it.
  EXPECT_EQ(with_id("set_active_model", " fake-b"), null());
  EXPECT_FALSE(f_.manager->is_model_loaded());
  EXPECT_EQ(microphone_->refreshes.load(), 2);
  EXPECT_EQ(warmup_->seen(), (std::vector<std::string>{"active-model-changed", "active-model-deferred",
                                                       "active-model-changed"}));

  EXPECT_EQ(with_id("set_active_model", "fake-missing"), error("Model not downloaded: fake-missing"));
  EXPECT_EQ(with_id("set_active_model", "nope"), error("Model not found: nope"));
  // Both rejected ids leave the earlier selection in place.
  EXPECT_EQ(selected(), "fake-b");
}

// Both models are already on disk, so the command succeeds without a server behind the default
// origin. The first call fills the empty selection and the second must not replace it.
TEST_F(ModelCommandsTest, DownloadOfAModelOnDiskSelectsItWhenNothingIsSelected) {
  f_.settings([](settings::AppSettings& s) { s.selected_model = ""; });
  EXPECT_EQ(with_id("download_model", "fake-b"), null());
  EXPECT_EQ(selected(), "fake-b");
  EXPECT_EQ(with_id("download_model", "fake-a"), null());
  EXPECT_EQ(selected(), "fake-b") << "an existing selection stays";
  // Each successful call asks for a warm-up, including the second, which left the selection alone.
  EXPECT_EQ(warmup_->seen(), (std::vector<std::string>{"model-downloaded", "model-downloaded"}));
  EXPECT_EQ(with_id("cancel_download", "fake-a"), null()) << "nothing runs: still null";
}

// A server that sends the first part of the archive and then goes quiet.
class StallingServerTest : public ModelCommandsTest {
 protected:
  // The origin is computed before the base class exists, which works because server_origin is
  // static and touches no member.
  StallingServerTest() : ModelCommandsTest(server_origin()) {}
  static std::string server_origin() {
    // A static local is created on first use and lives until the program ends, so the server
    // outlasts each fixture that downloads from it.
    static test_support::LocalHttpServer server([](const test_support::HttpRequestSeen&,
                                                   test_support::HttpConnection& c) {
      // The head promises 100000 bytes and 20000 follow, so the client keeps waiting for the other
      // 80000 and the download stays open until it is cancelled.
      c.send_head(200, {{"Content-Length", "100000"}});
      c.send(std::string(20'000, 'x'));
      c.wait_for_close();
    });
    return server.origin();
  }
};

TEST_F(StallingServerTest, ACancelledDownloadAnswersNullAndSelectsNothing) {
  f_.settings([](settings::AppSettings& s) { s.selected_model = ""; });
  // The download call blocks until it has an answer, so it runs on its own thread and leaves this
  // one free to cancel it.
  auto download = std::async(std::launch::async, [&] { return with_id("download_model", "fake-missing"); });
  const fs::path partial = f_.data() / "models" / "fake-missing.partial";
  // Waits up to 1000 times 10 ms, about 10 seconds, for the sent part to reach the disk, so that
  // the cancel meets a transfer in progress. While the file is missing, file_size reports the
  // largest value of its type, which does not equal 20000.
  for (int i = 0; i < 1000; ++i) {
    std::error_code ec;
    if (fs::file_size(partial, ec) == 20'000u) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(with_id("cancel_download", "fake-missing"), null());
  // The time limit turns a cancel that has no effect into a failed assertion here, before get
  // would wait without end.
  ASSERT_EQ(download.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Cancelling is not an error for the caller: it gets the same null as a finished download, and
  // the empty selection and missing warm-up below tell the two apart.
  EXPECT_EQ(download.get(), null());
  EXPECT_EQ(selected(), "") << "a cancelled download selects nothing";
  EXPECT_TRUE(warmup_->seen().empty());
}

}  // namespace
}  // namespace quillora::commands
