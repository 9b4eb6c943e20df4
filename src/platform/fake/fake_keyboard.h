#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/keyboard_listener.h"

namespace quillora::platform::fake {

// A scripted keyboard: tests press and release keys, every live listener it made
// receives the events the real hook would send (held modifiers tracked the same way; a
// new listener is told the main keys down as it begins), and each transition answers
// whether a listener swallowed it.
class FakeKeyboard : public std::enable_shared_from_this<FakeKeyboard> {
 public:
  bool fail_listeners = false;  // the factory fails like a missing display

  KeyboardListenerFactory factory() {
    std::weak_ptr<FakeKeyboard> weak = weak_from_this();
    return [weak](std::shared_ptr<ActiveHotkeys> active) -> HotkeyResult<std::unique_ptr<KeyboardListener>> {
      auto self = weak.lock();
      if (!self || self->fail_listeners) return tl::unexpected(HotkeyError::io("no display"));
      auto listener = std::make_unique<Listener>(self, std::move(active));
      std::lock_guard lock(self->mutex_);
      self->listeners_.push_back(listener.get());
      // As the real listener does from the server's key map.
      for (Key held : self->keys_down_)
        listener->deliver({KeyboardEventKind::KeyChanged, 0, self->held_, true, held, true});
      return std::unique_ptr<KeyboardListener>(std::move(listener));
    };
  }

  // A modifier key; true when swallowed. The repeat of a held modifier sends nothing.
  bool modifier(uint32_t bit, bool down) {
    std::lock_guard lock(mutex_);
    Modifiers next(down ? (held_.bits | bit) : (held_.bits & ~bit));
    if (next == held_) return false;
    held_ = next;
    return broadcast({KeyboardEventKind::ModifierChanged, bit, held_, down, std::nullopt});
  }
  // A main key or button; true when swallowed. Mouse buttons are never swallowed.
  bool key(Key key, bool down) {
    std::lock_guard lock(mutex_);
    if ((key == Key::MouseLeft || key == Key::MouseRight) && held_.empty()) return false;
    if (!is_mouse_button(key)) {
      if (down)
        keys_down_.insert(key);
      else
        keys_down_.erase(key);
    }
    bool blocked = broadcast({KeyboardEventKind::KeyChanged, 0, held_, down, key});
    return blocked && !is_mouse_button(key);
  }
  size_t live_listeners() {
    std::lock_guard lock(mutex_);
    return listeners_.size();
  }

 private:
  class Listener final : public KeyboardListener {
   public:
    Listener(std::shared_ptr<FakeKeyboard> owner, std::shared_ptr<ActiveHotkeys> active)
        : owner_(std::move(owner)), active_(std::move(active)) {}
    ~Listener() override {
      {
        std::lock_guard lock(owner_->mutex_);
        std::erase(owner_->listeners_, this);
      }
      channel_.close();
    }
    KeyboardEventChannel::Received receive_for(std::chrono::milliseconds timeout) override {
      return channel_.receive_for(timeout);
    }
    bool deliver(const KeyboardEvent& e) {
      bool blocked = is_hotkey_blocked(active_.get(), e.modifiers, e.key);
      channel_.send(e);
      return blocked;
    }

   private:
    std::shared_ptr<FakeKeyboard> owner_;
    std::shared_ptr<ActiveHotkeys> active_;
    KeyboardEventChannel channel_;
  };

  bool broadcast(const KeyboardEvent& e) {
    bool blocked = false;
    for (auto* l : listeners_) blocked = l->deliver(e) || blocked;
    return blocked;
  }

  std::mutex mutex_;
  std::vector<Listener*> listeners_;
  Modifiers held_;
  std::set<Key> keys_down_;  // main keys down now
};

}  // namespace quillora::platform::fake
