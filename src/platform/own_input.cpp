#include "platform/own_input.h"

#include <atomic>
#include <cstdint>

namespace quillora::platform {

namespace {
using Clock = std::chrono::steady_clock;

std::atomic<int> open_scopes{0};
std::atomic<int64_t> last_close_ns{INT64_MIN / 2};

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}
}  // namespace

OwnInputScope::OwnInputScope() { open_scopes.fetch_add(1); }

OwnInputScope::~OwnInputScope() {
  // The close time first: a listener that sees no open scope then sees the grace period.
  last_close_ns.store(now_ns());
  open_scopes.fetch_sub(1);
}

bool own_input_in_flight() {
  if (open_scopes.load() > 0) return true;
  const int64_t grace = std::chrono::duration_cast<std::chrono::nanoseconds>(kOwnInputGrace).count();
  return now_ns() - last_close_ns.load() < grace;
}

}  // namespace quillora::platform
