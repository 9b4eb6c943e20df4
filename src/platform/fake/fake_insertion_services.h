#pragma once

// In-process stand-ins for the desktop services of text insertion.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/caret_text.h"
#include "platform/foreground_window.h"
#include "platform/input_simulator.h"

namespace quillora::platform::fake {

class FakeForegroundWindow final : public ForegroundWindow {
 public:
  ForegroundReading reading;
  std::optional<uint64_t> window_id;
  ForegroundReading read() override { return reading; }
  std::optional<uint64_t> active_window_id() override { return window_id; }
};

class FakeCaretTextReader final : public CaretTextReader {
 public:
  std::optional<std::string> before;
  int reads = 0;
  std::optional<std::string> read_text_before_caret() override {
    ++reads;
    return before;
  }
  // The user's presses since the time asked for (none: not watched).
  std::optional<int> presses;
  std::optional<int> user_presses_since(PressTime) override { return presses; }
};

// Records every step as text ("press Control", "click vk 0x56", "type hello"); the step
// numbered `fail_at` (0-based, counting press, release, click_virtual_key and type_text)
// fails with "step failed".
class FakeInputSimulator final : public InputSimulator {
 public:
  std::vector<std::string> steps;
  std::optional<size_t> fail_at;

  Status press(SimKey key) override { return step("press " + std::string(sim_key_name(key))); }
  Status release(SimKey key) override { return step("release " + std::string(sim_key_name(key))); }
  Status click_virtual_key(uint16_t code) override {
    char buf[16];
    std::snprintf(buf, sizeof buf, "click vk 0x%02X", code);
    return step(buf);
  }
  Status type_text(std::string_view text) override {
    if (text.find('\0') != std::string_view::npos) return fail("the text contains a NUL character");
    return step("type " + std::string(text));
  }

 private:
  Status step(std::string name) {
    const size_t index = count_++;
    if (fail_at && *fail_at == index) return fail("step failed");
    steps.push_back(std::move(name));
    return ok();
  }
  size_t count_ = 0;
};

}  // namespace quillora::platform::fake
