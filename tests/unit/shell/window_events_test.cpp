/*
 * Runs the shell's window, page-load, page-listen and start-up handlers against fake windows and
 * checks the outcome in window state, sent events, process-wide flags and the captured log. A test
 * that needs an app builds a Desktop, sets the flags its case depends on, passes events straight
 * to a handler and reads the fake back. The flags outlive a test, so their starting values matter
 * as much as the events. Some handlers start work on other threads; tests of those wait for a log
 * line before they look at the result or let the app go.
 */
#include <chrono>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/manifest_builder.h"
#include "core/log.h"
#include "framework/app_event_sink.h"
#include "framework/fake/fake_desktop.h"
#include "llm/agent_overlay.h"
#include "shell/cli_args.h"
#include "shell/compiled_pages.h"
#include "shell/main_window.h"
#include "shell/process_flags.h"
#include "shell/run_events.h"
#include "models/model_manager.h"
#include "models/store_model_settings.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/settings_store.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"
#include "transcription/transcription_manager.h"

namespace quillora::shell {
namespace {

using framework::fake::FakeWindows;
using testing::HasSubstr;

using test_support::LogCapture;

// A fresh app on fake windows for one test. Building it also puts four process-wide flags back to
// their start-up values, so a test that needs other values must set them after the Desktop is
// made. TRAY_AVAILABLE and MAIN_PAGE_READY_HANDLED are not among the four: tests that depend on
// them set them themselves or send the event that changes them.
struct Desktop {
  std::shared_ptr<framework::App> app;
  std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();

