// The web view of a window: the web context they share, the making of a window's view and
// the loading of its page, what a page may do (navigate, open windows, show dialogs), its
// web process ending, and a WebDriver session driving the pages.

#include <gtk/gtk.h>

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "core/log.h"
#include "framework/app_origin.h"
#include "framework/gtk/webkit_library.h"
#include "framework/gtk/window_host.h"
#include "framework/gtk/window_view.h"

namespace quillora::framework::gtk {

namespace {
constexpr std::string_view kTarget = kWindowsLog;
// How long a new view in a window on screen waits for its first size before its page
// loads without it.
constexpr guint kFirstSizeWaitMs = 250;

// The monotonic clock in seconds: the clock the start-up measurements (bench/footprint)
// read, so that the moments logged here line up with theirs.
double monotonic_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Milliseconds between the process's start (the kernel's record, in clock ticks) and
// `moment` on the monotonic clock; -1 when the record cannot be read.
double ms_after_process_start(double moment) {
  static const double started = [] {
    char text[1024] = {};
    FILE* stat = std::fopen("/proc/self/stat", "r");
    if (!stat) return -1.0;
    const size_t length = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    // The fields after the command's name, which may hold spaces and parentheses.
    const char* rest = nullptr;
    for (size_t i = length; i-- > 0;)
      if (text[i] == ')') {
        rest = text + i + 1;
        break;
      }
    unsigned long long ticks = 0;
    // Field 22, the start time: the 20th after the name.
    if (!rest || std::sscanf(rest, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                             &ticks) != 1)
      return -1.0;
    // The start time counts from boot, with the suspended time; the monotonic clock
    // without it: the difference of the two clocks now converts one to the other.
    timespec boot{}, mono{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    const double suspended = (static_cast<double>(boot.tv_sec) - static_cast<double>(mono.tv_sec)) +
                             (static_cast<double>(boot.tv_nsec) - static_cast<double>(mono.tv_nsec)) / 1e9;
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) - suspended;
  }();
  return started < 0 ? -1.0 : (moment - started) * 1000.0;
}
}  // namespace

// The GLib callbacks of the web views, with access to the host.
struct ViewCallbacks {
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      wk().webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* navigation = reinterpret_cast<WebKitNavigationPolicyDecision*>(decision);
    WebKitNavigationAction* action = wk().webkit_navigation_policy_decision_get_navigation_action(navigation);
    const gchar* uri = wk().webkit_uri_request_get_uri(wk().webkit_navigation_action_get_request(action));
    if (uri && is_app_origin_uri(uri)) {
      wk().webkit_policy_decision_use(decision);
    } else {
      log::warn(kTarget, "refused navigation away from the application to {}", uri ? uri : "(none)");
      wk().webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  // A page's alert and confirm calls become native message and confirmation dialogs.
  static gboolean script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* view = static_cast<WindowHost::View*>(data);
    WebKitScriptDialogType type = wk().webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    GtkWidget* box = gtk_message_dialog_new(
        GTK_WINDOW(view->window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
        wk().webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), "Quillora");
    g_signal_connect(box, "response", G_CALLBACK(script_dialog_answered), wk().webkit_script_dialog_ref(dialog));
    gtk_widget_show(box);
    return TRUE;
  }

  static void script_dialog_answered(GtkDialog* box, gint response, gpointer data) {
    auto* dialog = static_cast<WebKitScriptDialog*>(data);
    if (wk().webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
      wk().webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
    wk().webkit_script_dialog_close(dialog);
    wk().webkit_script_dialog_unref(dialog);
    gtk_widget_destroy(GTK_WIDGET(box));
  }

  static GtkWidget* create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
    auto* view = static_cast<WindowHost::View*>(data);
    note_load_stage(*view, event);
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    auto app = view->host->app();
    if (!app) return;
    const gchar* uri = wk().webkit_web_view_get_uri(web_view);
    PageLoad load{view->label, event == WEBKIT_LOAD_STARTED ? PageLoadStage::Started : PageLoadStage::Finished,
                  uri ? uri : ""};
    app->dispatch_page_load(load);
  }

