// Dictations typed through the real program into xterm (a terminal with no clipboard key:
// it gets the text typed) under the keyboard layouts users have: the file `cat` writes
// holds exactly the bytes xterm read from its keys. Each layout is met twice: switched
// to while the program runs, and set before the program starts.
#include <cstdlib>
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

// Letters of both cases, a dead-key letter of each accent on the European layouts, a
// character only AltGr gives (€ on de and fr), digits that need Shift on fr, and ASCII
// punctuation that moves between layouts.
constexpr std::string_view kSentence = "Hello world. This is Déjà vu € 42 > out.txt!";

struct Layout {
  std::string name;
  std::vector<std::string> setxkbmap;  // the arguments that select it
};

const std::vector<Layout>& layouts() {
  static const std::vector<Layout> all = {
      {"us", {"us"}},
      {"de", {"de"}},
      {"fr", {"fr"}},
      {"dvorak", {"us", "-variant", "dvorak"}},
      {"bepo", {"fr", "-variant", "bepo"}},
  };
  return all;
}

void set_layout(const Layout& layout) {
  std::vector<std::string> argv{test_support::find_program("setxkbmap")};
  argv.insert(argv.end(), layout.setxkbmap.begin(), layout.setxkbmap.end());
  const char* display = std::getenv("DISPLAY");
  const auto ran = test_support::run_program(argv, {{"DISPLAY", display ? display : ""}});
  ASSERT_EQ(ran.exit_status, 0) << ran.err;
}

class LayoutDictationDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    data_ = server_.folder() / "data" / "com.quillora.desktop";
    log_file_ = data_ / "logs" / "quillora.log";
    say(kSentence);
    install_model(data_);
    speech_ = spoken_sentence(server_, "Please write this sentence into the terminal.");
    ASSERT_GT(speech_.size(), 16000u);
    ASSERT_TRUE(display_.open());
  }

  // Whatever the generated model hears, it says kModelText: a snippet turns that into
  // `sentence`, what the dictations type from the next start of the program on.
  void say(std::string_view sentence) {
    sentence_ = sentence;
    write_settings(data_,
                   R"("voice_snippets": [{"id": "layouts", "trigger": ")" + std::string(kModelText) +
                       R"(", "expansion": ")" + sentence_ + R"("}],)",
                   /*keep_recordings=*/false);
  }

  void TearDown() override {
    set_layout(layouts().front());
    // What arrived, one line per round, for the reader of the log.
    for (const auto& [round, got] : arrived_) std::printf("%-24s %s\n", round.c_str(), got.c_str());
  }

  // One dictation into a fresh xterm; what its file holds once Return ended the line.
  // A `busy` xterm is held still while the text is typed, and reads its keys only after.
  std::string dictate_into_xterm(const std::string& round, bool busy = false) {
    const fs::path file = server_.folder() / (round + ".txt");
    BackgroundProgram terminal({"xterm", "-e", "sh", "-c", "cat > \"" + file.string() + "\""},
                               {.set_env = {"LC_ALL=C.UTF-8"}, .search_path = true});
    EXPECT_TRUE(terminal.started());
    if (!eventually([&] { return display_.active_window_class() == "XTerm" && fs::exists(file); }, 30s)) {
      ADD_FAILURE() << "xterm never became the active window: " << display_.active_window_class();
      return {};
    }
    std::this_thread::sleep_for(700ms);  // xterm reads its keys once it has drawn itself
    const std::string log_before = read_file(log_file_);
    const size_t pasted_before = count_of(log_before, "paste() completed successfully");
    const size_t failed_before = count_of(log_before, "Failed to paste transcription");
    if (busy) terminal.pause();
    // The shortcut fires: the microphone opens (fatal otherwise).
    hold_and_speak(display_, server_, speech_, log_file_);
    if (::testing::Test::HasFatalFailure()) return {};
    std::string log;
    const bool ended = eventually(
        [&] {
          log = read_file(log_file_);
          return count_of(log, "paste() completed successfully") > pasted_before ||
                 count_of(log, "Failed to paste transcription") > failed_before;
        },
        240s);
    EXPECT_TRUE(ended) << log.substr(log_before.size());
    if (busy) {
      std::this_thread::sleep_for(300ms);
      terminal.resume();
    }
    EXPECT_EQ(count_of(log, "Failed to paste transcription"), failed_before) << log.substr(log_before.size());
    display_.key(XK_Return, true);
    display_.key(XK_Return, false);
    const std::string expected = sentence_ + "\n";
    eventually([&] { return read_file(file) == expected; }, 10s);
    std::string got = read_file(file);
    terminal.stop();
    arrived_.emplace_back(round, got.empty() || got.back() != '\n' ? got : got.substr(0, got.size() - 1));
    return got;
  }

  // Ready once its shortcut is set up and its main window is up: the window a launch
  // opens takes the focus, and must have it before the terminal opens to take it in turn.
  // The log file is the one of every start: what this start says comes after what it held.
  void start() {
    const size_t said_before = read_file(log_file_).size();
    ASSERT_NO_FATAL_FAILURE(start_program(program_, server_.folder() / "program-errors.txt", log_file_));
    ASSERT_TRUE(eventually(
        [&] {
          const std::string log = read_file(log_file_);
          return log.find("Shortcuts initialized successfully", said_before) != std::string::npos &&
                 log.find("recording overlay pre-created", said_before) != std::string::npos;
        },
        120s))
        << read_file(log_file_).substr(said_before);
    ASSERT_TRUE(eventually([&] { return display_.active_window_title() == "Quillora"; }, 30s))
        << display_.active_window_title();
  }

  SoundServer server_;
  fs::path data_, log_file_;
  std::string sentence_;
  std::vector<int16_t> speech_;
  XSession display_;
  std::optional<BackgroundProgram> program_;
  std::vector<std::pair<std::string, std::string>> arrived_;
};

