// What a window says about the program behind it: its WM_CLASS property and its owner's
// command line (/proc/PID/cmdline), any bytes another program chose, read into the
// instance and class names, the argument vector and the script an interpreter runs, then
// matched against the terminal table; the same bytes as the target of an open file's
// link (/proc/PID/fd), which may name a pseudo-terminal master.
//
// Input: [flags][n][WM_CLASS bytes: n bytes][command line: the rest]. Flags bits 0-2
// choose the executable's file name from a short list of interpreters and programs; bit 3
// says that the program holds a pseudo-terminal master.
//
// Beyond not crashing: names are never empty; the argument vector has at most
// kMaxArguments entries, none holding a NUL, and joined back it is a prefix of the bytes;
// a script name holds no "/" and is named only for an interpreter; a window whose class
// holds "term" is a terminal, and so is one whose program holds a pseudo-terminal and is
// in no other table; a master is a "ptmx" under /dev; the context names the script when
// there is one.
#include <algorithm>
#include <string>

#include "core/clock.h"
#include "core/text.h"
#include "fuzz_support.h"
#include "insertion/app_context_detection.h"
#include "platform/foreground_window.h"
#include "platform/pseudo_terminal.h"

using namespace quillora;

namespace {

class FixedWindow final : public platform::ForegroundWindow {
 public:
  explicit FixedWindow(platform::ForegroundReading reading) : reading_(std::move(reading)) {}
  platform::ForegroundReading read() override { return reading_; }

 private:
  platform::ForegroundReading reading_;
};

constexpr const char* kExecutables[] = {"python3.11", "perl", "bash", "xterm", "st", "node", "gjs", "mousepad"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  if (size < 2) return -1;
  const std::string executable = kExecutables[data[0] & 7];
  const size_t n = std::min<size_t>(data[1], size - 2);
  const std::string_view class_bytes = fuzz::as_text(data + 2, n);
  const std::string_view command_line = fuzz::as_text(data + 2 + n, size - 2 - n);

  const platform::WindowClassNames names = platform::split_window_class(class_bytes);
  FUZZ_CHECK(!names.instance || !names.instance->empty(), "an empty instance name");
  FUZZ_CHECK(!names.window_class || !names.window_class->empty(), "an empty class name");

  const std::vector<std::string> argv = platform::split_command_line(command_line);
  FUZZ_CHECK(argv.size() <= platform::kMaxArguments, "more arguments than the limit");
  std::string joined;
  for (const auto& arg : argv) {
    FUZZ_CHECK(arg.find('\0') == std::string::npos, "an argument holds a NUL");
    joined += arg;
    joined += '\0';
  }
  FUZZ_CHECK(std::string(command_line).append(1, '\0').starts_with(joined), "the arguments are not the command line's");

  const auto script = platform::script_of_interpreter(executable, argv);
  if (script) {
    FUZZ_CHECK(!script->empty() && script->find('/') == std::string::npos, "a script name with a folder in it: " + *script);
    FUZZ_CHECK(executable != "xterm" && executable != "st" && executable != "mousepad",
               "a script named for a program that is no interpreter");
  }

  platform::ForegroundReading reading;
  reading.has_window = true;
  reading.executable_name = executable;
  reading.window_instance = names.instance;
  reading.window_class = names.window_class;
  reading.script_name = script;
  reading.pseudo_terminal = (data[0] & 8) != 0;
  const auto paste = insertion::terminal_paste_for_window(reading);
  if (names.window_class && ascii_lower(*names.window_class).find("term") != std::string::npos)
    FUZZ_CHECK(paste != insertion::TerminalPaste::not_a_terminal, "a class naming a terminal is no terminal");
  if (reading.pseudo_terminal &&
      insertion::category_for_process(insertion::program_name_of(reading)) == context::AppContextCategory::unknown)
    FUZZ_CHECK(paste != insertion::TerminalPaste::not_a_terminal, "a program holding a terminal is no terminal");
  if (platform::is_pseudo_terminal_master(command_line))
    FUZZ_CHECK(command_line.starts_with("/dev/") && command_line.ends_with("/ptmx"), "a master that is no ptmx");
  FixedWindow window(reading);
  const ManualClock clock;
  const auto ctx = insertion::detect_app_context(window, clock);
  // A terminal no other table names counts as code.
  if (paste != insertion::TerminalPaste::not_a_terminal &&
      insertion::category_for_process(insertion::program_name_of(reading)) == context::AppContextCategory::unknown)
    FUZZ_CHECK(ctx.category == context::AppContextCategory::code, "a terminal whose context is not code");
  FUZZ_CHECK(ctx.process_name == ascii_lower(lossy_utf8(insertion::program_name_of(reading))),
             "the context does not name the program the user started");
  return 0;
}
