// Dictations through the real program into terminal emulators the paste table does not
// name, on a virtual desktop: each runs `cat > file` in its shell's place, so the file
// holds the exact bytes the terminal gave its program once Return ends the line. The
// user's clipboard is held by another program throughout, and must come back.
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/insertion/clipboard_peer_client.h"
#include "test_support/process.h"
#include "test_support/sound_server.h"

// Last: Xlib defines macros (Bool, Status, None) that other headers use as names.
#include "desktop_dictation_support.h"
#include <X11/keysym.h>

namespace quillora {
namespace {

using namespace desktop_dictation;
using namespace clipboard_peer;

// sakura's class says nothing of a terminal, guake is a Python script: only what they
// hold (a pseudo-terminal) says what they are; both paste with Ctrl+Shift+V and get the
// words exactly, and the user's clipboard comes back. termit pastes only with
// Shift+Insert: its Ctrl+Shift+V reaches the shell as a control character. That paste is
// never reported as done: the log and the pages' notice say the text is on the clipboard,
// where it is, and in the history.
TEST(TerminalDictationDesktop, TerminalsNoTableNamesGetTheWordsOrAnHonestNotice) {
  SpokenDictation run;
  ASSERT_NO_FATAL_FAILURE(run.start("Please write this sentence into the terminal."));
  auto& [server, data, log_file, speech, display, program] = run;

  struct Terminal {
    std::string name;
    std::vector<std::string> argv;  // the command that writes the file is appended
    std::string window_class;
    bool takes_ctrl_shift_v;
    std::string command_prefix = "";  // guake hands its command to the shell it starts
    std::vector<std::string> env = {};
  };
  const Terminal terminals[] = {
      {"sakura", {"sakura", "-x"}, "Sakura", true},
      {"guake", {"guake", "--show", "-e"}, "Guake", true, "exec ", {"GSETTINGS_BACKEND=memory"}},
      {"termit", {"termit", "-e"}, "Termit", false},
  };
  int round = 0;
  for (const auto& t : terminals) {
    SCOPED_TRACE(t.name);
    if (system(("command -v " + t.argv[0] + " >/dev/null").c_str()) != 0) {
      ADD_FAILURE() << t.argv[0] << " is not installed (scripts/install-deps installs it)";
      continue;
    }
    // The user's clipboard, each round's own.
    const std::string mine = "the user's copy " + std::to_string(++round) + " €";
    const std::map<std::string, std::string> theirs{{"UTF8_STRING", mine}, {"text/html", "<b>" + mine + "</b>"}};
    BackgroundProgram owner(clipboard_peer::owner_command(theirs),
                            {.set_env = {"LC_ALL=C.UTF-8"}, .search_path = true});
    ASSERT_TRUE(owner.started());
    ASSERT_TRUE(eventually([&] { return clipboard_as_seen_by_others() == expected_dump(theirs); }, 10s));

    const fs::path file = server.folder() / (t.name + ".txt");
    std::vector<std::string> argv = t.argv;
    argv.push_back(t.command_prefix + "sh -c 'cat > \"" + file.string() + "\"'");
    std::vector<std::string> env = t.env;
    env.push_back("LC_ALL=C.UTF-8");
    BackgroundProgram terminal(argv, {.set_env = env, .search_path = true});
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(eventually([&] { return display.active_window_class() == t.window_class && fs::exists(file); }, 30s))
        << "the terminal never became the active window: " << display.active_window_class();
    std::this_thread::sleep_for(700ms);  // the terminal reads its keys once it has drawn itself

    const std::string log_before = read_file(log_file);
    const size_t pasted_before = count_of(log_before, "paste() completed successfully");
    const size_t failed_before = count_of(log_before, "Failed to paste transcription");
    ASSERT_NO_FATAL_FAILURE(hold_and_speak(display, server, speech, log_file));

    // The paste ends one way or the other.
    std::string log;
    ASSERT_TRUE(eventually(
        [&] {
          log = read_file(log_file);
          return count_of(log, "paste() completed successfully") > pasted_before ||
                 count_of(log, "Failed to paste transcription") > failed_before;
        },
        240s))
        << log;
    // The operation closes as the pages show it: "Text pasted ✓" only for a completed one,
    // the paste-failed notice (where the text is) for a failed one.
    const std::string closed = t.takes_ctrl_shift_v ? "detail=pasted" : "detail=paste-failed";
    EXPECT_TRUE(eventually([&] { return read_file(log_file).find(closed, log_before.size()) != std::string::npos; }, 10s))
        << read_file(log_file).substr(log_before.size());
    const std::string this_round = read_file(log_file).substr(log_before.size());
    EXPECT_NE(this_round.find("[PASTE] terminal " + t.name + " (" + t.window_class +
                              "): inserting by CtrlShiftV instead of CtrlV"),
              std::string::npos)
        << this_round;
    // Return ends cat's line.
    display.key(XK_Return, true);
    display.key(XK_Return, false);
    if (t.takes_ctrl_shift_v) {
      EXPECT_EQ(count_of(this_round, "Failed to paste transcription"), 0u) << this_round;
      EXPECT_TRUE(eventually([&] { return read_file(file) == std::string(kModelText) + "\n"; }, 10s))
          << hex(read_file(file));
      EXPECT_TRUE(eventually([&] { return clipboard_as_seen_by_others() == expected_dump(theirs); }, 10s))
          << clipboard_as_seen_by_others();
    } else {
      EXPECT_EQ(count_of(this_round, "paste() completed successfully"), 0u) << this_round;
      EXPECT_NE(this_round.find("Failed to paste transcription: the terminal did not take Ctrl+Shift+V\n"),
                std::string::npos)
          << this_round;
      // The words are where the notice says (the history), and nowhere else: the setting
      // keeps the user's clipboard, which is theirs again.
      EXPECT_TRUE(eventually([&] { return clipboard_as_seen_by_others() == expected_dump(theirs); }, 10s))
          << clipboard_as_seen_by_others();
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(read_file(file).find(std::string(kModelText)), std::string::npos) << hex(read_file(file));
    }
    terminal.stop();
  }
  EXPECT_TRUE(program->running());
  program->stop();
}

}  // namespace
}  // namespace quillora
