/*
 * Checks the tray icon from its menu to the actions behind it, with a fake tray, windows and
 * clipboard in place of a desktop. Creating the icon puts a tray into the app's state, and clicks
 * on the fake run the handlers that were registered with it. Whether the tray is usable, whether
 * the icon is wanted, whether quitting was asked for and whether the main page is ready are flags
 * shared by the whole process. Each test that depends on them must therefore set them first, which
 * the desktop fixture does when it is built. Later tests cover requests held for the page, the
 * update check and the copying of the newest transcript.
 */
#include <algorithm>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log.h"
#include "framework/fake/fake_desktop.h"
#include "framework/gtk/ayatana_tray.h"
#include "history/history_manager.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/app_version.h"
#include "settings/settings_store.h"
#include "shell/process_flags.h"
#include "shell/tray_icon.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace quillora::shell {
namespace {

using framework::fake::FakeTray;

// Reduces a menu to its ids so that its order can be compared in one go. Separators have no id and
// are shown as "-".
std::vector<std::string> ids(const std::vector<framework::TrayMenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.id.empty() ? "-" : item.id);
  return out;
}

// The result refers into the given list, so the list must outlive it. A missing id marks the test
// as failed but lets it run on.
const framework::TrayMenuItem& item(const std::vector<framework::TrayMenuItem>& items, const std::string& id) {
  for (const auto& i : items)
    if (i.id == id) return i;
  // Static, so that the reference returned for a missing id stays valid after the call.
  static framework::TrayMenuItem none;
  ADD_FAILURE() << "no item " << id;
  return none;
}

TEST(TrayMenu, LanguagesFallBackToEnglish) {
  // A region after "fr" is ignored whether it is joined by a hyphen or an underscore.
  for (const char* fr : {"fr", "fr-FR", "fr_CA"}) EXPECT_EQ(tray_menu_labels(fr).quit, "Quitter") << fr;
  // The match is case-sensitive: "FR" gets English labels, just as an unsupported language does.
  for (const char* en : {"en", "de", "FR", ""}) EXPECT_EQ(tray_menu_labels(en).quit, "Quit") << en;
  EXPECT_EQ(tray_menu_labels("fr").settings, "Paramètres...");
  EXPECT_EQ(tray_menu_labels("en").check_updates, "Check for Updates...");
}

// Runs every combination of state, language, loaded model, update checks and update support, 48 in
// all. The ids may depend on the state and on update support alone; the other inputs change texts
// or enabled flags.
TEST(TrayMenu, VariantsAndEnabledStates) {
  // The update check is offered only where the program can update itself.
  auto expected = [](TrayIconState state, bool support) {
    // Idle offers the model's unloading, the busy states offer cancel in a group of its own.
    // Without update support that makes 4 + 2 + 2 = 8 entries when idle and 5 + 2 + 2 = 9 when
    // busy, separators included; later tests count on these sizes.
    std::vector<std::string> ids = state == TrayIconState::Idle
                                       ? std::vector<std::string>{"version", "-", "copy_last_transcript", "unload_model"}
                                       : std::vector<std::string>{"version", "-", "cancel", "-", "copy_last_transcript"};
    ids.insert(ids.end(), {"-", "settings"});
    if (support) ids.push_back("check_updates");
    ids.insert(ids.end(), {"-", "quit"});
    return ids;
  };
  for (auto state : {TrayIconState::Idle, TrayIconState::Recording, TrayIconState::Transcribing})
    for (const char* language : {"en", "fr"})
      for (bool loaded : {false, true})
        for (bool updates : {false, true})
          for (bool support : {false, true}) {
            SCOPED_TRACE(::testing::Message() << int(state) << language << loaded << updates << support);
            auto items = tray_menu_items(state, tray_menu_labels(language), loaded, updates, "1.2.3", support);
            EXPECT_EQ(ids(items), expected(state, support));
            EXPECT_EQ(item(items, "version").text, "Quillora v1.2.3");
            EXPECT_FALSE(item(items, "version").enabled);
            // Looked up only when it should be there, since a lookup that finds nothing fails the
            // test. The same holds for unload_model, which is in the idle menu alone.
            if (support) {
              EXPECT_EQ(item(items, "check_updates").enabled, updates);
            }
            if (state == TrayIconState::Idle) {
              EXPECT_EQ(item(items, "unload_model").enabled, loaded);
            }
            EXPECT_EQ(item(items, "quit").accelerator, "Ctrl+Q");
            EXPECT_EQ(item(items, "settings").accelerator, "Ctrl+,");
            EXPECT_EQ(item(items, "quit").text, tray_menu_labels(language).quit);
          }
}

