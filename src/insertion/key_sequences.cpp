/*
 * Sends the key combinations for pasting, copying and submitting through an input simulator, and
 * names the related settings for the log. Each combination is a Sequence that records the keys it
 * holds and the first error. After a failure, further presses, clicks and pauses do nothing, while
 * releases still go out, so a combination can be written as straight-line steps. finish comes
 * last: it releases what is left and turns the recorded error into the Status.
 */
#include "insertion/key_sequences.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/own_input.h"

namespace quillora::insertion {

using platform::SimKey;

namespace {

// Runs the steps in order; after a failure only the releases of keys already pressed
// run (innermost first), and the first failure is the result.
class Sequence {
 public:
  explicit Sequence(platform::InputSimulator& sim) : sim_(sim) {}

  // A key counts as held only once its press succeeded, so a failed press is not followed by a
  // release of that key. The error text is kept with it as the fallback for finish.
  void press(SimKey key, std::string_view error) {
    if (failed()) return;
    if (auto r = sim_.press(key); !r) {
      fail_with(error, r.error().message);
      return;
    }
    held_.push_back({key, std::string(error)});
  }
  // Press and release in one call, so nothing is added to the held keys.
  void click_vk(uint16_t code, std::string_view error) {
    if (failed()) return;
    if (auto r = sim_.click_virtual_key(code); !r) fail_with(error, r.error().message);
  }
  void pause(const Sleep& sleep, std::chrono::milliseconds ms) {
    if (!failed()) sleep(ms);
  }
  // Releases `key`, which must be the innermost held one.
  void release(SimKey key, std::string_view error) {
    // Not skipped after a failure. If Control went down and Shift failed, releasing Shift does
    // nothing here, as Control is the innermost, and the next call releases Control.
    if (held_.empty() || held_.back().key != key) return;
    // Removed before the release is sent: a failed release is not tried again, and the loop in
    // finish is sure to end.
    held_.pop_back();
    if (auto r = sim_.release(key); !r && !failed()) fail_with(error, r.error().message);
  }
  // The pairs give the error text for a release made here; a key without one falls back to its
  // press text.
  Status finish(const std::vector<std::pair<SimKey, std::string_view>>& release_errors) {
    // Whatever is still held after a failure is released now.
    while (!held_.empty()) {
      // A copy, because release removes the entry while the error text may still point into it.
      Held h = held_.back();
      std::string_view error = h.press_error;
      for (const auto& [key, text] : release_errors)
        if (key == h.key) error = text;
      release(h.key, error);
    }
    if (error_) return quillora::fail(*error_);
    return ok();
  }

 private:
  struct Held {
    SimKey key;
    std::string press_error;
  };
  bool failed() const { return error_.has_value(); }
  // The format needs one placeholder for the simulator's message: "Failed to click V key: {}" with
  // "denied" gives "Failed to click V key: denied". Callers other than press and click_vk check
  // for an earlier failure first, so that it is not overwritten.
  void fail_with(std::string_view format, const std::string& message) {
    error_ = fmt::format(fmt::runtime(format), message);
  }

