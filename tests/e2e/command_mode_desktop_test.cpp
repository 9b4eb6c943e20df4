// Command mode on a real (virtual) desktop: the text selected in text insertion's target
// program is copied with the real Ctrl+C, a chat server on 127.0.0.1 answers, the answer
// replaces the selection and the clipboard gets its earlier text back. The microphone and
// the speech engine are stand-ins: what is under test is the way through the desktop.

#include <chrono>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/async_runtime.h"
#include "dictation/command_mode.h"
#include "framework/app.h"
#include "framework/gtk/gtk_clipboard.h"
#include "insertion/app_context_detection.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/linux/x11_services.h"
#include "settings/settings_store.h"
#include "test_support/local_http_server.h"
#include "test_support/desktop_target.h"
#include "test_support/desktop_app.h"
#include "test_support/event_recorder.h"
#include "test_support/temp_dir.h"

// Xlib after ours: its macros clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status


namespace quillora::dictation {
namespace {

using namespace std::chrono_literals;

using test_support::eventually;

// Ctrl+A in the focused window: the target's text view selects all its text.
void select_all() {
  Display* display = XOpenDisplay(nullptr);
  // In a helper the fatal assertion leaves only this function; the test itself runs on and fails
  // later, at its check of the primary selection.
  ASSERT_NE(display, nullptr);
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode a = XKeysymToKeycode(display, XK_a);
  // Control goes down before the letter and up after it, so that the letter's press carries the
  // modifier; a key left down would alter every later keystroke on this display.
  XTestFakeKeyEvent(display, control, True, 0);
  XTestFakeKeyEvent(display, a, True, 0);
  XTestFakeKeyEvent(display, a, False, 0);
  XTestFakeKeyEvent(display, control, False, 0);
  // Sends the queued events and waits until the server has processed them before the connection
  // closes.
  XSync(display, False);
  XCloseDisplay(display);
}

// A microphone that hears 0.6 s of speech and then silence.
class SpeakingRecorder final : public CommandRecorder {
 public:
  // Destroying a thread that is still joinable ends the process, so the speaker is joined first;
  // this can wait for the rest of the 0.6 s.
  ~SpeakingRecorder() override {
    if (speaker_.joinable()) speaker_.join();
  }
  std::function<void()> on_start;
  // The hook runs before the start is reported, which lets the test look at the clipboard at the
  // moment recording begins.
  bool try_start_recording(const std::string&) override {
    if (on_start) on_start();
    return true;
  }
  std::optional<std::vector<float>> stop_recording(const std::string&) override {
    return std::vector<float>(16000, 0.1f);
  }
  // The flag passed to the callback means silence: false while speaking, true once at the end. The
  // thread holds its own copy of the callback. It stays joinable after it finishes, so a recorder
  // speaks only once and later calls are ignored.
  void set_speech_activity(std::function<void(bool)> fn) override {
    if (!fn || speaker_.joinable()) return;
    speaker_ = std::thread([fn] {
      // From 0 to 600 in steps of 30 makes 21 calls, each followed by a 30 ms sleep, so the
      // silence is reported after about 630 ms.
      for (int ms = 0; ms <= 600; ms += 30) {
        fn(false);
        std::this_thread::sleep_for(30ms);
      }
      fn(true);
    });
  }
  uint64_t adaptive_silence_threshold_ms() override { return 0; }

