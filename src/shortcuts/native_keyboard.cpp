/*
 * Runs the keyboard-hook backend's manager thread and lets other threads have hotkeys changed
 * there. A caller queues a command that holds a promise and blocks on its future; the manager
 * thread does the work and fulfils the promise. Between commands, that thread hands queued hotkey
 * events to the handler. The command queue, its closed flag, the events-ready flag and the start
 * error share one mutex. Once the channel is closed, new commands are refused and the queued
 * promises are destroyed, which wakes their callers with an error.
 */
#include "shortcuts/native_keyboard.h"

#include <unordered_map>

#include <fmt/format.h>

#include "core/log.h"
#include "shortcuts/hotkey_manager.h"

namespace quillora::shortcuts {

namespace {
constexpr std::string_view kTarget = "quillora_app_lib::shortcut::native_keyboard";
// The longest the manager thread sleeps in one wait; a command or a queued event wakes it sooner.
constexpr auto kCommandWait = std::chrono::milliseconds(10);
}  // namespace

std::shared_ptr<NativeKeyboardState> NativeKeyboardState::start(ShortcutEventHandler handler,
                                                                platform::KeyboardListenerFactory listener_factory) {
  std::shared_ptr<NativeKeyboardState> state(new NativeKeyboardState());
  state->listener_factory_ = std::move(listener_factory);
  try {
    // The thread gets a raw pointer, so it does not keep the state alive; the destructor joins it
    // before the members go.
    state->manager_thread_ = std::thread(&NativeKeyboardState::run, state.get(), std::move(handler));
    state->manager_id_ = state->manager_thread_.get_id();
  } catch (const std::system_error& e) {
    // Without a manager every call fails with the send error.
    log::error(kTarget, "Failed to start the native keyboard manager thread: {}", e.what());
    std::lock_guard lock(state->command_mutex_);
    state->receiver_gone_ = true;
  }
  return state;
}

NativeKeyboardState::~NativeKeyboardState() {
  recording_active->store(false);
  capture_in_progress = false;
  // Shutdown takes its turn behind commands queued earlier, so a running manager still answers
  // those. If the manager has already ended, the send is refused and the join has only a finishing
  // thread to wait for.
  send(Shutdown{});
  {
    std::lock_guard lock(thread_mutex_);
    if (manager_thread_.joinable()) manager_thread_.join();
  }
  std::unique_ptr<platform::KeyboardListener> listener;
  {
    std::lock_guard lock(recording_listener_mutex);
    listener = std::move(recording_listener);
  }
  listener.reset();
}

// Takes the command mutex itself, so it must be called without it, as the callers do once send()
// has returned.
std::string NativeKeyboardState::with_cause(std::string_view text) {
  std::lock_guard lock(command_mutex_);
  // Why the manager is gone, when it never started (no X11 display).
  if (start_error_.empty()) return std::string(text);
  return fmt::format("{}: {}", text, start_error_);
}

bool NativeKeyboardState::send(Command command) {
  // Notified under the lock: once the manager has seen the command it may answer, stop
  // and let the state go, and a notify after the unlock would then reach a condition
  // variable that no longer exists.
  std::lock_guard lock(command_mutex_);
  if (receiver_gone_) return false;
  commands_.push_back(std::move(command));
  command_cv_.notify_one();
  return true;
}

Status NativeKeyboardState::register_native_shortcut(const settings::ShortcutBinding& binding,
                                                     HeldFromBefore held_from_before) {
  // The manager thread would block here on an answer that only it can give, so the call is refused
  // instead.
  if (std::this_thread::get_id() == manager_id_.load())
    return fail("Shortcuts cannot be changed from the native keyboard manager thread");
  std::promise<Status> reply;
  // The future has to be taken before the promise is moved into the command.
  auto answer = reply.get_future();
  if (!send(Register{binding.id, binding.current_binding, std::move(held_from_before), std::move(reply)}))
    return fail(with_cause("Failed to send register command"));
  try {
    // The exception means that the command was dropped unanswered: its promise was destroyed with
    // the queue in close_receiver().
    return answer.get();
  } catch (const std::future_error&) {
    return fail("Failed to receive register response");
  }
}

// Same exchange as for registering. A binding that holds no hotkey is answered with success.
Status NativeKeyboardState::unregister_native_shortcut(const settings::ShortcutBinding& binding) {
  if (std::this_thread::get_id() == manager_id_.load())
    return fail("Shortcuts cannot be changed from the native keyboard manager thread");
  std::promise<Status> reply;
  auto answer = reply.get_future();
  if (!send(Unregister{binding.id, std::move(reply)})) return fail(with_cause("Failed to send unregister command"));
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail("Failed to receive unregister response");
  }
}

