#pragma once

#include <mutex>

namespace quillora::dictation {

// A value and the mutex that guards it, shared between a chunked dictation's threads.
template <typename T>
struct Guarded {
  std::mutex mutex;
  T value{};
};

}  // namespace quillora::dictation
