// The focused text control through AT-SPI2: in each application, the active window's
// focused accessible found with one Collection query, then its text before the caret.
// libatspi is not thread-safe, and the default main context dispatches the bus events
// that keep its caches (which applications exist, which went away): a read runs only
// while holding that context, on the thread that runs it, so that no event is handled
// halfway through a read and no read leaves a half-updated cache behind.
#include <atspi/atspi.h>
#include <gio/gio.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "core/thread_handoff.h"
#include "platform/linux/dbus_replies.h"
#include "platform/linux/x11_user_presses.h"
#include "platform/linux/x11_services.h"

namespace quillora::platform::linux_x11 {

namespace {

// Every AT-SPI call is a synchronous D-Bus call into the target: a hung program must
// not hold the paste for long, and a busy one must still be heard (LibreOffice on two
// loaded cores took over 400 ms to answer its Collection query).
constexpr int kAtspiTimeoutMs = 1000;
constexpr std::string_view kTarget = "quillora_app_lib::platform::cursor_context";
// How long a caller off the main loop's thread waits for its read there.
constexpr auto kMainLoopReadWait = std::chrono::milliseconds(3000);

template <typename T>
struct Unref {
  T* p = nullptr;
  ~Unref() {
    if (p) g_object_unref(p);
  }
};

bool has_state(AtspiAccessible* accessible, AtspiStateType state) {
  AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
  if (!states) return false;
  bool result = atspi_state_set_contains(states, state);
  g_object_unref(states);
  return result;
}

// The focused text control among the window's descendants, found by one Collection
// query where the program offers that interface (GTK 3, LibreOffice, browsers).
AtspiAccessible* focused_by_collection(AtspiCollection* collection, std::optional<std::string>& gave_up) {
  AtspiStateSet* wanted = atspi_state_set_new(nullptr);
  atspi_state_set_add(wanted, ATSPI_STATE_FOCUSED);
  AtspiMatchRule* rule = atspi_match_rule_new(wanted, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE,
                                              nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
                                              ATSPI_Collection_MATCH_NONE, FALSE);
  GError* error = nullptr;
  GArray* matches = atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
  g_object_unref(rule);
  g_object_unref(wanted);
  if (error) {
    gave_up = fmt::format("its query for the focused object failed ({})", error->message);
    g_error_free(error);
  }
  if (!matches) return nullptr;
  AtspiAccessible* found = nullptr;
  if (matches->len > 0) found = static_cast<AtspiAccessible*>(g_object_ref(g_array_index(matches, AtspiAccessible*, 0)));
  for (guint i = 0; i < matches->len; ++i) g_object_unref(g_array_index(matches, AtspiAccessible*, i));
  g_array_free(matches, TRUE);
  return found;
}

// Qt and GTK 4 offer no Collection interface: their focused control is looked for by
// walking the visible part of the window's tree, one call per object. Qt marks several
// objects focused at once (the editor, its tab, buttons of its status bar): the control
// is the first focused one that has text. Lists and tables that manage their own
// descendants can hold thousands of rows and are not entered; the walk stops after
// kMaxWalked objects or kWalkBudget, whichever comes first (the paste waits for it). Each
// object costs two or three calls into the program: a GTK 4 editor on two busy cores
// answers one object in about 12 ms, and its text view lies some way down its window.
constexpr int kMaxWalked = 1500;
constexpr int kMaxDepth = 40;
constexpr auto kWalkBudget = std::chrono::milliseconds(1500);

struct Walk {
  int walked = 0;
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point deadline = began + kWalkBudget;
  bool over() const { return walked > kMaxWalked || std::chrono::steady_clock::now() > deadline; }
  long long elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  }
};

AtspiAccessible* focused_by_walk(AtspiAccessible* node, int depth, Walk& walk) {
  ++walk.walked;
  if (walk.over() || depth > kMaxDepth) return nullptr;
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  if (!states) return nullptr;
  // GTK 4 marks its shown widgets visible only, never showing.
  const bool shown = depth == 0 || atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
  const bool focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
  const bool manages = atspi_state_set_contains(states, ATSPI_STATE_MANAGES_DESCENDANTS);
  g_object_unref(states);
  if (!shown) return nullptr;
  if (focused) {
    if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
      g_object_unref(text);
      return static_cast<AtspiAccessible*>(g_object_ref(node));
    }
  }
  if (manages) return nullptr;
  const gint children = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < children && !walk.over(); ++i) {
    Unref<AtspiAccessible> child{atspi_accessible_get_child_at_index(node, i, nullptr)};
    if (!child.p) continue;
    if (AtspiAccessible* found = focused_by_walk(child.p, depth + 1, walk)) return found;
  }
  return nullptr;
}

