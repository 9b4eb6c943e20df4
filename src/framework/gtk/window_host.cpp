#include "framework/gtk/window_host.h"

#include <gtk/gtk.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/log.h"
#include "core/text.h"
#include "framework/answer_text.h"
#include "framework/app_origin.h"
#include "framework/asset_table.h"
#include "framework/gtk/answer_stream.h"
#include "framework/gtk/main_thread.h"
#include "framework/gtk/webkit_library.h"
#include "framework/page_bridge.h"
#include "framework/page_server.h"

#include <gio/gio.h>

namespace quillora::framework::gtk {

namespace {
constexpr std::string_view kTarget = "quillora_app_lib::framework::windows";
// How long a new view in a window on screen waits for its first size before its page
// loads without it.
constexpr guint kFirstSizeWaitMs = 250;
// A large answer the page has not gone on reading within this time is let go.
constexpr guint kParkedAnswerSeconds = 60;

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  wk().webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Runs `job` on the thread that runs the web engine (the default main context's owner):
// at once when called there, else queued to it.
void on_engine_thread(std::function<void()> job) {
  GMainContext* engine = g_main_context_default();
  if (g_main_context_is_owner(engine)) {
    job();
    return;
  }
  using Job = std::function<void()>;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Job*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Job(std::move(job)), [](gpointer data) { delete static_cast<Job*>(data); });
  g_source_attach(source, engine);
  g_source_unref(source);
}

Monitor describe_monitor(GdkMonitor* monitor) {
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  Monitor m;
  const char* model = gdk_monitor_get_model(monitor);
  m.name = model ? model : "";
  // GDK speaks in logical pixels; the monitor description is in physical ones.
  m.x = geometry.x * scale;
  m.y = geometry.y * scale;
  m.width = geometry.width * scale;
  m.height = geometry.height * scale;
  m.work_x = work.x * scale;
  m.work_y = work.y * scale;
  m.work_width = work.width * scale;
  m.work_height = work.height * scale;
  m.scale_factor = scale;
  return m;
}

GdkMonitor* primary_gdk_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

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

Status no_window(const std::string& label) { return fail("no window labelled " + label); }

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

struct WindowHost::View {
  WindowHost* host = nullptr;
  std::string label;
  std::string bridge_token;  // known to this view's top-frame script only
  GtkWidget* window = nullptr;
  WebKitWebView* web_view = nullptr;
  bool started_process = false;  // made unrelated: the web process the others share
  bool fixed_size = false;       // not resizable: its size is held by geometry hints
  // Reloads after its web process ended, counted within the last minute.
  int reloads = 0;
  std::chrono::steady_clock::time_point first_reload;
  // The page's address while its load waits for the view's first size (see attach_web_view).
  std::string pending_uri;
  unsigned long allocated_handler = 0;
  // The first load of the page, on the monotonic clock (seconds; 0: not yet).
  struct Timeline {
    double engine = 0, made = 0, asked = 0, started = 0, committed = 0;
    bool told = false;
  } timeline;
};

struct WindowHost::ParkedAnswer {
  std::string label;  // the window whose page may read it
  std::shared_ptr<AnswerText> text;
  std::shared_ptr<void> keep;
  guint expiry = 0;
  // Set by the engine's reading thread: a piece is on its way; the last one was; when a
  // piece last began or ended (g_get_monotonic_time).
  std::atomic<bool> reading{false};
  std::atomic<bool> ended{false};
  std::atomic<gint64> touched{0};
};

// The GLib callbacks, with access to the host.
struct HostCallbacks {
  static void scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* host = static_cast<WindowHost*>(data);
    auto app = host->app();
    std::string path = app_uri_path(wk().webkit_uri_scheme_request_get_uri(request));
    if (const std::string ticket = bridge_answer_ticket(path); !ticket.empty()) return answer_request(host, request, ticket);
    if (!app || !app->manifest().assets || path.empty()) return finish_not_found(request);
    PageResponse page = serve_page(*app->manifest().assets, path, app->manifest().content_security_policy,
                                  app->manifest().page_values);
    GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = wk().webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
    wk().webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
    std::string mime = page.content_type.substr(0, page.content_type.find(';'));
    wk().webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = wk().soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    wk().soup_message_headers_append(headers, "Content-Type", page.content_type.c_str());
    for (const auto& [name, value] : page.headers) wk().soup_message_headers_append(headers, name.c_str(), value.c_str());
    wk().webkit_uri_scheme_response_set_http_headers(response, headers);
    wk().webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // A page reading the next piece of a large answer its call was given: only the web view
  // of the window it was made for, a piece at a time (see kBridgeAnswerPieceBytes).
  static void answer_request(WindowHost* host, WebKitURISchemeRequest* request, const std::string& ticket) {
    WebKitWebView* from = wk().webkit_uri_scheme_request_get_web_view(request);
    auto parked = host->find_answer(ticket);
    const WindowHost::View* owner = parked ? host->find(parked->label) : nullptr;
    if (!parked || !owner || owner->web_view != from) {
      if (parked) log::warn(kTarget, "refused an answer to a page of another window than the one it was made for");
      return finish_not_found(request);
    }
    if (parked->ended || parked->reading.exchange(true)) {
      log::warn(kTarget, "refused a second reader of an answer a page is reading");
      return finish_not_found(request);
    }
    parked->touched = g_get_monotonic_time();
    std::weak_ptr<WindowHost> weak_host = host->weak_from_this();
    auto done = [parked, weak_host, ticket](bool ended) {
      parked->touched = g_get_monotonic_time();
      if (ended) {
        // The value, and what the answer keeps alive, go as soon as the last byte is read.
        parked->ended = true;
        parked->text.reset();
        parked->keep.reset();
        on_engine_thread([weak_host, ticket] {
          if (auto alive = weak_host.lock()) alive->drop_answer(ticket);
        });
      }
      parked->reading = false;
    };
    GInputStream* stream = answer_piece_stream(parked->text, kBridgeAnswerPieceBytes, std::move(done));
    WebKitURISchemeResponse* response = wk().webkit_uri_scheme_response_new(stream, -1);
    wk().webkit_uri_scheme_response_set_status(response, 200, nullptr);
    wk().webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* headers = wk().soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    wk().soup_message_headers_append(headers, "Content-Type", "application/json; charset=utf-8");
    wk().soup_message_headers_append(headers, "Cache-Control", "no-store");
    wk().webkit_uri_scheme_response_set_http_headers(response, headers);
    wk().webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // A page's message: the label is the one bound to this web view when it was made.
  static gboolean script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
    auto* view = static_cast<WindowHost::View*>(data);
    auto app = view->host->app();
    if (!app) return FALSE;
    // The reply and the script context are the web engine's: they are let go on the
    // thread that runs it, also when the last holder is a command's worker thread (an
    // engine object released elsewhere races the engine's own use of its script contexts).
    struct Pending {
      WebKitScriptMessageReply* reply;
      JSCContext* context;
    };
    auto pending = std::shared_ptr<Pending>(
        new Pending{wk().webkit_script_message_reply_ref(reply),
                    static_cast<JSCContext*>(g_object_ref(wk().jsc_value_get_context(value)))},
        [](Pending* done) {
          on_engine_thread([done] {
            wk().webkit_script_message_reply_unref(done->reply);
            g_object_unref(done->context);
            delete done;
          });
        });
    std::weak_ptr<App> weak = app;
    std::weak_ptr<WindowHost> weak_host = view->host->weak_from_this();
    auto reply_text = [pending](const std::string& text) {
      JSCValue* js = wk().jsc_value_new_string(pending->context, text.c_str());
      wk().webkit_script_message_reply_return_value(pending->reply, js);
      g_object_unref(js);
    };
    KeepingBridgeReply answer = [pending, weak, weak_host, reply_text, label = view->label](
                                    bool success, OrderedJson result, AnswerHold hold) {
      auto owner = weak.lock();
      if (!owner) return;
      std::function<void()> send;
      if (hold.source || json_bytes_at_least(result, kMinFetchedAnswerBytes) >= kMinFetchedAnswerBytes) {
        // A large answer: the reply names it and the page reads it from our origin,
        // written from the value (or made by its source) as it is read. Handed to the web
        // view in the reply, the engine would copy it into a script string, a serialised
        // value and a message.
        auto text = hold.source ? std::make_shared<AnswerText>(std::move(hold.source))
                                : std::make_shared<AnswerText>(success, std::move(result));
        auto parked = std::make_shared<WindowHost::ParkedAnswer>();
        parked->label = label;
        parked->text = std::move(text);
        parked->keep = std::move(hold.keep);
        send = [reply_text, weak_host, parked] {
          auto host = weak_host.lock();
          auto ticket = host ? host->park_answer(parked->label, parked) : std::nullopt;
          reply_text(ticket ? bridge_fetch_reply(*ticket)
                            : bridge_answer_text(false, OrderedJson(kBridgeAnswerUnreadable)));
        };
      } else {
        // The answer travels as JSON text that the page parses: data, never script.
        auto text = std::make_shared<std::string>(bridge_answer_text(success, std::move(result)));
        send = [reply_text, text] {
          reply_text(*text);
          std::string().swap(*text);  // the page's copy is made: ours goes at once
        };
      }
      if (owner->is_main_thread())
        send();
      else
        owner->run_on_main(std::move(send));
    };
    // A text longer than the bridge takes is refused by its length, before it is copied
    // out of the page (the length counts UTF-16 units: the bridge checks bytes again).
    if (wk().jsc_value_is_string(value)) {
      JSCValue* length = wk().jsc_value_object_get_property(value, "length");
      const bool too_long = length && wk().jsc_value_is_number(length) &&
                            wk().jsc_value_to_double(length) > static_cast<double>(kMaxBridgeMessageBytes);
      if (length) g_object_unref(length);
      if (too_long) {
        log::warn(kTarget, "refused a bridge message longer than {} characters", kMaxBridgeMessageBytes);
        answer(false, OrderedJson(kBridgeMessageTooLarge), {});
        return TRUE;
      }
    }
    gchar* text = wk().jsc_value_is_string(value) ? wk().jsc_value_to_string(value) : nullptr;
    const gchar* page = wk().webkit_web_view_get_uri(view->web_view);
    handle_bridge_message(*app, view->label, page ? page : "", view->bridge_token, text ? text : "",
                          std::move(answer));
    g_free(text);
    return TRUE;
  }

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

WindowHost::~WindowHost() {
  if (theme_handler_) {
    if (GtkSettings* settings = gtk_settings_get_default())
      g_signal_handlers_disconnect_by_data(settings, this);
  }
  for (auto& [label, view] : views_) {
    g_signal_handlers_disconnect_by_data(view->window, view.get());
    gtk_widget_destroy(view->window);
  }
  views_.clear();
  for (auto& [ticket, answer] : parked_answers_)
    if (answer->expiry) g_source_remove(answer->expiry);
  parked_answers_.clear();
  if (context_) g_object_unref(context_);
}

Result<std::shared_ptr<WindowHost>> WindowHost::attach(const std::shared_ptr<App>& app, HostOptions options) {
  std::shared_ptr<WindowHost> host(new WindowHost(app, std::move(options)));
  if (Status status = host->setup_context(); !status) return tl::unexpected(status.error());
  app->set_page_event_sink(host);
  app->manage<Windows>(host);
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
                                      G_CALLBACK(HostCallbacks::theme_notify), this);
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(HostCallbacks::theme_notify), this);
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

