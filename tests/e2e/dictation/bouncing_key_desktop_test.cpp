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
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::BackgroundOptions;
using test_support::BackgroundProgram;
using test_support::SoundServer;
using namespace desktop_dictation;

// The program's own markers, all at its default log level.
constexpr std::string_view kStarted = "[coordinator] begin_preparing op=";
// Twice per start: once as it opens, once as it records (the start's last step).
constexpr std::string_view kShown = "[overlay] show state=recording ";
constexpr std::string_view kStopped = "stop_transcription_action called binding=transcribe";
constexpr std::string_view kCompleted = "[coordinator] complete_operation op=";
constexpr std::string_view kFailed = "[coordinator] fail_operation op=";

size_t count_of(const std::string& text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

struct Tally {
  size_t started = 0, shown = 0, stopped = 0, ended = 0;
  static Tally of(const std::string& log) {
    return {count_of(log, kStarted), count_of(log, kShown), count_of(log, kStopped),
            count_of(log, kCompleted) + count_of(log, kFailed)};
  }
};

// Ctrl+Space pressed and let go through XTest, each key event waited for until the X
// server has stamped it, as the dictation shortcut's grab then sees it.
class Keyboard {
 public:
  Keyboard() : display_(XOpenDisplay(nullptr)) {}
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
  // Two taps, the second's press `gap` after the first's.
  void pair(std::chrono::milliseconds gap) {
    const auto first = std::chrono::steady_clock::now();
    tap();
    std::this_thread::sleep_until(first + gap);
    tap();
  }

 private:
  void key(KeySym symbol, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  ::Display* display_;
};

// Toggle mode on the local engine with the generated model. The microphone stays silent:
// each dictation ends without samples as soon as it is stopped, so no paste follows it.
void write_toggle_settings(const fs::path& data) {
  fs::create_directories(data);
  std::ofstream(data / "settings_store.json") << R"({"settings": {
    "bindings": {"transcribe": {"id": "transcribe", "name": "Transcribe",
                                "description": "Converts your speech into text.",
                                "default_binding": "ctrl+space", "current_binding": "ctrl+space"}},
    "push_to_talk": false, "recording_mode": "toggle", "audio_feedback": false,
    "transcription_engine_mode": "local", "selected_model": "parakeet-tdt-0.6b-v3-multilingual"}})";
}

TEST(BouncingKeyDesktop, ASecondPressWithinTheBounceIsThePressItselfAndALaterOneStops) {
  SoundServer server;
  ASSERT_TRUE(server.running());
  const fs::path data = server.folder() / "data" / "com.quillora.desktop";
  const fs::path log_file = data / "logs" / "quillora.log";
  write_toggle_settings(data);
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
    int starts = 0, stops_by_the_pair = 0;
    for (int i = 0; i < c.pairs; ++i) {
      SCOPED_TRACE("pair " + std::to_string(i + 1));
      const Tally before = tally();
      keyboard.pair(c.gap);
      // The start has run to its end: the press after it is the coordinator's next one.
      ASSERT_TRUE(eventually([&] { return tally().shown >= before.shown + 2; }, 30s)) << log();
      if (c.second_stops) {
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
              << " stops by the pair's second press\n";
    EXPECT_EQ(starts, c.pairs);
    EXPECT_EQ(stops_by_the_pair, c.second_stops ? c.pairs : 0);
  }
  program->stop();
}

}  // namespace
}  // namespace quillora
