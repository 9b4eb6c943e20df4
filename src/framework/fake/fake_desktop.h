#pragma once

// In-process stand-ins for the desktop facilities, for tests of the code that uses them.

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "framework/clipboard.h"
#include "framework/dialogs.h"
#include "framework/tray.h"
#include "framework/windows.h"

namespace quillora::framework::fake {

class FakeClipboard final : public Clipboard {
 public:
  Result<std::string> read_text() override {
    std::lock_guard lock(mutex_);
    if (fail_reads) return fail("clipboard read failed");
    return text_;
  }
  Status write_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    if (fail_writes) return fail("clipboard write failed");
    text_ = text;
    html_.clear();
    formats_.clear();
    ++writes_;
    ours_ = true;
    read_ = false;
    return ok();
  }
  Status write_html(const std::string& html, const std::string& alt_text) override {
    std::lock_guard lock(mutex_);
    if (fail_writes) return fail("clipboard write failed");
    text_ = alt_text;
    html_ = html;
    formats_.clear();
    ++writes_;
    ours_ = true;
    read_ = false;
    return ok();
  }
  bool holds_own_text() override {
    std::lock_guard lock(mutex_);
    return ours_;
  }
  bool own_text_read() override {
    std::lock_guard lock(mutex_);
    return read_;
  }
  void expect_target_read(std::optional<uint64_t> target_window = std::nullopt) override {
    std::lock_guard lock(mutex_);
    read_ = false;
    target_window_ = target_window;
  }
  // The program the paste keys go to reads our text while the paste waits for it, unless
  // the test says it does not take them.
  bool wait_for_target_read(std::chrono::milliseconds limit) override {
    // What the loop that serves the clipboard runs meanwhile.
    if (while_waiting) while_waiting();
    std::lock_guard lock(mutex_);
    waited_ = limit;
    if (target_takes_keys) read_ = true;
    return read_;
  }
  std::optional<std::chrono::milliseconds> waited() const {
    std::lock_guard lock(mutex_);
    return waited_;
  }
  // The window the last paste's keys went to, as the paste named it.
  std::optional<uint64_t> target_window() const {
    std::lock_guard lock(mutex_);
    return target_window_;
  }
  Result<std::string> read_primary_text() override {
    std::lock_guard lock(mutex_);
    if (fail_reads) return fail("clipboard read failed");
    return primary_;
  }
  Result<ClipboardContents> read_all(size_t limit = kClipboardSaveLimit) override {
    std::lock_guard lock(mutex_);
    if (fail_reads) return fail("clipboard read failed");
    size_t total = 0;
    for (const auto& f : formats_) total += f.data.size();
    if (total > limit) return ClipboardContents{text_, {}, true};
    ClipboardContents read{text_, {}, false};
    for (const auto& f : formats_) {
      if (std::find(lost_on_read.begin(), lost_on_read.end(), f.target) != lost_on_read.end())
        read.lost.push_back(f.target);
      else
        read.formats.push_back(f);
    }
    return read;
  }
  Status write_all(const ClipboardContents& contents) override {
    std::lock_guard lock(mutex_);
    if (fail_writes) return fail("clipboard write failed");
    text_ = contents.text;
    html_.clear();
    formats_ = contents.formats;
    ++writes_;
    ours_ = true;
    read_ = false;
    return ok();
  }
  // The formats served now (none after a plain text write).
  std::vector<ClipboardFormat> formats() const {
    std::lock_guard lock(mutex_);
    return formats_;
  }
  // Another program takes the clipboard with these formats.
  void external_write_all(const ClipboardContents& contents) {
    std::lock_guard lock(mutex_);
    text_ = contents.text;
    html_.clear();
    formats_ = contents.formats;
    ours_ = false;
  }
  // Another program's selection changes.
  void set_primary(const std::string& text) {
    std::lock_guard lock(mutex_);
    primary_ = text;
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  std::string html() const {
    std::lock_guard lock(mutex_);
    return html_;
  }
  // Another program takes the clipboard.
  void external_write(const std::string& text) {
    std::lock_guard lock(mutex_);
    text_ = text;
    html_.clear();
    formats_.clear();
    ours_ = false;
  }
  // Another program reads it (a paste target).
  void external_read() {
    std::lock_guard lock(mutex_);
    read_ = true;
  }
  bool fail_writes = false;
  bool fail_reads = false;
  // The targets read_all() never gets, as when their owner goes away while they are read.
  std::vector<std::string> lost_on_read;
  bool target_takes_keys = true;
  std::function<void()> while_waiting;

 private:
  mutable std::mutex mutex_;
  std::string text_;
  std::string html_;
  std::vector<ClipboardFormat> formats_;
  std::string primary_;
  int writes_ = 0;
  bool ours_ = false;
  bool read_ = false;
  std::optional<uint64_t> target_window_;
  std::optional<std::chrono::milliseconds> waited_;
};

// Answers every confirmation with `answer` at once and records what was shown.
class FakeDialogs final : public Dialogs {
 public:
  bool answer = true;
  std::vector<std::pair<std::string, std::string>> shown;  // title, text

