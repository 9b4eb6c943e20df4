#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"

namespace quillora::framework {

// One format of the clipboard as its owner served it: what readers ask for (a MIME type
// or an X11 target name), the type and unit size of the data it answered with, and the
// bytes.
struct ClipboardFormat {
  std::string target;
  std::string type;
  int format = 8;
  std::string data;

  bool operator==(const ClipboardFormat&) const = default;
};

// Everything the clipboard offered at one moment: its plain text and, unless they were
// too large to keep, all its formats (the text ones among them).
struct ClipboardContents {
  std::string text;
  std::vector<ClipboardFormat> formats;
  // The formats together were over the limit: only the text was kept.
  bool over_limit = false;
  // The targets its owner listed but never gave, because it went away (or stopped
  // answering) while they were read: lost, and never put back.
  std::vector<std::string> lost = {};

  static ClipboardContents from_text(std::string text) { return {std::move(text), {}, false}; }
  bool empty() const { return text.empty() && formats.empty(); }
  bool operator==(const ClipboardContents&) const = default;
};

// How much of the user's clipboard a paste keeps to put back.
inline constexpr size_t kClipboardSaveLimit = size_t{64} << 20;

// The system clipboard's text. Calls may come from any thread; they run on the main
// thread and the caller waits for them.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; an empty text when it holds none.
  virtual Result<std::string> read_text() = 0;
  virtual Status write_text(const std::string& text) = 0;
  // An HTML fragment and its plain-text alternative in one ownership of the clipboard.
  virtual Status write_html(const std::string& html, const std::string& alt_text) = 0;
  // Whether the clipboard still holds what this program wrote last (no other program,
  // nor the user, has replaced it since).
  virtual bool holds_own_text() = 0;
  // Whether another program has read what this program wrote last, asking for it after
  // the last expect_target_read() (or after the write).
  virtual bool own_text_read() = 0;
  // The keys that make the target read what we wrote go now: only reads asked for from
  // now on count, and, when `target_window` (the window the keys go to) is known, only
  // those of the program that owns it. A program that reads our text as soon as we take
  // the clipboard (a clipboard history, an editor), or one that polls it, then never
  // passes for the target.
  virtual void expect_target_read(std::optional<uint64_t> target_window = std::nullopt) { (void)target_window; }
  // Waits until own_text_read() holds or `limit` has passed; whether it holds. Called on
  // the thread that serves the clipboard, it goes on serving it meanwhile.
  virtual bool wait_for_target_read(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!own_text_read()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // The text selected right now in any program (X11's PRIMARY selection); an empty text
  // when there is none or the system has no such selection.
  virtual Result<std::string> read_primary_text() { return std::string(); }
  // Every format the clipboard offers, up to `limit` bytes in all; beyond that only the
  // text (over_limit set).
  virtual Result<ClipboardContents> read_all(size_t limit = kClipboardSaveLimit) {
    (void)limit;
    auto text = read_text();
    if (!text) return tl::unexpected(text.error());
    return ClipboardContents::from_text(std::move(*text));
  }
  // Takes the clipboard and serves `contents` as they were read: every format, or the
  // text alone when there are none.
  virtual Status write_all(const ClipboardContents& contents) { return write_text(contents.text); }
  // write_all() only while the clipboard still holds what this program wrote last, as it
  // is when the clipboard is taken: false, and nothing written, once another program (or
  // the user) has put something there since.
  virtual Result<bool> put_back(const ClipboardContents& contents) {
    if (!holds_own_text()) return false;
    if (auto written = write_all(contents); !written) return tl::unexpected(written.error());
    return true;
  }
};

}  // namespace quillora::framework
