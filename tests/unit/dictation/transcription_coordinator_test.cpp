/*
 * Checks TranscriptionCoordinator, which turns key events and action choices into starts and stops
 * and keeps the lifecycle of one operation at a time, along with the page commands built on it.
 * Tests on the fixture feed commands straight to process_command under a manual clock, and the
 * scripted actions call back into the coordinator to open or stop the operation. The
 * CoordinatorThread tests go through send_input and the coordinator's own thread, so they wait on
 * condition variables or poll with a limit. Outcomes are read from recorded calls, snapshots,
 * emitted events and log lines.
 */
#include "dictation/transcription_coordinator.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "core/log.h"
#include "dictation/binding_commands.h"
#include "dictation/shortcut_actions.h"
#include "lifecycle_trail.h"
#include "test_support/event_recorder.h"
#include "test_support/log_capture.h"

namespace quillora::dictation {
namespace {

using S = TranscriptionLifecycleState;
using namespace std::chrono_literals;

using test_support::LogCapture;

// Records the starts and stops the coordinator dispatches; a start may open an operation
// through the coordinator and move it to recording, as the dictation start does.
// A press or release of a binding's key, as the shortcut backend hands it over.
CoordinatorCommand key_command(std::string binding, bool pressed, bool push_to_talk) {
  // The arrival and event times stay unset; a test that is about timing fills them in itself.
  CoordinatorCommand command;
  command.kind = CoordinatorCommand::Kind::Input;
  command.binding_id = std::move(binding);
  command.hotkey_string = "ctrl+space";
  command.is_pressed = pressed;
  command.push_to_talk = push_to_talk;
  return command;
}

// The choice of the post-processing action with this key during a recording.
CoordinatorCommand action_command(uint8_t key) {
  CoordinatorCommand command;
  command.kind = CoordinatorCommand::Kind::SelectAction;
  command.key = key;
  return command;
}

// Acts as both the table and the action it returns. With a coordinator set, a start leaves an
// operation recording and a stop leaves it stopping, so later presses meet a busy pipeline.
// Without one, calls are merely recorded.
class ScriptedActions final : public ActionTable, public ShortcutAction {
 public:
  std::vector<std::string> calls;
  std::vector<PressMoment> pressed;
  TranscriptionCoordinator* coordinator = nullptr;

  std::shared_ptr<ShortcutAction> lookup_action(std::string_view id) override {
    if (id == "no_action") return nullptr;
    // A shared pointer with an empty owner: it is not null but owns nothing, so dropping it does
    // not delete this object. The object must therefore outlive whoever holds the pointer.
    return std::shared_ptr<ShortcutAction>(std::shared_ptr<void>(), this);
  }
  void start(const std::string& b, const std::string& h, PressMoment at) override {
    calls.push_back(fmt::format("start {} {}", b, h));
    pressed.push_back(at);
    if (!coordinator) return;
    // While another operation is open, begin_preparing returns an error, the condition is false
    // and nothing advances.
    if (auto id = coordinator->begin_preparing(b)) coordinator->advance_operation_lifecycle(*id, S::recording, "recording-started");
  }
  void stop(const std::string& b, const std::string& h) override {
    calls.push_back(fmt::format("stop {} {}", b, h));
    if (!coordinator) return;
    // The claim takes the place of the plain advance to stopping below.
    if (claims) {
      // As the dictation's stop does.
      stopped.push_back(coordinator->claim_stop(b).stopped_at);
      return;
    }
    // The operation stays in stopping, which is not startable, until a test closes it.
    if (auto id = coordinator->active_operation_id()) coordinator->advance_operation_lifecycle(*id, S::stopping, "recording-stopping");
  }
  // With `claims`, a stop claims its operation and keeps the moment the claim names.
  bool claims = false;
  std::vector<PressMoment> stopped;
};

class Coordinator : public ::testing::Test {
 protected:
  // Some tests call this again for each case to get a fresh coordinator. The sink, the clock and
  // the scripted actions survive the call, so those tests clear what they compare.
  void SetUp() override {
    CoordinatorServices services;
    services.observability.events = sink;
    services.unload_check = [this](std::string_view context) { unloads.emplace_back(context); };
    services.action_deselected = [this] { sink->emit("action-deselected", nullptr); };
    // Key 1 alone has a name. Other keys can still be selected, but without an action-selected
    // event.
    services.action_name = [](uint8_t key) -> std::optional<std::string> {
      if (key == 1) return std::string("Summarise");
      return std::nullopt;
    };
    services.action_selected = [this](uint8_t key, const std::string& name) {
      sink->emit_to("recording_overlay", "action-selected", OrderedJson{{"key", key}, {"name", name}});
    };
    // Refers to the fixture's member without owning it.
    services.actions = [this] { return std::shared_ptr<ActionTable>(std::shared_ptr<void>(), &actions); };
    services.clock = &clock;
    // With false the tests handle commands themselves through process_command, on their own
    // thread, so the effects can be checked straight after the call.
    coordinator = TranscriptionCoordinator::create(std::move(services), false);
    // A raw pointer, set anew here because a repeated SetUp replaces the coordinator it pointed
    // to.
    actions.coordinator = coordinator.get();
  }

