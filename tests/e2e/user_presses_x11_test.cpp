// The press watcher on a virtual display of its own: it sleeps while nothing happens,
// wakes for a press, and ends when asked.
#include <dirent.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/x11_user_presses.h"

// Last: Xlib's macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;
using quillora::platform::linux_x11::watch_user_presses;

std::set<long> own_threads() {
  std::set<long> out;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return out;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') out.insert(std::stol(entry->d_name));
  ::closedir(dir);
  return out;
}

// How often the thread has been switched out so far, of its own accord or not.
long switches(long tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  long total = 0;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
      total += std::stol(line.substr(line.find(':') + 1));
  return total;
}

TEST(UserPressesX11, SleepsWhileIdleWakesForAPressAndEnds) {
  const std::set<long> before = own_threads();
  auto presses = watch_user_presses();
  ASSERT_NE(presses, nullptr) << "no display with XInput 2";
  long watcher = 0;
  for (long tid : own_threads())
    if (!before.count(tid)) watcher = tid;
  ASSERT_NE(watcher, 0) << "the watcher runs on no thread of its own";

  // Past its start, one idle second: a thread that polls on a timer wakes tens of times.
  std::this_thread::sleep_for(300ms);
  const long idle_start = switches(watcher);
  std::this_thread::sleep_for(1s);
  EXPECT_LT(switches(watcher) - idle_start, 3) << "the watcher woke while nothing happened";

  // A key pressed on the display (not by us) is seen at once, without a timer.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const KeyCode key = XKeysymToKeycode(display, XStringToKeysym("a"));
  XTestFakeKeyEvent(display, key, True, 0);
  XTestFakeKeyEvent(display, key, False, 0);
  XFlush(display);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (presses->presses().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(presses->presses().size(), 1u);
  XCloseDisplay(display);

  // Ending it wakes the sleeping thread: the destructor returns and the thread is gone.
  presses.reset();
  EXPECT_FALSE(own_threads().count(watcher));
}

}  // namespace