// The manager thread's hotkeys: the one each binding holds, and from each hotkey back
// to its binding and the text it was registered from.
class NativeKeyboardState::BoundHotkeys {
 public:
  explicit BoundHotkeys(HotkeyManager& manager) : manager_(manager) {}

  Status bind(const std::string& binding_id, const std::string& text, const HeldFromBefore& held_from_before) {
    const auto registered = std::chrono::steady_clock::now();
    auto parsed = platform::parse_hotkey(text);
    // Parsing comes before release(), so text that does not parse leaves the old hotkey
    // registered.
    if (!parsed) return fail(fmt::format("Failed to parse hotkey '{}': {}", text, parsed.error().message()));
    // A binding holds one hotkey: its old one goes first, and comes back if the new
    // one is refused.
    std::optional<std::string> old_text = release(binding_id);
    // With the old hotkey gone, binding the same combination again is not refused as already
    // registered; one held by another binding still is.
    auto id = manager_.register_hotkey(*parsed);
    if (!id) {
      if (old_text) restore(binding_id, *old_text);
      return fail(fmt::format("Failed to register hotkey: {}", id.error().message()));
    }
    // Recorded before take_held_press() queues its event, because deliver_events() skips ids it
    // does not know.
    remember(binding_id, *id, text);
    log::debug(kTarget, "Registered native keyboard shortcut: {} -> {}", binding_id, platform::hotkey_debug(*parsed));
    if (!held_from_before) return ok();
    if (auto down = held_from_before(*parsed, registered)) {
      if (manager_.take_held_press(*id, *down))
        log::info(kTarget, "the shortcut {} ({}) is held from before it was registered: its press is taken now, from "
                  "its key-down", binding_id, text);
      else
        log::info(kTarget, "the shortcut {} ({}) was held from before it was registered, and is not held now",
                  binding_id, text);
    }
    return ok();
  }

  Status unbind(const std::string& binding_id) {
    auto it = binding_hotkeys_.find(binding_id);
    if (it == binding_hotkeys_.end()) return ok();
    platform::HotkeyId id = it->second;
    // The binding forgets its hotkey even if the manager then refuses to unregister it, so a later
    // bind starts without an old one.
    binding_hotkeys_.erase(it);
    if (auto removed = manager_.unregister_hotkey(id); !removed)
      return fail(fmt::format("Failed to unregister hotkey: {}", removed.error().message()));
    hotkey_bindings_.erase(id);
    log::debug(kTarget, "Unregistered native keyboard shortcut: {}", binding_id);
    return ok();
  }

  // Hands every queued press and release of a bound hotkey to the handler.
  void deliver_events(const ShortcutEventHandler& handler) {
    while (auto event = manager_.try_receive()) {
      auto it = hotkey_bindings_.find(event->id);
      // An event can be queued before its hotkey is unbound and read after. As ids are not reused,
      // it can be dropped here and cannot reach a later binding.
      if (it == hotkey_bindings_.end()) continue;
      bool pressed = event->state == HotkeyState::Pressed;
      log::debug(kTarget, "Native keyboard event: binding={}, hotkey={}, state={}", it->second.first,
                 it->second.second, pressed ? "Pressed" : "Released");
      // Runs on the manager thread, so a handler that blocks holds back the events and commands
      // behind it.
      if (handler) handler(it->second.first, it->second.second, pressed, event->time);
    }
  }

 private:
  // Unregisters the binding's hotkey, if it has one, and gives back its text.
  std::optional<std::string> release(const std::string& binding_id) {
    auto old = binding_hotkeys_.find(binding_id);
    if (old == binding_hotkeys_.end()) return std::nullopt;
    // Copied out before the erase below destroys the entry.
    std::optional<std::string> old_text = hotkey_bindings_[old->second].second;
    (void)manager_.unregister_hotkey(old->second);
    hotkey_bindings_.erase(old->second);
    binding_hotkeys_.erase(old);
    return old_text;
  }

