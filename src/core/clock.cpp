#include "core/clock.h"

namespace quillora {

int64_t SystemClock::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::chrono::steady_clock::time_point SystemClock::steady_now() const { return std::chrono::steady_clock::now(); }

// Never destroyed: threads that wait on deadlines may still read it while the process exits.
Clock& system_clock() {
  static SystemClock* const clock = new SystemClock();
  return *clock;
}

}  // namespace quillora