  platform::InputSimulator& sim_;
  std::vector<Held> held_;
  std::optional<std::string> error_;
};

constexpr std::string_view kPressModifier = "Failed to press modifier key: {}";
constexpr std::string_view kReleaseModifier = "Failed to release modifier key: {}";
constexpr std::string_view kPressShift = "Failed to press Shift key: {}";
constexpr std::string_view kReleaseShift = "Failed to release Shift key: {}";
constexpr std::string_view kClickV = "Failed to click V key: {}";

}  // namespace

Status send_ctrl_v(platform::InputSimulator& sim, const Sleep& sleep) {
  // Lives until the function returns, so it also covers the releases made in finish.
  platform::OwnInputScope own;
  Sequence s(sim);
  s.press(SimKey::Control, kPressModifier);
  s.click_vk(platform::kVirtualKeyV, kClickV);
  // Control stays down for 20 ms after the click of V; after a failure the wait is skipped and
  // Control is released at once.
  s.pause(sleep, std::chrono::milliseconds(20));
  s.release(SimKey::Control, kReleaseModifier);
  return s.finish({{SimKey::Control, kReleaseModifier}});
}

Status send_shift_insert(platform::InputSimulator& sim, const Sleep& sleep) {
  platform::OwnInputScope own;
  Sequence s(sim);
  s.press(SimKey::Shift, kPressShift);
  s.click_vk(platform::kVirtualKeyInsert, "Failed to click Insert key: {}");
  s.pause(sleep, std::chrono::milliseconds(20));
  s.release(SimKey::Shift, kReleaseShift);
  return s.finish({{SimKey::Shift, kReleaseShift}});
}

Status send_ctrl_shift_v(platform::InputSimulator& sim, const Sleep& sleep) {
  platform::OwnInputScope own;
  Sequence s(sim);
  s.press(SimKey::Control, kPressModifier);
  s.press(SimKey::Shift, kPressShift);
  s.click_vk(platform::kVirtualKeyV, kClickV);
  s.pause(sleep, std::chrono::milliseconds(20));
  // Shift goes first because it was pressed last. With the two swapped, the release of Control
  // would do nothing and be left to finish.
  s.release(SimKey::Shift, kReleaseShift);
  s.release(SimKey::Control, kReleaseModifier);
  return s.finish({{SimKey::Shift, kReleaseShift}, {SimKey::Control, kReleaseModifier}});
}

// Takes no sleep function: the keys follow each other without a pause. If Return cannot be pressed
// in a combination, the modifier is still released and the Return error is the result.
Status send_submit(platform::InputSimulator& sim, settings::AutoSubmitKey key) {
  platform::OwnInputScope own;
  Sequence s(sim);
  constexpr std::string_view kPressReturn = "Failed to press Return key: {}";
  constexpr std::string_view kReleaseReturn = "Failed to release Return key: {}";
  switch (key) {
    case settings::AutoSubmitKey::Enter:
      s.press(SimKey::Return, kPressReturn);
      s.release(SimKey::Return, kReleaseReturn);
      return s.finish({{SimKey::Return, kReleaseReturn}});
    case settings::AutoSubmitKey::CtrlEnter:
      s.press(SimKey::Control, "Failed to press Control key: {}");
      s.press(SimKey::Return, kPressReturn);
      s.release(SimKey::Return, kReleaseReturn);
      s.release(SimKey::Control, "Failed to release Control key: {}");
      return s.finish({{SimKey::Return, kReleaseReturn}, {SimKey::Control, "Failed to release Control key: {}"}});
    case settings::AutoSubmitKey::CmdEnter:
      s.press(SimKey::Meta, "Failed to press Meta/Cmd key: {}");
      s.press(SimKey::Return, kPressReturn);
      s.release(SimKey::Return, kReleaseReturn);
      s.release(SimKey::Meta, "Failed to release Meta/Cmd key: {}");
      return s.finish({{SimKey::Return, kReleaseReturn}, {SimKey::Meta, "Failed to release Meta/Cmd key: {}"}});
  }
  // Reached only for a value outside the cases above: no key is sent, and that counts as success.
  return ok();
}

Status send_copy_shortcut(platform::InputSimulator& sim, const Sleep& sleep) {
  platform::OwnInputScope own;
  Sequence s(sim);
  s.press(SimKey::Control, "Failed to press Control: {}");
  s.click_vk(platform::kVirtualKeyC, "Failed to click C key: {}");
  // Control is held for 100 ms after the click, against 20 ms in the paste combinations.
  s.pause(sleep, std::chrono::milliseconds(100));
  s.release(SimKey::Control, "Failed to release Control: {}");
  return s.finish({{SimKey::Control, "Failed to release Control: {}"}});
}

std::string_view paste_method_log_name(settings::PasteMethod method) {
  switch (method) {
    case settings::PasteMethod::CtrlV: return "CtrlV";
    case settings::PasteMethod::Direct: return "Direct";
    case settings::PasteMethod::None: return "None";
    case settings::PasteMethod::ShiftInsert: return "ShiftInsert";
    case settings::PasteMethod::CtrlShiftV: return "CtrlShiftV";
    case settings::PasteMethod::ExternalScript: return "ExternalScript";
  }
  // A value outside the enumerators still gives the log something to print.
  return "?";
}

std::string_view auto_submit_log_name(settings::AutoSubmitKey key) {
  switch (key) {
    case settings::AutoSubmitKey::Enter: return "Enter";
    case settings::AutoSubmitKey::CtrlEnter: return "CtrlEnter";
    case settings::AutoSubmitKey::CmdEnter: return "CmdEnter";
  }
  return "?";
}

}  // namespace quillora::insertion