bool has_text(AtspiAccessible* accessible) {
  AtspiText* text = atspi_accessible_get_text_iface(accessible);
  if (text) g_object_unref(text);
  return text != nullptr;
}

// LibreOffice Calc marks its sheet focused, a table of every cell that manages its
// descendants and has no text, and the paragraph of the cell being edited too: that one
// lies beside the sheet, in the cell editor's panel, after it in the Collection's order.
// Asking the Collection for more than its first match walks the whole window and takes
// longer than a call may; the sheet's own parent is walked instead (the sheet itself is
// not entered).
AtspiAccessible* focused_text_beside(AtspiAccessible* focused) {
  Unref<AtspiAccessible> parent{atspi_accessible_get_parent(focused, nullptr)};
  if (!parent.p) return nullptr;
  Walk walk;
  return focused_by_walk(parent.p, 0, walk);
}

// The focused text control of the active window; none when there is none to be found,
// with why (`gave_up`) when its query failed or its walk ran out.
AtspiAccessible* focused_in(AtspiAccessible* window, std::optional<std::string>& gave_up) {
  if (AtspiCollection* collection = atspi_accessible_get_collection_iface(window)) {
    AtspiAccessible* found = focused_by_collection(collection, gave_up);
    g_object_unref(collection);
    if (found && !has_text(found)) {
      AtspiAccessible* beside = focused_text_beside(found);
      g_object_unref(found);
      found = beside;
    }
    return found;
  }
  Walk walk;
  AtspiAccessible* found = focused_by_walk(window, 0, walk);
  if (found)
    log::debug(kTarget, "the focused text control was found among {} objects of the active window in {} ms",
               walk.walked, walk.elapsed_ms());
  else if (walk.over())
    gave_up = walk.walked > kMaxWalked
                  ? fmt::format("its walk gave up after the first {} objects of the window", kMaxWalked)
                  : fmt::format("its walk gave up after {} ms, {} objects into the window (the program answers "
                                "slowly)", walk.elapsed_ms(), walk.walked);
  return found;
}

// Chromium offers only its own window frames until a reader asks an application for its
// attributes (as screen readers do for everything they meet); it then builds the page's
// accessible tree, focused field included, within about half a second. An active window
// with nothing focused in it is asked so: the next read finds the field. Other programs
// just answer with their attributes.
void wake(AtspiAccessible* app) {
  GError* error = nullptr;
  GHashTable* attributes = atspi_accessible_get_attributes(app, &error);
  if (attributes) g_hash_table_unref(attributes);
  g_clear_error(&error);
}

// libatspi is set up once per process, by its first read. When it cannot reach the
// accessibility bus (none runs, or it does not answer in time), that first call says so
// (a non-zero result) and the library stays without a bus for the life of the process:
// any further call into it would end the process (it aborts with "Couldn't connect to
// accessibility bus"). The caret then stays unread, and the paste goes on without it.
bool accessibility_bus_usable() {
  static const bool usable = [] {
    const int result = atspi_init();
    if (result != 0) {
      log::warn(kTarget, "the accessibility service could not be reached ({}): the text before the caret cannot be "
                "read, so pastes are not fitted to it", result);
      return false;
    }
    atspi_set_timeout(kAtspiTimeoutMs, kAtspiTimeoutMs);
    return true;
  }();
  return usable;
}

