/*
 * Turns a listener's key events into Pressed and Released events for registered hotkeys. The
 * dispatcher thread feeds what it receives to dispatch(), which matches it against the registry
 * and queues the results for try_receive(). Registering and unregistering also change the set of
 * active hotkeys shared with the listener. One mutex guards the registry and the key state,
 * another the queue and the notifier; where both are needed, the registry's is taken first.
 */
#include "shortcuts/hotkey_manager.h"

#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace quillora::shortcuts {

using platform::Hotkey;
using platform::HotkeyError;
using platform::HotkeyId;

platform::HotkeyResult<std::unique_ptr<HotkeyManager>> HotkeyManager::create(
    const platform::KeyboardListenerFactory& factory) {
  std::unique_ptr<HotkeyManager> manager(new HotkeyManager());
  auto listener = factory(manager->active_);
  if (!listener) return tl::unexpected(listener.error());
  // What the listener told as it began (the keys held then) is known before any hotkey
  // is registered: take_held_press() finds them down.
  for (;;) {
    auto received = (*listener)->receive_for(std::chrono::milliseconds(0));
    auto* event = std::get_if<platform::KeyboardEvent>(&received);
    if (!event) break;
    manager->dispatch(*event);
  }
  try {
    // The thread works on a raw pointer, which holds because the destructor joins it before the
    // members go. If it cannot start, there is nothing to join and the manager is simply
    // destroyed.
    manager->dispatcher_ = std::thread(&HotkeyManager::run, manager.get(), std::move(*listener));
  } catch (const std::system_error& e) {
    return tl::unexpected(HotkeyError::io(e.what()));
  }
  return manager;
}

HotkeyManager::~HotkeyManager() {
  running_ = false;
  if (dispatcher_.joinable()) dispatcher_.join();
}

platform::HotkeyResult<HotkeyId> HotkeyManager::register_hotkey(const Hotkey& hotkey) {
  std::lock_guard lock(registry_mutex_);
  // No two ids share a hotkey, so unregister_hotkey() can erase it from the active set without
  // taking it from another id.
  for (const auto& [id, h] : hotkeys_)
    if (h == hotkey)
      return tl::unexpected(HotkeyError::already_registered(
          fmt::format("{} (id: {})", platform::hotkey_display(hotkey), platform::hotkey_id_debug(id))));
  HotkeyId id{next_id_++};
  hotkeys_.emplace(id, hotkey);
  {
    std::lock_guard active(active_->mutex);
    active_->hotkeys.insert(hotkey);
    ++active_->generation;
  }
  return id;
}

platform::HotkeyResult<void> HotkeyManager::unregister_hotkey(HotkeyId id) {
  std::lock_guard lock(registry_mutex_);
  auto it = hotkeys_.find(id);
  if (it == hotkeys_.end()) return tl::unexpected(HotkeyError::not_found(id));
  Hotkey removed = it->second;
  hotkeys_.erase(it);
  {
    std::lock_guard active(active_->mutex);
    active_->hotkeys.erase(removed);
    ++active_->generation;
  }
  // A hotkey unregistered while pressed gets no Released; its id stays in `pressed_`
  // without effect, since ids are never reused.
  return {};
}

std::optional<HotkeyEvent> HotkeyManager::try_receive() {
  std::lock_guard lock(events_mutex_);
  if (events_.empty()) return std::nullopt;
  HotkeyEvent e = events_.front();
  events_.pop_front();
  return e;
}

// The registry lock is held from the check to the queueing, so dispatch() cannot put the key's
// release ahead of this Pressed. A hotkey made of modifiers alone is refused here.
bool HotkeyManager::take_held_press(HotkeyId id, platform::KeyEventTime key_down) {
  std::lock_guard lock(registry_mutex_);
  auto it = hotkeys_.find(id);
  if (it == hotkeys_.end() || pressed_.count(id) || !it->second.key || !keys_down_.count(*it->second.key) ||
      !platform::modifiers_match(it->second.modifiers, modifiers_down_))
    return false;
  pressed_.insert(id);
  std::lock_guard events(events_mutex_);
  events_.push_back({id, HotkeyState::Pressed, key_down});
  if (notify_) notify_();
  return true;
}

void HotkeyManager::dispatch(const platform::KeyboardEvent& event) {
  std::vector<HotkeyEvent> out;
  std::lock_guard lock(registry_mutex_);
  modifiers_down_ = event.modifiers;
  if (event.key) {
    if (event.is_key_down)
      keys_down_.insert(*event.key);
    else
      keys_down_.erase(*event.key);
  }
  // A key already down when the listener began is no press: only take_held_press() makes
  // one of it.
  if (event.held_at_start) return;
  if (event.is_key_down) {
    for (const auto& [id, h] : hotkeys_) {
      // The keys are compared as optionals, so a hotkey without a key matches an event without
      // one. An id already in `pressed_` is skipped, which is what swallows key repeats.
      if (h.key != event.key || pressed_.count(id)) continue;
      if (!platform::modifiers_match(h.modifiers, event.modifiers)) continue;
      pressed_.insert(id);
      out.push_back({id, HotkeyState::Pressed});
    }
  } else {
    for (auto it = pressed_.begin(); it != pressed_.end();) {
      auto h = hotkeys_.find(*it);
      bool released = false;
      if (h != hotkeys_.end()) {
        const Hotkey& hk = h->second;
        // A hotkey without a key is released by any key-up event that carries no key. For
        // control+A, B going up changes nothing, A going up releases it, and a modifier going up
        // releases it only if the modifiers left no longer match.
        if (!hk.key)
          released = !event.key;
        else if (event.key)
          released = hk.key == event.key;
        else
          released = !platform::modifiers_match(hk.modifiers, event.modifiers);
      }
      if (released) {
        out.push_back({*it, HotkeyState::Released});
        it = pressed_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (out.empty()) return;
  // The registry lock is still held, so batches enter the queue in the order they were matched,
  // also against take_held_press() on another thread.
  std::lock_guard events(events_mutex_);
  events_.insert(events_.end(), out.begin(), out.end());
  // Called with both mutexes held: a notifier that calls back into this manager would deadlock. It
  // should only signal another thread.
  if (notify_) notify_();
}

void HotkeyManager::set_event_notifier(std::function<void()> notify) {
  std::lock_guard events(events_mutex_);
  notify_ = std::move(notify);
}

void HotkeyManager::run(std::unique_ptr<platform::KeyboardListener> listener) {
  while (running_) {
    auto received = listener->receive_for(std::chrono::milliseconds(100));
    if (std::holds_alternative<platform::KeyboardEventChannel::Timeout>(received)) continue;
    // The listener's thread has ended (no display, or stopped): nothing more will come.
    if (std::holds_alternative<platform::KeyboardEventChannel::Disconnected>(received)) break;
    dispatch(std::get<platform::KeyboardEvent>(received));
  }
}

}  // namespace quillora::shortcuts