  // Best effort: a hotkey that no longer parses or registers stays gone.
  void restore(const std::string& binding_id, const std::string& old_text) {
    if (auto old_hotkey = platform::parse_hotkey(old_text)) {
      if (auto restored = manager_.register_hotkey(*old_hotkey)) remember(binding_id, *restored, old_text);
    }
  }

  // Writes both maps together: release() looks up the text by the binding's id and relies on
  // finding it there.
  void remember(const std::string& binding_id, platform::HotkeyId id, const std::string& text) {
    binding_hotkeys_[binding_id] = id;
    hotkey_bindings_[id] = {binding_id, text};
  }

  HotkeyManager& manager_;
  std::unordered_map<std::string, platform::HotkeyId> binding_hotkeys_;
  std::unordered_map<platform::HotkeyId, std::pair<std::string, std::string>, platform::HotkeyIdHash> hotkey_bindings_;
};

void NativeKeyboardState::run(ShortcutEventHandler handler) {
  log::info(kTarget, "Native keyboard manager thread started");
  std::unique_ptr<HotkeyManager> manager = create_manager();
  if (!manager) return;
  // The callback uses this state from the dispatcher thread. It cannot outlive the state, since
  // the manager is destroyed before this thread ends and the state's destructor joins this thread.
  manager->set_event_notifier([this] { notify_events_ready(); });
  BoundHotkeys hotkeys(*manager);
  for (;;) {
    // Events are drained on each pass, and at most one command is taken per pass, so a run of
    // commands does not hold up presses and releases.
    hotkeys.deliver_events(handler);
    std::optional<Command> command = wait_for_command();
    if (!command) continue;
    if (std::holds_alternative<Shutdown>(*command)) {
      log::info(kTarget, "Native keyboard manager thread shutting down");
      break;
    }
    if (auto* r = std::get_if<Register>(&*command))
      r->reply.set_value(hotkeys.bind(r->binding_id, r->hotkey_text, r->held_from_before));
    if (auto* u = std::get_if<Unregister>(&*command)) u->reply.set_value(hotkeys.unbind(u->binding_id));
  }
  log::info(kTarget, "Native keyboard manager thread stopped");
  // Closed before the manager goes, because destroying it can wait for the dispatcher's current
  // receive; callers are refused at once meanwhile. `hotkeys` still refers to the manager, so
  // nothing may use it after the reset.
  close_receiver();
  manager.reset();
}

std::unique_ptr<HotkeyManager> NativeKeyboardState::create_manager() {
  auto created = HotkeyManager::create(listener_factory_);
  if (created) return std::move(*created);
  log::error(kTarget, "Failed to create HotkeyManager: {}", created.error().message());
  {
    std::lock_guard lock(command_mutex_);
    // Stored before the channel closes, so a caller whose send is refused finds the reason. A
    // command queued before that point fails with the plain "Failed to receive" text instead.
    start_error_ = created.error().message();
  }
  close_receiver();
  return nullptr;
}

// Called by the hotkey manager while it holds its own mutexes, so it only sets the flag and wakes
// the thread. For the same reason no code here may call the hotkey manager while holding the
// command mutex: the two lock orders would deadlock.
void NativeKeyboardState::notify_events_ready() {
  std::lock_guard lock(command_mutex_);  // notified under the lock, as in send()
  events_ready_ = true;
  command_cv_.notify_one();
}

std::optional<NativeKeyboardState::Command> NativeKeyboardState::wait_for_command() {
  std::unique_lock lock(command_mutex_);
  // The predicate reads stored state, so a notification sent while the thread was busy elsewhere
  // is not lost: the wait returns at once.
  command_cv_.wait_for(lock, kCommandWait, [&] { return !commands_.empty() || events_ready_; });
  // Cleared before the next drain, not after it: an event queued from here on sets the flag again
  // and cuts the next wait short.
  events_ready_ = false;
  if (commands_.empty()) return std::nullopt;
  Command command = std::move(commands_.front());
  commands_.pop_front();
  return command;
}

void NativeKeyboardState::close_receiver() {
  // Declared outside the lock's scope, so the commands and what they hold are destroyed with the
  // mutex free.
  std::deque<Command> dropped;
  {
    std::lock_guard lock(command_mutex_);
    receiver_gone_ = true;
    dropped.swap(commands_);
  }
  // Released here: each waiting caller sees its reply channel closed.
}

}  // namespace quillora::shortcuts
