// Binding capture: while the keyboard hook is the active backend, the settings page
// records a new combination through a listener of its own that swallows nothing. Each
// transition goes to the main window as "native-keyboard-event". A capture ends on the
// page's stop, once every key is up again after a combination, when the main window
// loses the focus, or after 15 s.
#include <set>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "shortcuts/shortcut_service.h"

namespace quillora::shortcuts {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::shortcut::native_keyboard";
constexpr std::string_view kNotActive = "Native keyboard backend is not the active keyboard implementation";
constexpr std::string_view kNotInitialized = "NativeKeyboardState not initialized";

std::string key_name(platform::Key key) { return ascii_lower(platform::key_display(key)); }

// One kind of modifier with its left and right flags. `name` is the word the page gets for it,
// whichever side is down.
struct CaptureKind {
  uint32_t left, right;
  const char* name;
};
// Row order is output order: capture_hotkey_string() and capture_event_payload() both walk this
// table, so the text and the modifier list name the kinds in the same sequence. FN has no row: the
// payload adds it by hand, and the text never shows it.
constexpr CaptureKind kCaptureKinds[] = {{platform::Modifiers::CTRL_LEFT, platform::Modifiers::CTRL_RIGHT, "ctrl"},
                                         {platform::Modifiers::OPT_LEFT, platform::Modifiers::OPT_RIGHT, "alt"},
                                         {platform::Modifiers::SHIFT_LEFT, platform::Modifiers::SHIFT_RIGHT, "shift"},
                                         {platform::Modifiers::CMD_LEFT, platform::Modifiers::CMD_RIGHT, "super"}};

}  // namespace

// A side is named only when it alone is down. Left control with right shift gives
// "ctrl_left+shift_right"; both control keys give plain "ctrl", since neither suffix test holds.
// With no modifier from the table and no key the text is empty.
std::string capture_hotkey_string(const platform::KeyboardEvent& event) {
  std::string out;
  for (const auto& k : kCaptureKinds) {
    bool l = event.modifiers.has(k.left), r = event.modifiers.has(k.right);
    if (!l && !r) continue;
    if (!out.empty()) out += '+';
    out += k.name;
    if (l && !r) out += "_left";
    if (r && !l) out += "_right";
  }
  if (event.key) {
    if (!out.empty()) out += '+';
    out += key_name(*event.key);
  }
  return out;
}

page_events::KeyCapture capture_event_payload(const platform::KeyboardEvent& event) {
  page_events::KeyCapture capture;
  for (const auto& k : kCaptureKinds)
    if (event.modifiers.has(k.left | k.right)) capture.modifiers.emplace_back(k.name);
  if (event.modifiers.has(platform::Modifiers::FN)) capture.modifiers.emplace_back("fn");
  if (event.key) capture.key = std::string(key_name(*event.key));
  capture.is_key_down = event.is_key_down;
  capture.hotkey_string = capture_hotkey_string(event);
  return capture;
}

// Each refusal comes before the first change to the state, so a failed check or a failed listener
// leaves it as it was. Success means that the loop's thread was started, not that a key has
// arrived.
Status ShortcutService::start_native_keyboard_recording(const std::string& binding_id) {
  if (!native_selected()) return fail(std::string(kNotActive));
  auto state = native_state();
  if (!state) return fail(std::string(kNotInitialized));
  if (state->capture_in_progress) return fail("Already recording");
  const auto& factory = state->listener_factory();
  // The null argument stands where HotkeyManager::create() passes its set of active hotkeys. An
  // empty factory is turned into an error here, so both failures leave through the same return.
  auto listener = factory ? factory(nullptr) : tl::unexpected(platform::HotkeyError::io("no keyboard listener"));
  if (!listener) return fail(fmt::format("Failed to create keyboard listener: {}", listener.error().message()));
  // A leftover listener is moved out under the lock and destroyed after it, so the mutex is not
  // held while that listener shuts down.
  std::unique_ptr<platform::KeyboardListener> old;
  {
    std::lock_guard lock(state->recording_listener_mutex);
    old = std::move(state->recording_listener);
    state->recording_listener = std::move(*listener);
  }
  old.reset();
  {
    std::lock_guard lock(state->recording_binding_id_mutex);
    state->recording_binding_id = binding_id;
  }
  // A loop of an earlier capture still winding down sees the generation change and ends.
  const uint64_t generation = ++capture_generation_;
  // The flag is shared by pointer, so the loop can still read it after the state that created it
  // is gone.
  auto active = state->recording_active;
  active->store(true);
  state->capture_in_progress = true;
  // The detached thread takes the service strongly while the loop runs, but nothing if the service
  // is gone before it starts. The state is handed over only to be made weak again inside the loop.
  std::weak_ptr<ShortcutService> weak = weak_from_this();
  std::weak_ptr<NativeKeyboardState> weak_state = state;
  try {
    std::thread([weak, weak_state, active, generation] {
      if (auto self = weak.lock()) self->run_capture_loop(active, generation, weak_state.lock());
    }).detach();
  } catch (const std::system_error& e) {
    // Undoes the flags, the listener and the binding id set above; otherwise the next start would
    // be refused as "Already recording".
    stop_capture();
    return fail(fmt::format("Failed to start the recording loop: {}", e.what()));
  }
  log::debug(kTarget, "Started native keyboard recording mode");
  return ok();
}

