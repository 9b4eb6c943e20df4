// Text insertion on a real (virtual) desktop: an X server with a window manager, the
// accessibility bus, and a small GTK program of ours as the target.

#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/app.h"
#include "framework/gtk/gtk_clipboard.h"
#include "framework/gtk/main_thread.h"
#include "framework/gtk/window_host.h"
#include "insertion/app_context_detection.h"
#include "insertion/app_context_state.h"
#include "insertion/paste.h"
#include "insertion/recording_overlay.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/linux/x11_services.h"
#include "shell/compiled_pages.h"
#include "test_support/desktop_target.h"
#include "test_support/temp_dir.h"


namespace quillora::insertion {
namespace {

using namespace std::chrono_literals;

using test_support::eventually;

std::optional<std::pair<int, int>> window_origin(const std::string& name) {
  std::string command = "xwininfo -name '" + name + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  char line[256];
  std::optional<int> x, y;
  while (fgets(line, sizeof line, pipe)) {
    int v = 0;
    if (sscanf(line, "  Absolute upper-left X: %d", &v) == 1) x = v;
    if (sscanf(line, "  Absolute upper-left Y: %d", &v) == 1) y = v;
  }
  pclose(pipe);
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

void run_app(std::function<void(framework::App&)> body) {
  framework::AppBuilder builder({.use_default_main_context = true});
  std::thread worker;
  builder.setup([&](framework::App& app) {
    worker = std::thread([&app, body] {
      body(app);
      app.exit(0);
    });
    return ok();
  });
  framework::AppContext context{"com.quillora.test", "Quillora"};
  context.assets = &pages::compiled_pages();
  context.content_security_policy = "default-src 'self'";
  auto app = builder.build(context);
  ASSERT_TRUE(app);
  ASSERT_TRUE(framework::gtk::WindowHost::attach(*app, {}));
  EXPECT_EQ((*app)->run([](framework::App&, framework::RunEvent&) {}), 0);
  worker.join();
}

class InsertionDesktop : public ::testing::Test {};

TEST_F(InsertionDesktop, PastesTypesDetectsReadsAndKeepsTheFocus) {
  test_support::TempDir dir;
  run_app([&](framework::App& app) {
    // The target is an accessible application; this test process is not (see main).
    test_support::DesktopTarget target(TARGET_PROGRAM, dir.path() / "field.txt", "Before caret", true);
    auto foreground = platform::linux_x11::make_x11_foreground_window();
    ASSERT_TRUE(eventually([&] { return detect_app_context(*foreground).process_name == "insertion_target"; }))
        << "the target never became the active window";
    auto detected = detect_app_context(*foreground);
    EXPECT_EQ(detected.window_title, "Insertion target");
    EXPECT_EQ(detected.category, context::AppContextCategory::unknown);

    auto caret = platform::linux_x11::make_atspi_caret_text_reader();
    InsertionServices services;
    std::optional<std::string> before;
    // As in the program, AT-SPI and the paste run on the main thread.
    auto on_main = [&app](std::function<Status()> fn) { return framework::gtk::call_on_main_status(app, std::move(fn)); };
    auto read_caret = [&] {
      std::optional<std::string> text;
      (void)on_main([&]() -> Status {
        text = caret->read_text_before_caret();
        return ok();
      });
      return text;
    };
    auto paste_on_main = [&](const std::string& text) {
      return on_main([&]() -> Status { return paste(text, services); });
    };
    EXPECT_TRUE(eventually([&] { return (before = read_caret()) == "Before caret"; }))
        << (before ? *before : std::string("<none>"));

    auto store = std::make_shared<settings::SettingsStore>(dir.path() / "settings_store.json",
                                                           std::make_shared<platform::FakeCredentialStore>());
    auto clipboard = std::make_shared<framework::gtk::GtkClipboard>(app.weak_from_this());
    auto simulator = platform::linux_x11::make_xtest_input_simulator();
    ASSERT_TRUE(simulator);
    services.settings = store;
    services.input = std::make_shared<InputSimulationState>();
    services.input->simulator = *simulator;
    services.contexts = std::make_shared<AppContextState>();
    services.clipboard = clipboard;
    services.caret = caret;
    services.scheduler = std::make_shared<ThreadDelayScheduler>();
    services.restores = std::make_shared<ClipboardRestoreState>();
    services.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };

    std::string expected = "Before caret";
    const std::pair<settings::PasteMethod, std::string> methods[] = {
        {settings::PasteMethod::CtrlV, "one"},
        {settings::PasteMethod::ShiftInsert, "two"},
        {settings::PasteMethod::CtrlShiftV, "three"},
    };
    for (const auto& [method, word] : methods) {
      SCOPED_TRACE(word);
      ASSERT_TRUE(store->update_settings([m = method](auto& s) { s.paste_method = m; }));
      ASSERT_TRUE(clipboard->write_text("previous clipboard"));
      ASSERT_TRUE(paste_on_main(word));
      // Ctrl+Shift+V texts are never adjusted (no leading space).
      expected += (method == settings::PasteMethod::CtrlShiftV ? "" : " ") + word;
      EXPECT_TRUE(eventually([&] { return target.text() == expected; })) << target.text();
      EXPECT_TRUE(eventually([&] { return clipboard->read_text() == Result<std::string>("previous clipboard"); }))
          << "the previous clipboard text did not come back";
    }

    ASSERT_TRUE(store->update_settings([](auto& s) { s.paste_method = settings::PasteMethod::Direct; }));
    const std::string typed = "plain é€ 𝄞\tend\nnext";
    ASSERT_TRUE(paste_on_main(typed));
    expected += " " + typed;
    EXPECT_TRUE(eventually([&] { return target.text() == expected; })) << target.text();

    // A target that is busy while the keys arrive still reads the characters that were
    // pressed, however late it handles them.
    const std::string while_busy = " ça, déjà vu: naïve façade";
    target.pause();
    ASSERT_TRUE((*simulator)->type_text(while_busy));
    std::this_thread::sleep_for(300ms);
    target.resume();
    expected += while_busy;
    EXPECT_TRUE(eventually([&] { return target.text() == expected; })) << target.text();

    // The overlay shows without taking the focus from the field.
    auto windows = app.state<framework::Windows>();
    RecordingOverlay overlay(windows, store, services.scheduler, {}, [&app](auto label, auto event, auto& payload) {
      app.emit_to(label, event, payload);
    });
    overlay.show("recording");
    ASSERT_TRUE(eventually([&] { return windows->is_visible("recording_overlay") == Result<bool>(true); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(detect_app_context(*foreground).process_name, "insertion_target");
    auto position = overlay.compute_position();
    ASSERT_TRUE(position);
    EXPECT_TRUE(eventually([&] {
      return window_origin("Recording") ==
             std::optional<std::pair<int, int>>({static_cast<int>(std::lround(position->first)),
                                                 static_cast<int>(std::lround(position->second))});
    })) << "the overlay is not at (" << position->first << ", " << position->second << ") but at "
        << (window_origin("Recording") ? std::to_string(window_origin("Recording")->first) + ", " +
                                             std::to_string(window_origin("Recording")->second)
                                       : std::string("<unknown>"));
    ASSERT_TRUE(paste_on_main("!"));
    expected += " !";
    EXPECT_TRUE(eventually([&] { return target.text() == expected; })) << target.text();

    overlay.hide();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(windows->is_visible("recording_overlay"), Result<bool>(true));
    std::this_thread::sleep_for(350ms);
    EXPECT_EQ(windows->is_visible("recording_overlay"), Result<bool>(false));
  });
}

}  // namespace
}  // namespace quillora::insertion

int main(int argc, char** argv) {
  // The caret reader runs on a worker thread here, while GTK's accessibility bridge
  // would use the same (not thread-safe) AT-SPI library from the main loop.
  setenv("NO_AT_BRIDGE", "1", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
