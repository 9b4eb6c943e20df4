// The window host itself: opening the display, the host's lifetime and its windows'
// (made, closed, destroyed), and the theme they follow. The web views are in
// web_view.cpp, the bridge to their pages in view_bridge.cpp, the operations on the
// windows in window_operations.cpp.

#include "framework/gtk/window_host.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "framework/asset_table.h"
#include "framework/gtk/main_thread.h"
#include "framework/gtk/webkit_library.h"
#include "framework/gtk/window_view.h"
#include "framework/page_bridge.h"

#include <gio/gio.h>

namespace quillora::framework::gtk {

namespace {
constexpr std::string_view kTarget = kWindowsLog;

bool theme_is_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  std::string theme = name ? name : "";
  g_free(name);
  return prefer_dark || ascii_lower(theme).find("dark") != std::string::npos;
}

// The GTK window of `config`, its page not made yet.
GtkWidget* new_window(const WindowConfig& config) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window);
  gtk_window_set_title(gtk_window, config.title.c_str());
  gtk_window_set_default_size(gtk_window, config.width, config.height);
  // A window GTK calls non-resizable takes its child's natural size, and a web view's
  // is larger than a small overlay: fix the size by hints instead.
  gtk_window_set_resizable(gtk_window, TRUE);
  if (!config.resizable) {
    GdkGeometry fixed{};
    fixed.min_width = fixed.max_width = config.width;
    fixed.min_height = fixed.max_height = config.height;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &fixed,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_window_set_decorated(gtk_window, config.decorations);
  gtk_window_set_keep_above(gtk_window, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(gtk_window, config.skip_taskbar);
  gtk_window_set_focus_on_map(gtk_window, config.focus);
  gtk_window_set_accept_focus(gtk_window, config.accept_focus);
  if (!config.maximizable) gtk_window_set_type_hint(gtk_window, GDK_WINDOW_TYPE_HINT_UTILITY);
  if (config.min_width || config.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = config.min_width.value_or(1);
    geometry.min_height = config.min_height.value_or(1);
    gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (config.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  if (config.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
      gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  return window;
}

}  // namespace

// The GLib callbacks of the windows, with access to the host.
struct WindowCallbacks {
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* view = static_cast<WindowHost::View*>(data);
    view->host->request_close(view);
    return TRUE;
  }

  static gboolean focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* view = static_cast<WindowHost::View*>(data);
    if (auto app = view->host->app()) {
      WindowEvent event(WindowEventKind::FocusLost, view->label);
      app->dispatch_window_event(event);
    }
    return FALSE;
  }

  static void destroyed(GtkWidget*, gpointer data) {
    auto* view = static_cast<WindowHost::View*>(data);
    view->host->forget(view);
  }

  static void theme_notify(GObject*, GParamSpec*, gpointer data) { static_cast<WindowHost*>(data)->theme_changed(); }
};

Status initialize_gtk(bool for_automation) {
  g_set_prgname("quillora");
  g_set_application_name("Quillora");
  // Nothing of ours draws with OpenGL (the web views draw without compositing): without
  // this, opening the display loads the GL driver only to list GL visuals, and keeps it,
  // its threads and its relocated pages for the whole day. A user's own choice stands.
  // WebKit is told as well, so that it does not probe GL only to warn that GTK refused it.
  if (!for_automation) {
    g_setenv("GDK_GL", "disable", FALSE);
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
    // Nor do views that never composite need the DMA-BUF renderer, which only composited
    // pages draw through. Left on, the engine sets it up for every web process it starts:
    // the main page's web process answered its first load 50-100 ms later on two busy
    // cores (bench/first_paint), and the pages drew the same.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // The web process runs our pages' script in the interpreter: the JIT's compilers and
    // code cost it about 6 MB all day, and our pages (forms, lists, the pill) paint no
    // later without them. The pages share the one web process, so this is for all of them.
    g_setenv("JSC_useJIT", "0", FALSE);
  }
  // A driven session composites (WebDriver's snapshots need it) but paints on the CPU: on a
  // machine without a GPU, painting through Mesa's software rasteriser from WebKit's GPU
  // painting threads has ended the web process under load.
  if (for_automation) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (is DISPLAY set?)");
  // The session bus's types are registered here, on the main thread, before any of our
  // threads starts. Registered lazily, the first threads to reach the bus at once (the
  // credential lookup through libsecret, the accessibility switch, the tray check) can
  // each hold one of GObject's two registration locks and wait for the other's: the
  // start-up then stops for good inside g_bus_get_sync.
  g_type_ensure(G_TYPE_DBUS_CONNECTION);
  g_type_ensure(G_TYPE_DBUS_PROXY);
  return ok();
}

WindowHost::WindowHost(std::weak_ptr<App> app, HostOptions options) : app_(std::move(app)), options_(std::move(options)) {}

WindowHost::~WindowHost() { close_all(); }

void WindowHost::close_all() {
  if (theme_handler_) {
    if (GtkSettings* settings = gtk_settings_get_default())
      g_signal_handlers_disconnect_by_data(settings, this);
    theme_handler_ = 0;
  }
  for (auto& [label, view] : views_) {
    g_signal_handlers_disconnect_by_data(view->window, view.get());
    gtk_widget_destroy(view->window);
  }
  views_.clear();
  drop_all_answers();
  if (context_) g_object_unref(context_);
  context_ = nullptr;
}

Result<std::shared_ptr<WindowHost>> WindowHost::attach(const std::shared_ptr<App>& app, HostOptions options) {
  std::shared_ptr<WindowHost> host(new WindowHost(app, std::move(options)));
  if (Status status = host->setup_context(); !status) return tl::unexpected(status.error());
  app->set_page_event_sink(host);
  app->manage<Windows>(host);
  app->when_loop_ends([weak = std::weak_ptr<WindowHost>(host)] {
    if (auto owner = weak.lock()) owner->close_all();
  });
  return host;
}

Status WindowHost::setup_context() {
  // The web context used to open the display as it was made; a host attached before
  // anyone did still needs it, now that the context waits for the first window.
  if (!gdk_display_get_default()) {
    if (Status opened = initialize_gtk(options_.allow_automation); !opened) return opened;
  }
  // The web context starts the graphics stack and waits for the first window, which a
  // hidden launch may never open; a WebDriver session needs it from the start.
  if (options_.allow_automation) {
    if (Status made = create_web_context(); !made) return made;
  }

  if (GtkSettings* settings = gtk_settings_get_default()) {
    theme_handler_ = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                                      G_CALLBACK(WindowCallbacks::theme_notify), this);
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(WindowCallbacks::theme_notify), this);
  }
  return ok();
}

