/*
 * Carries the application from build to exit on one GLib main loop. The builder starts the
 * facilities and hands over the handlers; run() then does the setup step, the loop and the
 * teardown on one thread. Other threads reach that thread through queued tasks, and exit requests
 * take the same path. The flag shutting_down_ governs all of this: once it is set, queued tasks
 * are skipped and new tasks and work holds are refused. Listeners, work holds and end-of-loop work
 * each have a mutex of their own.
 */
#include "framework/app.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>

#include "core/log.h"
#include "core/thread_handoff.h"
#include "core/utf8.h"
#include "framework/invoke.h"

namespace quillora::framework {

namespace {
constexpr std::string_view kTarget = "quillora_app_lib::framework";

// A task reaches the loop thread through GLib's context lock (core/thread_handoff.h).
struct MainTask {
  std::function<void()> fn;
  std::weak_ptr<App> app;
};

gboolean run_main_task(gpointer data) {
  taken_over(data);
  auto* task = static_cast<MainTask*>(data);
  // The strong reference keeps the application alive while the task runs, which is why tasks
  // queued by its own methods may capture a plain `this`.
  auto app = task->app.lock();
  if (app && !app->shutting_down()) task->fn();
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source is destroyed, whether or not the task ran, so a task dropped at
// shutdown is freed as well.
void free_main_task(gpointer data) {
  taken_over(data);
  delete static_cast<MainTask*>(data);
}
}  // namespace

App::App(AppManifest manifest, AppOptions options) : manifest_(std::move(manifest)), options_(options) {
  // The default context comes without a reference of our own, so one is taken here; the destructor
  // can then release either kind in the same way.
  main_context_ = options_.use_default_main_context ? g_main_context_ref(g_main_context_default())
                                                    : g_main_context_new();
  loop_ = g_main_loop_new(main_context_, FALSE);
}

App::~App() {
  if (loop_) g_main_loop_unref(loop_);
  if (main_context_) g_main_context_unref(main_context_);
}

// --- events -------------------------------------------------------------------------

void App::set_page_event_sink(std::shared_ptr<PageEventSink> sink) {
  std::lock_guard lock(events_mutex_);
  page_sink_ = std::move(sink);
}

ListenerId App::listen(std::string name, EventListener listener) {
  std::lock_guard lock(events_mutex_);
  ListenerId id = next_listener_++;
  listeners_.push_back({id, std::move(name), std::make_shared<EventListener>(std::move(listener))});
  return id;
}

void App::unlisten(ListenerId id) {
  std::lock_guard lock(events_mutex_);
  std::erase_if(listeners_, [id](const ListenerEntry& e) { return e.id == id; });
}

// Works on the caller's thread: first the page sink, then the listeners in the order they
// registered. Since the list is copied, a listener that another thread removes meanwhile may still
// get this event; the shared pointer keeps its function alive until then.
void App::dispatch_event(const Event& event) {
  std::shared_ptr<PageEventSink> sink;
  std::vector<std::shared_ptr<EventListener>> matching;
  {
    std::lock_guard lock(events_mutex_);
    sink = page_sink_;
    for (const auto& l : listeners_)
      if (l.name == event.name) matching.push_back(l.fn);
  }
  // Called outside the lock so that a listener may listen, unlisten or emit.
  if (sink) sink->deliver(event.target_label, event.name, event.payload);
  for (const auto& fn : matching) (*fn)(event);
}

void App::emit(std::string_view name, OrderedJson payload) {
  dispatch_event(Event{std::string(name), std::move(payload), std::nullopt});
}

void App::emit_to(std::string_view label, std::string_view name, OrderedJson payload) {
  dispatch_event(Event{std::string(name), std::move(payload), std::string(label)});
}

// --- windows ------------------------------------------------------------------------

void App::dispatch_window_event(WindowEvent& event) {
  if (handlers_.window_event) handlers_.window_event(*this, event);
}

void App::dispatch_page_load(const PageLoad& load) {
  if (handlers_.page_load) handlers_.page_load(*this, load);
}

void App::dispatch_page_listen(const PageListen& listen) {
  if (handlers_.page_listen) handlers_.page_listen(*this, listen);
}

std::optional<std::string> App::facility_refusal(std::string_view operation,
                                                 const std::optional<std::string>& window_label) const {
  if (!handlers_.facility_access) return fmt::format("Command {} not allowed by ACL", operation);
  return handlers_.facility_access(operation, window_label);
}

std::optional<std::string> App::page_event_refusal(std::string_view name) const {
  if (!handlers_.page_event_access)
    return fmt::format("Event {} is reserved for the application", utf8_prefix(name, kMaxNameInReply));
  return handlers_.page_event_access(name);
}

// --- main thread ----------------------------------------------------------------------

bool App::run_on_main(std::function<void()> fn) {
  // An early answer for the caller. Shutdown may still begin after this check, so run_main_task
  // looks at the flag again.
  if (shutting_down_.load()) return false;
  auto* task = new MainTask{std::move(fn), weak_from_this()};
  GSource* source = g_idle_source_new();
  // Idle sources start out at a lower priority, where a busy loop could hold the task back for
  // long.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_main_task, task, free_main_task);
  // Has to come before the attach: from then on the loop's thread may run and delete the task, so
  // nothing here may touch it afterwards.
  handed_over(task);
  g_source_attach(source, main_context_);
  g_source_unref(source);
  return true;
}

std::shared_ptr<void> App::hold_for_work() {
  std::lock_guard lock(work_mutex_);
  // Checked under the lock that run() takes to wait: work held after that wait never starts.
  if (shutting_down_.load()) return nullptr;
  // Goes up once per call and down once in the deleter below, when the last copy of the returned
  // pointer is gone. With two holds taken the count runs 2, 1, 0, and the 0 wakes run().
  ++work_holds_;
  // The holder keeps the application alive while it works; the hold only counts.
  return std::shared_ptr<void>(this, [](App* app) {
    std::lock_guard released(app->work_mutex_);
    if (--app->work_holds_ == 0) app->work_released_.notify_all();
  });
}

void App::wait_for_work_holds() {
  std::unique_lock lock(work_mutex_);
  if (!work_released_.wait_for(lock, options_.work_hold_exit_wait, [&] { return work_holds_ == 0; }))
    log::warn(kTarget, "{} piece(s) of work still running after {} ms; the program ends without them", work_holds_,
              options_.work_hold_exit_wait.count());
}

bool App::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// --- exit -----------------------------------------------------------------------------

void App::exit(int code) {
  run_on_main([this, code] { handle_exit_request(code); });
}

void App::request_exit_without_code() {
  run_on_main([this] { handle_exit_request(std::nullopt); });
}

// Runs on the loop's thread. The request lives on this stack frame, so the handler must decide
// before it returns and not keep the pointer. A request without a code that goes through ends the
// loop with 0.
void App::handle_exit_request(std::optional<int> code) {
  if (shutting_down_.load()) return;
  ExitRequest request(code);
  if (run_handler_) {
    RunEvent event{RunEventKind::ExitRequested, &request, 0};
    run_handler_(*this, event);
  }
  if (request.prevented()) return;
  quit_loop(code.value_or(0));
}

void App::quit_loop(int code) {
  // The first caller wins: after exit(3) has gone through, a SIGTERM finds the flag set and the
  // code stays 3.
  if (shutting_down_.exchange(true)) return;
  exit_code_ = code;
  g_main_loop_quit(loop_);
}

int App::run(RunEventHandler handler) {
  run_handler_ = std::move(handler);
  // Until this is set, is_main_thread() is false on every thread.
  main_thread_ = std::this_thread::get_id();
  // Owning the context from here to the release below keeps other threads from iterating it during
  // setup and teardown too, when the loop itself is not running.
  if (!g_main_context_acquire(main_context_)) {
    log::error(kTarget, "the main loop's context is owned by another thread");
    return 101;
  }

  std::vector<guint> signal_sources;
  int result = 0;
  bool setup_ok = true;
  if (handlers_.setup) {
    Status status = handlers_.setup(*this);
    if (!status) {
      setup_ok = false;
      log::error(kTarget, "setup step failed: {}", status.error().message);
      std::fprintf(stderr, "error while running the application: %s\n", status.error().message.c_str());
      // Tasks the setup step queued before it failed are thereby dropped. The teardown below still
      // takes place, and the exit event carries 101.
      shutting_down_.store(true);
      result = 101;
    }
  }
  if (setup_ok) {
    // The loop's own handling of SIGINT and SIGTERM starts only now: such a signal is
    // delivered once the loop runs, and until then the default action ends the program
    // at once, wherever the start-up is waiting.
    if (options_.handle_termination_signals) {
      auto on_signal = [](gpointer data) -> gboolean {
        // Goes straight to quit_loop, so the run-event handler cannot refuse a signal as it can an
        // exit request.
        static_cast<App*>(data)->quit_loop(0);
        return G_SOURCE_CONTINUE;
      };
      for (int sig : {SIGINT, SIGTERM}) {
        GSource* source = g_unix_signal_source_new(sig);
        g_source_set_callback(source, on_signal, this, nullptr);
        // The ids are kept because these sources hold a plain pointer to the application and must
        // be gone before run() returns.
        signal_sources.push_back(g_source_attach(source, main_context_));
        g_source_unref(source);
      }
    }
    RunEvent ready{RunEventKind::Ready};
    if (run_handler_) run_handler_(*this, ready);
    // g_main_loop_run would start the loop afresh and lose an earlier quit, for instance one that
    // came while the ready handler iterated the context itself.
    if (!shutting_down_.load()) g_main_loop_run(loop_);
    result = exit_code_;
  }
  shutting_down_.store(true);
  loop_ended_.store(true);
  // With the flag set no new hold can be taken, so the count can only fall while this waits.
  wait_for_work_holds();

  // Work still queued for the main thread never runs now: each task checks the flag.
  for (guint id : signal_sources) {
    if (GSource* source = g_main_context_find_source_by_id(main_context_, id)) g_source_destroy(source);
  }

  RunEvent exit_event{RunEventKind::Exit, nullptr, result};
  if (run_handler_) run_handler_(*this, exit_event);
  // Backwards, so that a facility can still use those started before it while it stops.
  for (auto it = facilities_.rbegin(); it != facilities_.rend(); ++it) (*it)->stop(*this);
  std::vector<std::function<void()>> loop_end;
  {
    std::lock_guard lock(loop_end_mutex_);
    // Swapped out so that the functions run without the lock and may call when_loop_ends
    // themselves without a deadlock; what they add is not part of this pass.
    loop_end.swap(loop_end_);
  }
  for (auto it = loop_end.rbegin(); it != loop_end.rend(); ++it) (*it)();
  // GLib requires the release on the thread that acquired the context.
  g_main_context_release(main_context_);
  return result;
}

void App::when_loop_ends(std::function<void()> fn) {
  std::lock_guard lock(loop_end_mutex_);
  loop_end_.push_back(std::move(fn));
}

// --- builder ----------------------------------------------------------------------------

AppBuilder& AppBuilder::add_facility(std::unique_ptr<Facility> facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

AppBuilder& AppBuilder::setup(std::function<Status(App&)> step) {
  handlers_.setup = std::move(step);
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  handlers_.invoke = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::window_event_handler(WindowEventHandler handler) {
  handlers_.window_event = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::page_listen_handler(PageListenHandler handler) {
  handlers_.page_listen = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::page_load_handler(PageLoadHandler handler) {
  handlers_.page_load = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::facility_access(FacilityAccess access) {
  handlers_.facility_access = std::move(access);
  return *this;
}

AppBuilder& AppBuilder::page_event_access(PageEventAccess access) {
  handlers_.page_event_access = std::move(access);
  return *this;
}

Result<std::shared_ptr<App>> AppBuilder::build(AppManifest manifest) {
  // A shared pointer has to own the application before any facility starts, since run_on_main and
  // state_lookup rely on weak_from_this().
  std::shared_ptr<App> app(new App(std::move(manifest), options_));
  // State goes in first so that facilities find it when they start. As the first value of a type
  // wins, the builder's value also takes precedence over one a facility registers.
  for (auto& set : state_setters_) set(*app);
  for (auto& facility : facilities_) {
    Status started = facility->start(*app);
    if (!started)
      return fail(fmt::format("facility \"{}\" failed to start: {}", facility->name(), started.error().message));
    app->facilities_.push_back(std::move(facility));
  }
  facilities_.clear();
  // Installed after the last start: while facilities start, no handler is called and the access
  // checks refuse everything. The move empties the builder, so it serves for one build.
  app->handlers_ = std::move(handlers_);
  return app;
}

}  // namespace quillora::framework
