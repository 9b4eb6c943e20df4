// The tray as a desktop's panel sees it: a minimal tray host of ours (a
// StatusNotifierWatcher on the private session bus this test runs on) takes the item's
// registration, reads the menu over com.canonical.dbusmenu and clicks its items.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "framework/app.h"
#include "framework/gtk/ayatana_tray.h"
#include "framework/gtk/gtk_clipboard.h"
#include "framework/windows.h"
#include "history/history_manager.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/app_version.h"
#include "settings/settings_store.h"
#include "shell/launch.h"
#include "shell/main_window.h"
#include "shell/process_flags.h"
#include "shell/run_events.h"
#include "shell/tray_icon.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"
#include "test_support/desktop_app.h"
#include "test_support/status_notifier_watcher.h"

// Last: Xlib's macros (Status, None) would change the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace quillora::shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWatcherXml = quillora::test_support::kStatusNotifierWatcherXml;

// One entry of the exported menu.
struct MenuEntry {
  int32_t id = 0;
  std::string label;
  bool enabled = true;
  bool separator = false;
  bool visible = true;
  std::string shortcut;  // "Control+q"; empty: none
};

// The tray host: its own bus connection, served from the thread that made it (the
// test's worker) while the application's loop runs on the main thread.
class TrayHost {
 public:
  TrayHost() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address)
      bus_ = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    g_free(address);
    if (!bus_) {
      ADD_FAILURE() << "no session bus: " << (error ? error->message : "?");
      if (error) g_error_free(error);
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&TrayHost::on_call, &TrayHost::on_property, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                      this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* owned = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                           g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */));
    guint32 reply = 0;
    if (owned) {
      g_variant_get(owned, "(u)", &reply);
      g_variant_unref(owned);
    }
    EXPECT_EQ(reply, 1u) << "the watcher's name";
  }
  ~TrayHost() {
    if (bus_) {
      g_dbus_connection_unregister_object(bus_, registration_);
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Serves the host's own calls until `done` holds or 10 s have passed.
  bool serve_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      while (g_main_context_iteration(context_, FALSE)) {
      }
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  bool wait_for_item() {
    return serve_until([this] { return !item_service_.empty(); });
  }

  // A blocking call on the host's connection; the reply comes from the application's
  // main loop. Null on an error.
  GVariant* call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, dest, path, iface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
      ADD_FAILURE() << method << ": " << (error ? error->message : "?");
      if (error) g_error_free(error);
    }
    return reply;
  }

  // A property of the registered item.
  GVariant* item_property(const char* name) {
    GVariant* reply = call(item_service_.c_str(), item_path_.c_str(), "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  std::string item_text_property(const char* name) {
    GVariant* value = item_property(name);
    if (!value) return {};
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return text;
  }

  // The top level of the item's menu, read over dbusmenu.
  std::vector<MenuEntry> menu() {
    if (menu_path_.empty()) menu_path_ = item_text_property("Menu");
    std::vector<MenuEntry> entries;
    GVariant* reply = call(item_service_.c_str(), menu_path_.c_str(), "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return entries;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuEntry entry;
      GVariant* props = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &entry.id, &props, nullptr);
      GVariantIter iter;
      g_variant_iter_init(&iter, props);
      const gchar* key = nullptr;
      GVariant* value = nullptr;
      while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        std::string k = key;
        if (k == "label") entry.label = g_variant_get_string(value, nullptr);
        if (k == "enabled") entry.enabled = g_variant_get_boolean(value);
        if (k == "visible") entry.visible = g_variant_get_boolean(value);
        if (k == "type") entry.separator = std::string(g_variant_get_string(value, nullptr)) == "separator";
        if (k == "shortcut" && g_variant_n_children(value) > 0) {
          GVariant* keys = g_variant_get_child_value(value, 0);
          for (gsize j = 0; j < g_variant_n_children(keys); ++j) {
            GVariant* part = g_variant_get_child_value(keys, j);
            entry.shortcut += (j ? "+" : "") + std::string(g_variant_get_string(part, nullptr));
            g_variant_unref(part);
          }
          g_variant_unref(keys);
        }
        g_variant_unref(value);
      }
      g_variant_unref(props);
      if (entry.visible) entries.push_back(entry);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entries;
  }

  // The labels, "-" for a separator, once the menu reads as `wanted` (the exported
  // layout follows the widgets a moment later).
  std::vector<std::string> labels_when(const std::vector<std::string>& wanted) {
    std::vector<std::string> labels;
    serve_until([&] {
      labels.clear();
      for (const auto& e : menu()) labels.push_back(e.separator ? "-" : e.label);
      return labels == wanted;
    });
    return labels;
  }

  // A click as a panel sends it. Panels do not wait for the answer to a click: one that
  // ends the program ("Quit") may find it gone before its answer left, so such a click is
  // sent without waiting (`answered` false); what it did is checked by its effect.
  void click(const std::string& label, bool answered = true) {
    for (const auto& e : menu()) {
      if (e.label != label) continue;
      GVariant* args = g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0), 0u);
      if (!answered) {
        g_dbus_connection_call(bus_, item_service_.c_str(), menu_path_.c_str(), "com.canonical.dbusmenu", "Event",
                               args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        return;
      }
      GVariant* reply = call(item_service_.c_str(), menu_path_.c_str(), "com.canonical.dbusmenu", "Event", args);
      if (reply) g_variant_unref(reply);
      return;
    }
    ADD_FAILURE() << "no item " << label;
  }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
    auto* host = static_cast<TrayHost*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(args, "(&s)", &service);
      // An item names its object path (its bus name is the caller) or its bus name.
      host->item_service_ = service[0] == '/' ? sender : service;
      host->item_path_ = service[0] == '/' ? service : "/StatusNotifierItem";
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer data) {
    auto* host = static_cast<TrayHost*>(data);
    std::string property = name;
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    std::vector<const gchar*> items;
    if (!host->item_service_.empty()) items.push_back(host->item_service_.c_str());
    return g_variant_new_strv(items.data(), static_cast<gssize>(items.size()));
  }

  GMainContext* context_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  std::string item_service_, item_path_, menu_path_;
};