  std::string scheme(kAppScheme);
  wk().webkit_web_context_register_uri_scheme(context_, scheme.c_str(), HostCallbacks::scheme_request, this, nullptr);
  WebKitSecurityManager* security = wk().webkit_web_context_get_security_manager(context_);
  wk().webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  wk().webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (options_.allow_automation) {
    wk().webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(HostCallbacks::automation_started), this);
  }
  return ok();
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

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk_window = GTK_WINDOW(window);
    gtk_window_set_title(gtk_window, config.title.c_str());
    gtk_window_set_default_size(gtk_window, config.width, config.height);
    // A window GTK calls non-resizable takes its child's natural size, and a web view's
    // is larger than a small overlay: fix the size by hints instead.
    gtk_window_set_resizable(gtk_window, TRUE);
    if (!config.resizable) {
      view->fixed_size = true;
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

    g_signal_connect(window, "delete-event", G_CALLBACK(HostCallbacks::delete_event), view.get());
    g_signal_connect(window, "destroy", G_CALLBACK(HostCallbacks::destroyed), view.get());
    g_signal_connect(window, "focus-out-event", G_CALLBACK(HostCallbacks::focus_out), view.get());
    view->window = window;
    View* raw = view.get();
    views_.emplace(config.label, std::move(view));

    if (config.visible) {
      if (config.focus)
        gtk_window_present(gtk_window);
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

// The window's web view, related to the view that started the shared web process, with
// its page loading.
Status WindowHost::attach_web_view(View& target, const std::string& page, bool transparent) {
  if (Status context = create_web_context(); !context) return context;
  View* view = &target;
  GtkWidget* window = view->window;
  WebKitUserContentManager* content = wk().webkit_user_content_manager_new();
  std::string script = bridge_user_script(view->bridge_token);
  WebKitUserScript* user_script = wk().webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  wk().webkit_user_content_manager_add_script(content, user_script);
  wk().webkit_user_script_unref(user_script);
  std::string channel(kBridgeChannel);
  std::string signal = "script-message-with-reply-received::" + channel;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(HostCallbacks::script_message), view);
  wk().webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(), nullptr);

  // Every window shows a page of our own origin, so they share one web process: a view
  // is related to the one that started it (and so gets the same context). A view made
  // related to one that is itself related never loads its page once the first is gone
  // (WebKitGTK 2.50), so once the starting view is gone the next window starts a
  // process of its own.
  WebKitWebView* related = nullptr;
  for (const auto& [other_label, other] : views_)
    if (other->started_process) related = other->web_view;
  view->started_process = related == nullptr;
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
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(HostCallbacks::decide_policy), view);
  g_signal_connect(web_view, "create", G_CALLBACK(HostCallbacks::create_web_view), view);
  g_signal_connect(web_view, "script-dialog", G_CALLBACK(HostCallbacks::script_dialog), view);
  g_signal_connect(web_view, "load-changed", G_CALLBACK(HostCallbacks::load_changed), view);
  g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(HostCallbacks::web_process_terminated), view);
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
    view->allocated_handler = g_signal_connect(web_view, "size-allocate", G_CALLBACK(HostCallbacks::first_allocation), view);
    // A window hidden again before its next layout gives no size: the page loads all the same.
    load_page_later(*view, kFirstSizeWaitMs);
  } else {
    load_pending_page(*view);
  }
  return ok();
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

