#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <unordered_map>
#include <vector>

#include "core/event.h"
#include "core/json.h"
#include "core/page_events.h"
#include "core/page_payload.h"
#include "core/result.h"
#include "framework/app_manifest.h"
#include "framework/invoke.h"
#include "framework/window_events.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace quillora::framework {

class App;

// The exit code of a restart: the framework starts the program again after the loop
// ends with it, and exit rules never hold it back.
inline constexpr int kRestartExitCode = 2147483647;

// An exit request as the run-event handler sees it: the code it carries (none for the
// framework's own request when its last window has gone) and the means to refuse it.
class ExitRequest {
 public:
  explicit ExitRequest(std::optional<int> code) : code_(code) {}
  std::optional<int> code() const { return code_; }
  void prevent() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  std::optional<int> code_;
  bool prevented_ = false;
};

enum class RunEventKind {
  Ready,          // the loop is running; the setup step has run
  ExitRequested,  // see ExitRequest
  Exit,           // the loop has ended; the process is about to end
};

struct RunEvent {
  RunEventKind kind;
  ExitRequest* exit_request = nullptr;  // ExitRequested only
  int exit_code = 0;                    // Exit only
};

using RunEventHandler = std::function<void(App&, RunEvent&)>;

// Decides whether the window `window_label` may call a framework operation
// ("<facility>|<operation>", such as "event|emit"): none when it may, otherwise the
// text to refuse the call with.
using FacilityAccess =
    std::function<std::optional<std::string>(std::string_view operation, const std::optional<std::string>& window_label)>;

// Decides whether a page may send the event `name`: none when it may, otherwise the
// text to refuse it with. The names the application sends itself are never a page's.
using PageEventAccess = std::function<std::optional<std::string>(std::string_view name)>;

// One named facility of the application (deep links, dialogs, logging, ...). The
// framework starts them in registration order while the application is built and
// stops them in reverse order after the loop ends.
class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::string_view name() const = 0;
  virtual Status start(App& app) = 0;
  virtual void stop(App&) {}
};

// Where events to the pages go once windows exist. Label none: every window.
class PageEventSink {
 public:
  virtual ~PageEventSink() = default;
  virtual void deliver(const std::optional<std::string>& label, std::string_view event, const OrderedJson& payload) = 0;
};

struct Event {
  std::string name;
  OrderedJson payload;  // members keep the order they were written in
  std::optional<std::string> target_label;  // set for emit_to
};
using EventListener = std::function<void(const Event&)>;
using ListenerId = uint64_t;

struct AppOptions {
  // The real program runs its loop on GLib's default context, which GTK uses; tests
  // give each App a private context so that several can live in one process.
  bool use_default_main_context = true;
  // Whether SIGINT and SIGTERM end the loop (the program's own terminal and session).
  bool handle_termination_signals = false;
  // How long run() waits, once the loop has ended, for the work holds still taken.
  std::chrono::milliseconds work_hold_exit_wait{2000};
};

class App : public std::enable_shared_from_this<App> {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppManifest& manifest() const { return manifest_; }

