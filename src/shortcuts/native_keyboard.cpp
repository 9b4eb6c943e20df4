#include "shortcuts/native_keyboard.h"

#include <unordered_map>

#include <fmt/format.h>

#include "core/log.h"
#include "shortcuts/hotkey_manager.h"

namespace quillora::shortcuts {

namespace {
constexpr std::string_view kTarget = "quillora_app_lib::shortcut::native_keyboard";
constexpr auto kCommandWait = std::chrono::milliseconds(10);
}  // namespace

std::shared_ptr<NativeKeyboardState> NativeKeyboardState::start(ShortcutEventHandler handler,
                                                                platform::KeyboardListenerFactory listener_factory) {
  std::shared_ptr<NativeKeyboardState> state(new NativeKeyboardState());
  state->listener_factory_ = std::move(listener_factory);
  try {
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

Status NativeKeyboardState::register_native_shortcut(const settings::ShortcutBinding& binding) {
  if (std::this_thread::get_id() == manager_id_.load())
    return fail("Shortcuts cannot be changed from the native keyboard manager thread");
  std::promise<Status> reply;
  auto answer = reply.get_future();
  if (!send(Register{binding.id, binding.current_binding, std::move(reply)}))
    return fail(with_cause("Failed to send register command"));
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail("Failed to receive register response");
  }
}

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

void NativeKeyboardState::run(ShortcutEventHandler handler) {
  log::info(kTarget, "Native keyboard manager thread started");
  auto created = HotkeyManager::create(listener_factory_);
  auto close_receiver = [this] {
    std::deque<Command> dropped;
    {
      std::lock_guard lock(command_mutex_);
      receiver_gone_ = true;
      dropped.swap(commands_);
    }
    // Released here: each waiting caller sees its reply channel closed.
  };
  if (!created) {
    log::error(kTarget, "Failed to create HotkeyManager: {}", created.error().message());
    {
      std::lock_guard lock(command_mutex_);
      start_error_ = created.error().message();
    }
    close_receiver();
    return;
  }
  std::unique_ptr<HotkeyManager> manager = std::move(*created);
  manager->set_event_notifier([this] {
    std::lock_guard lock(command_mutex_);  // notified under the lock, as in send()
    events_ready_ = true;
    command_cv_.notify_one();
  });

  std::unordered_map<std::string, platform::HotkeyId> binding_hotkeys;
  std::unordered_map<platform::HotkeyId, std::pair<std::string, std::string>, platform::HotkeyIdHash> hotkey_bindings;

  auto do_register = [&](const std::string& binding_id, const std::string& text) -> Status {
    auto parsed = platform::parse_hotkey(text);
    if (!parsed) return fail(fmt::format("Failed to parse hotkey '{}': {}", text, parsed.error().message()));
    // A binding holds one hotkey: its old one goes first, and comes back if the new
    // one is refused.
    std::optional<std::string> old_text;
    if (auto old = binding_hotkeys.find(binding_id); old != binding_hotkeys.end()) {
      old_text = hotkey_bindings[old->second].second;
      (void)manager->unregister_hotkey(old->second);
      hotkey_bindings.erase(old->second);
      binding_hotkeys.erase(old);
    }
    auto id = manager->register_hotkey(*parsed);
    if (!id) {
      if (old_text) {
        if (auto old_hotkey = platform::parse_hotkey(*old_text)) {
          if (auto restored = manager->register_hotkey(*old_hotkey)) {
            binding_hotkeys[binding_id] = *restored;
            hotkey_bindings[*restored] = {binding_id, *old_text};
          }
        }
      }
      return fail(fmt::format("Failed to register hotkey: {}", id.error().message()));
    }
    binding_hotkeys[binding_id] = *id;
    hotkey_bindings[*id] = {binding_id, text};
    log::debug(kTarget, "Registered native keyboard shortcut: {} -> {}", binding_id, platform::hotkey_debug(*parsed));
    return ok();
  };
  auto do_unregister = [&](const std::string& binding_id) -> Status {
    auto it = binding_hotkeys.find(binding_id);
    if (it == binding_hotkeys.end()) return ok();
    platform::HotkeyId id = it->second;
    binding_hotkeys.erase(it);
    if (auto removed = manager->unregister_hotkey(id); !removed)
      return fail(fmt::format("Failed to unregister hotkey: {}", removed.error().message()));
    hotkey_bindings.erase(id);
    log::debug(kTarget, "Unregistered native keyboard shortcut: {}", binding_id);
    return ok();
  };

  for (;;) {
    while (auto event = manager->try_receive()) {
      auto it = hotkey_bindings.find(event->id);
      if (it == hotkey_bindings.end()) continue;
      bool pressed = event->state == HotkeyState::Pressed;
      log::debug(kTarget, "Native keyboard event: binding={}, hotkey={}, state={}", it->second.first,
                 it->second.second, pressed ? "Pressed" : "Released");
      if (handler) handler(it->second.first, it->second.second, pressed, std::nullopt);
    }
    std::unique_lock lock(command_mutex_);
    command_cv_.wait_for(lock, kCommandWait, [&] { return !commands_.empty() || events_ready_; });
    events_ready_ = false;
    if (commands_.empty()) continue;
    Command command = std::move(commands_.front());
    commands_.pop_front();
    lock.unlock();
    if (std::holds_alternative<Shutdown>(command)) {
      log::info(kTarget, "Native keyboard manager thread shutting down");
      break;
    }
    if (auto* r = std::get_if<Register>(&command)) r->reply.set_value(do_register(r->binding_id, r->hotkey_text));
    if (auto* u = std::get_if<Unregister>(&command)) u->reply.set_value(do_unregister(u->binding_id));
  }
  log::info(kTarget, "Native keyboard manager thread stopped");
  close_receiver();
  manager.reset();
}

}  // namespace quillora::shortcuts
