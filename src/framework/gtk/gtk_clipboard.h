#pragma once

#include <memory>

#include "framework/app.h"
#include "framework/clipboard.h"

namespace quillora::framework::gtk {

// The CLIPBOARD selection through GTK. What we write we serve ourselves from the main
// loop (no copy handed to a clipboard manager), so ownership tells whether it is still
// ours, and a read is counted when another program asks for its data with a time from the
// moment the paste keys went (or with no time at all).
class GtkClipboard final : public Clipboard {
 public:
  explicit GtkClipboard(std::weak_ptr<App> app);
  ~GtkClipboard() override;
  Result<std::string> read_text() override;
  Status write_text(const std::string& text) override;
  Status write_html(const std::string& html, const std::string& alt_text) override;
  bool holds_own_text() override;
  bool own_text_read() override;
  void expect_target_read(std::optional<uint64_t> target_window = std::nullopt) override;
  bool wait_for_target_read(std::chrono::milliseconds limit) override;
  Result<std::string> read_primary_text() override;
  Result<ClipboardContents> read_all(size_t limit = kClipboardSaveLimit) override;
  Status write_all(const ClipboardContents& contents) override;
  Result<bool> put_back(const ClipboardContents& contents) override;

  struct Offer;

 private:
  Status offer(std::string text, std::optional<std::string> html, std::vector<ClipboardFormat> formats = {},
               bool only_while_own = false);
  std::weak_ptr<App> app_;
  std::shared_ptr<struct OwnState> state_;
};

}  // namespace quillora::framework::gtk
