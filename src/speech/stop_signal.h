#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quillora::speech {

// The error code of a recognition that ended because its stop signal was given.
inline constexpr std::string_view kRecognitionStoppedCode = "RECOGNITION_STOPPED";

// The error of such a recognition.
tl::unexpected<Error> recognition_stopped();
// Whether `error` is that error.
bool is_recognition_stopped(const Error& error);

// A stop that the owner of some work hands to a recognition, so that a request from any
// thread reaches the recognition while it runs instead of after it. The recognition looks
// at `stopped()` where it can (before each piece, between decoder steps) and keeps the
// work it cannot look into (a model run, a wait) watched by a StopWatch, which the stop
// calls: a model run is ended that way, a wait woken.
//
// Once given, the stop stays: a watch made later is called at once, so a run that starts
// after the stop is refused as it starts.
class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Sets the signal and calls every watch alive now, each once. Any thread, any number
  // of times; the second and later calls do nothing.
  void stop();
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }

 private:
  friend class StopWatch;
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::vector<const std::function<void()>*> watches_;
};

// While it lives, a stop of `signal` calls `on_stop` once (on the stopping thread); made
// on a signal already stopped, it calls it at once. Without a signal it does nothing.
// `on_stop` runs with the signal's own lock held: it must be short and must not make or
// drop a watch of the same signal.
class StopWatch {
 public:
  StopWatch(StopSignal* signal, std::function<void()> on_stop);
  ~StopWatch();
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;

 private:
  StopSignal* signal_;
  std::function<void()> on_stop_;
};

}  // namespace quillora::speech