// The focused text control of the active window, whichever program has it; none with
// why (`why`), and `settling` when the active window was there without one, which a
// program may show for a moment (LibreOffice on a very busy machine, a browser still
// building its page's tree).
AtspiAccessible* focused_accessible(std::string& why, bool& settling) {
  Unref<AtspiAccessible> desktop{atspi_get_desktop(0)};
  if (!desktop.p) {
    why = "the accessibility registry did not answer";
    return nullptr;
  }
  GError* error = nullptr;
  gint apps = atspi_accessible_get_child_count(desktop.p, &error);
  if (error) {
    why = fmt::format("the accessibility registry did not list its applications: {}", error->message);
    g_error_free(error);
    return nullptr;
  }
  // Why nothing was found, for the log: applications that did not answer (one still
  // starting, or gone), and the active window seen without a focused text control.
  int silent = 0;
  std::string listed;  // the processes that answered, ours aside
  std::optional<guint> active_without_text;
  std::optional<std::string> gave_up;
  for (gint a = 0; a < apps; ++a) {
    Unref<AtspiAccessible> app{atspi_accessible_get_child_at_index(desktop.p, a, nullptr)};
    if (!app.p) {
      ++silent;
      continue;
    }
    // Our own windows never hold the target's caret, and our main thread may be the
    // one waiting here (the paste runs on it): never call into ourselves.
    GError* pid_error = nullptr;
    const guint pid = atspi_accessible_get_process_id(app.p, &pid_error);
    if (pid_error) {
      g_error_free(pid_error);
      ++silent;
      continue;
    }
    if (pid == static_cast<guint>(getpid())) continue;
    listed += (listed.empty() ? "" : ", ") + std::to_string(pid);
    // States come from the cache, kept by events when a main loop dispatches them;
    // drop it so that they are read afresh. (A cache mask of none would make the event
    // handlers themselves call out while dispatching, which deadlocks.)
    atspi_accessible_clear_cache(app.p);
    GError* windows_error = nullptr;
    gint windows = atspi_accessible_get_child_count(app.p, &windows_error);
    if (windows_error) {
      g_error_free(windows_error);
      ++silent;
      continue;
    }
    for (gint w = 0; w < windows; ++w) {
      Unref<AtspiAccessible> window{atspi_accessible_get_child_at_index(app.p, w, nullptr)};
      if (!window.p || !has_state(window.p, ATSPI_STATE_ACTIVE)) continue;
      if (AtspiAccessible* focused = focused_in(window.p, gave_up)) return focused;
      active_without_text = pid;
      wake(app.p);
    }
  }
  if (active_without_text) {
    why = fmt::format("the active window of process {} shows no focused text control{}", *active_without_text,
                      gave_up ? ": " + *gave_up : std::string());
    // A walk that ran out of time would only run out again.
    settling = !gave_up;
  } else {
    why = fmt::format("no application on the accessibility bus has the active window ({} listed, {} not answering; "
                      "processes {})", apps, silent, listed.empty() ? "none" : listed);
  }
  return nullptr;
}

// How long a read waits at most for an active window's focused control to show, asking
// again every kFocusSettlePause.
constexpr auto kFocusSettleWait = std::chrono::milliseconds(1000);
constexpr auto kFocusSettlePause = std::chrono::milliseconds(100);