 private:
  std::thread speaker_;
};

TEST(CommandModeDesktop, TheAnswerReplacesTheCopiedSelectionAndTheClipboardComesBack) {
  test_support::TempDir dir;
  // The answer is padded with line breaks and spaces, while the target is later expected to hold
  // exactly "HELLO WORLD", so the test also covers trimming.
  test_support::LocalHttpServer chat([](const test_support::HttpRequestSeen&, test_support::HttpConnection& c) {
    test_support::respond(c, 200, {{"Content-Type", "application/json"}},
                          R"({"choices":[{"message":{"role":"assistant","content":"\n HELLO WORLD \n"}}]})");
  });
  AsyncRuntime runtime;
  test_support::run_desktop_app([&](framework::App& app) {
    test_support::DesktopTarget target(TARGET_PROGRAM, dir.path() / "field.txt", "hello world");
    auto foreground = platform::linux_x11::make_x11_foreground_window();
    // Simulated keys go to whichever window has the focus, so nothing may be typed before the
    // target is active.
    ASSERT_TRUE(eventually([&] { return insertion::detect_app_context(*foreground).process_name == "insertion_target"; }))
        << "the target never became the active window";
    // Ctrl+A can only select text that is already there, hence the wait for the initial content.
    ASSERT_TRUE(eventually([&] { return target.text() == "hello world"; })) << target.text();

    auto store = std::make_shared<settings::SettingsStore>(dir.path() / "settings_store.json",
                                                           std::make_shared<platform::FakeCredentialStore>());
    ASSERT_TRUE(store->update_settings([&](settings::AppSettings& s) {
      // The base address ends in /v1, and the request is later expected at /v1/chat/completions:
      // the rest of the path comes from the code under test.
      s.post_process_providers = {{"custom", "Custom", chat.origin() + "/v1", true, std::nullopt, false}};
      s.post_process_provider_id = "custom";
      s.post_process_models = {{"custom", "local-model"}};
      s.post_process_api_keys = {{"custom", "local-key"}};
      s.paste_method = settings::PasteMethod::CtrlV;
    }));
    auto clipboard = std::make_shared<framework::gtk::GtkClipboard>(app.weak_from_this());
    // Written before the run and different from both the selection and the answer, so the last
    // check can tell a restored clipboard from a leftover one.
    ASSERT_TRUE(clipboard->write_text("earlier clipboard"));
    auto simulator = platform::linux_x11::make_xtest_input_simulator();
    ASSERT_TRUE(simulator);
    auto input = std::make_shared<insertion::InputSimulationState>();
    input->simulator = *simulator;
    auto scheduler = std::make_shared<insertion::ThreadDelayScheduler>();
    auto restores = std::make_shared<insertion::ClipboardRestoreState>();

    select_all();
    // The selection shows as the primary selection too (the way in for programs that
    // ignore the copy shortcut).
    EXPECT_TRUE(eventually([&] { return clipboard->read_primary_text() == Result<std::string>("hello world"); }))
        << clipboard->read_primary_text().value_or("<error>");

    // Guards the event list, which the event callback fills while the test thread polls copies of
    // it through seen().
    std::mutex mutex;
    std::vector<std::string> events;
    CommandModeServices cm;
    cm.settings = store;
    // Each call builds a new bundle around the same shared objects, so clipboard, input and
    // pending restores stay common to the whole run. The lambda captures locals by reference and
    // must not be called after this scope ends.
    cm.insertion = [&] {
      insertion::InsertionServices i;
      i.settings = store;
      i.input = input;
      i.clipboard = clipboard;
      i.scheduler = scheduler;
      i.restores = restores;
      i.run_on_main = [&app](std::function<void()> fn) { return app.run_on_main(std::move(fn)); };
      i.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
      return i;
    };
    cm.foreground = foreground;
    // What the clipboard holds once the selection is taken: the copy of the real Ctrl+C.
    std::string copied;
    auto recorder = std::make_shared<SpeakingRecorder>();
    recorder->on_start = [&] { copied = clipboard->read_text().value_or("<error>"); };
    cm.recorder = recorder;
    // The samples are ignored: the spoken command is fixed, so the user message can be compared
    // word for word below.
    cm.transcribe = [](std::vector<float>) -> Result<transcription::TranscriptionOutput> {
      transcription::TranscriptionOutput out;
      out.text = "mets tout en majuscules";
      return out;
    };
    // Each event is kept as its name, a space and its JSON payload, so one without data reads
    // "command-mode-finished null".
    cm.events = test_support::forward_events([&](std::string_view name, const OrderedJson& payload) {
      std::lock_guard lock(mutex);
      events.push_back(std::string(name) + " " + payload.dump());
    });
    cm.timer = scheduler;
    // The runtime owns this executor, so the shared pointer gets a deleter that does nothing. The
    // runtime is declared outside the app callback and so outlives the mode created here.
    cm.blocking = std::shared_ptr<Executor>(&runtime.blocking(), [](Executor*) {});
    auto mode = std::make_shared<CommandMode>(std::move(cm));
    mode->start();

    auto seen = [&] {
      std::lock_guard lock(mutex);
      return events;
    };
    // An error ends the wait as well as a finish, so a failed run shows up at once in the
    // comparison below instead of as a timeout.
    ASSERT_TRUE(eventually([&] {
      auto e = seen();
      return !e.empty() && (e.back() == "command-mode-finished null" || e.back().rfind("command-mode-error", 0) == 0);
    })) << "the run never ended";
    EXPECT_EQ(seen(), (std::vector<std::string>{R"(command-mode-started {"max_duration_secs":8})",
                                                "command-mode-processing null", "command-mode-finished null"}));
    EXPECT_EQ(copied, "hello world");
    // Fatal, because the lines below index the first request.
    ASSERT_EQ(chat.requests().size(), 1u);
    const auto request = OrderedJson::parse(chat.requests()[0].body);
    EXPECT_EQ(chat.requests()[0].target, "/v1/chat/completions");
    EXPECT_EQ(chat.requests()[0].header("Authorization"), "Bearer local-key");
    EXPECT_EQ(request["model"], "local-model");
    std::string user_message;
    for (const auto& m : request["messages"])
      if (m["role"] == "user") user_message = m["content"].get<std::string>();
    EXPECT_EQ(user_message, "Texte sélectionné :\nhello world\n\nCommande : mets tout en majuscules");
    // The field and the clipboard are each polled, as the finished event alone is not taken as
    // proof that the paste has landed or the earlier text is back.
    EXPECT_TRUE(eventually([&] { return target.text() == "HELLO WORLD"; })) << target.text();
    EXPECT_TRUE(eventually([&] { return clipboard->read_text() == Result<std::string>("earlier clipboard"); }))
        << "the earlier clipboard text did not come back: " << clipboard->read_text().value_or("<error>");
  });
}

}  // namespace
}  // namespace quillora::dictation

// The test has its own main because the variable must be set before any test initialises GTK.
int main(int argc, char** argv) {
  // This process needs no accessibility bridge of its own; the target keeps its own.
  setenv("NO_AT_BRIDGE", "1", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