// Writes only the first 16 bytes of a PNG, without any picture. That is enough for the icon file
// to be accepted, while a file of plain text under the same name is refused. Missing folders are
// made on the way.
void write_png(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  const unsigned char head[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // The stream is a temporary, so the file is flushed and closed before the function returns and
  // can be read at once.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(head), sizeof(head));
}

// A fresh app with a fake tray and a temporary folder for the icons. Building one also resets the
// process-wide flags, so a test that needs another value must set it after this.
struct TrayDesktop {
  // Declared first so that it is destroyed last, after the app and the tray that were given paths
  // inside it.
  test_support::TempDir dir;
  std::shared_ptr<framework::App> app;
  // The very object the factory hands out, so a test can read the menu, icon and visibility the
  // code has set and can send clicks through it.
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
  TrayDesktop() {
    framework::AppBuilder builder({.use_default_main_context = false});
    app = *builder.build({"com.quillora.test", "Quillora"});
    TRAY_AVAILABLE = false;
    TRAY_ICON_ENABLED = true;
    TRAY_QUIT_REQUESTED = false;
    // With the page taken as ready, tray requests go out at once instead of being held back.
    MAIN_PAGE_READY_HANDLED = true;
  }
  // Ignores the path it is given and returns the fixture's own tray. It captures this, so it must
  // not be used after the fixture is gone.
  TrayFactory factory() {
    return [this](const std::string&) -> Result<std::shared_ptr<framework::Tray>> { return tray; };
  }
};

// There are three kinds of outcome: a tray is made, start-up goes on without one, or the call
// fails. Only a refusal by the framework is a failure. Each block builds its own desktop, so no
// flag carries over.
TEST(TrayIcon, CreationOutcomes) {
  {
    SCOPED_TRACE("icon present");
    TrayDesktop d;
    write_png(d.dir.path() / "resources/tray_idle_colored.png");
    // The last argument asks whether a tray host is on the session bus. It can answer yes, no or
    // with an error, and the blocks below show that the three are treated differently.
    ASSERT_TRUE(create_tray_icon(*d.app, d.factory(), d.dir.path(), []() -> Result<bool> { return true; }));
    EXPECT_TRUE(TRAY_AVAILABLE.load());
    EXPECT_TRUE(d.app->state<framework::Tray>());
    // The idle menu without update support, as no update service is managed here.
    EXPECT_EQ(d.tray->menu.size(), 8u);
  }
  {
    SCOPED_TRACE("missing idle image: no tray, start-up goes on");
    TrayDesktop d;
    ASSERT_TRUE(create_tray_icon(*d.app, d.factory(), d.dir.path(), []() -> Result<bool> { return true; }));
    EXPECT_FALSE(TRAY_AVAILABLE.load());
    EXPECT_FALSE(d.app->state<framework::Tray>());
  }
  {
    SCOPED_TRACE("not an image");
    TrayDesktop d;
    std::filesystem::create_directories(d.dir.path() / "resources");
    std::ofstream(d.dir.path() / "resources/tray_idle_colored.png") << "text";
    ASSERT_TRUE(create_tray_icon(*d.app, d.factory(), d.dir.path(), []() -> Result<bool> { return true; }));
    EXPECT_FALSE(d.app->state<framework::Tray>());
  }
  {
    SCOPED_TRACE("no tray host on the bus yet: the icon is made and follows the host");
    TrayDesktop d;
    write_png(d.dir.path() / "resources/tray_idle_colored.png");
    // An answer of "no host" still makes the icon, because a host may come later. The icon is in
    // the app's state, but the tray does not count as usable until the host registers it.
    ASSERT_TRUE(create_tray_icon(*d.app, d.factory(), d.dir.path(), []() -> Result<bool> { return false; }));
    EXPECT_FALSE(TRAY_AVAILABLE.load());
    EXPECT_TRUE(d.app->state<framework::Tray>());
    d.tray->registers();
    EXPECT_TRUE(TRAY_AVAILABLE.load());
    // Availability has to follow the host both ways, and a second registration must bring it back,
    // as when a desktop panel restarts.
    d.tray->host_gone();
    EXPECT_FALSE(TRAY_AVAILABLE.load());
    d.tray->registers();
    EXPECT_TRUE(TRAY_AVAILABLE.load());
  }
  {
    SCOPED_TRACE("no session bus: no tray");
    TrayDesktop d;
    write_png(d.dir.path() / "resources/tray_idle_colored.png");
    // An error from the check, unlike a plain "no", means that no host can ever be followed, so no
    // tray is made. The call still succeeds and start-up goes on.
    ASSERT_TRUE(create_tray_icon(*d.app, d.factory(), d.dir.path(),
                                 []() -> Result<bool> { return fail("no desktop session bus (gone)"); }));
    EXPECT_FALSE(TRAY_AVAILABLE.load());
    EXPECT_FALSE(d.app->state<framework::Tray>());
  }
  {
    SCOPED_TRACE("the framework refuses the icon");
    TrayDesktop d;
    write_png(d.dir.path() / "resources/tray_idle_colored.png");
    auto refused = create_tray_icon(
        *d.app, [](const std::string&) -> Result<std::shared_ptr<framework::Tray>> { return fail("no indicator"); },
        d.dir.path(), []() -> Result<bool> { return true; });
    ASSERT_FALSE(refused);
    // The framework's own text is kept behind a prefix that says which step failed.
    EXPECT_EQ(refused.error().message, "Failed to build tray icon: no indicator");
  }
}

// --no-tray makes no tray item at all, not even a hidden one a tray host would list; the
// calls that change the icon then do nothing. The setting's mirror still follows the
// setting.
TEST(TrayIcon, NoTrayMakesNoItem) {
  for (bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "show_tray_icon on" : "show_tray_icon off");
    TrayDesktop d;
    auto store = std::make_shared<settings::SettingsStore>(d.dir.path() / "settings_store.json",
                                                           std::make_shared<platform::FakeCredentialStore>());
    auto values = store->get_settings();
    values.show_tray_icon = shown;
    ASSERT_TRUE(store->write_settings(values));
    // The store must be managed before the icon is made, since creation reads the show_tray_icon
    // setting from it.
    d.app->manage(store);
    write_png(d.dir.path() / "resources/tray_idle_colored.png");
    // Present so that the change to the recording state further down cannot be stopped merely by a
    // missing image.
    write_png(d.dir.path() / "resources/recording.png");
    // Counts calls of the factory. An empty app state alone would not show that a tray had been
    // built and then thrown away.
    int made = 0;
    auto factory = [&](const std::string&) -> Result<std::shared_ptr<framework::Tray>> {
      ++made;
      return std::shared_ptr<framework::Tray>(d.tray);
    };
    // The last argument is the --no-tray choice. The icon file and the host are both in order, so
    // this argument is the only reason left for making no tray.
    ASSERT_TRUE(create_tray_icon(*d.app, factory, d.dir.path(), []() -> Result<bool> { return true; }, true));
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(d.app->state<framework::Tray>());
    EXPECT_FALSE(TRAY_AVAILABLE.load());
    // The mirror takes the setting's value, on or off, even though there is no icon for it to act
    // on.
    EXPECT_EQ(TRAY_ICON_ENABLED.load(), shown);
    EXPECT_FALSE(tray_reachable(*d.app));
    show_tray_state(*d.app, TrayIconState::Recording);
    set_tray_visibility(*d.app, true);
    make_tray_icon_setting(d.app)->apply_show_tray_icon(true);
    EXPECT_FALSE(TRAY_AVAILABLE.load()) << "a setting turned on later finds no tray to show";
    EXPECT_TRUE(d.tray->menu.empty());
  }
}