Status ShortcutService::stop_native_keyboard_recording() {
  if (!native_selected()) return fail(std::string(kNotActive));
  if (!native_state()) return fail(std::string(kNotInitialized));
  stop_capture();
  log::debug(kTarget, "Stopped native keyboard recording mode");
  return ok();
}

void ShortcutService::main_window_focus_lost() {
  auto state = native_state();
  if (state && state->capture_in_progress) {
    stop_capture();
    log::debug(kTarget, "Stopped native keyboard recording mode: the main window lost the focus");
  }
}

// Runs on the loop's own thread as well as on callers' threads, and may run twice: the second call
// finds no listener and changes nothing more. The flags drop first, so the loop's next check
// already ends it. Taking the listener's mutex waits out a poll in progress, so the listener is
// never destroyed in the middle of one.
void ShortcutService::stop_capture() {
  auto state = native_state();
  if (!state) return;
  state->capture_in_progress = false;
  state->recording_active->store(false);
  std::unique_ptr<platform::KeyboardListener> listener;
  {
    std::lock_guard lock(state->recording_listener_mutex);
    listener = std::move(state->recording_listener);
  }
  listener.reset();  // stops its thread; undelivered events are dropped
  std::lock_guard lock(state->recording_binding_id_mutex);
  state->recording_binding_id.reset();
}

void ShortcutService::run_capture_loop(std::shared_ptr<std::atomic<bool>> active, uint64_t generation,
                                       std::shared_ptr<NativeKeyboardState> held_state) {
  std::weak_ptr<NativeKeyboardState> weak_state = held_state;
  held_state.reset();  // the loop must not keep the backend alive
  const auto deadline = std::chrono::steady_clock::now() + deps_.capture_timeout;
  bool combination = false;
  std::set<platform::Key> keys_down;
  // The flag alone cannot tell two captures apart, because a state reuses it. If a stop and a new
  // start both fall within one sleep of the loop, the flag reads true again, but the counter has
  // gone from, say, 1 to 2, and the old loop ends.
  auto mine = [&] { return active->load() && capture_generation_.load() == generation; };
  while (mine()) {
    auto state = weak_state.lock();
    if (!state) break;
    // Counted from the start of the loop and checked before each poll; key events do not extend
    // it.
    if (std::chrono::steady_clock::now() >= deadline) {
      if (mine()) {
        stop_capture();
        log::debug(kTarget, "Stopped native keyboard recording mode: no combination within the time limit");
      }
      break;
    }
    std::optional<platform::KeyboardEvent> event;
    {
      std::lock_guard lock(state->recording_listener_mutex);
      if (state->recording_listener) {
        // Polls without waiting because the mutex is held. The pause comes further down, with the
        // mutex free and the strong reference dropped, so neither a stop nor the release of the
        // state has to wait for it.
        auto received = state->recording_listener->receive_for(std::chrono::milliseconds(0));
        if (auto* e = std::get_if<platform::KeyboardEvent>(&received)) event = *e;
      }
    }
    if (!event) {
      state.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // A stop may have come since the poll; an event already taken is then not sent to the page.
    if (!mine()) break;
    // A key held as the capture began was pressed for something else.
    if (event->held_at_start) continue;
    if (deps_.emit_capture_event) deps_.emit_capture_event(capture_event_payload(*event));
    if (event->key) {
      if (event->is_key_down)
        keys_down.insert(*event->key);
      else
        keys_down.erase(*event->key);
    }
    if (event->is_key_down) combination = true;
    // One combination: it ends when everything pressed has come up again.
    if (combination && !event->is_key_down && keys_down.empty() && event->modifiers.empty()) {
      stop_capture();
      log::debug(kTarget, "Stopped native keyboard recording mode: the combination is complete");
      break;
    }
  }
  log::debug(kTarget, "Recording loop ended");
}

}  // namespace quillora::shortcuts
