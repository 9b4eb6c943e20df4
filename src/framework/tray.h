#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace quillora::framework {

// One entry of the tray menu. An empty id makes a separator.
struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::string accelerator = {};  // "Ctrl+Q"; empty: none
};

// The tray icon with its menu. Calls may come from any thread; menu events arrive on
// the main thread.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual Status set_icon(const std::string& icon_path) = 0;
  virtual Status set_menu(const std::vector<TrayMenuItem>& items) = 0;
  virtual Status set_visible(bool visible) = 0;
  virtual Status set_tooltip(const std::string& text) = 0;
  // The id of the chosen item.
  virtual void on_menu_event(std::function<void(const std::string& id)> handler) = 0;
  // Runs `fn` once the tray host has taken the item (at once when it already has), on
  // the main thread. A tray that registers nowhere never runs it.
  virtual void when_registered(std::function<void()> fn) { fn(); }
  // Runs `fn` on the main thread each time a tray host takes the item (true) or the
  // host it was registered with goes away (false).
  virtual void on_host_change(std::function<void(bool registered)> fn) { (void)fn; }
};

}  // namespace quillora::framework