  // The first load of a view, stage by stage, logged once it has finished: where the time
  // between asking for the page and its first frame goes. The web process answers the load
  // with "started" (it has launched and made its page), the document arrives with
  // "committed", and the page's own scripts run until "finished".
  static void note_load_stage(WindowHost::View& view, WebKitLoadEvent event) {
    auto& line = view.timeline;
    if (line.told) return;
    const double now = monotonic_seconds();
    if (event == WEBKIT_LOAD_STARTED && !line.started) line.started = now;
    if (event == WEBKIT_LOAD_COMMITTED && !line.committed) line.committed = now;
    if (event != WEBKIT_LOAD_FINISHED) return;
    line.told = true;
    auto at = [](double moment) { return moment ? fmt::format("{:.6f}", moment) : std::string("-"); };
    log::info(kTarget,
              "[page-timeline] window '{}': engine={} made={} asked={} started={} committed={} finished={} "
              "(monotonic seconds; finished {:.0f} ms after the process started)",
              view.label, at(line.engine), at(line.made), at(line.asked), at(line.started), at(line.committed),
              at(now), ms_after_process_start(now));
  }

  // The view's first size: its page loads once the frame that drew the view at that size
  // is done (an idle callback runs after the frame's layout and drawing), see attach_web_view.
  static void first_allocation(GtkWidget* web_view, GdkRectangle*, gpointer data) {
    auto* view = static_cast<WindowHost::View*>(data);
    g_signal_handler_disconnect(web_view, view->allocated_handler);
    view->allocated_handler = 0;
    view->host->load_page_later(*view, 0);
  }

  // A web process that ends (a crash, its memory limit) leaves its views blank: say so and
  // load the page again, unless it keeps ending.
  static void web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason,
                                     gpointer data) {
    auto* view = static_cast<WindowHost::View*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit"
                                                                            : "was ended";
    const auto now = std::chrono::steady_clock::now();
    if (view->reloads == 0 || now - view->first_reload > std::chrono::minutes(1)) {
      view->reloads = 0;
      view->first_reload = now;
    }
    if (++view->reloads > kReloadsPerMinute) {
      log::error(kTarget, "the page of window '{}' {} again ({} times within a minute): it stays blank until the "
                 "window is opened again", view->label, why, view->reloads);
      return;
    }
    log::warn(kTarget, "the page of window '{}' {}: loading it again", view->label, why);
    wk().webkit_web_view_reload(web_view);
  }
  static constexpr int kReloadsPerMinute = 3;

  static WebKitWebView* automation_web_view(WebKitAutomationSession*, gpointer data) {
    auto* host = static_cast<WindowHost*>(data);
    WindowHost::View* main = host->find("main");
    return main ? main->web_view : nullptr;
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = wk().webkit_application_info_new();
    wk().webkit_application_info_set_name(info, "Quillora");
    wk().webkit_automation_session_set_application_info(session, info);
    wk().webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_web_view), data);
    log::warn(kTarget, "a WebDriver session is driving the pages");
  }
};

Status WindowHost::create_web_context() {
  if (context_) return ok();
  if (auto engine = load_webkit(); !engine) return tl::unexpected(engine.error());
  engine_ready_ = monotonic_seconds();
  WebKitWebsiteDataManager* data = nullptr;
  if (!options_.data_directory.empty()) {
    data = wk().webkit_website_data_manager_new("base-data-directory", options_.data_directory.c_str(),
                                           "base-cache-directory", options_.cache_directory.c_str(), nullptr);
  }
  context_ = data ? wk().webkit_web_context_new_with_website_data_manager(data) : wk().webkit_web_context_new();
  if (data) g_object_unref(data);
  if (!context_) return fail("cannot create the web context");
  // Our pages come from the program itself: nothing is worth keeping in the page and
  // resource caches that a browser keeps for the web, and the program stays resident.
  wk().webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  register_app_scheme();

  if (options_.allow_automation) {
    wk().webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(ViewCallbacks::automation_started), this);
  }
  return ok();
}

// The window's web view, related to the view that started the shared web process, with
// its page loading.
Status WindowHost::attach_web_view(View& target, const std::string& page, bool transparent) {
  if (Status context = create_web_context(); !context) return context;
  View* view = &target;
  GtkWidget* window = view->window;
  GtkWidget* web_view = make_web_view(*view, transparent);
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(ViewCallbacks::decide_policy), view);
  g_signal_connect(web_view, "create", G_CALLBACK(ViewCallbacks::create_web_view), view);
  g_signal_connect(web_view, "script-dialog", G_CALLBACK(ViewCallbacks::script_dialog), view);
  g_signal_connect(web_view, "load-changed", G_CALLBACK(ViewCallbacks::load_changed), view);
  g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(ViewCallbacks::web_process_terminated), view);
  gtk_container_add(GTK_CONTAINER(window), web_view);
  gtk_widget_show(web_view);
  view->web_view = reinterpret_cast<WebKitWebView*>(web_view);
  view->timeline.engine = engine_ready_;
  view->timeline.made = monotonic_seconds();
  view->pending_uri = app_url(page);
  // In a window on screen the page loads once GTK has given the view its size and drawn it,
  // one frame later. The size then travels with the page's creation. Sized and drawn after
  // the web process had launched but before it answered, the view's draw waited, the main
  // loop stopped, up to half a second for that process, which was itself waiting for the
  // main loop: about half of the starts showed a blank window that much longer. A hidden
  // window's view loads at once (it draws nothing until shown).
  if (gtk_widget_get_mapped(window) && !options_.allow_automation) {
    view->allocated_handler = g_signal_connect(web_view, "size-allocate", G_CALLBACK(ViewCallbacks::first_allocation), view);
    // A window hidden again before its next layout gives no size: the page loads all the same.
    load_page_later(*view, kFirstSizeWaitMs);
  } else {
    load_pending_page(*view);
  }
  return ok();
}

