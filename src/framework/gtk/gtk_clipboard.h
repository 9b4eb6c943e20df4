#pragma once

#include <memory>

#include "framework/app.h"
#include "framework/clipboard.h"

namespace quillora::framework::gtk {

// The CLIPBOARD selection through GTK.
class GtkClipboard final : public Clipboard {
 public:
  explicit GtkClipboard(std::weak_ptr<App> app) : app_(std::move(app)) {}
  Result<std::string> read_text() override;
  Status write_text(const std::string& text) override;

 private:
  std::weak_ptr<App> app_;
};

}  // namespace quillora::framework::gtk