// The program started under us; the user switches layouts while it runs.
TEST_F(LayoutDictationDesktop, TypedTextIsExactAfterEachSwitchWhileTheProgramRuns) {
  ASSERT_NO_FATAL_FAILURE(set_layout(layouts().front()));
  ASSERT_NO_FATAL_FAILURE(start());
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(layout.name);
    ASSERT_NO_FATAL_FAILURE(set_layout(layout));
    const std::string got = dictate_into_xterm("switched-to-" + layout.name);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(got, std::string(kSentence) + "\n") << hex(got);
  }
  EXPECT_TRUE(program_->running());
  program_->stop();
}

// The layout set before the program starts.
TEST_F(LayoutDictationDesktop, TypedTextIsExactUnderTheLayoutTheProgramStartedWith) {
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(layout.name);
    ASSERT_NO_FATAL_FAILURE(set_layout(layout));
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string got = dictate_into_xterm("started-under-" + layout.name);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(got, std::string(kSentence) + "\n") << hex(got);
    EXPECT_TRUE(program_->running());
    program_->stop();
  }
}

// A terminal too busy to read its keys while they are typed reads each one later: every
// key must still mean then what it meant when it was pressed.
TEST_F(LayoutDictationDesktop, ABusyTerminalReadsTheKeysAsTheyWereTyped) {
  ASSERT_NO_FATAL_FAILURE(set_layout(layouts().front()));
  ASSERT_NO_FATAL_FAILURE(start());
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(layout.name);
    ASSERT_NO_FATAL_FAILURE(set_layout(layout));
    const std::string got = dictate_into_xterm("busy-under-" + layout.name, /*busy=*/true);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(got, std::string(kSentence) + "\n") << hex(got);
  }
  EXPECT_TRUE(program_->running());
  program_->stop();
}

// A text with more characters the layout lacks than there are spare keycodes (Greek on
// us: every letter is missing, more than the keymap leaves free) reuses spare keycodes:
// none shows its next character before the target read its last one.
TEST_F(LayoutDictationDesktop, MoreMissingCharactersThanSpareKeycodes) {
  const std::string greek = "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία!";
  say(greek);
  ASSERT_NO_FATAL_FAILURE(set_layout(layouts().front()));
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string got = dictate_into_xterm("greek-under-us");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(got, greek + "\n") << hex(got);
  EXPECT_TRUE(program_->running());
  program_->stop();
}

}  // namespace
}  // namespace quillora