// Without a session bus the check says so, rather than blame a missing tray host.
TEST(TrayIcon, NoSessionBusIsNamedAsSuch) {
  test_support::TempDir dir;
  // Points the session bus at a socket path inside a new, empty folder, where nothing can be
  // listening. The final 1 replaces an address that the desktop session has already set.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(), 1);
  Result<bool> host = framework::gtk::status_notifier_host();
  ASSERT_FALSE(host);
  EXPECT_THAT(host.error().message, testing::HasSubstr("no desktop session bus"));
  EXPECT_THAT(host.error().message, testing::Not(testing::HasSubstr("tray host")));
}

// With show_tray_icon off the icon is still built and registered with its menu, then
// hidden; the tray does not count as usable for a hidden launch.
TEST(TrayIcon, ShowTrayIconOffBuildsAndHides) {
  TrayDesktop d;
  auto store = std::make_shared<settings::SettingsStore>(d.dir.path() / "settings_store.json",
                                                         std::make_shared<platform::FakeCredentialStore>());
  auto values = store->get_settings();
  values.show_tray_icon = false;
  ASSERT_TRUE(store->write_settings(values));
  d.app->manage(store);
  write_png(d.dir.path() / "resources/tray_idle_colored.png");
  ASSERT_TRUE(create_tray_icon(*d.app, d.factory(), d.dir.path(), []() -> Result<bool> { return true; }));
  EXPECT_TRUE(d.app->state<framework::Tray>());
  EXPECT_EQ(d.tray->menu.size(), 8u);
  EXPECT_FALSE(d.tray->visible);
  // The host answered yes, so it is the setting alone that keeps the tray from counting as usable.
  // A launch hidden into an icon nobody can see would leave no way to the window.
  EXPECT_FALSE(TRAY_AVAILABLE.load());
  EXPECT_FALSE(TRAY_ICON_ENABLED.load());
  // Turned on later, the icon is in the tray its host holds; off again, it is not.
  auto setting = make_tray_icon_setting(d.app);
  setting->apply_show_tray_icon(true);
  EXPECT_TRUE(d.tray->visible);
  EXPECT_TRUE(TRAY_AVAILABLE.load());
  setting->apply_show_tray_icon(false);
  EXPECT_FALSE(TRAY_AVAILABLE.load());
}

