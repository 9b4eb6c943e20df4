// What another program's window gives the foreground reading: its _NET_WM_NAME,
// WM_NAME, _NET_WM_PID and WM_CLASS properties (any bytes of any length the window
// chose), and the files of the process it names: the target of /proc/PID/exe and the
// bytes of /proc/PID/cmdline. The reading then goes through the context detection.
//
// Input: [flags][_NET_WM_NAME: long][WM_NAME: long][_NET_WM_PID: short][WM_CLASS: long]
// [exe link target: short][command line: the rest], short being a length byte and that
// many bytes, long a two-byte length. Flags bits 0-3: each property is present; bit 4:
// the exe link reads; bit 5: the process holds a pseudo-terminal.
//
// Beyond not crashing: the title is _NET_WM_NAME's bytes, or else WM_NAME's in UTF-8;
// a process is named by the first four bytes of a non-zero _NET_WM_PID only, and its
// files are read only then, its command line only for an interpreter; the executable and
// script names are file names (no "/", never empty); the instance and class names are
// non-empty valid UTF-8 without a NUL; the detected context holds valid UTF-8 and names
// the program the reading does.
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/text.h"
#include "fuzz_support.h"
#include "insertion/app_context_detection.h"
#include "platform/foreground_window.h"

using namespace quillora;

namespace {

class FixedWindow final : public platform::ForegroundWindow {
 public:
  explicit FixedWindow(platform::ForegroundReading reading) : reading_(std::move(reading)) {}
  platform::ForegroundReading read() override { return reading_; }

 private:
  platform::ForegroundReading reading_;
};

void check_file_name(const std::optional<std::string>& name, std::string_view what) {
  if (!name) return;
  FUZZ_CHECK(!name->empty(), std::string(what) + " is empty");
  FUZZ_CHECK(name->find('/') == std::string::npos, std::string(what) + " holds a folder: " + *name);
}

void check_class_name(const std::optional<std::string>& name, std::string_view what) {
  if (!name) return;
  FUZZ_CHECK(!name->empty() && name->find('\0') == std::string::npos, std::string(what) + " is empty or holds a NUL");
  FUZZ_CHECK(fuzz::valid_utf8(*name), std::string(what) + " is not valid UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  fuzz::Fields in(fuzz::as_text(data, size));
  const uint8_t flags = in.byte();
  platform::WindowProperties properties;
  const std::string_view net_wm_name = in.long_bytes();
  const std::string_view wm_name = in.long_bytes();
  const std::string_view pid_bytes = in.bytes();
  const std::string_view wm_class = in.long_bytes();
  const std::string link(in.bytes());
  const std::string command_line(in.rest());
  if (flags & 1) properties.net_wm_name = std::string(net_wm_name);
  if (flags & 2) properties.wm_name = std::string(wm_name);
  if (flags & 4) properties.net_wm_pid = std::string(pid_bytes);
  if (flags & 8) properties.wm_class = std::string(wm_class);

  uint32_t named_pid = 0;
  if (properties.net_wm_pid && properties.net_wm_pid->size() >= 4) std::memcpy(&named_pid, pid_bytes.data(), 4);
  bool read_files = false;
  bool read_command_line = false;
  platform::OwnerProcessFiles owner;
  owner.executable_link = [&](uint32_t pid) -> std::optional<std::string> {
    FUZZ_CHECK(pid == named_pid && pid != 0, "the files of a process the window does not name were read");
    read_files = true;
    if (!(flags & 16)) return std::nullopt;
    return link;
  };
  owner.command_line = [&](uint32_t pid) {
    FUZZ_CHECK(pid == named_pid, "the command line of another process was read");
    read_command_line = true;
    return command_line;
  };
  owner.holds_pseudo_terminal = [&](uint32_t) { return (flags & 32) != 0; };

  const platform::ForegroundReading reading = platform::reading_of_window(properties, owner);
  FUZZ_CHECK(reading.has_window, "a window read as none");
  if (properties.net_wm_name && !properties.net_wm_name->empty()) {
    FUZZ_CHECK(reading.title == properties.net_wm_name, "the title is not _NET_WM_NAME");
  } else if (properties.wm_name && !properties.wm_name->empty()) {
    FUZZ_CHECK(reading.title && fuzz::valid_utf8(*reading.title), "WM_NAME's title is not valid UTF-8");
    FUZZ_CHECK(reading.title->size() >= wm_name.size() && reading.title->size() <= 2 * wm_name.size(),
               "WM_NAME's title is not its Latin-1 read");
  } else {
    FUZZ_CHECK(!reading.title, "a title without a name property");
  }
  if (named_pid == 0) {
    FUZZ_CHECK(!reading.process_id && !read_files && !reading.executable_name && !reading.pseudo_terminal,
               "a process read for a window that names none");
  } else {
    FUZZ_CHECK(reading.process_id == named_pid, "the process is not the one _NET_WM_PID names");
    FUZZ_CHECK(reading.pseudo_terminal == ((flags & 32) != 0), "the pseudo-terminal is not the process's");
  }
  check_file_name(reading.executable_name, "the executable name");
  check_file_name(reading.script_name, "the script name");
  if (read_command_line)
    FUZZ_CHECK(reading.executable_name && platform::is_interpreter(*reading.executable_name),
               "the command line of a program that is no interpreter was read");
  if (reading.script_name) FUZZ_CHECK(read_command_line, "a script named without its command line");
  check_class_name(reading.window_instance, "the instance name");
  check_class_name(reading.window_class, "the class name");
  if (!properties.wm_class) FUZZ_CHECK(!reading.window_instance && !reading.window_class, "a class without WM_CLASS");

  FixedWindow window(reading);
  const ManualClock clock;
  const auto ctx = insertion::detect_app_context(window, clock);
  if (ctx.window_title) FUZZ_CHECK(fuzz::valid_utf8(*ctx.window_title), "the context's title is not valid UTF-8");
  const std::string program = insertion::program_name_of(reading);
  if (program.empty()) {
    FUZZ_CHECK(!ctx.process_name, "a context names a program the window does not");
  } else {
    FUZZ_CHECK(ctx.process_name == ascii_lower(lossy_utf8(program)), "the context does not name the window's program");
  }
  return 0;
}
