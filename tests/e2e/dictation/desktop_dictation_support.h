// What the dictation tests on the virtual desktop share: a private sound server whose
// microphone is a pipe the test speaks into, the generated speech model installed as the
// built-in Parakeet entry, the program started on the desktop, and the X session that
// holds the dictation shortcut down with XTest.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support/process.h"
#include "test_support/sound_server.h"

// Last: Xlib defines macros (Bool, Status, None) that other headers use as names.
#include <X11/Xlib.h>

namespace quillora::desktop_dictation {

// The names every dictation test on the desktop uses: `using namespace desktop_dictation;`
// brings them in with the rest of this file.
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::BackgroundOptions;
using test_support::BackgroundProgram;
using test_support::SoundServer;

// What the generated model decodes, whatever it hears.
constexpr std::string_view kModelText = "Hello world. This is Quillora!";

// Whether `fn` holds within `limit`, asked every 50 ms.
template <typename Fn>
bool eventually(Fn fn, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fn()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fn();
}

std::string read_file(const std::filesystem::path& path);

// How often `needle` stands in `text`, none overlapping.
size_t count_of(const std::string& text, std::string_view needle);

// The program's log read as one text across its fresh starts. The program cuts its log
// file to nothing when a record would take it past its size limit, so a reader that looks
// for what came after the text it held before loses its place there. Each read() takes
// what the file gained since the last one, or the whole file once it has begun anew (its
// first bytes are not the ones it began with before), and keeps all it has read. What is
// written and cut away between two reads is lost: a wait that must not miss an event
// waits on what the user sees as well.
class LogFollower {
 public:
  // Follows what `file` says from now on.
  explicit LogFollower(std::filesystem::path file);
  // All the log said since the follower began, as far as the file shows it now.
  const std::string& read();

 private:
  std::filesystem::path file_;
  std::string said_;
  std::string head_;   // the first bytes of the file as it was last read
  size_t offset_ = 0;  // how much of that file has been read
};

class XSession {
 public:
  XSession();
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;
  bool open() const { return display_ != nullptr; }

  // The title of the window the window manager reports active.
  std::string active_window_title();
  // The class (WM_CLASS's second name) of the window the window manager reports active.
  std::string active_window_class();
  // Whether a window with this title is mapped and viewable.
  bool viewable(const std::string& title);

  void key(KeySym symbol, bool down);

 private:
  Window active_window();
  bool viewable_under(Window window, const std::string& title);

  ::Display* display_;
};

// A sentence spoken by espeak-ng as raw 16 kHz 16-bit mono.
std::vector<int16_t> spoken_sentence(const test_support::SoundServer& server, const std::string& sentence);

// The generated model, placed where the built-in Parakeet entry is looked for.
void install_model(const std::filesystem::path& data);

// The record a user who chose push-to-talk and the local engine with that model would
// have, and who keeps recordings when `keep_recordings`; every member not given takes its
// default. `extra` adds members.
void write_settings(const std::filesystem::path& data, const std::string& extra, bool keep_recordings);

// The same in toggle mode: a press starts the dictation, the next one stops it.
void write_toggle_settings(const std::filesystem::path& data, bool keep_recordings);

// The program has its microphone open: a record stream on our server.
bool recording_stream_open(const test_support::SoundServer& server);

// Writes samples into the microphone's pipe at the pace a speaker would: 100 ms at a time.
void speak(const test_support::SoundServer& server, const std::vector<int16_t>& samples);

// Holds the shortcut, speaks `speech` with half a second of silence either side once the
// microphone is open, and lets go. Fails (fatally) when the microphone never opened.
void hold_and_speak(XSession& display, const test_support::SoundServer& server, const std::vector<int16_t>& speech,
                    const std::filesystem::path& log_file);

// A dictation on the desktop ready to go: a private sound server (HOME and the XDG folders
// of this process now point into its folder); push-to-talk on the local engine with the
// generated model, the paste method at its default (Ctrl+V for ordinary windows) and no
// recordings kept; a sentence spoken; the X session; the program started.
struct SpokenDictation {
  SoundServer server;
  std::filesystem::path data = server.folder() / "data" / "com.quillora.desktop";
  std::filesystem::path log_file = data / "logs" / "quillora.log";
  std::vector<int16_t> speech;
  XSession display;
  std::optional<BackgroundProgram> program;

  // Fails (fatally) unless every step did; `sentence` becomes `speech`.
  void start(const std::string& sentence);
};

// Starts the program with debug logging, its standard error kept in `errors_to`; ready
// once the overlay's page exists.
void start_program(std::optional<test_support::BackgroundProgram>& program, const std::filesystem::path& errors_to,
                   const std::filesystem::path& log_file);

}  // namespace quillora::desktop_dictation