// "Settings..." brings the main window up, hidden or never made, on the Settings section
// whichever section the page showed last.
TEST(TrayIcon, SettingsOpensTheSettingsSection) {
  for (bool made_before : {false, true}) {
    SCOPED_TRACE(made_before ? "hidden main window" : "no main window yet");
    TrayDesktop d;
    auto windows = std::make_shared<framework::fake::FakeWindows>();
    // Managed under the interface type, because the app's state is looked up by type and the shell
    // asks for the interface, not for the fake.
    d.app->manage<framework::Windows>(windows);
    std::vector<std::string> sections;
    d.app->listen("navigate-to-section", [&](const framework::Event& e) { sections.push_back(e.payload.get<std::string>()); });
    write_png(d.dir.path() / "resources/tray_idle_colored.png");
    ASSERT_TRUE(create_tray_icon(*d.app, d.factory(), d.dir.path(), []() -> Result<bool> { return true; }));
    if (made_before) {
      ASSERT_TRUE(windows->create({.label = "main"}));
      ASSERT_TRUE(windows->hide("main"));
    }
    d.tray->click("settings");
    ASSERT_TRUE(windows->exists("main"));
    EXPECT_TRUE(windows->windows.at("main").visible);
    EXPECT_TRUE(windows->windows.at("main").focused);
    // Exactly one request, whether the window was only hidden or had to be made first.
    EXPECT_EQ(sections, std::vector<std::string>{"settings"});
  }
}

// A page that has not said it is ready (its window made just now, after a hidden start)
// would lose the requests: they wait for its ready signal, and go once, the latest section
// and the notice together.
TEST(TrayIcon, RequestsWaitForThePageToBeReady) {
  // Both kinds of request are held: the section to open and the notice that there is nothing to
  // copy. The history is real but empty, which is what makes the copy click raise the notice.
  TrayDesktop d;
  d.app->manage<framework::Windows>(std::make_shared<framework::fake::FakeWindows>());
  auto store = std::make_shared<settings::SettingsStore>(d.dir.path() / "settings_store.json",
                                                         std::make_shared<platform::FakeCredentialStore>());
  auto history = history::HistoryManager::create(history::HistoryManagerDeps{d.dir.path(), store, nullptr, nullptr});
  ASSERT_TRUE(history);
  d.app->manage(*history);
  std::vector<std::string> heard;
  d.app->listen("navigate-to-section", [&](const framework::Event& e) { heard.push_back(e.payload.get<std::string>()); });
  d.app->listen("nothing-to-copy", [&](const framework::Event&) { heard.push_back("nothing to copy"); });
  write_png(d.dir.path() / "resources/tray_idle_colored.png");
  ASSERT_TRUE(create_tray_icon(*d.app, d.factory(), d.dir.path(), []() -> Result<bool> { return true; }));
  // Cleared only now, since building the fixture sets it.
  MAIN_PAGE_READY_HANDLED = false;
  d.tray->click("settings");
  d.tray->click("settings");
  d.tray->click("copy_last_transcript");
  EXPECT_TRUE(heard.empty());
  // Called by the test in place of the page's ready signal. Two settings clicks and one copy click
  // come out as one section and one notice, the section first.
  send_pending_tray_requests(*d.app);
  EXPECT_EQ(heard, (std::vector<std::string>{"settings", "nothing to copy"}));
  // The first call must have emptied what was held, or a second ready signal would move the user
  // to Settings again.
  send_pending_tray_requests(*d.app);
  EXPECT_EQ(heard.size(), 2u) << "sent once";
  // The flag belongs to the whole process, so it is put back for the tests that run after this
  // one.
  MAIN_PAGE_READY_HANDLED = true;
}

