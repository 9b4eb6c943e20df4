#pragma once

#include <chrono>

// Keys and buttons the application injects itself (pastes, typed text, key sequences)
// must never trigger its own shortcuts. The input simulator holds an OwnInputScope
// around each sequence it sends; a shortcut listener asks own_input_in_flight() for
// each event it receives. Injected events reach a listener through the display server a
// little after the sequence ended, so the mark outlasts the last scope by a grace period.
namespace quillora::platform {

inline constexpr std::chrono::milliseconds kOwnInputGrace{150};

class OwnInputScope {
 public:
  OwnInputScope();
  ~OwnInputScope();
  OwnInputScope(const OwnInputScope&) = delete;
  OwnInputScope& operator=(const OwnInputScope&) = delete;
};

// True while a scope is open anywhere in the process, or within kOwnInputGrace after
// the last one closed.
bool own_input_in_flight();

}  // namespace quillora::platform
