#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "framework/app.h"
#include "framework/windows.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace quillora::framework::gtk {

// Opens the display. Only the desktop application calls it, after the command line has
// been read and the evaluation runs are out of the way.
// `for_automation`: a WebDriver session will drive the pages, which takes snapshots
// only of views drawn with compositing, so GL stays available.
Status initialize_gtk(bool for_automation = false);

struct HostOptions {
  // Lets a WebDriver session drive the pages. Only for the end-to-end tests.
  bool allow_automation = false;
  // Where the web views keep their local storage.
  std::string data_directory;
  std::string cache_directory;
};

// The windows of the application: GTK windows each holding one web view that loads
// a page of the compiled-in table from the app origin. Events reach the pages through
// it; page messages reach the application's command handler with the label of the
// window they came from.
class WindowHost final : public Windows, public PageEventSink, public std::enable_shared_from_this<WindowHost> {
 public:
  // Creates the host for `app` (after initialize_gtk) and registers it: as the app's
  // page event sink and as its managed `Windows`.
  static Result<std::shared_ptr<WindowHost>> attach(const std::shared_ptr<App>& app, HostOptions options);
  ~WindowHost() override;
  // Destroys every window (with its web view) and lets go of the web context; on the
  // main thread. Done when the application's loop ends, so that the last reference to
  // the host, wherever it is dropped, leaves no toolkit object to destroy.
  void close_all();

  Status create(const WindowConfig& config) override;
  bool exists(const std::string& label) override;
  Status show(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status focus(const std::string& label) override;
  Status center(const std::string& label) override;
  Status set_size(const std::string& label, int width, int height) override;
  Status set_min_size(const std::string& label, int width, int height) override;
  Result<bool> is_visible(const std::string& label) override;
  Status close(const std::string& label) override;
  Status destroy(const std::string& label) override;
  Status deiconify(const std::string& label) override;
  std::optional<Monitor> current_monitor(const std::string& label) override;
  std::optional<Monitor> primary_monitor() override;
  std::vector<Monitor> monitors() override;
  Status move(const std::string& label, double x, double y) override;
  Status raise_without_focus(const std::string& label) override;
  std::optional<std::pair<double, double>> cursor_position() override;
  Status minimize(const std::string& label) override;
  Status toggle_maximize(const std::string& label) override;
  Status start_dragging(const std::string& label) override;
  Result<std::pair<int, int>> inner_size(const std::string& label) override;
  Result<double> scale_factor(const std::string& label) override;
  Status move_physical(const std::string& label, int x, int y) override;
  void prepare_first_window() override;

  void deliver(const std::optional<std::string>& label, std::string_view event, const OrderedJson& payload) override;

  // The GTK window labelled `label`, or null. Main thread only; for dialogs that must
  // stay above their window.
  GtkWidget* toplevel(const std::string& label);

  struct View;

 private:
  WindowHost(std::weak_ptr<App> app, HostOptions options);
  Status setup_context();
  // The web context, made on first use.
  Status create_web_context();
  Status attach_web_view(View& view, const std::string& page, bool transparent);
  GtkWidget* make_web_view(View& view, bool transparent);
  // The app origin's scheme on the web context: the pages and the large answers.
  void register_app_scheme();
  // The content manager of a new view: the bridge's script and its message handler.
  WebKitUserContentManager* bridge_content(View& view);
  // Loads the page a view was made for, unless it is loading already. Main thread.
  static void load_pending_page(View& view);
  // The same from the main loop, after `delay_ms` or (0) once it is idle.
  void load_page_later(View& view, unsigned delay_ms);
  // Makes the window's page once the main loop has nothing more urgent to do. Main thread.
  void schedule_page(const std::string& label, const std::string& page, bool transparent);
  void set_default_icon();
  std::shared_ptr<App> app() const { return app_.lock(); }
  View* find(const std::string& label);
  // Runs `fn` on the main thread with the window `label`; an error when there is none.
  Status with_view(const std::string& label, std::function<Status(View*)> fn);
  // The same with `act` on its GTK window, which cannot fail.
  Status with_window(const std::string& label, void (*act)(GtkWidget* window));
  void request_close(View* view);
  void forget(View* view);
  void theme_changed();
  // A large answer for the page of window `label` to read by the ticket returned (none
  // when that window is gone): kept until it is read to its end, the window goes, or the
  // page stops reading it for a while. Main thread.
  struct ParkedAnswer;
  std::optional<std::string> park_answer(const std::string& label, std::shared_ptr<ParkedAnswer> answer);
  std::shared_ptr<ParkedAnswer> find_answer(const std::string& ticket);
  void drop_answer(const std::string& ticket);
  void drop_answers(const std::string& label);
  void drop_all_answers();

  // The GLib callbacks: of the windows (window_host.cpp), of their web views
  // (web_view.cpp) and of the bridge (view_bridge.cpp).
  friend struct WindowCallbacks;
  friend struct ViewCallbacks;
  friend struct BridgeCallbacks;
  std::weak_ptr<App> app_;
  HostOptions options_;
  WebKitWebContext* context_ = nullptr;
  double engine_ready_ = 0;  // when the web engine was ready, on the monotonic clock
  bool icon_set_ = false;
  std::map<std::string, std::unique_ptr<View>> views_;
  unsigned long theme_handler_ = 0;
  std::map<std::string, std::shared_ptr<ParkedAnswer>> parked_answers_;
};

}  // namespace quillora::framework::gtk