bool WindowHost::exists(const std::string& label) {
  auto app = this->app();
  if (!app) return false;
  auto found = call_on_main<bool>(*app, [this, label]() -> Result<bool> { return find(label) != nullptr; });
  return found && *found;
}


Status WindowHost::with_view(const std::string& label, std::function<Status(View*)> fn) {
  auto app = this->app();
  if (!app) return fail("the application is gone");
  return call_on_main_status(*app, [this, label, fn = std::move(fn)]() -> Status {
    View* view = find(label);
    if (!view) return no_window(label);
    return fn(view);
  });
}


Status WindowHost::show(const std::string& label) {
  return with_view(label, [](View* view) {
    gtk_widget_show(view->window);
    return ok();
  });
}

Status WindowHost::hide(const std::string& label) {
  return with_view(label, [](View* view) {
    gtk_widget_hide(view->window);
    return ok();
  });
}

Status WindowHost::focus(const std::string& label) {
  return with_view(label, [](View* view) {
    gtk_window_present(GTK_WINDOW(view->window));
    return ok();
  });
}

Status WindowHost::center(const std::string& label) {
  return with_view(label, [](View* view) -> Status {
    GtkWindow* window = GTK_WINDOW(view->window);
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* gdk_window = gtk_widget_get_window(view->window))
      monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
    if (!monitor) monitor = primary_gdk_monitor();
    if (!monitor) return fail("no monitor");
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    gtk_window_move(window, work.x + std::max(0, (work.width - width) / 2), work.y + std::max(0, (work.height - height) / 2));
    return ok();
  });
}

