#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "core/result.h"
#include "framework/app.h"

namespace quillora::framework {

// How long a caller off the main thread waits for the main thread's answer.
inline constexpr std::chrono::seconds kMainThreadWait{10};

// Runs `fn` on the main thread and returns its result: at once when called there,
// otherwise through the loop, waiting for the answer. An error when the loop is
// shutting down or does not answer in time.
template <typename T>
Result<T> call_on_main(App& app, std::function<Result<T>()> fn) {
  if (app.is_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  if (!app.run_on_main([promise, fn = std::move(fn)] { promise->set_value(fn()); }))
    return fail("the application is shutting down");
  // Work queued while the loop ends never runs: stop waiting as soon as it is ending.
  auto deadline = std::chrono::steady_clock::now() + kMainThreadWait;
  while (future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (app.shutting_down()) return fail("the application is shutting down");
    if (std::chrono::steady_clock::now() > deadline) return fail("the main thread did not answer in time");
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fail("the application is shutting down");
  }
}

Status call_on_main_status(App& app, std::function<Status()> fn);

}  // namespace quillora::framework
