// The press watchers on a virtual display of their own: the caret reader's sleeps while
// nothing happens, wakes for a press, and ends when asked; the start-up's early watch
// sees what is held as it begins, and each press with the modifiers held, until stopped.
#include <dirent.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/x11_services.h"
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

// Ctrl held from before the watch, Space pressed with it and let go, Space again after
// Ctrl went up and held on: the watch keeps the modifiers of each press, the held key's
// press stays open, and once stopped nothing more is seen.
TEST(UserPressesX11, TheEarlyWatchSeesWhatIsHeldAndEachPressWithItsModifiers) {
  using quillora::platform::Key;
  using quillora::platform::Modifiers;
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const KeyCode control = XKeysymToKeycode(display, XStringToKeysym("Control_L"));
  const KeyCode space = XKeysymToKeycode(display, XStringToKeysym("space"));
  const KeyCode letter = XKeysymToKeycode(display, XStringToKeysym("b"));
  XTestFakeKeyEvent(display, control, True, 0);
  XTestFakeKeyEvent(display, letter, True, 0);
  XSync(display, False);
  auto early = quillora::platform::linux_x11::watch_early_presses();
  ASSERT_NE(early, nullptr) << "no display with XInput 2";
  const auto began = std::chrono::steady_clock::now();
  auto key = [&](KeyCode code, bool down) {
    XTestFakeKeyEvent(display, code, down ? True : False, 0);
    XSync(display, False);
    std::this_thread::sleep_for(20ms);
  };
  key(space, true);
  key(space, false);
  key(control, false);
  key(letter, false);
  key(space, true);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (early->presses().size() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(early->watching());
  early->stop();
  EXPECT_FALSE(early->watching());
  key(space, false);
  const auto presses = early->presses();
  ASSERT_EQ(presses.size(), 3u);
  EXPECT_EQ(presses[0].key, Key::B);
  EXPECT_TRUE(presses[0].held_at_start);
  EXPECT_EQ(presses[0].modifiers, Modifiers(Modifiers::CTRL_LEFT));
  EXPECT_TRUE(presses[0].up);
  EXPECT_EQ(presses[1].key, Key::Space);
  EXPECT_FALSE(presses[1].held_at_start);
  EXPECT_EQ(presses[1].modifiers, Modifiers(Modifiers::CTRL_LEFT));
  EXPECT_TRUE(presses[1].up);
  EXPECT_GE(presses[1].down, began);
  EXPECT_TRUE(presses[1].down_time);
  EXPECT_EQ(presses[2].key, Key::Space);
  EXPECT_TRUE(presses[2].modifiers.empty());
  EXPECT_FALSE(presses[2].up) << "a key let go after the watch ended was seen";
  const quillora::platform::Hotkey ctrl_space{Modifiers(Modifiers::CTRL), Key::Space};
  auto shortcut = quillora::platform::press_before(presses, ctrl_space, std::chrono::steady_clock::now());
  ASSERT_TRUE(shortcut);
  EXPECT_EQ(shortcut->down, presses[1].down);
  XCloseDisplay(display);
}

}  // namespace