  std::vector<std::string> lifecycle() const { return lifecycle_trail(*sink); }

  // Moves the clock before pressing. The default 100 ms is longer than the debounce, so a press
  // counts unless a test asks for a shorter gap.
  void press(const std::string& binding, bool ptt, std::chrono::milliseconds after = 100ms) {
    clock.advance(after);
    coordinator->process_command(key_command(binding, true, ptt));
  }
  void release(const std::string& binding, bool ptt) { coordinator->process_command(key_command(binding, false, ptt)); }
  // Opens the operation directly rather than by a key press, so no call is recorded and no
  // debounce reference is set.
  uint64_t open_recording(const std::string& binding = "transcribe") {
    auto id = coordinator->begin_preparing(binding);
    EXPECT_TRUE(id.has_value());
    coordinator->advance_operation_lifecycle(*id, S::recording, "recording-started");
    return *id;
  }

  std::shared_ptr<test_support::EventRecorder> sink = std::make_shared<test_support::EventRecorder>();
  std::vector<std::string> unloads;
  ManualClock clock;
  ScriptedActions actions;
  // Declared last and so released first, while the actions, clock and sink that it was given are
  // still alive.
  std::shared_ptr<TranscriptionCoordinator> coordinator;
};

TEST(LifecycleSets, StartableAndActiveRecordingMembers) {
  // Checks both answers for each value from 0 to 10, so a state wrongly added to a set fails as
  // well as one left out. A state numbered above 10 would not be reached.
  for (unsigned v = 0; v <= 10; ++v) {
    auto s = static_cast<S>(v);
    SCOPED_TRACE(variant_name(s));
    EXPECT_EQ(is_startable(s), s == S::idle || s == S::completed || s == S::cancelled || s == S::error);
    EXPECT_EQ(is_active_recording(s), s == S::recording || s == S::paused);
  }
  // Log and error texts use this spelling, while the lifecycle trail says preparing_microphone.
  EXPECT_EQ(variant_name(S::preparing_microphone), "PreparingMicrophone");
}

TEST_F(Coordinator, IdsGrowByOneAcrossClosersAndABusyStartChangesNothing) {
  auto first = coordinator->begin_preparing("transcribe");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1u);
  coordinator->advance_operation_lifecycle(1, S::recording, "recording-started");

  // A refused start returns the state that blocked it, keeps the running operation's id and
  // binding, and uses up no number: the next id is 2, not 3.
  auto busy = coordinator->begin_preparing("transcribe_with_post_process");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "pipeline busy in state Recording");
  auto snap = coordinator->snapshot();
  EXPECT_EQ(snap.active_operation_id, 1u);
  EXPECT_EQ(snap.active_binding_id, "transcribe");

  coordinator->notify_cancel();
  EXPECT_EQ(*coordinator->begin_preparing("transcribe"), 2u);
  coordinator->fail_operation(2, "boom");
  EXPECT_EQ(*coordinator->begin_preparing("transcribe"), 3u);
  // The refused start has left no entry in the trail.
  EXPECT_EQ(lifecycle(), (std::vector<std::string>{"preparing_microphone:preparing-microphone",
                                                    "recording:recording-started", "cancelled:cancel-operation",
                                                    "preparing_microphone:preparing-microphone", "error:boom",
                                                    "preparing_microphone:preparing-microphone"}));
}

// Complete, fail and cancel share one closing routine as seen from outside: the fields are
// cleared, one unload check is made, and the deselection is emitted before the lifecycle event.
TEST_F(Coordinator, EachCloserEndsTheOperationClearsItsFieldsAndEmitsInOrder) {
  struct Case {
    const char* name;
    // Cancel takes no id and closes whatever is active; the other two name their operation.
    std::function<void(TranscriptionCoordinator&, uint64_t)> close;
    S end;
    const char* unload;
    const char* detail;
    bool recoverable;
  };
  const Case cases[] = {
      {"complete", [](auto& c, uint64_t id) { c.complete_operation(id, "done"); }, S::completed,
       "coordinator-complete", "done", true},
      {"fail", [](auto& c, uint64_t id) { c.fail_operation(id, "bad"); }, S::error, "coordinator-fail", "bad", false},
      {"cancel", [](auto& c, uint64_t) { c.notify_cancel(); }, S::cancelled, "coordinator-cancel", "cancel-operation",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Later rounds need no new coordinator, because completed and error are startable states.
    auto id = open_recording();
    // A selected action and a preview give the closer something to clear; the selection is also
    // what the deselection event is about.
    coordinator->process_command(action_command(1));
    coordinator->set_latest_preview(id, "hello");
    // Drops the events of the opening and the selection, so exactly two remain to be counted.
    sink->clear();
    unloads.clear();
    c.close(*coordinator, id);

    auto snap = coordinator->snapshot();
    EXPECT_EQ(snap.lifecycle_state, c.end);
    EXPECT_FALSE(snap.active_operation_id);
    EXPECT_FALSE(snap.active_binding_id);
    EXPECT_FALSE(snap.selected_action);
    EXPECT_FALSE(snap.latest_preview_text);
    // The stage is remembered for a cancel, not for a completion or a failure.
    EXPECT_EQ(snap.cancelled_at_stage.has_value(), c.end == S::cancelled);
    EXPECT_EQ(unloads, std::vector<std::string>{c.unload});
    auto events = sink->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "action-deselected");
    EXPECT_EQ(events[1].name, "transcription-lifecycle");
    // The event still names the operation and its binding, though the snapshot has already let go
    // of both.
    EXPECT_EQ(events[1].payload["operation_id"], id);
    EXPECT_EQ(events[1].payload["binding_id"], "transcribe");
    EXPECT_EQ(events[1].payload["detail"], c.detail);
    EXPECT_EQ(events[1].payload["recoverable"], c.recoverable);

    // A second closer for the same id finds it inactive.
    sink->clear();
    unloads.clear();
    c.close(*coordinator, id);
    EXPECT_TRUE(sink->events().empty());
    EXPECT_TRUE(unloads.empty());
  }
}

