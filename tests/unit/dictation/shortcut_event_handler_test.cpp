/*
 * Checks how handle_shortcut_event routes a binding's press or release to the coordinator, an
 * action, the recording, the overlay or the shell. A single Ports object plays all these roles and
 * writes into one list, so a test compares the effects together with their order. The context is
 * built anew for each event from the fixture's fields, and a test sets up a situation by changing
 * a field. The cancel confirmation is shared by the whole process, so SetUp resets it before each
 * test.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/log.h"
#include "dictation/shortcut_event_handler.h"
#include "shortcuts/cancel_confirmation.h"
#include "test_support/event_recorder.h"
#include "test_support/log_capture.h"

namespace quillora::dictation {
namespace {

// Every port records what it was asked, in one shared list.
struct Recorder {
  std::vector<std::string> calls;
  std::vector<platform::KeyEventTime> event_times;
  bool recording = true;
  bool paused = false;
  // Seven stands for an open operation; a test resets the field to have none.
  std::optional<uint64_t> operation = 7;
};

// Keeps a reference, so the Recorder must outlive the action. The fixture's Recorder lives as long
// as the test.
class RecordingAction final : public ShortcutAction {
 public:
  explicit RecordingAction(Recorder& r) : r_(r) {}
  void start(const std::string& b, const std::string& h, PressMoment) override { r_.calls.push_back(fmt::format("start {} {}", b, h)); }
  void stop(const std::string& b, const std::string& h) override { r_.calls.push_back(fmt::format("stop {} {}", b, h)); }

 private:
  Recorder& r_;
};

class Ports final : public CoordinatorInput, public ActionTable, public RecordingControl, public OverlayNotifier,
                    public ShellActions {
 public:
  explicit Ports(Recorder& r) : r_(r) {}
  void send_input(const std::string& b, const std::string& h, bool p, bool ptt, platform::KeyEventTime t) override {
    r_.calls.push_back(fmt::format("input {} {} {} ptt={}", b, h, p, ptt));
    // Kept apart from the text list, so the expected strings need not spell out a time.
    r_.event_times.push_back(t);
  }
  void select_action(uint8_t key) override { r_.calls.push_back(fmt::format("select {}", key)); }
  std::optional<uint64_t> active_operation_id() override { return r_.operation; }
  bool set_paused(uint64_t op, bool paused) override {
    r_.calls.push_back(fmt::format("set_paused {} {}", op, paused));
    return true;
  }
  std::shared_ptr<ShortcutAction> lookup_action(std::string_view id) override {
    // Three ids have an action here. Any other gives null, which is how "foo" comes to be reported
    // as unknown.
    for (auto known : {"cancel", "test", "toggle_language"})
      if (id == known) return std::make_shared<RecordingAction>(r_);
    return nullptr;
  }
  bool recording_in_progress() override { return r_.recording; }
  // Returns the state after the flip, the value that the operation and the overlay are then
  // expected to be told.
  bool toggle_pause() override {
    r_.paused = !r_.paused;
    return r_.paused;
  }
  void emit_overlay_paused(bool paused) override { r_.calls.push_back(fmt::format("overlay {}", paused)); }
  void copy_last_transcript_from_tray() override { r_.calls.push_back("copy_last"); }
  void show_main_window() override { r_.calls.push_back("show_main"); }

 private:
  Recorder& r_;
};

class Handler : public ::testing::Test {
 protected:
  // Must stay above ports, which is built with a reference to it.
  Recorder rec;
  std::shared_ptr<Ports> ports = std::make_shared<Ports>(rec);
  ManualClock clock;
  bool push_to_talk = true;
  bool with_coordinator = true;
  test_support::LogCapture captured;

  void SetUp() override { shortcuts::reset_cancel_confirmation(); }

  // The warnings and errors logged so far.
  std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (const auto& r : captured.records())
      if (r.level <= log::Level::warn) out.push_back(r.message);
    return out;
  }

  ShortcutHandlerContext context() {
    ShortcutHandlerContext ctx;
    // The callbacks read the fixture's fields when they are called. With with_coordinator off this
    // one yields null, as before the coordinator exists.
    ctx.coordinator = [this]() -> std::shared_ptr<CoordinatorInput> { return with_coordinator ? ports : nullptr; };
    ctx.actions = [this] { return ports; };
    ctx.recording = [this] { return ports; };
    ctx.overlay = [this] { return ports; };
    ctx.shell = [this] { return ports; };
    ctx.push_to_talk = [this] { return push_to_talk; };
    ctx.events = test_support::forward_events([this](std::string_view name, const OrderedJson& payload) {
      rec.calls.push_back(fmt::format("emit {} {}", name, payload.dump()));
    });
    ctx.clock = &clock;
    return ctx;
  }
  std::vector<std::string> run(const std::string& id, bool pressed, const std::string& hotkey = "ctrl+x") {
    // The returned list covers this event alone, while the pause state, the clock and an armed
    // cancel carry over from one run to the next.
    rec.calls.clear();
    handle_shortcut_event(context(), id, hotkey, pressed);
    return rec.calls;
  }
};

using Calls = std::vector<std::string>;

// 4294967290 lies 6 below the 32-bit wrap and must arrive unchanged. The second call leaves the
// time out, which reaches the coordinator as nullopt.
TEST_F(Handler, AKeyEventsOwnTimeReachesTheCoordinator) {
  handle_shortcut_event(context(), "transcribe", "ctrl+x", true, 4'294'967'290u);
  handle_shortcut_event(context(), "transcribe", "ctrl+x", false);
  EXPECT_EQ(rec.event_times, (std::vector<platform::KeyEventTime>{4'294'967'290u, std::nullopt}));
}

TEST_F(Handler, EachBindingAndTransitionHasItsEffect) {
  struct Case {
    const char* id;
    bool pressed;
    Calls expected;
  };
  // The number after action_ may have a plus sign or leading zeros and must fit in 0 to 255: +3
  // and 03 select 3, while -3, 256, x, an empty rest and a lone plus select nothing. A release
  // matters to transcribe and to the plain action "test"; for cancel it does nothing, though the
  // table knows that id. With show_history the window is shown before the navigation event goes
  // out.
  const Case cases[] = {
      {"transcribe", true, {"input transcribe ctrl+x true ptt=true"}},
      {"transcribe", false, {"input transcribe ctrl+x false ptt=true"}},
      {"transcribe_with_post_process", true, {"input transcribe_with_post_process ctrl+x true ptt=true"}},
      {"action_3", true, {"select 3"}},
      {"action_+3", true, {"select 3"}},
      {"action_03", true, {"select 3"}},
      {"action_255", true, {"select 255"}},
      {"action_-3", true, {}},
      {"action_256", true, {}},
      {"action_x", true, {}},
      {"action_", true, {}},
      {"action_+", true, {}},
      {"action_3", false, {}},
      {"copy_latest_history", true, {"copy_last"}},
      {"copy_latest_history", false, {}},
      {"show_history", true, {"show_main", R"(emit navigate-to-section "history")"}},
      {"show_history", false, {}},
      {"test", true, {"start test ctrl+x"}},
      {"test", false, {"stop test ctrl+x"}},
      {"toggle_language", true, {"start toggle_language ctrl+x"}},
      {"meeting_key", true, {}},
      {"meeting_key", false, {}},
      {"command_mode", true, {}},
      {"foo", true, {}},
      {"cancel", false, {}},
      {"pause", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.id, c.pressed));
    EXPECT_EQ(run(c.id, c.pressed), c.expected);
  }
}

TEST_F(Handler, LogsForHiddenUnknownAndMissingCoordinator) {
  run("meeting_key", false);
  run("foo", true, "ctrl+f");
  // Without a coordinator both presses have no effect, but the transcribe press alone logs a
  // warning or error: four events leave three lines.
  with_coordinator = false;
  EXPECT_EQ(run("transcribe", true), Calls{});
  EXPECT_EQ(run("action_2", true), Calls{});
  EXPECT_EQ(logs(), (std::vector<std::string>{
                      "Ignoring launch-hidden shortcut 'meeting_key'. The feature is kept in code but hidden for launch.",
                      "No action defined in ACTION_MAP for shortcut ID 'foo'. Shortcut: 'ctrl+f', Pressed: true",
                      "TranscriptionCoordinator is not initialized"}));
}

// The pause state carries over between the runs, so the flag alternates: true, false, true, false.
TEST_F(Handler, PauseFlipsTheRecordingTheOperationAndTheOverlay) {
  EXPECT_EQ(run("pause", true), (Calls{"set_paused 7 true", "overlay true"}));
  EXPECT_EQ(run("pause", true), (Calls{"set_paused 7 false", "overlay false"}));
  // With no operation there is nothing to mark as paused, yet the recording still flips and the
  // overlay still follows.
  rec.operation.reset();
  EXPECT_EQ(run("pause", true), (Calls{"overlay true"}));
  with_coordinator = false;
  EXPECT_EQ(run("pause", true), (Calls{"overlay false"}));
  // Outside a recording the press stops short of the flip, so the overlay hears nothing.
  rec.recording = false;
  EXPECT_EQ(run("pause", true), Calls{});
}

// The first press arms the confirmation and announces it; a second one inside the window starts
// the cancel action.
TEST_F(Handler, CancelNeedsTwoPressesWithin1500ms) {
  const Calls pending = {"emit cancel-pending null"};
  const Calls cancel = {"start cancel ctrl+x"};
  EXPECT_EQ(run("cancel", true), pending);
  clock.advance(std::chrono::milliseconds(1200));
  // Confirming also uses up the armed press, so the next press arms afresh even though the clock
  // has not moved.
  EXPECT_EQ(run("cancel", true), cancel);
  // 1600 ms apart: both arm, nothing is cancelled.
  EXPECT_EQ(run("cancel", true), pending);
  clock.advance(std::chrono::milliseconds(1600));
  EXPECT_EQ(run("cancel", true), pending);
  // The late press armed again, so the window is counted from it. Exactly 1500 ms is already too
  // late.
  clock.advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(run("cancel", true), pending);
  // A stop or cancel elsewhere forgets the armed press.
  shortcuts::reset_cancel_confirmation();
  // 100 ms is well inside the window, so it is the reset that turns this press into a first one.
  clock.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(run("cancel", true), pending);
  // Without a recording nothing happens and nothing is armed.
  shortcuts::reset_cancel_confirmation();
  rec.recording = false;
  EXPECT_EQ(run("cancel", true), Calls{});
  EXPECT_FALSE(shortcuts::CancelConfirmation::instance().pending());
}

}  // namespace
}  // namespace quillora::dictation
