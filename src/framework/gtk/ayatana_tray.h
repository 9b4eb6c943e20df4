#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "framework/app.h"
#include "framework/tray.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkAccelGroup GtkAccelGroup;

namespace quillora::framework::gtk {

// The tray icon as an Ayatana application indicator (StatusNotifierItem). The indicator
// follows the tray host (org.kde.StatusNotifierWatcher) itself: it registers whenever
// one appears on the session bus, and says so, or that the host went away.

// Whether a tray host owns its name on the session bus; an error when there is no
// session bus to ask (or it does not answer).
Result<bool> status_notifier_host();

class AyatanaTray final : public Tray {
 public:
  // `id` names the indicator on the session bus.
  static Result<std::shared_ptr<AyatanaTray>> create(std::weak_ptr<App> app, const std::string& id,
                                                     const std::string& icon_path);
  ~AyatanaTray() override;
  // Lets go of the indicator, the menu and its accelerators; on the main thread. Done
  // when the application's loop ends (see App::when_loop_ends).
  void release();

  Status set_icon(const std::string& icon_path) override;
  Status set_menu(const std::vector<TrayMenuItem>& items) override;
  Status set_visible(bool visible) override;
  Status set_tooltip(const std::string& text) override;
  void on_menu_event(std::function<void(const std::string& id)> handler) override;
  void when_registered(std::function<void()> fn) override;
  void on_host_change(std::function<void(bool registered)> fn) override;

  // Called by the menu items on the main thread.
  void activated(const std::string& id);
  // Called on the main thread when the indicator's link to the tray host changes.
  void connection_changed(bool connected);

 private:
  explicit AyatanaTray(std::weak_ptr<App> app) : app_(std::move(app)) {}
  std::weak_ptr<App> app_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkAccelGroup* accelerators_ = nullptr;
  std::mutex handler_mutex_;
  std::function<void(const std::string&)> handler_;
  bool registered_ = false;  // guarded by handler_mutex_
  std::vector<std::function<void()>> on_registered_;
  std::function<void(bool)> on_host_change_;  // guarded by handler_mutex_
};

}  // namespace quillora::framework::gtk
