#pragma once

#include <functional>
#include <string>

namespace quillora::framework {

class App;

enum class WindowEventKind {
  CloseRequested,  // the user or the application asked to close; the handler may prevent it
  ThemeChanged,    // the desktop's light or dark theme changed
  FocusLost,       // the window lost the keyboard focus
};

enum class Theme { Light, Dark };

// One event of one window as the window-event handler sees it.
class WindowEvent {
 public:
  WindowEvent(WindowEventKind kind, std::string label, Theme theme = Theme::Light)
      : kind_(kind), label_(std::move(label)), theme_(theme) {}
  WindowEventKind kind() const { return kind_; }
  const std::string& label() const { return label_; }
  Theme theme() const { return theme_; }
  // CloseRequested only: the window stays open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  std::string label_;
  Theme theme_;
  bool close_prevented_ = false;
};

using WindowEventHandler = std::function<void(App&, WindowEvent&)>;

enum class PageLoadStage { Started, Finished };

// A page load of the web view of the window `label`.
struct PageLoad {
  std::string label;
  PageLoadStage stage;
  std::string url;
};

using PageLoadHandler = std::function<void(App&, const PageLoad&)>;

// The page of the window `label` began listening to the backend event `event` (its first
// listener of that event): from now on an event sent to it is heard.
struct PageListen {
  std::string label;
  std::string event;
};

using PageListenHandler = std::function<void(App&, const PageListen&)>;

}  // namespace quillora::framework
