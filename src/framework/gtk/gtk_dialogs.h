#pragma once

#include <memory>

#include "framework/app.h"
#include "framework/dialogs.h"

namespace quillora::framework::gtk {

// Message and confirmation dialogs as GTK message dialogs, answered without blocking the loop.
class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(std::weak_ptr<App> app) : app_(std::move(app)) {}
  void message(const std::string& title, const std::string& text, MessageKind kind,
               std::function<void()> closed) override;
  void confirm(const std::string& title, const std::string& text, std::function<void(bool)> answered) override;

 private:
  std::weak_ptr<App> app_;
};

}  // namespace quillora::framework::gtk