  void message(const std::string& title, const std::string& text, MessageKind, std::function<void()> closed) override {
    shown.emplace_back(title, text);
    if (closed) closed();
  }
  void confirm(const std::string& title, const std::string& text, std::function<void(bool)> answered) override {
    shown.emplace_back(title, text);
    if (answered) answered(answer);
  }

  // File dialogs answer `chosen_path` at once (none: closed without a choice) and
  // record their options.
  std::optional<std::filesystem::path> chosen_path;
  std::vector<FileDialogOptions> opened, saved;
  void open_file(const FileDialogOptions& options, FileChosen chosen) override {
    opened.push_back(options);
    if (chosen) chosen(chosen_path);
  }
  void save_file(const FileDialogOptions& options, FileChosen chosen) override {
    saved.push_back(options);
    if (chosen) chosen(chosen_path);
  }
};

class FakeTray final : public Tray {
 public:
  std::string icon;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  bool visible = true;

  Status set_icon(const std::string& path) override {
    icon = path;
    return ok();
  }
  Status set_menu(const std::vector<TrayMenuItem>& items) override {
    menu = items;
    return ok();
  }
  Status set_visible(bool v) override {
    visible = v;
    return ok();
  }
  Status set_tooltip(const std::string& text) override {
    tooltip = text;
    return ok();
  }
  void on_menu_event(std::function<void(const std::string&)> handler) override { handler_ = std::move(handler); }
  // What the user's click on an item does.
  void click(const std::string& id) {
    if (handler_) handler_(id);
  }
  // Until `registers` is called, the tray host has not taken the item.
  bool registered = false;
  std::vector<std::function<void()>> on_registered;
  void when_registered(std::function<void()> fn) override {
    if (registered)
      fn();
    else
      on_registered.push_back(std::move(fn));
  }
  void registers() {
    registered = true;
    auto waiting = std::move(on_registered);
    on_registered.clear();
    for (auto& fn : waiting) fn();
    if (host_change_) host_change_(true);
  }
  // The tray host went away.
  void host_gone() {
    registered = false;
    if (host_change_) host_change_(false);
  }
  void on_host_change(std::function<void(bool)> fn) override { host_change_ = std::move(fn); }

 private:
  std::function<void(const std::string&)> handler_;
  std::function<void(bool)> host_change_;
};

// Windows kept as records: what was created, shown, sized; close asks nobody.
class FakeWindows final : public Windows {
 public:
  struct Record {
    WindowConfig config;
    bool visible = false;
    bool focused = false;
    int centred = 0;
    int width = 0, height = 0, min_width = 0, min_height = 0;
    int deiconified = 0;
  };
  std::map<std::string, Record> windows;
  std::optional<Monitor> monitor;  // the monitor of every window and the primary one
  bool fail_hide = false;
  // Set: monitors() lists these instead of `monitor`.
  std::vector<Monitor> monitor_list;
  std::optional<std::pair<double, double>> cursor;
  std::map<std::string, std::pair<double, double>> positions;
  std::vector<std::string> raised;
  int prepared = 0;  // calls of prepare_first_window
  // The labels of the windows whose pages were made, in order (a window's page is made
  // when it is created).
  std::vector<std::string> pages;