  explicit Desktop(bool no_tray = false) {
    framework::AppBuilder builder({.use_default_main_context = false});
    CliArgs args;
    args.no_tray = no_tray;
    builder.manage(std::make_shared<CliArgs>(args));
    app = *builder.build({"com.quillora.test", "Quillora"});
    // The explicit type registers the fake under the interface, while `windows` keeps the concrete
    // type so that tests can reach its counters and failure switches.
    app->manage<framework::Windows>(windows);
    TRAY_ICON_ENABLED = true;
    MAIN_PAGE_LOADED = false;
    MAIN_WINDOW_AWAITING_READY = false;
    FRONTEND_READY = false;
  }
};

// Polls for up to 300 sleeps of 10 ms, about 3 seconds. The condition is asked once more at the
// end, so one that turns true during the last sleep still counts; false means the time ran out.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// A closed window is hidden; the main window only while a tray can bring it back, else
// it is minimised and the pages are told once a run.
TEST(WindowEvents, ClosingAWindowHidesItOnlyIntoAReachableTray) {
  // One row is one window closed three times under one tray situation. `hidden` picks between the
  // two outcomes: hidden without a notice, or minimised with exactly one.
  struct Case {
    const char* name;
    std::string label;
    bool tray_enabled, no_tray, host_holds_icon;
    bool hidden;
    const char* logged;  // nullptr: nothing logged
    // Looked for only when the window is minimised, so the rows that hide leave it empty.
    const char* why;
  };
  const Case cases[] = {
      {"main, tray held by a host", "main", true, false, true, true,
       "tray_visible=true destroy_for_ram_recovery=true background_lean_launch=false", ""},
      {"main, no tray host", "main", true, false, false, false, "tray_visible=false",
       "(no tray host holds the tray icon); Quillora keeps running for its shortcut"},
      {"main with --no-tray", "main", true, true, true, false, "tray_visible=false",
       "(the tray icon is hidden by --no-tray)"},
      {"main, tray setting off", "main", false, false, true, false, "tray_visible=false",
       "(the tray icon is turned off in the settings)"},
      {"overlay", "recording_overlay", true, false, false, true, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desktop d(c.no_tray);
    d.app->manage<framework::Tray>(std::make_shared<framework::fake::FakeTray>());
    TRAY_ICON_ENABLED = c.tray_enabled;
    // An icon that is turned off cannot be held by a host: in the row with the setting off, true
    // && false gives false and the window is minimised.
    TRAY_AVAILABLE = c.host_holds_icon && c.tray_enabled;
    int notices = 0;
    d.app->listen("main-window-minimised-without-tray", [&](const framework::Event&) { ++notices; });
    LogCapture logs{log::kAppTarget};
    ASSERT_TRUE(d.windows->create({.label = c.label, .visible = true}));
    // Two closes, with the window shown again after both, stand for a user who brings it back. A
    // third close follows below, so the counters can tell what happens per close from what happens
    // once.
    for (int close = 0; close < 2; ++close) {
      framework::WindowEvent event(framework::WindowEventKind::CloseRequested, c.label);
      handle_window_event(*d.app, event);
      EXPECT_TRUE(event.close_prevented());
      (void)d.windows->show(c.label);
    }
    ASSERT_TRUE(d.windows->exists(c.label)) << "never destroyed";
    // No show follows this close, so the visibility read next is the one the handler left behind.
    framework::WindowEvent last(framework::WindowEventKind::CloseRequested, c.label);
    handle_window_event(*d.app, last);
    EXPECT_EQ(d.windows->windows.at(c.label).visible, !c.hidden);
    // Two closes in the loop and the last one make 3 minimises, against a single notice.
    EXPECT_EQ(d.windows->minimised[c.label], c.hidden ? 0 : 3);
    EXPECT_EQ(notices, c.hidden ? 0 : 1) << "said once a run";
    EXPECT_EQ(logs.contains("minimised instead of hidden"), !c.hidden);
    if (!c.hidden) {
      EXPECT_TRUE(logs.contains(c.why)) << c.why;
    }
    if (c.logged) {
      // The window label is fixed in the text because the rows that expect this line are all for
      // the main window.
      EXPECT_TRUE(logs.contains(std::string("[window-close] main CloseRequested ") + c.logged));
    } else {
      // Absence cannot be polled for, so a line logged with a delay gets 600 ms to turn up before
      // the log is found empty.
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      EXPECT_TRUE(logs.messages().empty());
    }
  }
  // Desktop does not reset TRAY_AVAILABLE, so the last row's values are cleared here for the tests
  // that follow.
  TRAY_ICON_ENABLED = true;
  TRAY_AVAILABLE = false;
}

// A tray host that comes later takes the close again; once it is gone, close minimises.
TEST(WindowEvents, TheCloseFollowsTheTrayHost) {
  Desktop d;
  d.app->manage<framework::Tray>(std::make_shared<framework::fake::FakeTray>());
  ASSERT_TRUE(d.windows->create({.label = "main", .visible = true}));
  int notices = 0;
  d.app->listen("main-window-minimised-without-tray", [&](const framework::Event&) { ++notices; });
  // The minimise count goes 0 to 1, stays at 1 while a host is there, then reaches 2. The notice
  // count stays at 1, since the second loss of the host falls in the same run.
  for (bool host : {false, true, false}) {
    SCOPED_TRACE(host);
    TRAY_AVAILABLE = host;
    (void)d.windows->show("main");
    // Read before the close, so the check below measures this step alone and not the sum of the
    // earlier ones.
    const int minimised = d.windows->minimised["main"];
    framework::WindowEvent event(framework::WindowEventKind::CloseRequested, "main");
    handle_window_event(*d.app, event);
    EXPECT_EQ(d.windows->windows.at("main").visible, !host);
    EXPECT_EQ(d.windows->minimised["main"], minimised + (host ? 0 : 1));
  }
  EXPECT_EQ(notices, 1);
  TRAY_AVAILABLE = false;
}

TEST(WindowEvents, TheUnloadProbeAsksARegisteredSpeechEngine) {
  test_support::TempDir dir;
  auto store = std::make_shared<settings::SettingsStore>(dir.path() / "settings_store.json",
                                                         std::make_shared<platform::FakeCredentialStore>());
  models::ModelManagerOptions options;
  options.app_data_dir = dir.path();
  auto models = models::ModelManager::create(std::make_shared<models::StoreModelSettings>(store), nullptr, options);
  ASSERT_TRUE(models);
  transcription::TranscriptionManagerDeps deps;
  deps.models = *models;
  deps.settings = store;
  deps.start_watcher = false;
  Desktop d;
  // The probe is handed only the app, so the speech engine has to be registered there before the
  // probe is scheduled.
  d.app->manage(transcription::TranscriptionManager::create(std::move(deps)));
  LogCapture logs{log::kAppTarget};
  // The delay is cut to 10 ms; the text passed here comes back at the end of the awaited log line.
  schedule_model_unload_probe(*d.app, "main window hidden to tray", std::chrono::milliseconds(10));
  EXPECT_TRUE(wait_until([&] { return logs.contains("[startup] probing background model unload after main window hidden to tray"); }));
}

// With `fail_hide` set the close request is still prevented, so the window is kept. A theme change
// goes through the same handler but must leave the event unprevented, and it is logged for a
// window other than main too.
TEST(WindowEvents, AFailedHideIsDroppedAndAThemeChangeIsLogged) {
  Desktop d;
  d.windows->fail_hide = true;
  ASSERT_TRUE(d.windows->create({.label = "main"}));
  framework::WindowEvent close(framework::WindowEventKind::CloseRequested, "main");
  handle_window_event(*d.app, close);
  EXPECT_TRUE(close.close_prevented());

  LogCapture logs{log::kAppTarget};
  framework::WindowEvent theme(framework::WindowEventKind::ThemeChanged, "recording_overlay", framework::Theme::Dark);
  handle_window_event(*d.app, theme);
  EXPECT_TRUE(logs.contains("Theme changed to: Dark"));
  EXPECT_FALSE(theme.close_prevented());
}

TEST(PageLoad, TracksTheMainPageAndFitsAWindowAwaitingReady) {
  Desktop d;
  // This work area is smaller than the default window, so fitting is visible as a change of width
  // from 1348 to 1122.
  d.windows->monitor = framework::Monitor{.work_width = 1366, .work_height = 728, .scale_factor = 1.0};
  ASSERT_TRUE(d.windows->create(main_window_config()));
  LogCapture logs{log::kAppTarget};

  handle_page_load(*d.app, {"recording_overlay", framework::PageLoadStage::Finished, "quillora-app://localhost/x"});
  EXPECT_FALSE(MAIN_PAGE_LOADED) << "other web views are ignored";
  EXPECT_TRUE(logs.messages().empty());

  // Set by hand so that the Started event has something to clear; after Desktop the flag is
  // already false and the check would prove nothing.
  MAIN_PAGE_LOADED = true;
  handle_page_load(*d.app, {"main", framework::PageLoadStage::Started, "quillora-app://localhost/desktop/index.html"});
  EXPECT_FALSE(MAIN_PAGE_LOADED);
  EXPECT_TRUE(logs.contains("Main webview page load Started: quillora-app://localhost/desktop/index.html"));

  handle_page_load(*d.app, {"main", framework::PageLoadStage::Finished, "quillora-app://localhost/desktop/index.html"});
  EXPECT_TRUE(MAIN_PAGE_LOADED);
  EXPECT_EQ(d.windows->windows.at("main").width, 1348) << "not fitted while no show is owed";

  // An owed show is what makes a finished load fit the window. The same event as before now
  // changes the bounds, but showing is left to the page's ready event.
  MAIN_WINDOW_AWAITING_READY = true;
  handle_page_load(*d.app, {"main", framework::PageLoadStage::Finished, "quillora-app://localhost/desktop/index.html"});
  EXPECT_TRUE(logs.contains("Main webview finished loading before frontend-ready; preparing main window bounds"));
  const auto& main = d.windows->windows.at("main");
  EXPECT_EQ(main.width, 1122);
  EXPECT_EQ(main.height, 728);
  EXPECT_FALSE(main.visible) << "fitted, still hidden";
}

// The agent panel is made on first use, after its first response was sent: its page is
// sent the latest response once it listens for it; nothing else answers (a page load's
// end may come before the page's script listens).
TEST(PageListen, TheAgentPanelsPageGetsTheLatestResponseOnceItListens) {
  Desktop d;
  framework::AppEventSink events(d.app);
  // Both responses are sent before anyone listens. The first has no answer yet and the second says
  // Noon, so a replay of the older one, or of both, would be noticed.
  llm::emit_agent_response(events, {"What time is it?", std::nullopt, std::nullopt});
  llm::emit_agent_response(events, {"What time is it?", "Noon", std::nullopt});
  std::vector<framework::Event> heard;
  // Added after the two sends, so `heard` holds only what the handlers below send.
  d.app->listen("agent-response", [&](const framework::Event& e) { heard.push_back(e); });

  handle_page_load(*d.app, {"agent_overlay", framework::PageLoadStage::Started, "quillora-app://localhost/src/agent/index.html"});
  handle_page_load(*d.app, {"agent_overlay", framework::PageLoadStage::Finished, "quillora-app://localhost/src/agent/index.html"});
  // These two calls have one half right each: the right event from the wrong page, then the right
  // page with the wrong event.
  handle_page_listen(*d.app, {"main", "agent-response"});
  handle_page_listen(*d.app, {"agent_overlay", "transcription-lifecycle"});
  EXPECT_TRUE(heard.empty()) << "only the panel's own listening to its event is answered";

  handle_page_listen(*d.app, {"agent_overlay", "agent-response"});
  ASSERT_EQ(heard.size(), 1u);
  // The replay is addressed to the panel alone, so other pages do not get an old response a second
  // time.
  EXPECT_EQ(heard[0].target_label, std::optional<std::string>("agent_overlay"));
  EXPECT_EQ(heard[0].payload.dump(), R"({"question":"What time is it?","response":"Noon","error":null})");
}

TEST(MainWindow, FitsTheWorkArea) {
  struct Case {
    int w, h;
    double scale;
    double min_w, min_h, width, height;
  };
  // At 728 high the width keeps the default proportion: 728 * 1348 / 875 = 1121.6, rounded to
  // 1122; at 680 it is 1047.6, so 1048. At 860 only the height gives way. A 2880x1800 monitor at
  // scale 2 counts as 1440x900 and takes the full size. A work area of 700x500 lowers the minimum
  // size as well. At scale 0.5 the result equals that of scale 1, so a scale below 1 does not
  // enlarge the area.
  const Case cases[] = {
      {1920, 1040, 1.0, 760, 540, 1348, 875}, {1440, 860, 1.0, 760, 540, 1348, 860},
      {1366, 728, 1.0, 760, 540, 1122, 728},  {1280, 680, 1.0, 760, 540, 1048, 680},
      {2880, 1800, 2.0, 760, 540, 1348, 875}, {700, 500, 1.0, 700, 500, 700, 500},
      {1366, 728, 0.5, 760, 540, 1122, 728},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "@" + std::to_string(c.scale));
    auto b = fit_main_window(framework::Monitor{.work_width = c.w, .work_height = c.h, .scale_factor = c.scale});
    EXPECT_DOUBLE_EQ(b.min_width, c.min_w);
    EXPECT_DOUBLE_EQ(b.min_height, c.min_h);
    EXPECT_DOUBLE_EQ(b.width, c.width);
    EXPECT_DOUBLE_EQ(b.height, c.height);
  }
  // Without a monitor there is nothing to fit to, so the default size and minimum apply.
  auto none = fit_main_window(std::nullopt);
  EXPECT_DOUBLE_EQ(none.width, 1348);
  EXPECT_DOUBLE_EQ(none.min_height, 540);
}

TEST(MainWindow, StartsShownAndFocusedWithItsDefinition) {
  Desktop d;
  d.windows->monitor = framework::Monitor{.work_width = 1920, .work_height = 1040, .scale_factor = 1.0};
  open_main_window_at_start(*d.app);
  ASSERT_TRUE(d.windows->exists("main"));
  const auto& main = d.windows->windows.at("main");
  EXPECT_EQ(main.config.title, "Quillora");
  EXPECT_EQ(main.config.page, "/desktop/index.html");
  EXPECT_FALSE(main.config.decorations);
  // `config` keeps what the window was created with, while `visible` on the window itself follows
  // later calls, so the two may differ.
  EXPECT_FALSE(main.config.visible) << "created hidden, then shown";
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);
  EXPECT_GE(main.centred, 1);
  EXPECT_EQ(main.min_width, 760);
  // The window has already been shown, so the page's ready event must find no show left to do.
  EXPECT_FALSE(MAIN_WINDOW_AWAITING_READY);
}

TEST(MainWindow, ReadyPagesGetAnOwedShowOnceAndAnOverlayAheadOfUse) {
  Desktop d;
  LogCapture logs{log::kAppTarget};
  // Desktop leaves this flag as an earlier test left it; it is cleared so that the first ready
  // event below counts as new.
  MAIN_PAGE_READY_HANDLED = false;
  show_main_window(*d.app);  // no window yet: recreated, a show is owed
  EXPECT_TRUE(logs.contains("Main window not found — recreating"));
  EXPECT_TRUE(MAIN_WINDOW_AWAITING_READY);
  // Hidden by hand, so that the visibility checked after the ready event can only come from that
  // event's handler.
  d.windows->windows.at("main").visible = false;

  handle_desktop_ui_ready(*d.app);
  EXPECT_TRUE(FRONTEND_READY);
  EXPECT_FALSE(MAIN_WINDOW_AWAITING_READY);
  EXPECT_TRUE(d.windows->windows.at("main").visible);
  EXPECT_TRUE(logs.contains("Frontend reported ready; showing main window"));
  // The overlay is made on another thread; it is looked up only after this line is logged, as `at`
  // throws for a window that does not exist yet.
  ASSERT_TRUE(wait_until([&] { return logs.contains("[startup] recording overlay pre-created after desktop-ui-ready"); }));
  const auto& overlay = d.windows->windows.at("recording_overlay");
  EXPECT_FALSE(overlay.visible);
  EXPECT_EQ(overlay.config.page, "/src/overlay/index.html");
  EXPECT_TRUE(overlay.config.always_on_top);
  EXPECT_FALSE(overlay.config.focus);

  // Hidden again to show that the first ready event used up the owed show: the second one leaves
  // the window as it is.
  d.windows->windows.at("main").visible = false;
  handle_desktop_ui_ready(*d.app);
  EXPECT_FALSE(d.windows->windows.at("main").visible) << "no show is owed a second time";
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
}

TEST(MainWindow, ReadinessIsActedOnOncePerPageLoad) {
  Desktop d;
  LogCapture logs{log::kAppTarget};
  // Counts whole lines that equal the text, one for each thread the ready handler schedules.
  const auto scheduled = [&] {
    int n = 0;
    for (const auto& line : logs.messages()) n += line == "[startup] scheduling recording overlay pre-create";
    return n;
  };
  // The start of a main page load makes the next ready event count again, whatever state an
  // earlier test left.
  handle_page_load(*d.app, {"main", framework::PageLoadStage::Started, "quillora-app://localhost/desktop/index.html"});
  for (int i = 0; i < 5; ++i) handle_desktop_ui_ready(*d.app);
  EXPECT_EQ(scheduled(), 1) << "a page repeating the event starts no more threads";

  // Another page's load, or the main page's finish, changes nothing; a new load does.
  handle_page_load(*d.app, {"recording_overlay", framework::PageLoadStage::Started, "quillora-app://localhost/x"});
  handle_page_load(*d.app, {"main", framework::PageLoadStage::Finished, "quillora-app://localhost/desktop/index.html"});
  handle_desktop_ui_ready(*d.app);
  EXPECT_EQ(scheduled(), 1);
  handle_page_load(*d.app, {"main", framework::PageLoadStage::Started, "quillora-app://localhost/desktop/index.html"});
  handle_desktop_ui_ready(*d.app);
  handle_desktop_ui_ready(*d.app);
  EXPECT_EQ(scheduled(), 2);
  // The two pre-creates run on timer threads of their own: the test ends once both have
  // done their work (a loaded machine may take a while), never while one still uses the app.
  const auto made = [&] {
    int n = 0;
    for (const auto& line : logs.messages()) n += line == "[startup] recording overlay pre-created after desktop-ui-ready";
    return n;
  };
  for (int i = 0; i < 2000 && made() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(made(), 2);
}

TEST(AppManifest, CarriesThePagesAndThePolicy) {
  // The address passed in here is expected back as the last source of connect-src in the policy.
  auto manifest = config::build_app_manifest(pages::compiled_pages(), "https://api.quillora.com");
  EXPECT_EQ(manifest.product_name, "Quillora");
  EXPECT_EQ(manifest.content_security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; style-src-attr 'unsafe-inline'; "
            "img-src 'self' data: blob:; connect-src 'self' quillora-app://localhost https://quillora.com "
            "https://www.quillora.com https://api.quillora.com; font-src 'self' data:; media-src 'self' blob:");
  // An ASSERT, because the lines below read through this pointer.
  ASSERT_NE(manifest.assets, nullptr);
  for (const char* page : {"/desktop/index.html", "/src/overlay/index.html", "/src/agent/index.html"}) {
    auto html = manifest.assets->read(page);
    ASSERT_TRUE(html) << page;
    EXPECT_THAT(*html, HasSubstr("<div id=\"root\"></div>")) << page;
    // The stored page still has the nonce marker as plain text; reading it from the assets does
    // not fill in a value.
    EXPECT_THAT(*html, HasSubstr("nonce=\"__QUILLORA_STYLE_NONCE__\"")) << page;
  }
  EXPECT_THAT(*manifest.assets->read("/desktop/index.html"), HasSubstr("<title>Quillora</title>"));
  EXPECT_THAT(*manifest.assets->read("/src/overlay/index.html"), HasSubstr("<title>Recording Overlay</title>"));
  EXPECT_THAT(*manifest.assets->read("/src/agent/index.html"), HasSubstr("<title>AI Assistant</title>"));
  EXPECT_EQ(*manifest.assets->read("/icon.png"), *manifest.assets->read("/logo.png"));
  EXPECT_EQ(manifest.assets->find("/icon.png")->data, manifest.assets->find("/logo.png")->data) << "stored once";
}

}  // namespace
}  // namespace quillora::shell