// What a panel does with the tray, on the test's worker thread: the tray is made as
// start-up makes it, with the program's own icons, a settings store and a history with
// two entries saved in the same second.
void run_panel(framework::App& app, const test_support::TempDir& dir) {
  auto store = std::make_shared<settings::SettingsStore>(dir.path() / "settings_store.json",
                                                         std::make_shared<platform::FakeCredentialStore>());
  app.manage(store);
  auto history = history::HistoryManager::create(history::HistoryManagerDeps{dir.path(), store, nullptr, nullptr});
  ASSERT_TRUE(history);
  app.manage(*history);
  history::SavedTranscription first{"first text", std::string("First, cleaned."), {}, {}, {}, {}};
  history::SavedTranscription second{"second text", std::nullopt, {}, {}, {}, {}};
  ASSERT_TRUE((*history)->insert_entry("a.wav", 1765000000, "t", first));
  ASSERT_TRUE((*history)->insert_entry("b.wav", 1765000000, "t", second));
  auto clipboard = std::make_shared<framework::gtk::GtkClipboard>(app.weak_from_this());
  app.manage<framework::Clipboard>(clipboard);

  TrayHost host;
  TRAY_QUIT_REQUESTED = false;
  std::weak_ptr<framework::App> weak = app.weak_from_this();
  TrayFactory factory = [weak](const std::string& icon) -> Result<std::shared_ptr<framework::Tray>> {
    auto made = framework::gtk::AyatanaTray::create(weak, "quillora-tray-test", icon);
    if (!made) return tl::unexpected(made.error());
    return std::shared_ptr<framework::Tray>(*made);
  };
  ASSERT_TRUE(create_tray_icon(app, factory, QUILLORA_SOURCE_DIR, framework::gtk::status_notifier_host));
  EXPECT_TRUE(TRAY_AVAILABLE.load()) << "a tray host is on the bus";
  ASSERT_TRUE(host.wait_for_item()) << "the item registered with the watcher";
  EXPECT_EQ(host.item_text_property("Status"), "Active");

  const std::string version = "Quillora v" + std::string(settings::application_version());
  // This build cannot update itself: no update check is offered.
  const std::vector<std::string> idle = {version, "-", "Copy Last Transcript", "Unload Model", "-",
                                         "Settings...", "-", "Quit"};
  EXPECT_EQ(host.labels_when(idle), idle);
  for (const auto& e : host.menu()) {
    if (e.separator) continue;
    const bool disabled = e.label == version || e.label == "Unload Model";  // no model is loaded
    EXPECT_EQ(e.enabled, !disabled) << e.label;
    const std::string shortcut = e.label == "Quit" ? "Control+q" : e.label == "Settings..." ? "Control+comma" : "";
    EXPECT_EQ(e.shortcut, shortcut) << e.label;
  }

  // With update support the check is offered, and its click reaches the service.
  struct CountingUpdates final : UpdateService {
    std::atomic<int> checks{0};
    void check_for_updates() override { ++checks; }
  };
  auto updates = std::make_shared<CountingUpdates>();
  app.manage<UpdateService>(updates);
  build_tray_menu(app, TrayIconState::Idle);
  const std::vector<std::string> updatable = {version, "-", "Copy Last Transcript", "Unload Model", "-",
                                              "Settings...", "Check for Updates...", "-", "Quit"};
  EXPECT_EQ(host.labels_when(updatable), updatable);
  host.click("Check for Updates...");
  EXPECT_TRUE(host.serve_until([&] { return updates->checks.load() == 1; }));

  // The recording icon brings the active variant; a language rebuild the idle one in French.
  show_tray_state(app, TrayIconState::Recording);
  const std::vector<std::string> active = {version, "-", "Cancel", "-", "Copy Last Transcript", "-",
                                           "Settings...", "Check for Updates...", "-", "Quit"};
  EXPECT_EQ(host.labels_when(active), active);
  EXPECT_NE(host.item_text_property("IconName").find("recording"), std::string::npos)
      << host.item_text_property("IconName");
  build_tray_menu(app, TrayIconState::Idle, "fr_CA");
  const std::vector<std::string> french = {version, "-", "Copier la dernière transcription",
                                           "Décharger le modèle", "-", "Paramètres...",
                                           "Rechercher des mises à jour...", "-", "Quitter"};
  EXPECT_EQ(host.labels_when(french), french);

  // A click on the copy item: the later of the two entries reaches the clipboard.
  host.click("Copier la dernière transcription");
  std::string copied;
  host.serve_until([&] {
    auto text = clipboard->read_text();
    copied = text ? *text : "";
    return copied == "second text";
  });
  EXPECT_EQ(copied, "second text");

  // Hiding keeps the item on the bus, passive.
  set_tray_visibility(app, false);
  EXPECT_TRUE(host.serve_until([&] { return host.item_text_property("Status") == "Passive"; }));
  set_tray_visibility(app, true);

  // Quit ends the application's loop with code 0.
  host.click("Quitter", /*answered=*/false);
  EXPECT_TRUE(host.serve_until([] { return TRAY_QUIT_REQUESTED.load(); }));
}