  std::function<void()> on_prepare;  // called with each prepare_first_window
  void prepare_first_window() override {
    ++prepared;
    if (on_prepare) on_prepare();
  }
  Status create(const WindowConfig& config) override {
    if (windows.count(config.label)) return fail("a window labelled " + config.label + " already exists");
    Record r{config, config.visible, false, 0, config.width, config.height, config.min_width.value_or(0),
             config.min_height.value_or(0), 0};
    windows.emplace(config.label, r);
    pages.push_back(config.label);
    return ok();
  }
  bool exists(const std::string& label) override { return windows.count(label) > 0; }
  Status show(const std::string& label) override { return with(label, [](Record& r) { r.visible = true; }); }
  Status hide(const std::string& label) override {
    if (fail_hide) return fail("hide failed");
    return with(label, [](Record& r) { r.visible = false; });
  }
  Status focus(const std::string& label) override { return with(label, [](Record& r) { r.focused = true; }); }
  Status center(const std::string& label) override { return with(label, [](Record& r) { ++r.centred; }); }
  Status set_size(const std::string& label, int w, int h) override {
    return with(label, [&](Record& r) { r.width = w, r.height = h; });
  }
  Status set_min_size(const std::string& label, int w, int h) override {
    return with(label, [&](Record& r) { r.min_width = w, r.min_height = h; });
  }
  Result<bool> is_visible(const std::string& label) override {
    auto it = windows.find(label);
    if (it == windows.end()) return fail("no window labelled " + label);
    return it->second.visible;
  }
  Status close(const std::string& label) override { return destroy(label); }
  Status destroy(const std::string& label) override {
    if (!windows.erase(label)) return fail("no window labelled " + label);
    return ok();
  }
  Status deiconify(const std::string& label) override { return with(label, [](Record& r) { ++r.deiconified; }); }
  std::optional<Monitor> current_monitor(const std::string&) override { return monitor; }
  std::optional<Monitor> primary_monitor() override { return monitor; }
  std::vector<Monitor> monitors() override {
    if (!monitor_list.empty()) return monitor_list;
    if (!monitor) return {};
    return {*monitor};
  }
  Status move(const std::string& label, double x, double y) override {
    if (!windows.count(label)) return fail("no window labelled " + label);
    positions[label] = {x, y};
    return ok();
  }
  Status raise_without_focus(const std::string& label) override {
    if (!windows.count(label)) return fail("no window labelled " + label);
    windows[label].visible = true;
    raised.push_back(label);
    return ok();
  }
  std::optional<std::pair<double, double>> cursor_position() override { return cursor; }
  // Calls of the page's window operations, by label; sizes in physical pixels.
  std::map<std::string, int> minimised, maximise_toggles, drags;
  std::pair<int, int> content_size{1200, 800};
  double scale = 1.0;
  Status minimize(const std::string& label) override { return count(minimised, label); }
  Status toggle_maximize(const std::string& label) override { return count(maximise_toggles, label); }
  Status start_dragging(const std::string& label) override { return count(drags, label); }
  Result<std::pair<int, int>> inner_size(const std::string& label) override {
    if (!windows.count(label)) return fail("no window labelled " + label);
    return content_size;
  }
  Result<double> scale_factor(const std::string& label) override {
    if (!windows.count(label)) return fail("no window labelled " + label);
    return scale;
  }
  std::map<std::string, std::pair<int, int>> physical_positions;
  Status move_physical(const std::string& label, int x, int y) override {
    if (!windows.count(label)) return fail("no window labelled " + label);
    physical_positions[label] = {x, y};
    return ok();
  }

 private:
  Status count(std::map<std::string, int>& calls, const std::string& label) {
    if (!windows.count(label)) return fail("no window labelled " + label);
    ++calls[label];
    return ok();
  }

  template <typename Fn>
  Status with(const std::string& label, Fn fn) {
    auto it = windows.find(label);
    if (it == windows.end()) return fail("no window labelled " + label);
    fn(it->second);
    return ok();
  }
};

}  // namespace quillora::framework::fake