  // --- managed state: one value per type; the first value of a type wins -------
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    return state_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }
  template <typename T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    return it == state_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  // Looks the value of type T up at each call, for as long as the application lives;
  // none once it is gone. For a subsystem that must see state registered after it.
  template <typename T>
  std::function<std::shared_ptr<T>()> state_lookup() {
    return [weak = weak_from_this()]() -> std::shared_ptr<T> {
      auto app = weak.lock();
      return app ? app->state<T>() : nullptr;
    };
  }

  // --- events ---------------------------------------------------------------------
  // To every window and every in-process listener of the name. Never blocks on the UI.
  void emit(std::string_view name, OrderedJson payload);
  // To the window with `label` and every in-process listener of the name.
  void emit_to(std::string_view label, std::string_view name, OrderedJson payload);
  // A catalogued event (core/page_events.h) with its payload, as the two above.
  template <typename P>
  void emit(const quillora::Event<P>& event, const std::type_identity_t<P>& payload) {
    emit(event.name, page_payload(event.writer, &payload));
  }
  template <typename P>
  void emit_to(std::string_view label, const quillora::Event<P>& event, const std::type_identity_t<P>& payload) {
    emit_to(label, event.name, page_payload(event.writer, &payload));
  }
  ListenerId listen(std::string name, EventListener listener);
  void unlisten(ListenerId id);
  void set_page_event_sink(std::shared_ptr<PageEventSink> sink);

  // --- the main thread --------------------------------------------------------------
  // Queues `fn` to run on the main loop's thread. Refused (false) once the loop is
  // shutting down; queued work that has not run by then is dropped.
  bool run_on_main(std::function<void()> fn);
  bool is_main_thread() const;
  bool shutting_down() const { return shutting_down_.load(); }

  // A hold for work a thread of ours does with the application (a delayed step of the
  // start-up, a probe): none once the loop is shutting down, and the work must then not
  // start. Once the loop has ended, run() waits for the holds still taken (at most the
  // options' work_hold_exit_wait) before the exit event, the facilities' stop and the
  // process's exit, which frees what such work may still read.
  std::shared_ptr<void> hold_for_work();

  // Work for the main thread once the loop has ended: run() does it after the exit
  // event and the facilities' stop, the latest first. The owners of the toolkit's objects
  // (windows and their web views, the tray) let go of them here, on the thread they
  // belong to: a thread of ours that still holds such an owner when the program ends
  // (a delayed step that wakes late) must not be the one that destroys them.
  void when_loop_ends(std::function<void()> fn);

  // --- page commands ----------------------------------------------------------------
  // The handler every page command call goes to (see dispatch_invoke).
  const InvokeHandler& invoke_handler() const { return handlers_.invoke; }

  // The refusal text for `operation` from `window_label`, none when allowed. Without
  // an access rule installed every operation is refused.
  std::optional<std::string> facility_refusal(std::string_view operation,
                                              const std::optional<std::string>& window_label) const;
  // The refusal text for a page's event `name`, none when a page may send it. Without
  // a rule installed every page event is refused.
  std::optional<std::string> page_event_refusal(std::string_view name) const;

  // --- windows --------------------------------------------------------------------
  // Called by the window host on the main thread for every window event and page load.
  void dispatch_window_event(WindowEvent& event);
  void dispatch_page_load(const PageLoad& load);
  void dispatch_page_listen(const PageListen& listen);

  // --- exit -------------------------------------------------------------------------
  // Asks to end the loop with `code`; the run-event handler may refuse. Any thread.
  void exit(int code);
  // Asks to end the loop with the restart code.
  void restart() { exit(kRestartExitCode); }
  // The framework's own request (no code), for example when the last window has gone.
  void request_exit_without_code();

  // Runs the setup step, then the loop, on the calling thread until an exit request
  // goes through. Returns the exit code: the request's, or 101 when the setup step
  // failed (its error is logged and written to standard error).
  int run(RunEventHandler handler);

 private:
  friend class AppBuilder;
  App(AppManifest manifest, AppOptions options);
  void handle_exit_request(std::optional<int> code);
  void quit_loop(int code);
  void dispatch_event(const Event& event);

  AppManifest manifest_;
  AppOptions options_;
  GMainContext* main_context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread::id main_thread_;
  std::atomic<bool> shutting_down_{false};
  std::atomic<bool> loop_ended_{false};
  int exit_code_ = 0;
  std::mutex work_mutex_;
  std::condition_variable work_released_;
  int work_holds_ = 0;
  void wait_for_work_holds();
  RunEventHandler run_handler_;
  // What the builder collects and hands over whole.
  struct Handlers {
    std::function<Status(App&)> setup;
    InvokeHandler invoke;
    FacilityAccess facility_access;
    PageEventAccess page_event_access;
    WindowEventHandler window_event;
    PageLoadHandler page_load;
    PageListenHandler page_listen;
  };
  Handlers handlers_;
  std::vector<std::unique_ptr<Facility>> facilities_;
  std::mutex loop_end_mutex_;
  std::vector<std::function<void()>> loop_end_;

  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;

  std::mutex events_mutex_;
  std::shared_ptr<PageEventSink> page_sink_;
  struct ListenerEntry {
    ListenerId id;
    std::string name;
    std::shared_ptr<EventListener> fn;
  };
  std::vector<ListenerEntry> listeners_;
  ListenerId next_listener_ = 1;
};

// Collects what the application is made of, then builds it.
class AppBuilder {
 public:
  explicit AppBuilder(AppOptions options = {}) : options_(options) {}

  AppBuilder& add_facility(std::unique_ptr<Facility> facility);
  // The setup step: runs once on the main thread when the loop is ready, before the
  // first run event. An error ends the process with status 101.
  AppBuilder& setup(std::function<Status(App&)> step);
  // The handler of the pages' command calls.
  AppBuilder& invoke_handler(InvokeHandler handler);
  // Every event of every window, and every page load of every web view.
  AppBuilder& window_event_handler(WindowEventHandler handler);
  AppBuilder& page_load_handler(PageLoadHandler handler);
  AppBuilder& page_listen_handler(PageListenHandler handler);
  // Which window may call which framework operation from its page.
  AppBuilder& facility_access(FacilityAccess access);
  AppBuilder& page_event_access(PageEventAccess access);
  template <typename T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    state_setters_.push_back([value](App& app) { app.manage<T>(value); });
    return *this;
  }

  const std::vector<std::unique_ptr<Facility>>& facilities() const { return facilities_; }

  // Creates the application and starts the facilities in registration order; the first
  // facility that fails stops the build with its error.
  Result<std::shared_ptr<App>> build(AppManifest manifest);

 private:
  AppOptions options_;
  std::vector<std::unique_ptr<Facility>> facilities_;
  App::Handlers handlers_;
  std::vector<std::function<void(App&)>> state_setters_;
};

}  // namespace quillora::framework