// An id is stale once its operation has closed, whether or not another has opened since. Calls
// with such an id must not touch the newer operation.
TEST_F(Coordinator, StaleIdsChangeNothingAndTheStaleCloserWarns) {
  LogCapture logs;
  auto first = open_recording();
  coordinator->notify_cancel();
  auto second = open_recording();
  sink->clear();

  // The first operation's late result arrives while the second one records. It is logged with both
  // ids and dropped.
  coordinator->complete_operation(first, "late");
  EXPECT_TRUE(logs.has_line(fmt::format("[coordinator] complete_operation ignored op={} detail=late active_op=Some({}) state=Recording",
                                   first, second)));
  EXPECT_FALSE(coordinator->set_paused(first, true));
  EXPECT_FALSE(coordinator->mark_pasting(first));
  EXPECT_FALSE(coordinator->advance_operation_lifecycle(first, S::transcribing, "x"));
  EXPECT_FALSE(coordinator->set_latest_preview(first, "old"));
  EXPECT_FALSE(coordinator->latest_preview(first));
  EXPECT_FALSE(coordinator->is_current_operation(first));
  EXPECT_TRUE(sink->events().empty());
  EXPECT_EQ(coordinator->snapshot().lifecycle_state, S::recording);

  coordinator->notify_cancel();
  sink->clear();
  coordinator->notify_cancel();  // nothing active: nothing at all
  // This id was the latest one, but its operation is closed, so the log shows None and the state
  // stays Cancelled rather than turning into an error.
  coordinator->fail_operation(second, "late");
  EXPECT_TRUE(logs.has_line(fmt::format("[coordinator] fail_operation ignored op={} detail=late active_op=None state=Cancelled",
                                   second)));
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(Coordinator, CancelRemembersItsStageUntilTheNextOperationAndPartialResultOutlivesTheClose) {
  auto id = open_recording();
  coordinator->advance_operation_lifecycle(id, S::transcribing, "transcribing");
  // Takes no id; the mark is expected to survive the cancel and to go when the next operation
  // opens.
  coordinator->mark_partial_result();
  coordinator->notify_cancel();
  // A completion that comes after the cancel must neither replace the cancelled state nor wipe the
  // remembered stage.
  coordinator->complete_operation(id, "late");
  auto reading = coordinator->read_current();
  // The stage is the state the operation was in when the cancel came, here transcribing.
  EXPECT_EQ(reading.cancelled_at_stage, S::transcribing);
  EXPECT_TRUE(reading.partial_result);
  EXPECT_FALSE(reading.operation_id);
  // An active stage exists only with an open operation, while the lifecycle state goes on saying
  // cancelled.
  EXPECT_FALSE(reading.active_stage);
  EXPECT_EQ(coordinator->snapshot().lifecycle_state, S::cancelled);

  auto next = open_recording();
  // Opening the next operation forgets both the stage and the partial mark, so they cannot be
  // taken for its own.
  reading = coordinator->read_current();
  EXPECT_FALSE(reading.cancelled_at_stage);
  EXPECT_FALSE(reading.partial_result);
  EXPECT_EQ(reading.operation_id, next);
  EXPECT_EQ(reading.active_stage, S::recording);
}

TEST_F(Coordinator, ActiveBindingOnlyWhileRecordingOrPausedAndPauseEmitsItsDetails) {
  auto id = coordinator->begin_preparing("transcribe");
  // A binding is not yet active while the microphone is being prepared, which is why a release in
  // that phase stops nothing.
  EXPECT_FALSE(coordinator->is_active_binding("transcribe"));
  coordinator->advance_operation_lifecycle(*id, S::recording, "recording-started");
  EXPECT_TRUE(coordinator->is_active_binding("transcribe"));
  EXPECT_FALSE(coordinator->is_active_binding("transcribe_with_post_process"));
  sink->clear();
  EXPECT_TRUE(coordinator->set_paused(*id, true));
  EXPECT_TRUE(coordinator->is_active_binding("transcribe"));
  EXPECT_TRUE(coordinator->set_paused(*id, false));
  coordinator->advance_operation_lifecycle(*id, S::stopping, "recording-stopping");
  EXPECT_FALSE(coordinator->is_active_binding("transcribe"));
  // Pasting is accepted directly after stopping here; the call does not insist on a transcribing
  // state in between.
  EXPECT_TRUE(coordinator->mark_pasting(*id));
  // Resuming goes back to the recording state, and its detail is what tells it from a first start.
  EXPECT_EQ(lifecycle(), (std::vector<std::string>{"paused:recording-paused", "recording:recording-resumed",
                                                    "stopping:recording-stopping", "pasting:pasting"}));
}

// A dropped press does not move the reference. The presses come at 100, 120 and 145 ms: the third
// is 45 ms after the first and counts, though it is only 25 ms after the dropped one.
TEST_F(Coordinator, DebounceMeasuresFromTheLastAcceptedPress) {
  LogCapture logs;
  press("transcribe", false, 100ms);   // starts
  press("transcribe", false, 20ms);    // 20 ms later: dropped
  press("transcribe", false, 25ms);    // 45 ms after the first: accepted, stops
  EXPECT_TRUE(logs.has_line("Debounced press for 'transcribe'"));
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"start transcribe ctrl+space", "stop transcribe ctrl+space"}));
}