Status WindowHost::set_size(const std::string& label, int width, int height) {
  auto app = this->app();
  if (!app) return fail("the application is gone");
  return call_on_main_status(*app, [this, label, width, height]() -> Status {
    View* view = find(label);
    if (!view) return no_window(label);
    if (width < 1 || height < 1) return fail("a window size must be positive");
    if (view->fixed_size) {
      // A window the user cannot resize keeps the size the program gives it.
      GdkGeometry fixed{};
      fixed.min_width = fixed.max_width = width;
      fixed.min_height = fixed.max_height = height;
      gtk_window_set_geometry_hints(GTK_WINDOW(view->window), nullptr, &fixed,
                                    static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_window_resize(GTK_WINDOW(view->window), width, height);
    return ok();
  });
}

Status WindowHost::set_min_size(const std::string& label, int width, int height) {
  auto app = this->app();
  if (!app) return fail("the application is gone");
  return call_on_main_status(*app, [this, label, width, height]() -> Status {
    View* view = find(label);
    if (!view) return no_window(label);
    GdkGeometry geometry{};
    geometry.min_width = std::max(1, width);
    geometry.min_height = std::max(1, height);
    gtk_window_set_geometry_hints(GTK_WINDOW(view->window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    return ok();
  });
}

Result<bool> WindowHost::is_visible(const std::string& label) {
  auto app = this->app();
  if (!app) return fail("the application is gone");
  return call_on_main<bool>(*app, [this, label]() -> Result<bool> {
    View* view = find(label);
    if (!view) return tl::unexpected(no_window(label).error());
    return gtk_widget_get_visible(view->window) != FALSE;
  });
}

Status WindowHost::close(const std::string& label) {
  return with_view(label, [this](View* view) {
    request_close(view);
    return ok();
  });
}

Status WindowHost::destroy(const std::string& label) {
  return with_view(label, [](View* view) {
    gtk_widget_destroy(view->window);
    return ok();
  });
}

Status WindowHost::deiconify(const std::string& label) {
  return with_view(label, [](View* view) {
    gtk_window_deiconify(GTK_WINDOW(view->window));
    return ok();
  });
}

void WindowHost::request_close(View* view) {
  auto app = this->app();
  WindowEvent event(WindowEventKind::CloseRequested, view->label);
  if (app) app->dispatch_window_event(event);
  if (!event.close_prevented()) gtk_widget_destroy(view->window);
}

std::optional<std::string> WindowHost::park_answer(const std::string& label, std::shared_ptr<ParkedAnswer> answer) {
  if (!find(label)) return std::nullopt;
  auto ticket = make_bridge_token();
  if (!ticket) {
    log::error(kTarget, "{}", ticket.error().message);
    return std::nullopt;
  }
  struct Expiry {
    std::weak_ptr<WindowHost> host;
    std::string ticket;
  };
  answer->touched = g_get_monotonic_time();
  answer->expiry = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kParkedAnswerSeconds,
      [](gpointer data) -> gboolean {
        auto* expiry = static_cast<Expiry*>(data);
        auto host = expiry->host.lock();
        if (!host) return G_SOURCE_REMOVE;
        auto it = host->parked_answers_.find(expiry->ticket);
        if (it == host->parked_answers_.end()) return G_SOURCE_REMOVE;
        ParkedAnswer& unread = *it->second;
        const gint64 idle = g_get_monotonic_time() - unread.touched;
        if (unread.reading || idle < gint64{kParkedAnswerSeconds} * G_USEC_PER_SEC) return G_SOURCE_CONTINUE;
        log::warn(kTarget, "the page of window '{}' did not read an answer to its end: it is let go", unread.label);
        unread.expiry = 0;  // this very timer, ending now
        host->parked_answers_.erase(it);
        return G_SOURCE_REMOVE;
      },
      new Expiry{weak_from_this(), *ticket}, [](gpointer data) { delete static_cast<Expiry*>(data); });
  parked_answers_.emplace(*ticket, std::move(answer));
  return *ticket;
}

std::shared_ptr<WindowHost::ParkedAnswer> WindowHost::find_answer(const std::string& ticket) {
  auto it = parked_answers_.find(ticket);
  return it == parked_answers_.end() ? nullptr : it->second;
}

void WindowHost::drop_answer(const std::string& ticket) {
  auto it = parked_answers_.find(ticket);
  if (it == parked_answers_.end()) return;
  if (it->second->expiry) g_source_remove(it->second->expiry);
  parked_answers_.erase(it);
}

void WindowHost::drop_answers(const std::string& label) {
  for (auto it = parked_answers_.begin(); it != parked_answers_.end();) {
    if (it->second->label != label) {
      ++it;
      continue;
    }
    if (it->second->expiry) g_source_remove(it->second->expiry);
    it = parked_answers_.erase(it);
  }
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

std::optional<Monitor> WindowHost::current_monitor(const std::string& label) {
  auto app = this->app();
  if (!app) return std::nullopt;
  auto found = call_on_main<std::optional<Monitor>>(*app, [this, label]() -> Result<std::optional<Monitor>> {
    View* view = find(label);
    if (!view) return std::optional<Monitor>();
    GdkWindow* gdk_window = gtk_widget_get_window(view->window);
    GdkMonitor* monitor =
        gdk_window ? gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window) : nullptr;
    if (!monitor) monitor = primary_gdk_monitor();
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(describe_monitor(monitor));
  });
  return found ? *found : std::nullopt;
}

std::optional<Monitor> WindowHost::primary_monitor() {
  auto app = this->app();
  if (!app) return std::nullopt;
  auto found = call_on_main<std::optional<Monitor>>(*app, []() -> Result<std::optional<Monitor>> {
    GdkMonitor* monitor = primary_gdk_monitor();
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(describe_monitor(monitor));
  });
  return found ? *found : std::nullopt;
}

Status WindowHost::move(const std::string& label, double x, double y) {
  return with_view(label, [x, y](View* view) {
    gtk_window_move(GTK_WINDOW(view->window), static_cast<gint>(std::lround(x)), static_cast<gint>(std::lround(y)));
    return ok();
  });
}

Status WindowHost::move_physical(const std::string& label, int x, int y) {
  return with_view(label, [x, y](View* view) {
    // GTK places windows in its own (scaled) pixels.
    const int scale = std::max(1, gtk_widget_get_scale_factor(view->window));
    gtk_window_move(GTK_WINDOW(view->window), x / scale, y / scale);
    return ok();
  });
}

Status WindowHost::raise_without_focus(const std::string& label) {
  return with_view(label, [](View* view) {
    // Shown and raised, never presented: presenting would ask for the focus.
    gtk_widget_show(view->window);
    if (GdkWindow* gdk_window = gtk_widget_get_window(view->window)) gdk_window_raise(gdk_window);
    return ok();
  });
}

Status WindowHost::minimize(const std::string& label) {
  return with_view(label, [](View* view) {
    gtk_window_iconify(GTK_WINDOW(view->window));
    return ok();
  });
}

Status WindowHost::toggle_maximize(const std::string& label) {
  return with_view(label, [](View* view) {
    GtkWindow* window = GTK_WINDOW(view->window);
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else gtk_window_maximize(window);
    return ok();
  });
}

// Hands the move to the window manager from where the pointer is, with the primary
// button, as a press on a title bar does.
Status WindowHost::start_dragging(const std::string& label) {
  return with_view(label, [](View* view) -> Status {
    GdkDisplay* display = gtk_widget_get_display(view->window);
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("no pointer to drag with");
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(view->window), 1, x, y, gtk_get_current_event_time());
    return ok();
  });
}

Result<std::pair<int, int>> WindowHost::inner_size(const std::string& label) {
  auto app = this->app();
  if (!app) return fail("the application is gone");
  return call_on_main<std::pair<int, int>>(*app, [this, label]() -> Result<std::pair<int, int>> {
    View* view = find(label);
    if (!view) return fail("no window labelled " + label);
    const int scale = std::max(1, gtk_widget_get_scale_factor(view->window));
    GtkWidget* content = view->web_view ? GTK_WIDGET(view->web_view) : view->window;
    const int width = gtk_widget_get_allocated_width(content);
    const int height = gtk_widget_get_allocated_height(content);
    return std::pair<int, int>(width * scale, height * scale);
  });
}

Result<double> WindowHost::scale_factor(const std::string& label) {
  auto app = this->app();
  if (!app) return fail("the application is gone");
  return call_on_main<double>(*app, [this, label]() -> Result<double> {
    View* view = find(label);
    if (!view) return fail("no window labelled " + label);
    return static_cast<double>(std::max(1, gtk_widget_get_scale_factor(view->window)));
  });
}

std::optional<std::pair<double, double>> WindowHost::cursor_position() {
  auto app = this->app();
  if (!app) return std::nullopt;
  using Point = std::optional<std::pair<double, double>>;
  auto point = call_on_main<Point>(*app, []() -> Result<Point> {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return Point();
    GdkScreen* screen = nullptr;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
    return Point(std::pair<double, double>(x * scale, y * scale));
  });
  return point ? *point : std::nullopt;
}

std::vector<Monitor> WindowHost::monitors() {
  auto app = this->app();
  if (!app) return {};
  auto found = call_on_main<std::vector<Monitor>>(*app, []() -> Result<std::vector<Monitor>> {
    std::vector<Monitor> list;
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
      list.push_back(describe_monitor(gdk_display_get_monitor(display, i)));
    return list;
  });
  return found ? *found : std::vector<Monitor>{};
}

void WindowHost::deliver(const std::optional<std::string>& label, std::string_view event, const OrderedJson& payload) {
  auto app = this->app();
  if (!app) return;
  std::weak_ptr<WindowHost> weak = weak_from_this();
  auto send = [weak, label, message = bridge_event_message(event, payload)] {
    auto host = weak.lock();
    if (!host) return;
    std::string body(bridge_event_function());
    for (const auto& [view_label, view] : host->views_) {
      if ((label && *label != view_label) || !view->web_view) continue;
      const gchar* uri = wk().webkit_web_view_get_uri(view->web_view);
      if (!uri || !is_app_origin_uri(uri)) continue;
      // The event goes to the page as an argument value, never as script text. The engine
      // does not take the floating reference of the arguments: ours is dropped after the
      // call, or every event's message would stay in memory for good.
      GVariantDict dict;
      g_variant_dict_init(&dict, nullptr);
      g_variant_dict_insert(&dict, "message", "s", message.c_str());
      GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&dict));
      wk().webkit_web_view_call_async_javascript_function(view->web_view, body.c_str(), -1, arguments, nullptr, nullptr,
                                                          nullptr, nullptr, nullptr);
      g_variant_unref(arguments);
    }
  };
  // Always through the main loop's queue, also from the main thread: events emitted on
  // different threads then reach the pages in the order they were emitted (a hide sent
  // from the main thread must not overtake a show queued by another thread just before).
  app->run_on_main(std::move(send));
}

}  // namespace quillora::framework::gtk