TEST(TrayIcon, MenuEventsAndIconChanges) {
  TrayDesktop d;
  write_png(d.dir.path() / "resources/tray_idle_colored.png");
  write_png(d.dir.path() / "resources/recording.png");
  ASSERT_TRUE(create_tray_icon(*d.app, d.factory(), d.dir.path(), []() -> Result<bool> { return true; }));
  // The recording image exists, so both the icon and the menu change, the menu to the 9 entries of
  // a busy state. No image is written for transcribing, which the next step relies on.
  show_tray_state(*d.app, TrayIconState::Recording);
  EXPECT_THAT(d.tray->icon, testing::EndsWith("resources/recording.png"));
  EXPECT_EQ(d.tray->menu.size(), 9u);
  // A missing state icon keeps the previous image and menu.
  show_tray_state(*d.app, TrayIconState::Transcribing);
  EXPECT_THAT(d.tray->icon, testing::EndsWith("resources/recording.png"));
  EXPECT_EQ(d.tray->menu.size(), 9u);
  set_tray_visibility(*d.app, false);
  EXPECT_FALSE(d.tray->visible);
  // The version item does nothing; Quit marks the request and asks to exit.
  d.tray->click("version");
  EXPECT_FALSE(TRAY_QUIT_REQUESTED.load());
  d.tray->click("quit");
  EXPECT_TRUE(TRAY_QUIT_REQUESTED.load());
}

// Counts the checks that get through, so a click that is swallowed can be told from one that
// reaches the service.
struct CountingUpdates final : UpdateService {
  int checks = 0;
  void check_for_updates() override { ++checks; }
};

// The update check is in the menu only with update support, and its click reaches the
// service only while update checks are on; a click from a menu built before the support
// went away does nothing.
TEST(TrayIcon, UpdateCheckOnlyWithUpdateSupport) {
  TrayDesktop d;
  auto store = std::make_shared<settings::SettingsStore>(d.dir.path() / "settings_store.json",
                                                         std::make_shared<platform::FakeCredentialStore>());
  d.app->manage(store);
  write_png(d.dir.path() / "resources/tray_idle_colored.png");
  ASSERT_TRUE(create_tray_icon(*d.app, d.factory(), d.dir.path(), []() -> Result<bool> { return true; }));
  EXPECT_THAT(ids(d.tray->menu), testing::Not(testing::Contains("check_updates")));
  // The fake delivers the click although the entry is not in the menu, just as a stale menu would.
  // With no update service managed it must pass without effect.
  d.tray->click("check_updates");

  auto updates = std::make_shared<CountingUpdates>();
  d.app->manage<UpdateService>(updates);
  // Managing the service does not change a menu that is already shown; the entry appears when the
  // menu is built again.
  build_tray_menu(*d.app, TrayIconState::Idle);
  EXPECT_THAT(ids(d.tray->menu), testing::Contains("check_updates"));
  EXPECT_TRUE(item(d.tray->menu, "check_updates").enabled);
  d.tray->click("check_updates");
  EXPECT_EQ(updates->checks, 1);

  auto values = store->get_settings();
  values.update_checks_enabled = false;
  ASSERT_TRUE(store->write_settings(values));
  build_tray_menu(*d.app, TrayIconState::Idle);
  // Turning the checks off only disables the entry, while the lack of a service removes it.
  EXPECT_FALSE(item(d.tray->menu, "check_updates").enabled);
  // The fake sends the click even though the entry is disabled, so the count staying at 1 proves
  // that the handler reads the setting itself and does not rely on the menu.
  d.tray->click("check_updates");
  EXPECT_EQ(updates->checks, 1);
}

}  // namespace
}  // namespace quillora::shell