TEST(TrayOverDbus, APanelReadsTheMenuAndItsClicksAct) {
  test_support::TempDir dir;
  test_support::run_desktop_app([&dir](framework::App& app) {
    run_panel(app, dir);
    // A failed step leaves the loop running: end it with a code of its own.
    if (!TRAY_QUIT_REQUESTED.load()) app.exit(3);
  });
  EXPECT_TRUE(TRAY_QUIT_REQUESTED.load());
}

// The indicator library may ask for its watcher proxy before its own connection arrived
// (a race it loses now and then on a busy machine): such a call, made without a
// connection, gets a proxy on the session bus instead of GLib's critical (fatal here).
TEST(TrayOverDbus, AProxyAskedForWithoutAConnectionIsMadeOnTheSessionBus) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  struct Outcome {
    bool done = false;
    GDBusProxy* proxy = nullptr;
  } outcome;
  g_dbus_proxy_new(
      nullptr, GDBusProxyFlags(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES | G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS),
      nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        out->proxy = g_dbus_proxy_new_finish(result, nullptr);
        out->done = true;
      },
      &outcome);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!outcome.done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(context, TRUE);
  ASSERT_TRUE(outcome.done);
  ASSERT_NE(outcome.proxy, nullptr);
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  EXPECT_EQ(g_dbus_proxy_get_connection(outcome.proxy), session);
  g_object_unref(session);
  g_object_unref(outcome.proxy);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