// The session's accessibility switch: org.a11y.Status.IsEnabled on the accessibility
// bus launcher of the session bus. Browsers (Firefox, Chromium) offer their text fields
// on the accessibility bus only when it is on, as it is while a screen reader runs;
// GTK programs offer theirs in any case. Turns it on when it is off, as a screen reader
// does; those browsers then offer their text from their next start.
void turn_session_accessibility_on() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    log::warn(kTarget, "no session bus to turn accessibility on: {}", error ? error->message : "unknown error");
    g_clear_error(&error);
    return;
  }
  // A call of the launcher's property interface: "Get" or "Set".
  auto properties = [&](const char* method, GVariant* parameters, const GVariantType* reply_type) {
    constexpr int kCallTimeoutMs = 2000;
    return g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", method,
                                       parameters, reply_type, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  };
  // The launcher starts the accessibility bus itself when first asked for its address,
  // and on X11 then publishes that address on the root window (AT_SPI_BUS). Qt programs
  // read it when they start and offer their text from then on; they do not follow
  // IsEnabled, and would otherwise wait for ScreenReaderEnabled, which is not ours to set:
  // the launcher stores it as the desktop's setting that starts the screen reader.
  // Asked here, at our start, so that the programs the user opens after it are readable
  // (on a desktop session the bus usually runs since login already).
  GVariant* address = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                  nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                                  &error);
  if (address) {
    log::info(kTarget, "the accessibility bus is running");
    g_variant_unref(address);
  } else {
    log::warn(kTarget, "the accessibility bus could not be started: {}", error ? error->message : "unknown error");
  }
  g_clear_error(&error);
  GVariant* reply = properties("Get", g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"));
  bool enabled = false;
  if (reply) {
    enabled = dbus::boolean_property_of(reply);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  if (!enabled) {
    GVariant* set =
        properties("Set", g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr);
    if (set) {
      log::info(kTarget, "turned the session's accessibility on, so that browsers offer the text before the caret");
      g_variant_unref(set);
    } else {
      log::warn(kTarget, "could not turn the session's accessibility on: {}", error ? error->message : "unknown error");
    }
    g_clear_error(&error);
  }
  g_object_unref(bus);
}

class AtspiCaretTextReader final : public CaretTextReader,
                                   public std::enable_shared_from_this<AtspiCaretTextReader> {
 public:
  explicit AtspiCaretTextReader(std::unique_ptr<UserPresses> presses) : presses_(std::move(presses)) {}

  std::optional<int> user_presses_since(PressTime since) override {
    std::optional<PressTime> started;
    {
      std::lock_guard lock(started_mutex_);
      started = started_;
    }
    if (!presses_ || !started) return std::nullopt;
    return presses_between(presses_->presses(), since, *started);
  }

  std::optional<std::string> read_text_before_caret() override {
    GMainContext* context = g_main_context_default();
    // This thread runs the main loop, or no thread does: read here, holding the context.
    if (g_main_context_acquire(context)) {
      auto text = read_holding_context();
      g_main_context_release(context);
      return text;
    }
    // Another thread runs it: the read goes there, between two of its dispatches.
    struct Job {
      std::shared_ptr<AtspiCaretTextReader> reader;
      std::mutex mutex;
      std::condition_variable done_changed;
      bool done = false;
      std::optional<std::string> text;
    };
    auto job = std::make_shared<Job>();
    job->reader = shared_from_this();
    auto* queued = new std::shared_ptr<Job>(job);
    handed_over(queued);
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          taken_over(data);
          auto& j = *static_cast<std::shared_ptr<Job>*>(data);
          auto text = j->reader->read_holding_context();
          std::lock_guard lock(j->mutex);
          j->text = std::move(text);
          j->done = true;
          j->done_changed.notify_all();
          return G_SOURCE_REMOVE;
        },
        queued, [](gpointer data) {
          taken_over(data);
          delete static_cast<std::shared_ptr<Job>*>(data);
        });
    std::unique_lock lock(job->mutex);
    if (!job->done_changed.wait_for(lock, kMainLoopReadWait, [&] { return job->done; })) return std::nullopt;
    return std::move(job->text);
  }

  void prepare() override {
    {
      std::lock_guard lock(started_mutex_);
      started_ = std::chrono::steady_clock::now();
    }
    // On the main loop's thread, after the events it is dispatching: never here, as the
    // caller (a dictation's start) must not wait for the programs' answers.
    GSource* source = g_idle_source_new();
    auto* queued = new std::shared_ptr<AtspiCaretTextReader>(shared_from_this());
    handed_over(queued);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          taken_over(data);
          (void)(*static_cast<std::shared_ptr<AtspiCaretTextReader>*>(data))->read_holding_context();
          return G_SOURCE_REMOVE;
        },
        queued, [](gpointer data) {
          taken_over(data);
          delete static_cast<std::shared_ptr<AtspiCaretTextReader>*>(data);
        });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }

 private:
  std::optional<std::string> read_holding_context() {
    std::lock_guard lock(mutex_);
    if (!accessibility_bus_usable()) return std::nullopt;
    Unref<AtspiAccessible> focused;
    const auto began = std::chrono::steady_clock::now();
    std::string why;
    int reads = 0;
    for (;;) {
      bool settling = false;
      ++reads;
      focused.p = focused_accessible(why, settling);
      if (focused.p || !settling || std::chrono::steady_clock::now() - began + kFocusSettlePause > kFocusSettleWait)
        break;
      g_usleep(static_cast<gulong>(std::chrono::microseconds(kFocusSettlePause).count()));
    }
    if (!focused.p) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
      log::info(kTarget, "the text before the caret was not read: {}{}", why,
                reads > 1 ? fmt::format(" (still so after {} reads in {} ms)", reads, waited) : std::string());
      return std::nullopt;
    }
    if (atspi_accessible_get_role(focused.p, nullptr) == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
    Unref<AtspiText> text{atspi_accessible_get_text_iface(focused.p)};
    if (!text.p) return std::nullopt;
    GError* error = nullptr;
    const gint caret = atspi_text_get_caret_offset(text.p, &error);
    if (error) {
      g_error_free(error);
      return std::nullopt;
    }
    const auto span = caret_text_span(caret);
    if (!span) return std::nullopt;
    gchar* before = atspi_text_get_text(text.p, span->start, span->end, &error);
    if (error) {
      g_error_free(error);
      g_free(before);
      return std::nullopt;
    }
    std::string out = text_before_caret(before ? before : "");
    g_free(before);
    return out;
  }

  std::mutex mutex_;
  std::unique_ptr<UserPresses> presses_;
  std::mutex started_mutex_;
  std::optional<PressTime> started_;  // the last dictation's start (prepare())
};

}  // namespace

std::shared_ptr<CaretTextReader> make_atspi_caret_text_reader() {
  // Off the caller's thread: the bus may be slow to answer at start-up.
  std::thread(turn_session_accessibility_on).detach();
  return std::make_shared<AtspiCaretTextReader>(watch_user_presses());
}

}  // namespace quillora::platform::linux_x11
