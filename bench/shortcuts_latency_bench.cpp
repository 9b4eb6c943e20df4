// Global shortcuts: how long a key press takes from XTest to the shortcut handler, per
// backend (needs an X display: run under Xvfb, e.g. tests/e2e/with_display.py), and
// what matching one event costs with 30 registered hotkeys.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "framework/app.h"
#include "framework/gtk/window_host.h"
#include "framework/gtk/x11_global_shortcuts.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_keyboard.h"
#include "shell/app_adapters.h"
#include "shortcuts/hotkey_manager.h"
#include "shortcuts/shortcut_service.h"
#include "test_support/temp_dir.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace quillora {
namespace {

using namespace std::chrono_literals;

void BM_MatchOneEventWith30Hotkeys(benchmark::State& state) {
  auto keyboard = std::make_shared<platform::fake::FakeKeyboard>();
  auto manager = std::move(*shortcuts::HotkeyManager::create(keyboard->factory()));
  const char* mods[] = {"ctrl", "alt", "shift", "ctrl+shift", "ctrl+alt", "super"};
  const char* keys[] = {"a", "b", "c", "d", "e"};
  // Six modifier sets times five keys give the 30 hotkeys; ctrl+c, the combination dispatched
  // below, is one of them.
  for (auto m : mods)
    for (auto k : keys) (void)manager->register_hotkey(*platform::parse_hotkey(std::string(m) + "+" + k));
  platform::KeyboardEvent press{platform::KeyboardEventKind::KeyChanged, 0,
                                platform::Modifiers(platform::Modifiers::CTRL_LEFT), true, platform::Key::C};
  platform::KeyboardEvent release = press;
  release.is_key_down = false;
  for (auto _ : state) {
    manager->dispatch(press);
    manager->dispatch(release);
    // Drains whatever the two dispatches queued, so that no backlog grows from one iteration to
    // the next.
    while (manager->try_receive()) {
    }
  }
  // Each iteration dispatches a press and a release, so items per second counts single events
  // while the iteration time covers both.
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_MatchOneEventWith30Hotkeys);

// The application's loop on a thread of its own, with the global-shortcut facility.
class AppThread {
 public:
  // Returns only once signal() has run: with the application from the setup callback, or with null
  // when GTK or the build fails. Callers must therefore test app() before use.
  AppThread() {
    thread_ = std::thread([this] {
      if (!framework::gtk::initialize_gtk()) return signal(nullptr);
      framework::AppBuilder builder({.use_default_main_context = true});
      builder.add_facility(framework::gtk::make_global_shortcut_facility());
      builder.setup([this](framework::App& app) {
        signal(app.shared_from_this());
        return ok();
      });
      auto app = builder.build({"com.quillora.bench", "Quillora"});
      if (!app) return signal(nullptr);
      (*app)->run([](framework::App&, framework::RunEvent&) {});
    });
    std::unique_lock lock(mutex_);
    // The predicate also covers a signal() that came before this wait began.
    ready_cv_.wait(lock, [&] { return ready_; });
  }
  ~AppThread() {
    // The loop must be told to end before the join, or join() would wait for ever. After a failed
    // start app_ is null and the thread ends by itself.
    if (app_) app_->exit(0);
    app_.reset();
    thread_.join();
  }
  std::shared_ptr<framework::App> app() { return app_; }

 private:
  void signal(std::shared_ptr<framework::App> app) {
    std::lock_guard lock(mutex_);
    app_ = std::move(app);
    ready_ = true;
    ready_cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  std::shared_ptr<framework::App> app_;
  std::thread thread_;
};

void BM_XTestKeyToHandler(benchmark::State& state) {
  const bool native = state.range(0) == 1;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    state.SkipWithError("no X display");
    return;
  }
  AppThread loop;
  if (!loop.app()) {
    XCloseDisplay(display);
    state.SkipWithError("no application loop");
    return;
  }
  test_support::TempDir dir;
  auto store = std::make_shared<settings::SettingsStore>(dir.path() / "settings_store.json",
                                                         std::make_shared<platform::FakeCredentialStore>());
  (void)store->update_settings([native](settings::AppSettings& s) {
    s.keyboard_implementation =
        native ? settings::KeyboardImplementation::NativeKeyboard : settings::KeyboardImplementation::Framework;
    s.bindings["transcribe"].current_binding = "ctrl+alt+k";
  });
  std::mutex mutex;
  std::condition_variable cv;
  int seen = 0;
  auto service = shell::shortcut_service_for_app(
      loop.app(), store,
      [&](const std::string&, const std::string&, bool, platform::KeyEventTime) {
        std::lock_guard lock(mutex);
        ++seen;
        cv.notify_all();
      },
      [](std::function<void()> task) { std::thread(std::move(task)).detach(); });
  service->initialize();
  std::this_thread::sleep_for(200ms);
  KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L), alt = XKeysymToKeycode(display, XK_Alt_L),
          k = XKeysymToKeycode(display, XK_k);
  // Ctrl and Alt stay down for the whole run, so each iteration only moves K; they are released
  // after the loop because the X server would otherwise keep them pressed.
  XTestFakeKeyEvent(display, ctrl, True, CurrentTime);
  XTestFakeKeyEvent(display, alt, True, CurrentTime);
  // XSync waits until the server has processed both modifiers; the XFlush in the loop only sends
  // its request.
  XSync(display, False);
  std::vector<double> samples;
  bool failed = false;
  for (auto _ : state) {
    // After a timeout the remaining iterations pass through empty, so the loop still finishes
    // normally without waiting 2 s each time.
    if (failed) continue;
    for (bool down : {true, false}) {
      int before;
      {
        std::lock_guard lock(mutex);
        // Read before the key is sent: if the handler raises seen from 6 to 7 before the wait
        // starts, seen > before already holds and the call is not missed.
        before = seen;
      }
      auto start = std::chrono::steady_clock::now();
      XTestFakeKeyEvent(display, k, down ? True : False, CurrentTime);
      XFlush(display);
      std::unique_lock lock(mutex);
      if (!cv.wait_for(lock, 2s, [&] { return seen > before; })) {
        failed = true;
        break;
      }
      // The release is awaited too, so its call cannot be taken for the next press, but only
      // presses enter the percentiles.
      if (down)
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
  }
  XTestFakeKeyEvent(display, alt, False, CurrentTime);
  XTestFakeKeyEvent(display, ctrl, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  if (failed) state.SkipWithError("the handler was not called");
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  // With all 200 iterations done, the sorted indexes are 100 for p50 and 200 * 95 / 100 = 190 for
  // p95.
  state.counters["p50_us"] = samples[samples.size() / 2];
  state.counters["p95_us"] = samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
}
// Real time, because the thread mostly sleeps in wait_for and CPU time would leave that out.
BENCHMARK(BM_XTestKeyToHandler)->Arg(0)->Arg(1)->ArgName("native")->Iterations(200)->UseRealTime();

}  // namespace
}  // namespace quillora