// A panel that starts after the program (an autostart before the panel), then stops and
// starts again (a panel restart): the item registers with each watcher that appears, and
// the program knows while none is there.
TEST(TrayOverDbus, TheItemFollowsAWatcherThatStartsLaterStopsAndStartsAgain) {
  test_support::TempDir dir;
  test_support::run_desktop_app([&dir](framework::App& app) {
    app.manage(std::make_shared<settings::SettingsStore>(dir.path() / "settings_store.json",
                                                         std::make_shared<platform::FakeCredentialStore>()));
    std::weak_ptr<framework::App> weak = app.weak_from_this();
    TrayFactory factory = [weak](const std::string& icon) -> Result<std::shared_ptr<framework::Tray>> {
      auto made = framework::gtk::AyatanaTray::create(weak, "quillora-tray-follow-test", icon);
      if (!made) return tl::unexpected(made.error());
      return std::shared_ptr<framework::Tray>(*made);
    };
    auto available_becomes = [](bool wanted) {
      for (int i = 0; i < 1000 && TRAY_AVAILABLE.load() != wanted; ++i) std::this_thread::sleep_for(10ms);
      return TRAY_AVAILABLE.load() == wanted;
    };
    ASSERT_TRUE(create_tray_icon(app, factory, QUILLORA_SOURCE_DIR, framework::gtk::status_notifier_host));
    EXPECT_TRUE(app.state<framework::Tray>()) << "the icon is made without a tray host";
    EXPECT_FALSE(TRAY_AVAILABLE.load()) << "no tray host yet";
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(round);
      {
        TrayHost host;
        ASSERT_TRUE(host.wait_for_item()) << "the item registered with the watcher that appeared";
        EXPECT_EQ(host.item_text_property("Status"), "Active");
        EXPECT_TRUE(host.serve_until([] { return TRAY_AVAILABLE.load(); }));
        show_tray_state(app, TrayIconState::Recording);
        EXPECT_TRUE(host.serve_until(
            [&] { return host.item_text_property("IconName").find("recording") != std::string::npos; }));
        show_tray_state(app, TrayIconState::Idle);
      }
      EXPECT_TRUE(available_becomes(false)) << "the program knows the watcher went";
    }
    app.exit(0);
  });
}

// The main window as the window manager has it, read from its own connection to the
// display: "Normal", "Iconic" (minimised), "Withdrawn" (hidden), "" while there is none.
class WindowManagerView {
 public:
  WindowManagerView() : display_(XOpenDisplay(nullptr)) {}
  ~WindowManagerView() {
    if (display_) XCloseDisplay(display_);
  }
  WindowManagerView(const WindowManagerView&) = delete;
  WindowManagerView& operator=(const WindowManagerView&) = delete;

