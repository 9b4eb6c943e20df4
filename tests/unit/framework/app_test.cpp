/*
 * Tests an application object built by AppBuilder: its shared state, named events, main loop, exit
 * handling, start-up steps and the answering of page calls. A test that needs an app builds its
 * own, with the default main context turned off, and either calls it directly or runs its loop on
 * a second thread through RunningApp. That helper returns once the loop is turning; the test then
 * posts work, requests an exit and reads the loop's exit status from a future. Listeners and
 * handlers capture test locals by reference, so those locals have to outlive the calls that reach
 * them.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/app.h"
#include "framework/app_event_sink.h"
#include "test_support/event_recorder.h"

namespace quillora::framework {
namespace {

using namespace std::chrono_literals;

// Tests that need facilities, setup steps or a shorter or longer wait move their own builder in;
// the rest get a bare one.
std::shared_ptr<App> make_app(AppBuilder builder = AppBuilder({.use_default_main_context = false})) {
  auto app = builder.build({"com.quillora.test", "Quillora"});
  EXPECT_TRUE(app) << (app ? "" : app.error().message);
  return *app;
}

// Atomic because eight threads increment the same registered value at once.
struct Counter {
  std::atomic<int> value{0};
};
// The tag tells which of two registered values was kept.
struct Other {
  int tag = 0;
};

// Eight threads race to register a value of the same type. One call to manage succeeds; the other
// threads' values are refused, and their increments go to the winner's.
TEST(ManagedState, FirstValueOfATypeWinsAcrossThreads) {
  auto app = make_app();
  EXPECT_EQ(app->state<Counter>(), nullptr);

  std::vector<std::thread> threads;
  std::atomic<int> accepted{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // Registration comes before the lookup on each thread, so whichever thread won, a value
      // exists by the time state() is dereferenced.
      if (app->manage(std::make_shared<Counter>())) ++accepted;
      app->state<Counter>()->value++;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted, 1);
  // Had a later value replaced the first, the increments made on the first would be missing and
  // the count would be below 8.
  EXPECT_EQ(app->state<Counter>()->value, 8) << "every thread saw the one registered value";

  auto first = std::make_shared<Other>(Other{1});
  EXPECT_TRUE(app->manage(first));
  EXPECT_FALSE(app->manage(std::make_shared<Other>(Other{2})));
  EXPECT_EQ(app->state<Other>()->tag, 1);
}

// The value is readable as soon as the app is built, without running the loop.
TEST(ManagedState, BuilderRegistersBeforeFacilitiesStart) {
  AppBuilder builder({.use_default_main_context = false});
  builder.manage(std::make_shared<Other>(Other{5}));
  auto app = make_app(std::move(builder));
  EXPECT_EQ(app->state<Other>()->tag, 5);
}

// No loop runs here and the counts are checked right after the joins, so emit has to call the
// listeners and the sink before it returns.
TEST(Events, ReachPagesAndListenersOfTheirNameFromAnyThread) {
  auto app = make_app();
  auto sink = std::make_shared<test_support::EventRecorder>();
  app->set_page_event_sink(sink);

  std::atomic<int> heard{0}, other{0};
  std::optional<std::string> target;
  // The listener can run on several emitting threads at once; the counters are atomic, but the
  // optional string needs a lock.
  std::mutex target_mutex;
  app->listen("history-updated", [&](const Event& e) {
    heard += e.payload.get<int>();
    std::lock_guard lock(target_mutex);
    target = e.target_label;
  });
  app->listen("model-state-changed", [&](const Event&) { ++other; });

  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { app->emit("history-updated", 1); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(heard, 4);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(sink->events().size(), 4u);
  EXPECT_EQ(sink->events()[0].target, std::nullopt);

  // A targeted event still reaches the application's own listeners, which raises the sum from 4 to
  // 14, and both they and the sink are told the target.
  app->emit_to("recording_overlay", "history-updated", 10);
  EXPECT_EQ(heard, 14);
  EXPECT_EQ(target, "recording_overlay");
  EXPECT_EQ(sink->events().back().target, "recording_overlay");
}

// Changing the listener table and emitting from inside a listener must neither block nor disturb
// the delivery in progress.
TEST(Events, AListenerMayUnlistenItselfAndEmitAgain) {
  auto app = make_app();
  int calls = 0, nested = 0;
  // Declared before listen because the listener reads it by reference; it holds the real id by the
  // time the first event is emitted.
  ListenerId id = 0;
  id = app->listen("a", [&](const Event&) {
    ++calls;
    app->unlisten(id);
    app->emit("b", nullptr);
  });
  app->listen("b", [&](const Event&) { ++nested; });
  app->emit("a", nullptr);
  // The listener for "a" removed itself during the first emit, so this one reaches nobody and both
  // counts stay at 1.
  app->emit("a", nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(nested, 1);
}

TEST(Events, TheSinkReachesTheApplicationWhileItLives) {
  auto app = make_app();
  std::vector<Event> heard;
  app->listen("model-download-progress", [&](const Event& e) { heard.push_back(e); });
  auto sink = std::make_shared<AppEventSink>(app);
  sink->emit("model-download-progress", OrderedJson{{"model_id", "m"}, {"downloaded", 1}});
  sink->emit_to("recording_overlay", "model-download-progress", OrderedJson("to one"));
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].payload["model_id"], "m");
  EXPECT_EQ(heard[0].payload["downloaded"], 1);
  EXPECT_EQ(heard[0].target_label, std::nullopt);
  EXPECT_EQ(heard[1].target_label, "recording_overlay");
  // Drops the test's own reference. If the sink kept the application alive, the two emits below
  // would still be heard and the count would be 4.
  app.reset();
  sink->emit("model-download-progress", OrderedJson("after"));  // the application is gone: dropped
  sink->emit_to("recording_overlay", "model-download-progress", OrderedJson("after"));
  EXPECT_EQ(heard.size(), 2u);
}

// Runs the app's loop on a thread of its own, as the main thread would.
struct RunningApp {
  // The constructor returns only after the loop has run a callback. Until the loop accepts work,
  // run_on_main returns false and is tried again.
  explicit RunningApp(std::shared_ptr<App> a, RunEventHandler handler = {}) : app(std::move(a)) {
    code = std::async(std::launch::async, [this, handler] { return app->run(handler); });
    std::promise<void> up;
    while (!app->run_on_main([&] { up.set_value(); })) std::this_thread::sleep_for(1ms);
    // The callback refers to the local promise, so the constructor must not return before it has
    // run.
    up.get_future().wait();
  }
  // Declared before the future so that it is destroyed after it: the future comes from std::async,
  // and its destructor waits for run() to return. A test therefore has to let an exit through, or
  // destruction blocks.
  std::shared_ptr<App> app;
  std::future<int> code;
};

// The main thread is the one that calls run(), not the one that built the app: the test thread
// built it and is still told false.
TEST(MainThread, WorkFromOtherThreadsRunsOnTheLoopThread) {
  RunningApp running(make_app());
  auto& app = running.app;
  std::promise<bool> on_main;
  ASSERT_TRUE(app->run_on_main([&] { on_main.set_value(app->is_main_thread()); }));
  EXPECT_TRUE(on_main.get_future().get());
  EXPECT_FALSE(app->is_main_thread());

  app->exit(0);
  EXPECT_EQ(running.code.get(), 0);
  EXPECT_FALSE(app->run_on_main([] {})) << "refused once the loop is shutting down";
}

// An exit is requested while a hold is alive. The loop has to refuse new holds at once, yet delay
// both the Exit event and run()'s return until the old hold is let go.
TEST(WorkHolds, TheEndOfTheLoopWaitsForHeldWorkAndNewWorkIsRefused) {
  std::atomic<bool> released{false};
  std::atomic<bool> exit_saw_work_running{false};
  auto handler = [&](App&, RunEvent& e) {
    if (e.kind == RunEventKind::Exit && !released.load()) exit_saw_work_running = true;
  };
  // The wait limit is far longer than the test takes, so only the release of the hold can end the
  // loop in time.
  RunningApp running(make_app(AppBuilder({.use_default_main_context = false, .work_hold_exit_wait = 60s})),
                     handler);
  auto& app = running.app;
  auto hold = app->hold_for_work();
  ASSERT_NE(hold, nullptr);

  app->exit(0);
  while (!app->shutting_down()) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(app->hold_for_work(), nullptr) << "work asked for once the loop is ending never starts";
  // What the work still reads must outlive it: run() has not returned meanwhile.
  EXPECT_EQ(running.code.wait_for(100ms), std::future_status::timeout);
  // Set before the hold is released. In the other order the Exit event could arrive in between and
  // be recorded as having come too early.
  released = true;
  hold.reset();
  EXPECT_EQ(running.code.get(), 0);
  EXPECT_FALSE(exit_saw_work_running);
}

// The hold stays alive throughout run(), so only the 50 ms limit can end the wait. The exit is
// requested before the loop starts, and its code 3 is still what run() returns.
TEST(WorkHolds, WorkThatNeverEndsHoldsTheExitOnlyForTheSetTime) {
  auto app = make_app(AppBuilder({.use_default_main_context = false, .work_hold_exit_wait = 50ms}));
  auto hold = app->hold_for_work();
  app->exit(3);
  EXPECT_EQ(app->run({}), 3);
  hold.reset();  // let go after the end: nothing waits for it any more
}

// The handler prevents each exit request except a restart, so the first two requests leave the
// loop running and the third ends it.
TEST(ExitRules, APreventedExitKeepsTheLoopRunningAndTheExitEventComesLast) {
  std::vector<std::string> events;
  std::mutex mutex;
  auto handler = [&](App&, RunEvent& e) {
    std::lock_guard lock(mutex);
    switch (e.kind) {
      case RunEventKind::Ready: events.push_back("ready"); break;
      case RunEventKind::ExitRequested:
        // The code is optional: a request made without one is recorded as "none".
        events.push_back("exit-requested:" + (e.exit_request->code() ? std::to_string(*e.exit_request->code())
                                                                     : std::string("none")));
        // An empty optional also compares unequal to the restart code, so the request without a
        // code is prevented too.
        if (e.exit_request->code() != kRestartExitCode) e.exit_request->prevent();
        break;
      case RunEventKind::Exit: events.push_back("exit:" + std::to_string(e.exit_code)); break;
    }
  };
  RunningApp running(make_app(), handler);
  running.app->exit(0);
  running.app->request_exit_without_code();

  // Work posted after both requests can run only if the loop survived them. The wait has a limit
  // so that a stopped loop fails the test instead of hanging it.
  std::promise<void> still_running;
  ASSERT_TRUE(running.app->run_on_main([&] { still_running.set_value(); }));
  ASSERT_EQ(still_running.get_future().wait_for(5s), std::future_status::ready);

  running.app->restart();
  // Once get() returns the loop's thread is done, so the events can be read without the mutex.
  EXPECT_EQ(running.code.get(), kRestartExitCode);
  EXPECT_THAT(events, testing::ElementsAre("ready", "exit-requested:0", "exit-requested:none",
                                           "exit-requested:2147483647", "exit:2147483647"));
}

TEST(ExitRules, AFailedSetupStepEndsWithStatus101WithoutRunningTheLoop) {
  AppBuilder builder({.use_default_main_context = false});
  bool loop_ran = false;
  builder.setup([](App&) -> Status { return fail("Failed to initialize history manager: disk full"); });
  auto app = make_app(std::move(builder));
  // Posted before run(). The return value is not checked, since refusing the work and dropping it
  // later both meet the rule that it does not run.
  app->run_on_main([&] { loop_ran = true; });
  testing::internal::CaptureStderr();
  EXPECT_EQ(app->run({}), 101);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("disk full"));
  EXPECT_FALSE(loop_ran);
}

// Writes its starts and stops into a log shared with the test. The log is held by reference and
// has to outlive the app that owns the facility.
class OrderFacility final : public Facility {
 public:
  OrderFacility(std::string name, std::vector<std::string>& log, bool fails = false)
      : name_(std::move(name)), log_(log), fails_(fails) {}
  std::string_view name() const override { return name_; }
  Status start(App&) override {
    // Logged before the result is chosen, so a start that fails still leaves its entry.
    log_.push_back("start " + name_);
    return fails_ ? fail("broken") : ok();
  }
  void stop(App&) override { log_.push_back("stop " + name_); }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  bool fails_;
};

TEST(Facilities, StartInOrderStopInReverseAndAFailureStopsTheBuild) {
  std::vector<std::string> log;
  {
    // The inner scope destroys the app before the log is compared, so the stops are complete by
    // then.
    AppBuilder builder({.use_default_main_context = false});
    builder.add_facility(std::make_unique<OrderFacility>("deep-link", log));
    builder.add_facility(std::make_unique<OrderFacility>("log", log));
    builder.setup([&](App& app) {
      log.push_back("setup");
      // Requests the end from the setup step; otherwise run() would not return.
      app.exit(0);
      return ok();
    });
    auto app = make_app(std::move(builder));
    EXPECT_EQ(app->run({}), 0);
  }
  EXPECT_THAT(log, testing::ElementsAre("start deep-link", "start log", "setup", "stop log", "stop deep-link"));

  log.clear();
  AppBuilder broken({.use_default_main_context = false});
  broken.add_facility(std::make_unique<OrderFacility>("dialog", log, /*fails=*/true));
  broken.add_facility(std::make_unique<OrderFacility>("store", log));
  // The failed "dialog" is the only entry: "store" after it is not started, and "dialog" itself is
  // not stopped. The error names the facility although its own message is just "broken".
  auto app = broken.build({});
  ASSERT_FALSE(app);
  EXPECT_THAT(app.error().message, testing::HasSubstr("dialog"));
  EXPECT_THAT(log, testing::ElementsAre("start dialog"));
}

