// A dictation key that bounces, on the real program in toggle mode with its model loaded:
// the presses go through the program's own X key grab (XTest, each one waited for until
// the X server has it), and the program's log at its ordinary level says what became of
// them. A second press 5 ms after the first is the same press: the dictation started by
// the first keeps recording until a later press stops it. A second press 300 ms after the
// first is a press of its own and stops the dictation.
#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/process.h"
#include "test_support/sound_server.h"

// Last: Xlib defines macros (Bool, Status, None) that other headers use as names.
#include "desktop_dictation_support.h"
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quillora {
namespace {

using namespace desktop_dictation;

// The program's own markers, all at its default log level.
constexpr std::string_view kStarted = "[coordinator] begin_preparing op=";
// Twice per start: once as it opens, once as it records (the start's last step).
constexpr std::string_view kShown = "[overlay] show state=recording ";
constexpr std::string_view kStopped = "stop_transcription_action called binding=transcribe";
constexpr std::string_view kCompleted = "[coordinator] complete_operation op=";
constexpr std::string_view kFailed = "[coordinator] fail_operation op=";

struct Tally {
  size_t started = 0, shown = 0, stopped = 0, ended = 0;
  static Tally of(const std::string& log) {
    return {count_of(log, kStarted), count_of(log, kShown), count_of(log, kStopped),
            count_of(log, kCompleted) + count_of(log, kFailed)};
  }
};

// Ctrl+Space pressed and let go through XTest, each key event waited for until the X
// server has it. The server's own time of each Space press is read back from its raw
// key events (delivered whatever holds the grab): the program decides by that clock.
class Keyboard {
 public:
  Keyboard() : display_(XOpenDisplay(nullptr)) {
    int event, error, major = 2, minor = 2;
    if (!display_ || !XQueryExtension(display_, "XInputExtension", &xi_opcode_, &event, &error) ||
        XIQueryVersion(display_, &major, &minor) != Success) {
      if (display_) XCloseDisplay(display_);
      display_ = nullptr;
      return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    XSync(display_, False);
    space_ = XKeysymToKeycode(display_, XK_space);
  }
  ~Keyboard() {
    if (display_) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }
  void tap() {
    key(XK_Control_L, true);
    key(XK_space, true);
    key(XK_space, false);
    key(XK_Control_L, false);
  }
  // Two taps, the second's press `gap` after the first's; how far apart the X server
  // stamped the two presses, in milliseconds.
  int64_t pair(std::chrono::milliseconds gap) {
    space_presses();
    const auto first = std::chrono::steady_clock::now();
    tap();
    std::this_thread::sleep_until(first + gap);
    tap();
    const auto times = space_presses();
    return times.size() == 2 ? static_cast<int32_t>(times[1] - times[0]) : -1;
  }

 private:
  void key(KeySym symbol, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  // The server times of the Space presses since the last call.
  std::vector<uint32_t> space_presses() {
    std::vector<uint32_t> times;
    XSync(display_, False);
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.xcookie.type != GenericEvent || event.xcookie.extension != xi_opcode_ ||
          !XGetEventData(display_, &event.xcookie))
        continue;
      const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
      if (event.xcookie.evtype == XI_RawKeyPress && raw->detail == space_) times.push_back(static_cast<uint32_t>(raw->time));
      XFreeEventData(display_, &event.xcookie);
    }
    return times;
  }

  ::Display* display_;
  int xi_opcode_ = 0;
  int space_ = 0;
};

TEST(BouncingKeyDesktop, ASecondPressWithinTheBounceIsThePressItselfAndALaterOneStops) {
  SoundServer server;
  ASSERT_TRUE(server.running());
  const fs::path data = server.folder() / "data" / "com.quillora.desktop";
  const fs::path log_file = data / "logs" / "quillora.log";
  // Toggle mode on the local engine with the generated model. The microphone stays silent:
  // each dictation ends without samples as soon as it is stopped, so no paste follows it.
  write_toggle_settings(data, /*keep_recordings=*/false);
  install_model(data);
  XSession display;
  ASSERT_TRUE(display.open());
  Keyboard keyboard;
  ASSERT_TRUE(keyboard.open());
  // The log at its ordinary level: nothing of the debounce's own is written.
  std::optional<BackgroundProgram> program;
  program.emplace(std::vector<std::string>{QUILLORA_PROGRAM},
                  BackgroundOptions{.set_env = {"QUILLORA_LOG=info"},
                                    .errors_to = server.folder() / "program-errors.txt"});
  ASSERT_TRUE(program->started());
  auto log = [&] { return read_file(log_file); };
  auto tally = [&] { return Tally::of(log()); };
  ASSERT_TRUE(eventually([&] { return log().find("recording overlay pre-created") != std::string::npos; }, 120s))
      << log();
  ASSERT_TRUE(eventually([&] { return display.active_window_title() == "Quillora"; }, 30s));

  // One dictation loads the model.
  keyboard.tap();
  ASSERT_TRUE(eventually([&] { return log().find("Loaded speech model") != std::string::npos; }, 180s)) << log();
  keyboard.tap();
  ASSERT_TRUE(eventually([&] { return tally().ended == 1; }, 60s)) << log();

  struct Case {
    const char* what;
    std::chrono::milliseconds gap;
    bool second_stops;
    int pairs;
  };
  const Case cases[] = {
      {"a second press 5 ms after the first", 5ms, false, 20},
      {"a second press 300 ms after the first", 300ms, true, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int starts = 0, stops_by_the_pair = 0, pairs_30_ms_apart = 0;
    std::string gaps;
    for (int i = 0; i < c.pairs; ++i) {
      SCOPED_TRACE("pair " + std::to_string(i + 1));
      const Tally before = tally();
      const int64_t server_gap = keyboard.pair(c.gap);
      ASSERT_GE(server_gap, 0) << "the X server's raw key events did not show both presses";
      gaps += (gaps.empty() ? "" : " ") + std::to_string(server_gap);
      // The rule is the program's: presses the server stamped under 30 ms apart are one.
      const bool own_press = server_gap >= 30;
      if (own_press) ++pairs_30_ms_apart;
      // The start has run to its end: the press after it is the coordinator's next one.
      ASSERT_TRUE(eventually([&] { return tally().shown >= before.shown + 2; }, 30s)) << log();
      if (own_press) {
        ASSERT_TRUE(eventually([&] { return tally().ended == before.ended + 1; }, 60s)) << log();
        stops_by_the_pair += static_cast<int>(tally().stopped - before.stopped);
      } else {
        // Whatever the second press did is done by now; a press 300 ms later is one of
        // its own and stops a dictation still recording.
        std::this_thread::sleep_for(300ms);
        const size_t stopped = tally().stopped - before.stopped;
        stops_by_the_pair += static_cast<int>(stopped);
        if (stopped == 0) keyboard.tap();
        ASSERT_TRUE(eventually([&] { return tally().ended == before.ended + 1; }, 60s)) << log();
      }
      const Tally after = tally();
      starts += static_cast<int>(after.started - before.started);
      // Whatever stopped it, one dictation began and ended; nothing else started.
      EXPECT_EQ(after.started, before.started + 1) << log();
      EXPECT_EQ(after.stopped, before.stopped + 1) << log();
    }
    std::cout << c.what << ": " << c.pairs << " pairs, " << starts << " starts, " << stops_by_the_pair
              << " stops by the pair's second press; the X server stamped the presses " << gaps << " ms apart\n";
    EXPECT_EQ(starts, c.pairs);
    EXPECT_EQ(stops_by_the_pair, pairs_30_ms_apart) << gaps;
    // A slow desktop may stamp a quick pair further apart, never a slow pair closer.
    if (c.second_stops) {
      EXPECT_EQ(pairs_30_ms_apart, c.pairs) << gaps;
    }
  }
  program->stop();
}

}  // namespace
}  // namespace quillora