  std::string main_window_state() {
    if (!display_) return "";
    Window window = find(DefaultRootWindow(display_), "Quillora");
    if (window == None) return "";
    Atom wm_state = XInternAtom(display_, "WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string state = "Withdrawn";
    if (XGetWindowProperty(display_, window, wm_state, 0, 2, False, wm_state, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32 && count > 0) {
      const long value = reinterpret_cast<long*>(data)[0];
      state = value == NormalState ? "Normal" : value == IconicState ? "Iconic" : "Withdrawn";
    }
    if (data) XFree(data);
    return state;
  }

  // Waits (up to 10 s) until the main window is in `wanted`; gives the last state seen.
  std::string wait_for(const std::string& wanted) {
    std::string state;
    for (int i = 0; i < 1000 && (state = main_window_state()) != wanted; ++i) std::this_thread::sleep_for(10ms);
    return state;
  }

 private:
  Window find(Window at, const char* title) {
    char* name = nullptr;
    const bool named = XFetchName(display_, at, &name) && name && std::string(name) == title;
    if (name) XFree(name);
    if (named) return at;
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    Window found = None;
    if (XQueryTree(display_, at, &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count && found == None; ++i) found = find(children[i], title);
      if (children) XFree(children);
    }
    return found;
  }

  Display* display_;
};

// The start-up pieces the launch step would start beside the window stay out of this test.
class NoInputRuntime final : public InputRuntime {
 public:
  void start(framework::App&) override {}
};
class NoStartupTimer final : public StartupTimer {
 public:
  void after(std::chrono::milliseconds, std::function<void()>) override {}
};

// GNOME's default session has no tray host. A hidden start then shows the main window;
// closing it minimises it (hiding it would leave nothing to bring it back) and says once
// that the program keeps running. A tray host that appears later takes the close again,
// and once it has gone the close minimises again.
TEST(TrayOverDbus, WithoutATrayHostTheClosedMainWindowIsMinimisedUntilAHostComes) {
  test_support::TempDir dir;
  test_support::DesktopAppSetup setup;
  setup.prepare = [](framework::AppBuilder& builder) { builder.window_event_handler(handle_window_event); };
  test_support::run_desktop_app(
      [&dir](framework::App& app) {
        app.manage(std::make_shared<settings::SettingsStore>(dir.path() / "settings_store.json",
                                                             std::make_shared<platform::FakeCredentialStore>()));
        app.manage<InputRuntime>(std::make_shared<NoInputRuntime>());
        app.manage<StartupTimer>(std::make_shared<NoStartupTimer>());
        int notices = 0;
        app.listen("main-window-minimised-without-tray", [&notices](const framework::Event&) { ++notices; });
        std::weak_ptr<framework::App> weak = app.weak_from_this();
        TrayFactory factory = [weak](const std::string& icon) -> Result<std::shared_ptr<framework::Tray>> {
          auto made = framework::gtk::AyatanaTray::create(weak, "quillora-tray-no-host-test", icon);
          if (!made) return tl::unexpected(made.error());
          return std::shared_ptr<framework::Tray>(*made);
        };
        auto windows = app.state<framework::Windows>();
        ASSERT_TRUE(windows);
        WindowManagerView wm;
        test_support::LogCapture logs{log::kAppTarget};
        ASSERT_TRUE(create_tray_icon(app, factory, QUILLORA_SOURCE_DIR, framework::gtk::status_notifier_host));
        ASSERT_FALSE(TRAY_AVAILABLE.load()) << "no tray host on the bus";

        // The hidden start (--start-hidden) becomes an interactive launch.
        apply_launch_mode(app, decide_launch(true, false, false, true, TRAY_AVAILABLE.load()));
        EXPECT_FALSE(BACKGROUND_LEAN_LAUNCH.load());
        EXPECT_TRUE(logs.contains("Tray unavailable while launch requested hidden; forcing main window visible"));
        EXPECT_EQ(wm.wait_for("Normal"), "Normal") << "the hidden start shows the main window";

        auto close_main = [&] { ASSERT_TRUE(windows->close(std::string(kMainWindowLabel))); };
        for (int round = 1; round <= 2; ++round) {
          SCOPED_TRACE(round);
          close_main();
          EXPECT_EQ(wm.wait_for("Iconic"), "Iconic") << "minimised, not hidden";
          EXPECT_TRUE(windows->exists(std::string(kMainWindowLabel)));
          show_main_window(app);
          EXPECT_EQ(wm.wait_for("Normal"), "Normal") << "brought back as from a second launch";
        }
        EXPECT_EQ(notices, 1) << "said once a run";
        EXPECT_FALSE(logs.contains("tray_visible=true"));

        {
          TrayHost host;
          ASSERT_TRUE(host.wait_for_item());
          ASSERT_TRUE(host.serve_until([] { return TRAY_AVAILABLE.load(); }));
          close_main();
          EXPECT_EQ(wm.wait_for("Withdrawn"), "Withdrawn") << "hidden to the tray that is there now";
          EXPECT_TRUE(logs.contains("[window-close] main CloseRequested tray_visible=true"));
          show_main_window(app);
          EXPECT_EQ(wm.wait_for("Normal"), "Normal");
        }
        for (int i = 0; i < 1000 && TRAY_AVAILABLE.load(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(TRAY_AVAILABLE.load()) << "the program knows the host went";
        close_main();
        EXPECT_EQ(wm.wait_for("Iconic"), "Iconic") << "minimised again without the host";
        EXPECT_EQ(notices, 1);
      },
      setup);
}

}  // namespace
}  // namespace quillora::shell
