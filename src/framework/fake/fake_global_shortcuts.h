#pragma once

#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "framework/global_shortcuts.h"

namespace quillora::framework::fake {

// Registrations kept in a map; tests press and release them by hand.
class FakeGlobalShortcuts final : public GlobalShortcuts {
 public:
  bool refuse_registrations = false;
  bool refuse_unregistrations = false;
  // Combinations another program holds.
  std::unordered_set<platform::Hotkey, platform::HotkeyHash> held_elsewhere;

  bool is_registered(const platform::Hotkey& s) override {
    std::lock_guard lock(mutex_);
    return handlers_.count(s) > 0;
  }
  Status register_shortcut(const platform::Hotkey& s, GlobalShortcutHandler handler) override {
    std::lock_guard lock(mutex_);
    if (refuse_registrations || held_elsewhere.count(s)) return fail("the display refused the grab");
    if (handlers_.count(s)) return fail("HotKey already registered");
    handlers_.emplace(s, std::move(handler));
    return ok();
  }
  Status unregister_shortcut(const platform::Hotkey& s) override {
    std::lock_guard lock(mutex_);
    if (refuse_unregistrations) return fail("the display refused the ungrab");
    handlers_.erase(s);
    return ok();
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return handlers_.size();
  }
  // Calls the handler of `s`, as the facility would on the main thread; false without one.
  bool fire(const platform::Hotkey& s, ShortcutState state, platform::KeyEventTime time = std::nullopt) {
    GlobalShortcutHandler h;
    {
      std::lock_guard lock(mutex_);
      auto it = handlers_.find(s);
      if (it == handlers_.end()) return false;
      h = it->second;
    }
    h(s, state, time);
    return true;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<platform::Hotkey, GlobalShortcutHandler, platform::HotkeyHash> handlers_;
};

}  // namespace quillora::framework::fake