TEST(Invokes, UnknownNamesAreAnsweredOnceAndDroppedRepliesReject) {
  std::vector<std::pair<bool, Json>> answers;
  auto make_reply = [&] {
    return std::make_shared<InvokeReply>([&](bool ok, Json v) { answers.emplace_back(ok, std::move(v)); });
  };
  // Returning false declines the command, which dispatch_invoke turns into the "not found"
  // rejection.
  InvokeHandler handler = [](Invoke& invoke) {
    if (invoke.command != "ping") return false;
    invoke.reply->resolve("pong");
    invoke.reply->resolve("again");  // ignored
    return true;
  };
  dispatch_invoke(handler, Invoke{"ping", Json::object(), "main", nullptr, make_reply()});
  // Names are matched exactly. The capital and the trailing space make this one unknown, and the
  // error repeats it as sent, hence the two spaces before "not found".
  dispatch_invoke(handler, Invoke{"Ping ", Json::object(), "main", nullptr, make_reply()});
  { InvokeReply dropped([&](bool ok, Json v) { answers.emplace_back(ok, std::move(v)); }); }
  // One answer each: "pong" with the second resolve ignored, the unknown name's rejection, and the
  // rejection sent when the unanswered reply was destroyed.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], std::make_pair(true, Json("pong")));
  EXPECT_EQ(answers[1], std::make_pair(false, Json("Command Ping  not found")));
  EXPECT_FALSE(answers[2].first);
}

}  // namespace
}  // namespace quillora::framework

namespace quillora::framework {
namespace {

TEST(Events, PayloadMembersKeepTheirWrittenOrderToThePage) {
  auto app = AppBuilder({.use_default_main_context = false}).build({});
  ASSERT_TRUE(app);
  auto sink = std::make_shared<test_support::EventRecorder>();
  (*app)->set_page_event_sink(sink);
  OrderedJson payload;
  payload["state"] = "recording";
  payload["operation_id"] = 7;
  payload["binding_id"] = nullptr;
  (*app)->emit("transcription-lifecycle", payload);
  ASSERT_EQ(sink->events().size(), 1u);
  // Comparing the dumped text makes the order count: sorted by key, "binding_id" would come first.
  EXPECT_EQ(sink->events()[0].payload.dump(), R"({"state":"recording","operation_id":7,"binding_id":null})");
}

}  // namespace
}  // namespace quillora::framework