// The default window icon is the pages' own icon, decoded with the first window (a
// hidden launch never needs the image loaders).
void WindowHost::set_default_icon() {
  if (icon_set_) return;
  icon_set_ = true;
  if (auto app = this->app(); app && app->manifest().assets) {
    if (auto icon = app->manifest().assets->read("/icon.png")) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->data()), icon->size(), nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(pixbuf);
      }
      g_object_unref(loader);
    }
  }
}

WindowHost::View* WindowHost::find(const std::string& label) {
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : it->second.get();
}

GtkWidget* WindowHost::toplevel(const std::string& label) {
  View* view = find(label);
  return view ? view->window : nullptr;
}

Status WindowHost::create(const WindowConfig& config) {
  auto app = this->app();
  if (!app) return fail("the application is gone");
  return call_on_main_status(*app, [this, config]() -> Status {
    if (find(config.label)) return fail("a window labelled " + config.label + " already exists");
    // Only a view made at once needs the web engine now; otherwise the page loads it (and
    // says so if it cannot), after the window has mapped. Loading it holds back every
    // thread the program starts, the tray's registration among them.
    if (options_.allow_automation) {
      if (auto engine = load_webkit(); !engine) return tl::unexpected(engine.error());
    }
    set_default_icon();
    auto token = make_bridge_token();
    if (!token) return tl::unexpected(token.error());
    auto view = std::make_unique<View>();
    view->host = this;
    view->label = config.label;
    view->bridge_token = std::move(*token);

    GtkWidget* window = new_window(config);
    view->fixed_size = !config.resizable;

    g_signal_connect(window, "delete-event", G_CALLBACK(WindowCallbacks::delete_event), view.get());
    g_signal_connect(window, "destroy", G_CALLBACK(WindowCallbacks::destroyed), view.get());
    g_signal_connect(window, "focus-out-event", G_CALLBACK(WindowCallbacks::focus_out), view.get());
    view->window = window;
    View* raw = view.get();
    views_.emplace(config.label, std::move(view));

    if (config.visible) {
      if (config.focus)
        gtk_window_present(GTK_WINDOW(window));
      else
        gtk_widget_show(window);
    }
    // The page waits until the main loop has nothing more urgent to do: the window maps
    // first, then the web engine makes its view. A WebDriver session asks for the view at
    // once.
    if (options_.allow_automation) {
      if (Status made = attach_web_view(*raw, config.page, config.transparent); !made) return made;
    } else {
      schedule_page(config.label, config.page, config.transparent);
    }
    log::debug(kTarget, "window {} created with {}", config.label, config.page);
    return ok();
  });
}

void WindowHost::request_close(View* view) {
  auto app = this->app();
  WindowEvent event(WindowEventKind::CloseRequested, view->label);
  if (app) app->dispatch_window_event(event);
  if (!event.close_prevented()) gtk_widget_destroy(view->window);
}

void WindowHost::forget(View* view) {
  std::string label = view->label;
  views_.erase(label);  // `view` is gone from here on
  drop_answers(label);
  log::debug(kTarget, "window {} destroyed", label);
  if (views_.empty()) {
    if (auto app = this->app()) app->request_exit_without_code();
  }
}

void WindowHost::theme_changed() {
  auto app = this->app();
  if (!app) return;
  Theme theme = theme_is_dark() ? Theme::Dark : Theme::Light;
  std::vector<std::string> labels;
  for (const auto& [label, view] : views_) labels.push_back(label);
  for (const auto& label : labels) {
    WindowEvent event(WindowEventKind::ThemeChanged, label, theme);
    app->dispatch_window_event(event);
  }
}

}  // namespace quillora::framework::gtk
