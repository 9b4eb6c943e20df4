/*
 * Plays the user's part in a dictation on an X desktop and looks at what the program does. A run
 * goes from files to sound to keys: settings and speech model are laid into the data folder, a
 * sentence is turned into samples, the program is started, and the samples go into the
 * microphone's pipe while the shortcut is held. The steps share no state in memory beyond what the
 * caller passes in, and meet in the sound server's folder, the data folder and the log. Waiting is
 * done by polling these, so the readers report something absent as empty or false.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include <gtest/gtest.h>

// Last: Xlib defines macros (Bool, Status, None) that other headers use as names.
#include "desktop_dictation_support.h"
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quillora::desktop_dictation {

using test_support::find_program;

// A file that cannot be opened reads as empty, so a poll may begin before the program has created
// it.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

LogFollower::LogFollower(fs::path file) : file_(std::move(file)) {
  const std::string now = read_file(file_);
  head_ = now.substr(0, 4096);
  // What the file already holds is skipped. With no file yet, the offset is 0 and the head empty,
  // so everything written later counts as new.
  offset_ = now.size();
}

const std::string& LogFollower::read() {
  const std::string now = read_file(file_);
  // A file that is shorter than what was read of it, or that begins otherwise, is a new one.
  const bool afresh = now.size() < offset_ || now.compare(0, head_.size(), head_) != 0;
  // With 5000 bytes read before, a file of 5200 with the same head adds its last 200; one of 300
  // is shorter, so all 300 are added.
  said_.append(now, afresh ? 0 : offset_);
  head_ = now.substr(0, 4096);
  offset_ = now.size();
  return said_;
}

// The search resumes after the whole match, so "aa" is counted twice in "aaaa". The needle must
// not be empty, or the search would never advance.
size_t count_of(const std::string& text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// A display that cannot be opened leaves a null pointer, which open() reports; the other methods
// need it open. The error handler set here holds for the whole process, not just this connection.
XSession::XSession() : display_(XOpenDisplay(nullptr)) {
  // Windows come and go while the tree is read: a request on one that just went is
  // no failure of the test (Xlib's default handler would end the process).
  XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
}

XSession::~XSession() {
  if (display_) XCloseDisplay(display_);
}

// Gives 0 when the root window lacks the property or it is not of type WINDOW; the title and class
// readers then return an empty string.
Window XSession::active_window() {
  Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  Window window = 0;
  if (XGetWindowProperty(display_, DefaultRootWindow(display_), active, 0, 1, False, XA_WINDOW, &actual, &format,
                         &count, &after, &data) == Success &&
      data && count == 1)
    window = *reinterpret_cast<Window*>(data);
  if (data) XFree(data);
  return window;
}

std::string XSession::active_window_title() {
  std::string title;
  const Window window = active_window();
  char* name = nullptr;
  if (window && XFetchName(display_, window, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

std::string XSession::active_window_class() {
  std::string klass;
  const Window window = active_window();
  XClassHint hint{};
  if (window && XGetClassHint(display_, window, &hint)) {
    if (hint.res_class) klass = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  return klass;
}

// Starts at the root and searches the whole tree, since a window manager may place a program's
// window inside a frame of its own.
bool XSession::viewable(const std::string& title) { return viewable_under(DefaultRootWindow(display_), title); }

void XSession::key(KeySym symbol, bool down) {
  XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), down ? True : False, CurrentTime);
  // Without the flush the event could stay in Xlib's buffer while the caller sleeps or polls
  // something other than X.
  XFlush(display_);
}

bool XSession::viewable_under(Window window, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display_, window, &name) && name) {
    const bool match = title == name;
    XFree(name);
    XWindowAttributes attributes;
    // A titled window that is unmapped ends only its own branch: the caller's loop goes on to its
    // siblings, so another window of the same title can still match.
    if (match && XGetWindowAttributes(display_, window, &attributes)) return attributes.map_state == IsViewable;
  }
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) found = viewable_under(children[i], title);
  if (children) XFree(children);
  return found;
}

// The speech is synthesised to a WAV file, then resampled by sox. A failing tool is only a
// non-fatal failure here, and the result may be empty, so callers check its size. Both files are
// overwritten by the next call.
std::vector<int16_t> spoken_sentence(const SoundServer& server, const std::string& sentence) {
  const fs::path wav = server.folder() / "speech.wav";
  const fs::path raw = server.folder() / "speech.raw";
  auto spoken = server.run({find_program("espeak-ng"), "-v", "en", "-s", "150", "-w", wav.string(), sentence});
  EXPECT_EQ(spoken.exit_status, 0) << spoken.err;
  auto converted = server.run({find_program("sox"), wav.string(), "-r", "16000", "-c", "1", "-b", "16", "-e",
                               "signed-integer", "-t", "raw", raw.string()});
  EXPECT_EQ(converted.exit_status, 0) << converted.err;
  const std::string bytes = read_file(raw);
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

void install_model(const fs::path& data) {
  const fs::path target = data / "models" / "parakeet-tdt-0.6b-v3-int8";
  fs::create_directories(target);
  for (const auto& entry : fs::directory_iterator(GENERATED_SPEECH_MODEL)) {
    if (entry.path().filename() == "stamp") continue;
    std::error_code linked;
    // A link spares copying the model and fails across file systems, hence the copy below. Linked
    // files share their content with the build's, so a test that alters one must replace it, not
    // write into it.
    fs::create_hard_link(entry.path(), target / entry.path().filename(), linked);
    if (linked) fs::copy_file(entry.path(), target / entry.path().filename());
  }
}

namespace {

// The settings record of a local-engine user of the generated model on Ctrl+Space, with no
// sounds; `mode` is the members that say how the shortcut records.
void write_settings_with(const fs::path& data, const std::string& extra, std::string_view mode, bool keep_recordings) {
  fs::create_directories(data);
  // `extra` lands directly after the opening brace, so it must be empty or end with a comma;
  // `mode` must not, as a comma follows it. The temporary stream closes with this statement,
  // leaving the file complete.
  std::ofstream(data / "settings_store.json") << R"({"settings": {)" << extra << R"(
    "bindings": {"transcribe": {"id": "transcribe", "name": "Transcribe",
                                "description": "Converts your speech into text.",
                                "default_binding": "ctrl+space", "current_binding": "ctrl+space"}},
    )" << mode << R"(, "audio_feedback": false,
    "transcription_engine_mode": "local", "selected_model": "parakeet-tdt-0.6b-v3-multilingual")"
                                              << (keep_recordings ? R"(,
    "save_audio_recordings": true)" : "") << "}}";
}

}  // namespace

void write_settings(const fs::path& data, const std::string& extra, bool keep_recordings) {
  write_settings_with(data, extra, R"("push_to_talk": true, "recording_mode": "push_to_talk")", keep_recordings);
}

void write_toggle_settings(const fs::path& data, bool keep_recordings) {
  write_settings_with(data, "", R"("push_to_talk": false, "recording_mode": "toggle")", keep_recordings);
}

bool recording_stream_open(const SoundServer& server) {
  auto outputs = server.run({find_program("pactl"), "list", "short", "source-outputs"});
  // A failed pactl counts as not open, so a poll simply asks again.
  return outputs.exit_status == 0 && !outputs.out.empty();
}

void speak(const SoundServer& server, const std::vector<int16_t>& samples) {
  // Opening a pipe for writing blocks until something has it open for reading.
  const int fd = ::open((server.folder() / "mic.fifo").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  constexpr size_t kChunk = 1600;
  const auto start = std::chrono::steady_clock::now();
  for (size_t at = 0; at < samples.size(); at += kChunk) {
    const size_t n = std::min(kChunk, samples.size() - at);
    const char* bytes = reinterpret_cast<const char*>(samples.data() + at);
    size_t left = n * sizeof(int16_t);
    // A write may take only part of the chunk, so the rest is offered again.
    while (left > 0) {
      const ssize_t written = ::write(fd, bytes, left);
      if (written <= 0) break;
      bytes += written;
      left -= static_cast<size_t>(written);
    }
    // Deadlines count from the start, so oversleeping does not add up: 2000 samples end their
    // chunks at 100 ms and 125 ms.
    std::this_thread::sleep_until(start + std::chrono::microseconds((at + n) * 1'000'000 / 16000));
  }
  ::close(fd);
}

void hold_and_speak(XSession& display, const SoundServer& server, const std::vector<int16_t>& speech,
                    const fs::path& log_file) {
  display.key(XK_Control_L, true);
  display.key(XK_space, true);
  const bool opened = eventually([&] { return recording_stream_open(server); }, 60s);
  if (opened) {
    std::vector<int16_t> spoken(8000, 0);
    spoken.insert(spoken.end(), speech.begin(), speech.end());
    spoken.resize(spoken.size() + 8000, 0);
    speak(server, spoken);
  }
  // The keys are let go before the assertion, which returns at once and would otherwise leave them
  // held on the desktop.
  display.key(XK_space, false);
  display.key(XK_Control_L, false);
  ASSERT_TRUE(opened) << "the microphone never opened\n" << read_file(log_file);
}

void start_program(std::optional<BackgroundProgram>& program, const fs::path& errors_to, const fs::path& log_file) {
  // Emplacing first destroys a program still held from an earlier start.
  program.emplace(std::vector<std::string>{QUILLORA_PROGRAM},
                  BackgroundOptions{.set_env = {"QUILLORA_LOG=debug"}, .errors_to = errors_to});
  ASSERT_TRUE(program->started());
  ASSERT_TRUE(eventually(
      [&] { return read_file(log_file).find("recording overlay pre-created") != std::string::npos; }, 120s))
      << read_file(log_file);
}

void SpokenDictation::start(const std::string& sentence) {
  ASSERT_TRUE(server.running());
  write_settings(data, "", /*keep_recordings=*/false);
  install_model(data);
  speech = spoken_sentence(server, sentence);
  // More than a second of sound at 16 kHz, which stops the run here if synthesis failed.
  ASSERT_GT(speech.size(), 16000u);
  ASSERT_TRUE(display.open());
  // A fatal assertion leaves only the function it stands in, so the wrapper is needed to pass the
  // failure on.
  ASSERT_NO_FATAL_FAILURE(start_program(program, server.folder() / "program-errors.txt", log_file));
}

}  // namespace quillora::desktop_dictation