namespace quillora::shell {
namespace {

// The newest entry's text reaches the clipboard: its post-processed text when it has one,
// even an empty one; of two entries saved in one second, the later one.
TEST(TrayCopy, TheNewestTranscriptReachesTheClipboard) {
  test_support::TempDir dir;
  framework::AppBuilder builder({.use_default_main_context = false});
  auto app = *builder.build({"com.quillora.test", "Quillora"});
  auto clipboard = std::make_shared<framework::fake::FakeClipboard>();
  app->manage<framework::Clipboard>(clipboard);
  // Has to exist before the first copy, because the outcome of several steps can be seen only in
  // the log.
  test_support::LogCapture lines{log::kAppTarget};
  auto logged = [&](const std::string& text) { return lines.has_line(text); };

  // Nothing but the clipboard is managed yet. The copy must log the missing history manager and
  // return without touching anything else.
  copy_last_transcript_from_tray(*app);
  EXPECT_TRUE(logged("Failed to fetch last transcription entry: history manager unavailable"));

  auto store = std::make_shared<settings::SettingsStore>(dir.path() / "settings_store.json",
                                                         std::make_shared<platform::FakeCredentialStore>());
  auto history = history::HistoryManager::create(history::HistoryManagerDeps{dir.path(), store, nullptr, nullptr});
  ASSERT_TRUE(history);
  app->manage(*history);
  // An empty history is told where the user looks: the main window comes up with the
  // notice, and the clipboard keeps what it held.
  auto windows = std::make_shared<framework::fake::FakeWindows>();
  app->manage<framework::Windows>(windows);
  // This test builds its app without the tray fixture, so it sets the flag itself. Otherwise the
  // notice would be held back and never counted.
  MAIN_PAGE_READY_HANDLED = true;
  int told = 0;
  app->listen("nothing-to-copy", [&](const framework::Event&) { ++told; });
  clipboard->external_write("held before");
  copy_last_transcript_from_tray(*app);
  EXPECT_TRUE(logged("No transcription history entries available for tray copy."));
  EXPECT_EQ(told, 1);
  ASSERT_TRUE(windows->exists("main"));
  EXPECT_TRUE(windows->windows.at("main").visible);
  EXPECT_EQ(*clipboard->read_text(), "held before");

  // The first entry has a cleaned text and the second has none, so the second must fall back to
  // what was transcribed.
  history::SavedTranscription first{"first text", std::string("First, cleaned."), {}, {}, {}, {}};
  history::SavedTranscription second{"second text", std::nullopt, {}, {}, {}, {}};
  // Both entries get the same second, so the time cannot decide between them. The one inserted
  // later must win, which gives "second text" and not "First, cleaned.".
  ASSERT_TRUE((*history)->insert_entry("a.wav", 1765000000, "t", first));
  ASSERT_TRUE((*history)->insert_entry("b.wav", 1765000000, "t", second));
  copy_last_transcript_from_tray(*app);
  EXPECT_EQ(*clipboard->read_text(), "second text") << "the later of two entries in one second";
  EXPECT_TRUE(logged("Copied last transcript to clipboard via tray."));
  EXPECT_EQ(told, 1) << "a copy that found a transcript tells nothing more";

  // An empty post-processed text is not the same as none: falling back on emptiness would copy
  // "spoken" here. The entry is one second newer than the other two, so it is the one picked.
  history::SavedTranscription emptied{"spoken", std::string(""), {}, {}, {}, {}};
  ASSERT_TRUE((*history)->insert_entry("c.wav", 1765000001, "t", emptied));
  copy_last_transcript_from_tray(*app);
  EXPECT_EQ(*clipboard->read_text(), "") << "an empty post-processed text is still the entry's text";

  // The history still has an entry to offer, so the only thing that can fail now is the write
  // itself, and its error text must end up in the log.
  clipboard->fail_writes = true;
  copy_last_transcript_from_tray(*app);
  EXPECT_TRUE(logged("Failed to copy last transcript to clipboard: clipboard write failed"));
}

}  // namespace
}  // namespace quillora::shell
