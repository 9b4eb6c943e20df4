#include "speech/stop_signal.h"

#include <array>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "speech/onnx_session.h"
#include "speech_test_support.h"

namespace quillora::speech {
namespace {

using namespace std::chrono_literals;

TEST(StopSignal, CallsEachLiveWatchOnceAndALateOneAtOnce) {
  StopSignal signal;
  int early = 0, dropped = 0, late = 0;
  StopWatch kept(&signal, [&] { ++early; });
  { StopWatch gone(&signal, [&] { ++dropped; }); }
  EXPECT_FALSE(signal.stopped());
  EXPECT_EQ(early, 0);
  signal.stop();
  signal.stop();
  EXPECT_TRUE(signal.stopped());
  EXPECT_EQ(early, 1) << "a second stop calls nothing again";
  EXPECT_EQ(dropped, 0) << "a watch dropped before the stop is never called";
  StopWatch after(&signal, [&] { ++late; });
  EXPECT_EQ(late, 1) << "made on a stopped signal: called at once";
  int none = 0;
  StopWatch without(nullptr, [&] { ++none; });
  EXPECT_EQ(none, 0);
}

// Watches made and dropped on many threads while another stops: none is called twice,
// and every one that was alive once the signal read stopped (made before the stop or
// after it) has been called by the time it is dropped.
TEST(StopSignal, WatchesRacingTheStopAreCalledOnceEach) {
  struct Seen {
    bool stopped_while_alive = false;
    int calls = 0;
  };
  constexpr int kThreads = 4;
  StopSignal signal;
  std::array<std::vector<Seen>, kThreads> seen;
  std::vector<std::thread> threads;
  std::atomic<int> running{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ++running;
      for (int after_stop = 0; after_stop < 100;) {
        Seen one;
        {
          StopWatch watch(&signal, [&one] { ++one.calls; });
          one.stopped_while_alive = signal.stopped();
        }
        seen[t].push_back(one);
        if (one.stopped_while_alive) ++after_stop;
      }
    });
  while (running < kThreads) std::this_thread::yield();
  std::this_thread::sleep_for(1ms);
  signal.stop();
  for (auto& thread : threads) thread.join();
  for (const auto& list : seen)
    for (const auto& one : list) {
      EXPECT_LE(one.calls, 1);
      if (one.stopped_while_alive) {
        EXPECT_EQ(one.calls, 1);
      }
    }
}

// The generated model endless.onnx adds one in a Loop that would not end in years: a
// run of it that ends was ended by its stop.
class TerminatedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    RuntimeOptions options;
    options.intra_op_threads = 1;
    auto created = create_session(testing::test_models() / "endless.onnx", options);
    ASSERT_TRUE(created) << created.error().message;
    session_ = std::move(created->session);
  }
  // Runs the model with `run`; its error, or "finished" if it ever finished.
  std::string run_endless(Ort::RunOptions& run) {
    std::array<float, 1> x{0.0f};
    std::array<int64_t, 1> shape{1};
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    auto input = Ort::Value::CreateTensor<float>(memory, x.data(), x.size(), shape.data(), shape.size());
    const char* in = "x";
    const char* out = "y";
    try {
      session_->Run(run, &in, &input, 1, &out, 1);
      return "finished";
    } catch (const Ort::Exception& e) {
      return e.what();
    }
  }
  std::unique_ptr<Ort::Session> session_;
};

TEST_F(TerminatedRun, AStopEndsTheRunInFlight) {
  StopSignal signal;
  Ort::RunOptions run;
  std::promise<void> starting;
  auto ended = std::async(std::launch::async, [&] {
    const auto watch = terminate_on_stop(&signal, run);
    starting.set_value();
    return run_endless(run);
  });
  starting.get_future().wait();
  // The run has begun or is about to: either way it must end, and only the stop ends it.
  std::this_thread::sleep_for(50ms);
  signal.stop();
  if (ended.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "the stop did not reach the run";
    run.SetTerminate();  // so that the test ends
  }
  EXPECT_NE(ended.get(), "finished");
}

TEST_F(TerminatedRun, ARunStartedAfterTheStopIsRefused) {
  StopSignal signal;
  signal.stop();
  Ort::RunOptions run;
  const auto watch = terminate_on_stop(&signal, run);
  EXPECT_NE(run_endless(run), "finished");
}

}  // namespace
}  // namespace quillora::speech