TEST_F(Coordinator, DebounceComparesTheKeyEventsOwnTimesWhenBothHaveOne) {
  // Two toggle presses, each with its key event's time, the second handed over
  // `handed_apart` after the first (the first's start may hold the main loop).
  struct Case {
    const char* name;
    uint32_t first;
    platform::KeyEventTime second;
    // How far the manual clock moves between the two hand-overs, and so the gap between the
    // arrivals.
    std::chrono::milliseconds handed_apart;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> start{"start transcribe ctrl+space"};
  const std::vector<std::string> start_stop{"start transcribe ctrl+space", "stop transcribe ctrl+space"};
  // Event times win over arrival: 1000 and 1010 are 10 ms apart and debounced, even when handed
  // over 300 ms apart. The difference is taken across the 32-bit wrap: 0xFFFFFFFA lies 6 below it,
  // so 4 comes 10 ms later and 34 comes 40 ms later. If one time is missing, the arrivals decide,
  // and 300 ms is enough.
  const Case cases[] = {
      {"10 ms apart, handed 300 ms apart", 1000, 1010u, 300ms, start},
      {"40 ms apart, handed 300 ms apart", 1000, 1040u, 300ms, start_stop},
      {"40 ms apart, handed at once", 1000, 1040u, 0ms, start_stop},
      {"10 ms apart across the X clock's wrap", 0xFFFF'FFFAu, 4u, 300ms, start},
      {"40 ms apart across the X clock's wrap", 0xFFFF'FFFAu, 34u, 0ms, start_stop},
      {"second without a time: timed on arrival", 1000, std::nullopt, 300ms, start_stop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh coordinator has no debounce reference and no open operation, so the first press of a
    // case is bound to start.
    SetUp();
    auto hand = [&](platform::KeyEventTime time) {
      CoordinatorCommand command = key_command("transcribe", true, false);
      command.received_at = clock.steady_now();
      command.event_time = time;
      coordinator->process_command(command);
    };
    hand(c.first);
    clock.advance(c.handed_apart);
    hand(c.second);
    EXPECT_EQ(actions.calls, c.expected);
    // SetUp leaves the recorded calls alone, so they are cleared here for the next case.
    actions.calls.clear();
  }
}

// A start is told when its key went down: the key event's own time where it is one of
// our clock's (a local X server keeps the monotonic clock in milliseconds), else the
// press's arrival. A press that waited behind a busy main loop is still recorded from
// the moment the user pressed.
TEST_F(Coordinator, AStartIsToldWhenItsKeyWentDown) {
  struct Case {
    const char* name;
    int64_t arrived_ms;  // on the steady clock
    platform::KeyEventTime event_time;
    int64_t pressed_ms;
  };
  // The age is the arrival minus the event time in 32-bit arithmetic: 90000 - 89400 gives 600 ms,
  // and the press is dated back by that much. At the wrap the arrival's low half is 0x10, and 0x10
  // - 0xFFFFFF10 gives 0x100, or 256 ms. A time ahead of the arrival, by 4 ms or by 1000, falls
  // back to the arrival, as does one 11000 ms old, which is past the 10 s limit.
  const Case cases[] = {
      {"arrived 600 ms after the key went down", 90'000, 89'400u, 89'400},
      {"arrived at once", 90'000, 90'000u, 90'000},
      {"a coarse server clock a little behind ours", 90'000, 90'004u, 90'000},
      {"across the X clock's wrap", 0x1'0000'0010, 0xFFFF'FF10u, 0x1'0000'0010 - 0x100},
      {"no time", 90'000, std::nullopt, 90'000},
      {"a server clock of its own (far off)", 90'000, 5'000'000u, 90'000},
      {"a time in the future", 90'000, 91'000u, 90'000},
      {"older than 10 s", 90'000, 79'000u, 90'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    CoordinatorCommand command = key_command("transcribe", true, true);
    // Sets the arrival directly, so the case does not depend on where the manual clock stands.
    command.received_at = std::chrono::steady_clock::time_point(std::chrono::milliseconds(c.arrived_ms));
    command.event_time = c.event_time;
    coordinator->process_command(command);
    ASSERT_EQ(actions.pressed.size(), 1u);
    // Stops the test before the optional is dereferenced below.
    ASSERT_TRUE(actions.pressed[0]);
    EXPECT_EQ(actions.pressed[0]->time_since_epoch(), std::chrono::milliseconds(c.pressed_ms));
    actions.pressed.clear();
  }
}

// The stop's claim names when its key event happened (a push-to-talk key's release, a
// toggle key's second press), however late the event arrived; a stop from elsewhere,
// claimed outside a key event, names none.
TEST_F(Coordinator, AStopClaimNamesTheMomentItsKeyEventHappened) {
  struct Case {
    const char* name;
    bool push_to_talk;
    platform::KeyEventTime event_time;
    int64_t stopped_ms;
  };
  // With an arrival at 90000, a release at 89650 is 350 ms late and a second press at 89800 is 200
  // ms late; the claim names these earlier moments. Without an event time it names the arrival.
  const Case cases[] = {
      {"a release that arrived 350 ms late", true, 89'650u, 89'650},
      {"a release without a time", true, std::nullopt, 90'000},
      {"a toggle's second press that arrived 200 ms late", false, 89'800u, 89'800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Makes the scripted stop claim the operation, from inside the key event being handled.
    actions.claims = true;
    actions.stopped.clear();
    press("transcribe", c.push_to_talk);
    // One expression covers both ways to stop: for push-to-talk it makes a release, for a toggle a
    // second press.
    CoordinatorCommand command = key_command("transcribe", !c.push_to_talk, c.push_to_talk);
    command.received_at = std::chrono::steady_clock::time_point(std::chrono::milliseconds(90'000));
    command.event_time = c.event_time;
    coordinator->process_command(command);
    ASSERT_EQ(actions.stopped.size(), 1u);
    ASSERT_TRUE(actions.stopped[0]);
    EXPECT_EQ(actions.stopped[0]->time_since_epoch(), std::chrono::milliseconds(c.stopped_ms));
  }
  SetUp();
  press("transcribe", true);
  // Claimed by the test itself, with no key event being handled. The claim succeeds but has no
  // moment to name.
  const auto claim = coordinator->claim_stop("transcribe");
  EXPECT_EQ(claim.outcome, TranscriptionCoordinator::StopClaim::Outcome::Claimed);
  EXPECT_FALSE(claim.stopped_at);
}

TEST_F(Coordinator, PushToTalkAndToggleRules) {
  LogCapture logs;
  // Push-to-talk: press starts, a press while busy does nothing yet sets the debounce
  // reference, release stops only the active binding.
  press("transcribe", true);
  // 100 ms after the first press, so it gets past the debounce and is turned away because the
  // pipeline is busy.
  press("transcribe", true);
  release("transcribe_with_post_process", true);
  release("transcribe", true);
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"start transcribe ctrl+space", "stop transcribe ctrl+space"}));
  // Push-to-talk passes over a busy press in silence, whereas a toggle press logs it, as checked
  // further down.
  EXPECT_FALSE(logs.has_line("Ignoring press for 'transcribe': pipeline busy"));
  // Stopping is not startable: a press 20 ms after the ignored one is debounced.
  press("transcribe", true, 20ms);
  // The first press is 120 ms back by now, so a debounce here proves that the ignored press moved
  // the reference.
  EXPECT_TRUE(logs.has_line("Debounced press for 'transcribe'"));

  // Closes the operation left in stopping, without which the toggle part could not start.
  coordinator->notify_cancel();
  actions.calls.clear();
  // Toggle: a release does nothing; another binding's press is ignored while recording;
  // a press of the same binding while paused stops.
  press("transcribe", false);
  release("transcribe", false);
  press("transcribe_with_post_process", false);
  EXPECT_TRUE(logs.has_line("Ignoring press for 'transcribe_with_post_process': pipeline busy"));
  // Pauses through the coordinator, without a key event, so the debounce reference is not
  // affected.
  coordinator->set_paused(*coordinator->active_operation_id(), true);
  press("transcribe", false);
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"start transcribe ctrl+space", "stop transcribe ctrl+space"}));
}

// Each recording mode, as its card on the home describes it, over the shortcut gestures a
// user tries: the rule the mode sets is the one the shortcut follows.
TEST_F(Coordinator, EachRecordingModeDoesWhatItsCardSays) {
  using M = settings::RecordingMode;
  enum class Gesture { Press, Hold, TapTwice };
  struct Case {
    M mode;
    // The card: "Toggle", "Push to talk" or "Always on", and its description.
    const char* card;
    Gesture gesture;
    // The one thing that sets Always on apart from Toggle in this table; the expected calls are
    // the same.
    bool microphone_kept_open;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> start = {"start transcribe ctrl+space"};
  const std::vector<std::string> start_stop = {"start transcribe ctrl+space", "stop transcribe ctrl+space"};
  // A single press starts in all three modes. Letting go stops under push-to-talk alone, and a
  // second tap stops in the other two.
  const Case cases[] = {
      {M::Toggle, "press once to start, press again to stop", Gesture::Press, false, start},
      {M::Toggle, "press once to start, press again to stop", Gesture::Hold, false, start},
      {M::Toggle, "press once to start, press again to stop", Gesture::TapTwice, false, start_stop},
      {M::PushToTalk, "hold the shortcut, release to stop", Gesture::Press, false, start},
      {M::PushToTalk, "hold the shortcut, release to stop", Gesture::Hold, false, start_stop},
      // The second tap finds the first dictation still stopping: it starts nothing.
      {M::PushToTalk, "hold the shortcut, release to stop", Gesture::TapTwice, false, start_stop},
      {M::AlwaysOn, "microphone stays open; press once to start, press again to stop", Gesture::Press, true, start},
      {M::AlwaysOn, "microphone stays open; press once to start, press again to stop", Gesture::Hold, true, start},
      {M::AlwaysOn, "microphone stays open; press once to start, press again to stop", Gesture::TapTwice, true,
       start_stop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.card << " / gesture " << static_cast<int>(c.gesture));
    SetUp();
    actions.calls.clear();
    // The mode's rule supplies the push-to-talk flag for the events below, so mode and coordinator
    // are checked together.
    const auto rule = recording_mode_rule(c.mode);
    EXPECT_EQ(rule.microphone_kept_open, c.microphone_kept_open);
    const bool hold = rule.hold_to_record;
    switch (c.gesture) {
      case Gesture::Press:
        press("transcribe", hold);
        break;
      case Gesture::Hold:
        press("transcribe", hold);
        clock.advance(800ms);
        release("transcribe", hold);
        break;
      case Gesture::TapTwice:
        press("transcribe", hold);
        clock.advance(80ms);
        release("transcribe", hold);
        // This press comes 380 ms after the first, 80 held plus 300 apart, and is well clear of
        // the debounce. Under push-to-talk it is the stopping state that refuses it.
        press("transcribe", hold, 300ms);
        clock.advance(80ms);
        release("transcribe", hold);
        break;
    }
    EXPECT_EQ(actions.calls, c.calls);
  }
}

// Without an active recording there is nothing for the release to stop, so the one recorded call
// is the start.
TEST_F(Coordinator, APushToTalkReleaseDuringPreparationIsIgnored) {
  actions.coordinator = nullptr;  // the start leaves the operation preparing
  press("transcribe", true);
  // Opened by the test because the scripted start, having no coordinator, opens nothing itself.
  coordinator->begin_preparing("transcribe");
  release("transcribe", true);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"start transcribe ctrl+space"});
}

TEST_F(Coordinator, ABindingWithoutActionIsLogged) {
  LogCapture logs;
  // The scripted table returns null for this one id. The press must then end in a log line, not in
  // a call through the null pointer.
  press("no_action", false);
  EXPECT_TRUE(logs.has_line("No action in ACTION_MAP for 'no_action'"));
}

TEST_F(Coordinator, SelectActionTogglesTheKeyOnlyWhileRecording) {
  LogCapture logs;
  auto select = [&](uint8_t key) { coordinator->process_command(action_command(key)); };
  // No operation is open yet, so the choice is refused and logged.
  select(1);
  EXPECT_TRUE(logs.has_line("Action selection ignored: not in recording state"));
  auto id = open_recording();
  sink->clear();

  select(3);  // no action with key 3: held, nothing emitted
  EXPECT_EQ(coordinator->snapshot().selected_action, 3);
  EXPECT_TRUE(sink->events().empty());
  // Choosing the held key again lets go of it. The deselection is emitted even though the
  // selection, having no name, was not.
  select(3);
  EXPECT_FALSE(coordinator->snapshot().selected_action);
  EXPECT_EQ(sink->names(), std::vector<std::string>{"action-deselected"});
  sink->clear();
  select(1);
  auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  // Addressed to the overlay window rather than sent to all listeners.
  EXPECT_EQ(events[0].target, "recording_overlay");
  EXPECT_EQ(events[0].payload, (OrderedJson{{"key", 1}, {"name", "Summarise"}}));
  EXPECT_TRUE(logs.has_line("Action 1 selected during recording"));

  coordinator->advance_operation_lifecycle(id, S::transcribing, "transcribing");
  // Once recording is over the choice is fixed: key 2 changes nothing and key 1 stays for the
  // operation.
  select(2);
  EXPECT_EQ(coordinator->snapshot().selected_action, 1);
}

// An action whose provider cannot be used is refused where the user sees it (the overlay),
// never only in the log, and the dictation keeps no action.
TEST_F(Coordinator, ActionThatCannotRunIsShownAndNotSelected) {
  // A second coordinator, since the fixture's has no availability check. It is given no action
  // table because the test sends it no key events.
  CoordinatorServices services;
  services.observability.events = sink;
  services.action_name = [](uint8_t key) -> std::optional<std::string> {
    return key == 1 ? std::optional<std::string>("Summarise") : std::nullopt;
  };
  services.action_selected = [this](uint8_t key, const std::string& name) {
    sink->emit_to("recording_overlay", "action-selected", OrderedJson{{"key", key}, {"name", name}});
  };
  // A returned text is the reason for refusing; nullopt lets the action be chosen. The text
  // reaches the overlay event unchanged.
  services.action_unavailable = [](uint8_t key) -> std::optional<std::string> {
    return key == 1 ? std::optional<std::string>("no_account_service") : std::nullopt;
  };
  services.action_refused = [this](uint8_t key, const std::string& name, const std::string& reason) {
    sink->emit_to("recording_overlay", "action-unavailable", OrderedJson{{"key", key}, {"name", name}, {"reason", reason}});
  };
  services.clock = &clock;
  auto refusing = TranscriptionCoordinator::create(std::move(services), false);
  auto id = refusing->begin_preparing("transcribe");
  ASSERT_TRUE(id.has_value());
  refusing->advance_operation_lifecycle(*id, S::recording, "recording-started");
  sink->clear();

  refusing->process_command(action_command(1));
  // One event in all: a refusal is not preceded by action-selected.
  auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "action-unavailable");
  EXPECT_EQ(events[0].target, "recording_overlay");
  EXPECT_EQ(events[0].payload, (OrderedJson{{"key", 1}, {"name", "Summarise"}, {"reason", "no_account_service"}}));
  EXPECT_FALSE(refusing->snapshot().selected_action);

  sink->clear();
  // Key 2 has neither a refusal reason nor a name, so it is selected without an event.
  refusing->process_command(action_command(2));  // can run: selected
  EXPECT_EQ(refusing->snapshot().selected_action, 2);
  EXPECT_TRUE(sink->events().empty());
}

// Records calls and never touches the coordinator, so a start through it leaves no operation open.
class Control final : public DictationControl {
 public:
  std::vector<std::string> calls;
  void start_dictation(const std::string& b, PressMoment) override { calls.push_back("start " + b); }
  void stop_dictation(const std::string& b, bool pp) override { calls.push_back(fmt::format("stop {} {}", b, pp)); }
};

TEST_F(Coordinator, PageCommandsTrimTheirIdAndToggleDecidesOnTheState) {
  auto control = std::make_shared<Control>();
  // Blanks are trimmed before the check, so an id made of spaces counts as missing.
  EXPECT_EQ(trigger_transcription_binding(coordinator, "   ").error().message, "Missing binding id");
  // Triggering without a coordinator reports success, unlike toggling, which returns an error.
  EXPECT_TRUE(trigger_transcription_binding(nullptr, "transcribe"));
  EXPECT_EQ(toggle_transcription_binding(coordinator, control, " ").error().message, "Missing binding id");
  EXPECT_EQ(toggle_transcription_binding(nullptr, control, "transcribe").error().message,
            "Transcription coordinator not initialized");

  EXPECT_EQ(toggle_transcription_binding(coordinator, control, " transcribe ").value(), "starting");
  // Possible because the recorded start above has not opened an operation.
  open_recording("note_key");
  // Another binding holds the recording, so the toggle neither starts nor stops, and the error
  // names the state.
  EXPECT_EQ(toggle_transcription_binding(coordinator, control, "transcribe").error().message,
            "Pipeline busy in state Recording");
  // The same binding is recording, so this time the toggle stops it.
  EXPECT_EQ(toggle_transcription_binding(coordinator, control, "note_key").value(), "stopping");
  EXPECT_EQ(control->calls, (std::vector<std::string>{"start transcribe", "stop note_key false"}));
}

TEST(CoordinatorThread, CommandsSentFromOtherThreadsAreHandledInOrderAndAfterShutdownDropped) {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> calls;
  // A local struct cannot use the test's local variables, so it is handed pointers to them.
  struct Table final : ActionTable, ShortcutAction {
    std::mutex* m;
    std::condition_variable* cv;
    std::vector<std::string>* calls;
    std::shared_ptr<ShortcutAction> lookup_action(std::string_view) override {
      return std::shared_ptr<ShortcutAction>(std::shared_ptr<void>(), this);
    }
    void start(const std::string& b, const std::string&, PressMoment) override {
      // start runs on the coordinator's thread while the test reads the list, hence the lock.
      std::lock_guard lock(*m);
      calls->push_back("start " + b);
      cv->notify_all();
    }
    void stop(const std::string&, const std::string&) override {}
  };
  auto table = std::make_shared<Table>();
  table->m = &mutex;
  table->cv = &cv;
  table->calls = &calls;
  CoordinatorServices services;
  services.actions = [table] { return table; };
  // Without the second argument the coordinator handles sent commands on a thread of its own.
  auto coordinator = TranscriptionCoordinator::create(std::move(services));
  // Nothing opens an operation, so every accepted press starts again.
  std::thread other([&] { coordinator->send_input("transcribe", "UI", true, false); });
  // The join shows that the command was sent, not that it was handled, so the wait below is still
  // needed.
  other.join();
  {
    std::unique_lock lock(mutex);
    // The limit turns a lost command into a failure instead of a hang.
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return calls.size() == 1; }));
  }
  LogCapture logs;
  coordinator->shutdown();
  // Would have led to a second start, as nothing is busy; after the shutdown it is logged and
  // dropped.
  coordinator->send_input("transcribe", "UI", true, false);
  EXPECT_TRUE(logs.has_line("Transcription coordinator channel closed"));
  EXPECT_EQ(calls, std::vector<std::string>{"start transcribe"});
}

TEST(CoordinatorThread, APressIsTimedWhenItArrivesNotWhenItsTurnComes) {
  // A toggle start that takes 200 ms; a second press arrives 10 ms after the first,
  // while the start still runs.
  struct SlowStart final : ActionTable, ShortcutAction {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> calls;
    // Guarded by the mutex. It holds the first start until the test has sent the second press.
    bool go = false;
    std::shared_ptr<ShortcutAction> lookup_action(std::string_view) override {
      return std::shared_ptr<ShortcutAction>(std::shared_ptr<void>(), this);
    }
    void start(const std::string& b, const std::string&, PressMoment) override {
      std::unique_lock lock(mutex);
      calls.push_back("start " + b);
      cv.notify_all();
      // Waiting gives up the mutex, which lets the test read the calls and set go while the
      // coordinator's thread stays in here.
      cv.wait(lock, [&] { return go; });
    }
    void stop(const std::string& b, const std::string&) override {
      std::lock_guard lock(mutex);
      calls.push_back("stop " + b);
      cv.notify_all();
    }
  };
  auto table = std::make_shared<SlowStart>();
  ManualClock clock;
  CoordinatorServices services;
  services.actions = [table] { return table; };
  services.clock = &clock;
  auto coordinator = TranscriptionCoordinator::create(std::move(services));
  LogCapture logs;
  coordinator->send_input("transcribe", "f9", true, false);
  {
    std::unique_lock lock(table->mutex);
    // The first start must be running before the second press is sent, or that press would not
    // have to wait its turn.
    ASSERT_TRUE(table->cv.wait_for(lock, 5s, [&] { return !table->calls.empty(); }));
  }
  // The second press arrives at 10 ms and gets its turn at 200 ms. Timed on arrival it is
  // debounced; timed at its turn it would be accepted and, with no operation open, recorded as a
  // second start.
  clock.advance(10ms);
  coordinator->send_input("transcribe", "f9", true, false);
  // Must come after the second send, since it stands for the rest of the slow start.
  clock.advance(190ms);
  {
    std::lock_guard lock(table->mutex);
    table->go = true;
    table->cv.notify_all();
  }
  // Polls for up to 5 s, 500 times 10 ms, and leaves early if a second start shows up, because the
  // debounce line will then not come.
  for (int i = 0; i < 500 && !logs.has_line("Debounced press for 'transcribe'"); ++i) {
    {
      // The inner block frees the mutex before the sleep, so a start is not held up by it.
      std::lock_guard lock(table->mutex);
      if (table->calls.size() > 1) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  coordinator->shutdown();
  EXPECT_TRUE(logs.has_line("Debounced press for 'transcribe'"));
  EXPECT_EQ(table->calls, std::vector<std::string>{"start transcribe"});
}

// The application may let go of the coordinator while its thread runs a start: the
// start's own hold is then the last one, and the coordinator ends on its thread without
// being touched afterwards (the sanitizer build sees any touch).
TEST(CoordinatorThread, AStartHoldingTheLastHoldEndsTheCoordinatorCleanly) {
  struct LastHolder final : ActionTable, ShortcutAction {
    std::mutex mutex;
    std::condition_variable cv;
    // Closes a ring: the coordinator holds the table through its services, and the table holds the
    // coordinator. Moving this pointer out in start breaks it.
    std::shared_ptr<TranscriptionCoordinator> held;
    bool let_go = false;  // the application's hold is gone
    bool started = false;
    std::shared_ptr<ShortcutAction> lookup_action(std::string_view) override {
      return std::shared_ptr<ShortcutAction>(std::shared_ptr<void>(), this);
    }
    void start(const std::string&, const std::string&, PressMoment) override {
      std::unique_lock lock(mutex);
      // Holds the start back until the test has dropped its own pointer.
      cv.wait(lock, [&] { return let_go; });
      // Declared after the lock and so destroyed before it: the hold ends on the coordinator's
      // thread, as start returns, with the mutex still locked.
      auto last = std::move(held);
      started = true;
      cv.notify_all();
    }
    void stop(const std::string&, const std::string&) override {}
  };
  auto table = std::make_shared<LastHolder>();
  CoordinatorServices services;
  services.actions = [table] { return table; };
  auto coordinator = TranscriptionCoordinator::create(std::move(services));
  // Watches the coordinator without keeping it alive.
  const std::weak_ptr<TranscriptionCoordinator> weak = coordinator;
  {
    std::lock_guard lock(table->mutex);
    // Must be in place before the press is sent, since start takes the pointer from here.
    table->held = coordinator;
  }
  coordinator->send_input("transcribe", "f9", true, false);
  // Comes before let_go is set, so the start cannot give up its hold while the test still has one.
  coordinator.reset();
  {
    std::lock_guard lock(table->mutex);
    table->let_go = true;
  }
  table->cv.notify_all();
  {
    std::unique_lock lock(table->mutex);
    ASSERT_TRUE(table->cv.wait_for(lock, 5s, [&] { return table->started; }));
  }
  // started is set before the hold is released, so the end of the coordinator may come a little
  // later; this allows it up to 5 s.
  for (int i = 0; i < 500 && !weak.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace quillora::dictation