// The web view itself, with the bridge's script and message handler, and its settings.
GtkWidget* WindowHost::make_web_view(View& view, bool transparent) {
  WebKitUserContentManager* content = bridge_content(view);
  // Every window shows a page of our own origin, so they share one web process: a view
  // is related to the one that started it (and so gets the same context). A view made
  // related to one that is itself related never loads its page once the first is gone
  // (WebKitGTK 2.50), so once the starting view is gone the next window starts a
  // process of its own.
  WebKitWebView* related = nullptr;
  for (const auto& [other_label, other] : views_)
    if (other->started_process) related = other->web_view;
  view.started_process = related == nullptr;
  GtkWidget* web_view =
      // A related view is driven when the view it shares a process with is (WebKit refuses
      // to be told twice).
      related ? GTK_WIDGET(g_object_new(wk().webkit_web_view_get_type(), "related-view", related, "user-content-manager", content,
                                        nullptr))
              : GTK_WIDGET(g_object_new(wk().webkit_web_view_get_type(), "web-context", context_, "user-content-manager", content,
                                        "is-controlled-by-automation", options_.allow_automation ? TRUE : FALSE,
                                        nullptr));
  g_object_unref(content);
  WebKitSettings* settings = wk().webkit_web_view_get_settings(reinterpret_cast<WebKitWebView*>(web_view));
  wk().webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  wk().webkit_settings_set_enable_developer_extras(settings, FALSE);
  wk().webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.allow_automation);
  // Our pages are small forms and panels that draw well without compositing; a GL
  // context for each web process (and for the program showing it) costs far more
  // memory, held all day, than they gain from it. WebDriver's snapshots need
  // compositing, so a driven session keeps WebKit's default.
  if (!options_.allow_automation)
    wk().webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    wk().webkit_web_view_set_background_color(reinterpret_cast<WebKitWebView*>(web_view), &clear);
  }
  return web_view;
}

void WindowHost::load_page_later(View& view, unsigned delay_ms) {
  struct Waiting {
    std::weak_ptr<WindowHost> host;
    std::string label;
  };
  auto run = [](gpointer data) -> gboolean {
    auto* waiting = static_cast<Waiting*>(data);
    auto host = waiting->host.lock();
    if (View* found = host ? host->find(waiting->label) : nullptr; found && found->web_view) load_pending_page(*found);
    return G_SOURCE_REMOVE;
  };
  auto* waiting = new Waiting{weak_from_this(), view.label};
  auto drop = [](gpointer data) { delete static_cast<Waiting*>(data); };
  if (delay_ms)
    g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, run, waiting, drop);
  else
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run, waiting, drop);
}

void WindowHost::load_pending_page(View& view) {
  if (view.allocated_handler) {
    g_signal_handler_disconnect(view.web_view, view.allocated_handler);
    view.allocated_handler = 0;
  }
  if (view.pending_uri.empty()) return;
  const std::string uri = std::move(view.pending_uri);
  view.pending_uri.clear();
  view.timeline.asked = monotonic_seconds();
  wk().webkit_web_view_load_uri(view.web_view, uri.c_str());
}

void WindowHost::schedule_page(const std::string& label, const std::string& page, bool transparent) {
  struct Pending {
    std::weak_ptr<WindowHost> host;
    std::string label;
    std::string page;
    bool transparent;
  };
  auto* pending = new Pending{weak_from_this(), label, page, transparent};
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Pending*>(data);
        auto host = job->host.lock();
        View* target = host ? host->find(job->label) : nullptr;
        if (target && !target->web_view) {
          if (Status made = host->attach_web_view(*target, job->page, job->transparent); !made)
            log::error(kTarget, "the page of window {} could not be made: {}", job->label, made.error().message);
        }
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer data) { delete static_cast<Pending*>(data); });
}

void WindowHost::prepare_first_window() {
  if (!context_) preload_webkit();
}

}  // namespace quillora::framework::gtk
