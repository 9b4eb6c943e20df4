/*
 * Checks where the recording pill is placed, when it is shown and hidden, and how a finished
 * dictation is handed to the paste and closed. The overlay tests run RecordingOverlay against fake
 * windows, an event recorder and the manual clock, so re-sends and delayed hides happen when a
 * test advances time. The dispatch tests build on that fixture with a fake coordinator, a tray and
 * a hand-run main queue. There dispatch_text_insertion queues a job, run_main() runs it, and the
 * order of calls, events and profiler steps shows how the operation ended.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "insertion/recording_overlay.h"
#include "insertion/text_insertion_dispatch.h"
#include "insertion_fixture.h"
#include "test_support/event_recorder.h"

namespace quillora::insertion {
namespace {

using namespace std::chrono_literals;
using testing::Fixture;
using testing::ManualScheduler;

// Sizes and origin are in physical pixels, before the scale is applied. The work area always
// starts at the monitor's own origin here; just its size can differ.
framework::Monitor monitor(int w, int h, int ww, int wh, double scale, int x = 0, int y = 0) {
  framework::Monitor m;
  m.x = x, m.y = y, m.width = w, m.height = h;
  m.work_x = x, m.work_y = y, m.work_width = ww, m.work_height = wh;
  m.scale_factor = scale;
  return m;
}

// Expected positions are in logical pixels, for a pill 100 wide and 34 high. At the bottom of a
// 1920 wide screen, x is (1920 - 100) / 2 = 910 and y is 1040 - 34 - 40 = 966. At scale 1.5,
// 2880x1560 becomes 1920x1040 and gives the same place. At scale 2 the origin is divided too: 1920
// becomes 960, the width 960, and x is 960 + (960 - 100) / 2 = 1390.
TEST(OverlayPosition, Table) {
  using P = settings::OverlayPosition;
  struct Case {
    framework::Monitor m;
    P position;
    double x, y;
  };
  const Case cases[] = {
      {monitor(1920, 1080, 1920, 1040, 1.0), P::Bottom, 910, 966},
      {monitor(1920, 1080, 1920, 1040, 1.0), P::Top, 910, 4},
      {monitor(2880, 1620, 2880, 1560, 1.5), P::Bottom, 910, 966},
      // A work area taller than its monitor: the monitor itself, 25 px down from its top.
      {monitor(1920, 1080, 1920, 1200, 1.0), P::Bottom, 910, 1080 - 74},
      {monitor(1920, 1080, 1920, 1200, 1.0), P::Top, 910, 29},
      {monitor(1920, 1080, 1920, 1040, 2.0, 1920, 0), P::Top, 960 + 430, 4},
  };
  for (const auto& c : cases) {
    auto [x, y] = overlay_position_on(c.m, c.position);
    EXPECT_DOUBLE_EQ(x, c.x);
    EXPECT_DOUBLE_EQ(y, c.y);
  }
}

// An overlay over two monitors side by side, the second starting at x = 1920. Its events recorder
// receives what the overlay emits.
struct OverlayFixture {
  Fixture base;
  std::shared_ptr<framework::fake::FakeWindows> windows = std::make_shared<framework::fake::FakeWindows>();
  std::shared_ptr<test_support::EventRecorder> events = std::make_shared<test_support::EventRecorder>();
  std::shared_ptr<RecordingOverlay> overlay;

  OverlayFixture() {
    windows->monitor_list = {monitor(1920, 1080, 1920, 1040, 1.0), monitor(1280, 1024, 1280, 1000, 1.0, 1920, 0)};
    // The main-thread runner calls its job at once and returns true for accepted, so window
    // changes can be checked straight after each overlay call.
    overlay = std::make_shared<RecordingOverlay>(
        windows, base.store, base.scheduler, [](std::function<void()> fn) { fn(); return true; }, events);
  }
  size_t count(const std::string& event) const { return events->named(event).size(); }
};

TEST(RecordingOverlay, ShowsOnTheMonitorUnderTheCursorWithoutFocus) {
  OverlayFixture f;
  // x = 2000.4 lies in the second monitor, which spans 1920 to 3200. The pill is centred there at
  // 1920 + (1280 - 100) / 2 = 2510, and sits at 1000 - 34 - 40 = 926.
  f.windows->cursor = {2000.4, 10.0};
  f.overlay->show("recording");
  const auto& record = f.windows->windows.at("recording_overlay");
  EXPECT_TRUE(record.visible);
  // A pill that took the focus would put our own window in front, and a paste is refused in that
  // case.
  EXPECT_FALSE(record.config.accept_focus);
  EXPECT_FALSE(record.focused);
  EXPECT_EQ(f.windows->raised, (std::vector<std::string>{"recording_overlay"}));
  EXPECT_EQ(f.windows->positions.at("recording_overlay"), (std::pair<double, double>{1920 + 590, 1000 - 74}));
  // No cursor: the largest work area.
  f.windows->cursor.reset();
  // Moves the existing window without another show. Of 1920x1040 and 1280x1000 the first is
  // larger, so the pill goes there.
  f.overlay->place();
  EXPECT_EQ(f.windows->positions.at("recording_overlay"), (std::pair<double, double>{910, 966}));
}

// The window takes the size the pill's page measured, within its bounds, and stays
// centred above the bottom (a taller pill grows upwards); an error keeps that size, and a
// window made later starts with it.
TEST(RecordingOverlay, TheWindowFollowsThePillsSize) {
  struct Case {
    double width, height;
    int window_width, window_height;
  };
  // The rows run in order on one overlay: the last two expect the 480x160 that the third left
  // behind. A fraction is rounded up, 312.2 to 313, so that the content is not cut off.
  const Case cases[] = {
      {312.2, 50, 313, 50},                             // a wrapped notice
      {40, 20, 100, 34},                                // never smaller than the pill itself
      {2000, 900, 480, 160},                            // nor larger than its largest
      {std::nan(""), 50, 480, 160},                     // a size that is no number changes nothing
      {250, std::numeric_limits<double>::infinity(), 480, 160},
  };
  OverlayFixture f;
  f.windows->cursor.reset();
  f.overlay->show("recording");
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    f.overlay->fit(c.width, c.height);
    const auto& record = f.windows->windows.at("recording_overlay");
    EXPECT_EQ(std::pair(record.width, record.height), std::pair(c.window_width, c.window_height));
    // The bottom gap stays 40 whatever the height. For 313x50 the place is (803.5, 950); for
    // 480x160 it is (720, 840), so the top edge moves up and the bottom edge stays at 1000.
    EXPECT_EQ(f.windows->positions.at("recording_overlay"),
              (std::pair<double, double>{(1920 - c.window_width) / 2.0, 1040 - c.window_height - 40.0}));
  }
  f.overlay->show_error("SPEECH_MODEL_MISSING", "No speech model is installed.");
  f.overlay->show("recording");
  EXPECT_EQ(f.windows->windows.at("recording_overlay").width, 480);

  OverlayFixture later;
  // No window exists yet, so the size has to be remembered by the overlay itself until create()
  // uses it.
  later.overlay->fit(300, 40);
  later.overlay->create();
  const auto& record = later.windows->windows.at("recording_overlay");
  EXPECT_EQ(std::pair(record.width, record.height), std::pair(300, 40));
}

// A show repeats its event a few times later on, and a hide takes the window away after a delay.
// Both kinds of delayed job must find out, when they run, that a newer show or hide has replaced
// them.
TEST(RecordingOverlay, ResendsAndDelayedHideFollowTheGeneration) {
  OverlayFixture f;
  f.overlay->show("recording");
  f.base.scheduler->advance(50ms);
  f.overlay->show("transcribing");  // supersedes the first show's re-sends
  f.base.scheduler->advance(2000ms);
  // The first show had sent two events by 50 ms, and the second sent its full three. Had the first
  // kept its last re-send, there would be six, and an old "recording" could follow "transcribing"
  // on the pill.
  EXPECT_EQ(f.count("show-overlay"), 2u + 3u);
  EXPECT_EQ(f.events->events().back().payload, "transcribing");
  for (const auto& e : f.events->events()) EXPECT_EQ(e.target, "recording_overlay") << e.name;

  // Show, hide and show again within 300 ms: the window stays.
  f.overlay->hide();
  f.base.scheduler->advance(100ms);
  f.overlay->show("recording");
  // Passes the moment at which the earlier hide would have taken the window away. That job is
  // still run by the scheduler, but a newer show has made it stale.
  f.base.scheduler->advance(1000ms);
  EXPECT_TRUE(f.windows->windows.at("recording_overlay").visible);
  f.overlay->hide();
  // The delay is checked from both sides: at 299 ms the window is still there and at 300 ms it is
  // gone.
  f.base.scheduler->advance(299ms);
  EXPECT_TRUE(f.windows->windows.at("recording_overlay").visible);
  f.base.scheduler->advance(1ms);
  EXPECT_FALSE(f.windows->windows.at("recording_overlay").visible);
}

// A re-send runs on the scheduler's thread while a cancel hides the pill on another: the
// re-send must never land after the hide that superseded it, or the pill stays on screen.
TEST(RecordingOverlay, AResendNeverFollowsTheHideThatSupersededIt) {
  // Keeps the delayed jobs for the test to run, from any thread.
  struct Jobs final : DelayScheduler {
    std::mutex lock;
    std::vector<std::function<void()>> jobs;
    // Ignores the delay, since the test decides when a job runs. The lock is needed because a job
    // may run on another thread while the test's thread queues more.
    void after(std::chrono::milliseconds, std::function<void()> work) override {
      std::lock_guard guard(lock);
      jobs.push_back(std::move(work));
    }
    // Returns a copy and leaves the job in the list. At least one job must have been queued, as
    // front() on an empty vector is undefined.
    std::function<void()> take_first() {
      std::lock_guard guard(lock);
      return jobs.front();
    }
  };
  Fixture base;
  auto scheduler = std::make_shared<Jobs>();
  auto windows = std::make_shared<framework::fake::FakeWindows>();
  windows->monitor_list = {monitor(1920, 1080, 1920, 1040, 1.0)};
  // Delivery takes a moment, as a real emit does.
  struct SlowSink final : EventSink {
    std::mutex lock;
    std::vector<std::string> emitted;
    void emit(std::string_view event, const OrderedJson&) noexcept override {
      // The sleep comes before the event is recorded and outside the lock, so a hide on another
      // thread could be recorded first. If the overlay checked its generation and then emitted
      // without holding off the hide, "show-overlay" would end up last in the list.
      if (event == "show-overlay") std::this_thread::sleep_for(2ms);
      std::lock_guard guard(lock);
      emitted.emplace_back(event);
    }
  };
  auto sink = std::make_shared<SlowSink>();
  RecordingOverlay overlay(
      windows, base.store, scheduler, [](std::function<void()> fn) { fn(); return true; }, sink);
  overlay.show("recording");
  std::thread resend(scheduler->take_first());  // the first re-send, on its own thread
  // Gives the re-send time to get into its 2 ms delivery before the hide starts. Thread timing is
  // not guaranteed, but the check holds in either order: if the hide comes first, the re-send must
  // notice and emit nothing.
  std::this_thread::sleep_for(1ms);
  overlay.hide();
  // Joining first means the list is final when its last entry is read.
  resend.join();
  std::lock_guard guard(sink->lock);
  ASSERT_FALSE(sink->emitted.empty());
  EXPECT_EQ(sink->emitted.back(), "hide-overlay");
}

// A cancel: the pill is told "cancelled" and stays on screen for a moment, then hides as
// a hide does; a dictation started meanwhile keeps it.
TEST(RecordingOverlay, ACancelIsShownForAMomentThenHidden) {
  OverlayFixture f;
  f.overlay->show("recording");
  // Lets the re-sends of the first show run out, so that they cannot mix with the events of the
  // cancel.
  f.base.scheduler->advance(2000ms);
  f.overlay->show_cancelled();
  EXPECT_EQ(f.events->events().back().name, "show-overlay");
  EXPECT_EQ(f.events->events().back().payload, "cancelled");
  // The cancel stays for exactly 1500 ms before "hide-overlay" is sent. The window itself goes
  // another 300 ms later, at 1800 ms, so the page has time to react to the event.
  f.base.scheduler->advance(1499ms);
  EXPECT_EQ(f.count("hide-overlay"), 0u);
  f.base.scheduler->advance(1ms);
  EXPECT_EQ(f.count("hide-overlay"), 1u);
  EXPECT_TRUE(f.windows->windows.at("recording_overlay").visible);
  f.base.scheduler->advance(300ms);
  EXPECT_FALSE(f.windows->windows.at("recording_overlay").visible);

  f.overlay->show("recording");
  f.overlay->show_cancelled();
  f.base.scheduler->advance(500ms);
  // This show comes 500 ms into the second cancel. The hide that cancel had planned is dropped, so
  // the count below stays at the one from the first half of the test.
  f.overlay->show("recording");
  f.base.scheduler->advance(5000ms);
  EXPECT_EQ(f.count("hide-overlay"), 1u);
  EXPECT_TRUE(f.windows->windows.at("recording_overlay").visible);
  EXPECT_EQ(f.events->events().back().payload, "recording");

  // With the pill turned off, a cancel only hides.
  f.base.set([](auto& s) { s.overlay_position = settings::OverlayPosition::None; });
  // The hide is sent at once here, without "cancelled" and without the 1500 ms wait; the window
  // then goes after the usual 300 ms.
  f.overlay->show_cancelled();
  EXPECT_EQ(f.events->events().back().name, "hide-overlay");
  f.base.scheduler->advance(300ms);
  EXPECT_FALSE(f.windows->windows.at("recording_overlay").visible);

  OverlayFixture none;
  none.overlay->show_cancelled();  // no window: nothing told, nothing waiting
  EXPECT_TRUE(none.events->events().empty());
  EXPECT_EQ(none.base.scheduler->pending(), 0u);
}

TEST(RecordingOverlay, PositionNoneAndMissingWindow) {
  OverlayFixture f;
  f.overlay->hide();  // no window: nothing emitted, nothing scheduled
  EXPECT_TRUE(f.events->events().empty());
  EXPECT_EQ(f.base.scheduler->pending(), 0u);
  f.overlay->show("recording");
  // Leaves a window hide due in 300 ms. The show after the setting changes emits nothing, yet it
  // must still make that hide stale, which the visible window after 1000 ms proves.
  f.overlay->hide();
  f.base.set([](auto& s) { s.overlay_position = settings::OverlayPosition::None; });
  const auto before = f.events->events().size();
  f.overlay->show("recording");  // nothing visible, but the pending hide is superseded
  EXPECT_EQ(f.events->events().size(), before);
  f.base.scheduler->advance(1000ms);
  EXPECT_TRUE(f.windows->windows.at("recording_overlay").visible);
}

// Stands in for the coordinator: current is the operation in progress, and calls is a log of the
// calls that change an operation. The read-only queries are not logged, so tests can compare the
// whole list without depending on how often the code asks.
class FakeCoordinator final : public TranscriptionCoordinatorPort {
 public:
  std::optional<uint64_t> current;
  std::vector<std::string> calls;
  // Logged even when the answer is false. An empty current never equals a number, so a cancelled
  // operation and one replaced by another are both refused.
  bool mark_pasting(uint64_t op) override {
    calls.push_back("mark_pasting");
    return current == op;
  }
  bool is_current(uint64_t op) override { return current == op; }
  std::optional<uint64_t> current_operation() override { return current; }
  // Clears current, as does a failure, so that the operation no longer counts as current once it
  // is closed. Detail ends up in the log, for example "complete 7 pasted".
  void complete_operation(uint64_t op, const std::string& detail) override {
    calls.push_back("complete " + std::to_string(op) + " " + detail);
    current.reset();
  }
  void fail_operation(uint64_t op, const std::string& detail) override {
    calls.push_back("fail " + std::to_string(op) + " " + detail);
    current.reset();
  }
};

class FakeTrayPort final : public TrayIconPort {
 public:
  int idles = 0;
  // Adds one for a change to Idle and nothing for another state, so a test can tell that the icon
  // was reset exactly once.
  void change_tray_icon(TrayIconState state) override { idles += state == TrayIconState::Idle; }
};

// Everything around one dispatch of operation 7. There are two recorders: events takes what the
// dispatch itself announces, and o.events takes what the overlay sends to the pill.
struct DispatchFixture {
  OverlayFixture o;
  std::shared_ptr<FakeCoordinator> coordinator = std::make_shared<FakeCoordinator>();
  std::shared_ptr<FakeTrayPort> tray = std::make_shared<FakeTrayPort>();
  std::shared_ptr<test_support::EventRecorder> events = std::make_shared<test_support::EventRecorder>();
  std::vector<std::function<void()>> main_queue;
  bool refuse_main = false;
  std::shared_ptr<diagnostics::SharedProfiler> profiler = std::make_shared<diagnostics::SharedProfiler>(
      diagnostics::PipelineProfiler("transcribe", "local", std::nullopt, std::nullopt, std::chrono::steady_clock::now()));
  int after_paste = 0;
  // Refers to the services inside o, so o must be declared before it, and a copied fixture would
  // still point at the first one's services.
  InsertionServices& s = o.base.services;

  DispatchFixture() {
    s.coordinator = coordinator;
    s.tray = tray;
    s.overlay = o.overlay;
    s.observability.events = events;
    // Queues the job instead of running it, which gives a test room to cancel between dispatch()
    // and run_main(). With refuse_main set, it drops the job and returns false, as a main loop
    // that takes no more work would.
    s.run_on_main = [this](std::function<void()> fn) {
      if (refuse_main) return false;
      main_queue.push_back(std::move(fn));
      return true;
    };
    // The overlay needs a window before the dispatch: a hide with no window emits nothing, and the
    // tests look for "hide-overlay" at the end.
    o.overlay->show("transcribing");
    coordinator->current = 7;
  }
  // The operation is always 7; a stale one is made by changing coordinator->current. The callback
  // logs into the coordinator's list, so its place among the coordinator's calls can be checked
  // with one comparison.
  void dispatch(std::string text = "hello") {
    dispatch_text_insertion(s, 7, std::move(text), profiler, [this] {
      ++after_paste;
      coordinator->calls.push_back("after-paste");
    });
  }
  // Takes the queue out before running it. Jobs may queue further work, which would otherwise
  // change the vector being looped over; such work waits for the next run_main().
  void run_main() {
    auto queue = std::move(main_queue);
    main_queue.clear();
    for (auto& fn : queue) fn();
  }
  std::vector<std::string> event_names() const { return events->names(); }
};

// A successful paste: the operation is marked as pasting at dispatch, then on the main queue the
// text goes in, the after-paste callback runs, and the operation is completed last.
TEST(DispatchTextInsertion, SuccessClosesInOrder) {
  DispatchFixture f;
  f.dispatch();
  // The five characters of "hello" are counted at dispatch, before the main queue has run.
  EXPECT_EQ(f.profiler->profiler.transcription_chars(), 5u);
  f.run_main();
  EXPECT_EQ(f.coordinator->calls, (std::vector<std::string>{"mark_pasting", "after-paste", "complete 7 pasted"}));
  EXPECT_TRUE(f.profiler->profiler.completed());
  // Two steps are timed apart: the wait for the main thread and then the paste itself, so a slow
  // main loop is not mistaken for a slow paste.
  ASSERT_EQ(f.profiler->profiler.steps().size(), 2u);
  EXPECT_EQ(f.profiler->profiler.steps()[0].step, "paste_dispatch_wait");
  EXPECT_EQ(f.profiler->profiler.steps()[1].detail, "ok");
  EXPECT_EQ(f.tray->idles, 1);
  EXPECT_EQ(f.o.events->events().back().name, "hide-overlay");
}

// The notice's words and the clipboard agree: "copied_to_clipboard" is true exactly when
// the clipboard holds the dictation, whatever the clipboard handling and the failure.
TEST(DispatchTextInsertion, FailurePerClipboardHandling) {
  using settings::ClipboardHandling;
  struct Case {
    ClipboardHandling handling;
    bool refused;  // our own window in front: nothing was sent
    bool on_clipboard;
    std::string clipboard;
    std::string reason;
  };
  // The reason is a fixed prefix followed by the error of the paste itself, so both texts must
  // change together with the messages they quote.
  const std::string key_failed = "Failed to paste transcription: Failed to press modifier key: step failed";
  const std::string refused = "Failed to paste transcription: Quillora's own window has the focus; the text was not pasted";
  const Case cases[] = {
      // The fallback copies the text as dictated, without smart paste.
      {ClipboardHandling::CopyToClipboard, false, true, "hello.", key_failed},
      // The failed key combination put the user's clipboard back: the notice says the text
      // is not on it.
      {ClipboardHandling::DontModify, false, false, "previous", key_failed},
      {ClipboardHandling::CopyToClipboard, true, true, "hello.", refused},
      // Nothing was put there: the user's clipboard is as it was, and the notice says so.
      {ClipboardHandling::DontModify, true, false, "previous", refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clipboard + (c.refused ? " refused" : " key failed"));
    DispatchFixture f;
    f.o.base.set([&](auto& s) { s.clipboard_handling = c.handling; });
    f.o.base.clipboard->external_write("previous");
    if (c.refused) {
      // The process id is the test's own, so the window in front counts as ours and the paste is
      // refused before a key is sent.
      f.o.base.foreground->reading = {.has_window = true, .title = "Quillora", .executable_name = "quillora",
                                      .process_id = static_cast<uint32_t>(getpid())};
    } else {
      // Makes the very first step fail, the press of the modifier key, so the paste shortcut never
      // reaches the target.
      f.o.base.sim->fail_at = 0;
    }
    f.dispatch("hello.");
    f.run_main();
    const bool copy = c.handling == ClipboardHandling::CopyToClipboard;
    // The dictation is still saved, then the operation fails.
    EXPECT_EQ(f.coordinator->calls,
              (std::vector<std::string>{"mark_pasting", "after-paste", "fail 7 paste-failed"}));
    auto events = f.events->events();
    auto failed = std::find_if(events.begin(), events.end(), [](auto& e) { return e.name == "paste-failed"; });
    ASSERT_NE(failed, events.end());
    // Compared as text, which also fixes the order of the keys: reason, copied_to_clipboard, text.
    EXPECT_EQ(failed->payload.dump(),
              OrderedJson({{"reason", c.reason}, {"copied_to_clipboard", c.on_clipboard}, {"text", "hello."}}).dump());
    EXPECT_EQ(*f.o.base.clipboard->read_text(), c.clipboard);
    EXPECT_EQ(f.profiler->profiler.error_code(), "PASTE_FAILED");
    // The detail follows the setting in these rows: "fallback_clipboard=true" for CopyToClipboard
    // and false for DontModify, whether the paste was refused or a key failed.
    EXPECT_EQ(f.profiler->profiler.steps().back().detail, copy ? "fallback_clipboard=true" : "fallback_clipboard=false");
    EXPECT_EQ(f.tray->idles, 1);
  }
}

// The refusal must not cost the user the dictation: after-paste still runs, the text is copied
// because the setting allows it, and the failure is announced.
TEST(DispatchTextInsertion, OurOwnWindowInFrontFailsThePasteAndKeepsTheDictation) {
  DispatchFixture f;
  f.o.base.set([](auto& s) { s.clipboard_handling = settings::ClipboardHandling::CopyToClipboard; });
  f.o.base.foreground->reading = {.has_window = true, .title = "Quillora", .executable_name = "quillora",
                                  .process_id = static_cast<uint32_t>(getpid())};
  f.dispatch("hello.");
  f.run_main();
  EXPECT_TRUE(f.o.base.sim->steps.empty());
  EXPECT_EQ(f.coordinator->calls, (std::vector<std::string>{"mark_pasting", "after-paste", "fail 7 paste-failed"}));
  EXPECT_EQ(*f.o.base.clipboard->read_text(), "hello.");
  auto names = f.event_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "paste-failed"), names.end());
}

// A dispatch checks the operation twice, when it is called and again when its queued job runs. In
// both cases the tray is left alone, because the operation that was cancelled no longer decides
// its state.
TEST(DispatchTextInsertion, StaleOperationsDoNothing) {
  {
    DispatchFixture f;  // cancelled before dispatch
    // Operation 8 has taken over, so marking 7 as pasting is refused and nothing is queued.
    f.coordinator->current = 8;
    f.dispatch();
    EXPECT_TRUE(f.main_queue.empty());
    EXPECT_EQ(f.after_paste, 0);
    EXPECT_EQ(f.tray->idles, 0);
  }
  {
    DispatchFixture f;  // cancelled after queueing
    f.dispatch();
    // The cancel comes while the job waits in the queue. The job must stop before it types, calls
    // back or records even its waiting time.
    f.coordinator->current.reset();
    f.run_main();
    EXPECT_EQ(f.after_paste, 0);
    EXPECT_TRUE(f.o.base.sim->steps.empty());
    EXPECT_EQ(f.tray->idles, 0);
    EXPECT_TRUE(f.profiler->profiler.steps().empty());
  }
}

// When the main thread does not take the job, everything is closed inside dispatch() itself, which
// is why run_main() is never called here. The callback still runs and the text is still copied,
// but detail and error code differ from those of a failed paste.
TEST(DispatchTextInsertion, RefusedJob) {
  DispatchFixture f;
  f.refuse_main = true;
  f.o.base.set([](auto& s) { s.clipboard_handling = settings::ClipboardHandling::CopyToClipboard; });
  f.dispatch();
  EXPECT_EQ(f.coordinator->calls,
            (std::vector<std::string>{"mark_pasting", "after-paste", "fail 7 paste-dispatch-failed"}));
  EXPECT_EQ(f.profiler->profiler.steps().back().detail, "dispatch-failed");
  EXPECT_EQ(f.profiler->profiler.error_code(), "PASTE_MAIN_THREAD_DISPATCH_FAILED");
  EXPECT_EQ(*f.o.base.clipboard->read_text(), "hello");
  EXPECT_EQ(f.tray->idles, 1);
}

// With no coordinator to mark the operation, the dispatch announces the paste itself as its first
// event. The queued job must still run without an operation to check, and call back once.
TEST(DispatchTextInsertion, WithoutCoordinatorAnnouncesPasting) {
  DispatchFixture f;
  f.s.coordinator = nullptr;
  f.dispatch();
  ASSERT_FALSE(f.event_names().empty());
  auto events = f.events->events();
  EXPECT_EQ(events[0].name, "transcription-lifecycle");
  EXPECT_EQ(events[0].payload["detail"], "paste-dispatch");
  f.run_main();
  EXPECT_EQ(f.after_paste, 1);
}

}  // namespace
}  // namespace quillora::insertion
