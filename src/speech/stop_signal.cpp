/*
 * Lets one thread stop work on another: StopSignal keeps pointers to the callbacks of living
 * StopWatch objects and calls them under its mutex.
 */
#include "speech/stop_signal.h"

#include <algorithm>

namespace quillora::speech {

tl::unexpected<Error> recognition_stopped() {
  return fail_code(std::string(kRecognitionStoppedCode), "Speech recognition stopped");
}

bool is_recognition_stopped(const Error& error) { return error.code == kRecognitionStoppedCode; }

void StopSignal::stop() {
  std::lock_guard lock(mutex_);
  if (stopped_.exchange(true, std::memory_order_acq_rel)) return;
  for (const auto* on_stop : watches_) (*on_stop)();
}

StopWatch::StopWatch(StopSignal* signal, std::function<void()> on_stop) : signal_(signal), on_stop_(std::move(on_stop)) {
  if (!signal_) return;
  std::lock_guard lock(signal_->mutex_);
  // Under the lock, a stop either sees this watch or was given before it: never neither.
  if (signal_->stopped_.load(std::memory_order_acquire)) {
    on_stop_();
    // Clearing the pointer tells the destructor that nothing was registered.
    signal_ = nullptr;
    return;
  }
  signal_->watches_.push_back(&on_stop_);
}

StopWatch::~StopWatch() {
  if (!signal_) return;
  // Waits for a stop in progress on another thread, so on_stop_ is not destroyed during its call.
  std::lock_guard lock(signal_->mutex_);
  std::erase(signal_->watches_, &on_stop_);
}

}  // namespace quillora::speech
