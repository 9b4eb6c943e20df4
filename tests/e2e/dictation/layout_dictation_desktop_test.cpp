// Dictations typed through the real program into xterm (a terminal with no clipboard key:
// it gets the text typed) under the keyboard layouts users have: the file `cat` writes
// holds exactly the bytes xterm read from its keys. Each layout is met twice: switched
// to while the program runs, and set before the program starts.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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
// The sweep's: a letter outside ASCII, a digit and a mark.
constexpr std::string_view kSweepSentence = "Déjà vu 42 times!";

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

// What setxkbmap said when it could not set the layout; empty when it did.
std::string try_layout(const Layout& layout) {
  std::vector<std::string> argv{test_support::find_program("setxkbmap")};
  argv.insert(argv.end(), layout.setxkbmap.begin(), layout.setxkbmap.end());
  const char* display = std::getenv("DISPLAY");
  const auto ran = test_support::run_program(argv, {{"DISPLAY", display ? display : ""}});
  if (ran.exit_status == 0) return {};
  return "setxkbmap exited with " + std::to_string(ran.exit_status) + ": " + ran.err;
}

void set_layout(const Layout& layout) {
  const std::string refused = try_layout(layout);
  ASSERT_TRUE(refused.empty()) << refused;
}

// Every base layout the system's keyboard rules list (their "! layout" section).
std::vector<std::string> database_layouts() {
  std::ifstream rules("/usr/share/X11/xkb/rules/evdev.lst");
  std::vector<std::string> names;
  bool in_layouts = false;
  for (std::string line; std::getline(rules, line);) {
    if (line.starts_with("!")) {
      in_layouts = line.starts_with("! layout");
      continue;
    }
    const size_t begin = line.find_first_not_of(' ');
    if (!in_layouts || begin == std::string::npos) continue;
    names.push_back(line.substr(begin, line.find(' ', begin) - begin));
  }
  return names;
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

  // One dictation into a fresh xterm; what its file holds once Return ended the line. The
  // terminal reads without line editing, so `cat` writes each character as it is typed:
  // the file shows the text before the Return. A `busy` xterm is held still while the text
  // is typed, and reads its keys only after.
  std::string dictate_into_xterm(const std::string& round, bool busy = false) {
    const fs::path file = server_.folder() / (round + ".txt");
    BackgroundProgram terminal({"xterm", "-e", "sh", "-c", "stty -icanon && cat > \"" + file.string() + "\""},
                               {.set_env = {"LC_ALL=C.UTF-8"}, .search_path = true});
    EXPECT_TRUE(terminal.started());
    if (!stays_active([&] { return display_.active_window_class() == "XTerm" && fs::exists(file); })) {
      ADD_FAILURE() << "xterm never became the active window: " << display_.active_window_class();
      return {};
    }
    std::this_thread::sleep_for(700ms);  // xterm reads its keys once it has drawn itself
    if (busy) terminal.pause();
    // A busy terminal shows nothing before it reads its keys: only the log tells the end.
    const bool inserted = dictate([&] { return !busy && read_file(file) == sentence_; }, [&] {
      if (!busy) return;
      std::this_thread::sleep_for(300ms);
      terminal.resume();
    });
    if (::testing::Test::HasFatalFailure()) return {};
    EXPECT_TRUE(inserted);
    display_.key(XK_Return, true);
    display_.key(XK_Return, false);
    const std::string expected = sentence_ + "\n";
    eventually([&] { return read_file(file) == expected; }, 10s);
    std::string got = read_file(file);
    terminal.stop();
    focus_back_to_program();
    arrived_.emplace_back(round, got.empty() || got.back() != '\n' ? got : got.substr(0, got.size() - 1));
    return got;
  }

  // The window manager is done with the close of the window we dictated into once it has
  // given the focus back to the program's main window, which had it before: only then does
  // the next window open. A window that no longer has the focus is not yet the end of the
  // close: the window manager may clear the focus first and hand it back a moment later,
  // and when the next window has opened meanwhile, it is left without the focus.
  void focus_back_to_program() {
    EXPECT_TRUE(eventually([&] { return display_.active_window_title() == "Quillora"; }, 10s))
        << "the focus went to " << display_.active_window_title();
  }

  // Whether the window `active` looks for has the focus and keeps it for half a second: the
  // window manager may hand the focus back to the last window (the program's own) while it
  // handles the close of the window before, after the new one got it.
  template <typename Fn>
  bool stays_active(Fn active) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      if (!eventually(active, 30s)) return false;
      std::this_thread::sleep_for(500ms);
      if (active()) return true;
    }
    return false;
  }

  // One dictation into the window that has the focus; whether it went in. It has once
  // `arrived` holds (what the user sees: the target has the text) or once the program's
  // log says the paste ended; the log alone may miss it, as the file starts afresh when it
  // grows, and a line written just before that is gone before it is read. `after` runs
  // once the paste has ended either way. The microphone that never opens is fatal.
  bool dictate(const std::function<bool()>& arrived, const std::function<void()>& after = [] {}) {
    LogFollower log(log_file_);
    const auto paste_ended = [&] {
      const std::string& said = log.read();
      return count_of(said, "paste() completed successfully") > 0 || count_of(said, "Failed to paste transcription") > 0;
    };
    hold_and_speak(display_, server_, speech_, log_file_);
    if (::testing::Test::HasFatalFailure()) return false;
    bool seen = false;
    const bool ended = eventually([&] { return (seen = arrived()) || paste_ended(); }, 240s);
    EXPECT_TRUE(ended) << log.read();
    // The text is in; the program's own end of the paste follows it within moments, unless
    // the log lost it.
    if (seen) eventually(paste_ended, 5s);
    after();
    const bool failed = count_of(log.read(), "Failed to paste transcription") > 0;
    EXPECT_FALSE(failed) << log.read();
    return ended && !failed;
  }

  // One dictation pasted (Ctrl+V) into a fresh GTK 3 text view; what its field holds.
  std::string dictate_into_field(const std::string& round) {
    const fs::path file = server_.folder() / (round + ".field.txt");
    BackgroundProgram target({TARGET_PROGRAM, file.string()}, {.set_env = {"LC_ALL=C.UTF-8"}});
    EXPECT_TRUE(target.started());
    if (!stays_active([&] { return display_.active_window_title() == "Insertion target" && fs::exists(file); })) {
      ADD_FAILURE() << "the field never became the active window: " << display_.active_window_title()
                    << (display_.viewable("Insertion target") ? " (the field's window is shown)" : " (no field window shown)")
                    << (fs::exists(file) ? "" : " (the field wrote nothing)");
      return {};
    }
    const bool inserted = dictate([&] { return read_file(file) == sentence_; });
    if (::testing::Test::HasFatalFailure() || !inserted) return read_file(file);
    eventually([&] { return read_file(file) == sentence_; }, 10s);
    std::string got = read_file(file);
    target.stop();
    focus_back_to_program();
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

// Every base layout of the keyboard database, each switched to while one start of the
// program runs: a sentence with a letter outside ASCII, a digit and a mark, typed into
// xterm and pasted with Ctrl+V into a GTK 3 text view, arrives byte for byte. Most layouts
// that do not write in Latin letters (ru, gr, ara, th, ...) have no key for Ctrl+V's V in
// any group. The table goes to the output.
TEST_F(LayoutDictationDesktop, EveryLayoutOfTheKeyboardDatabaseTypesAndPastesExactly) {
  const std::vector<std::string> names = database_layouts();
  ASSERT_GE(names.size(), 50u) << "the keyboard rules list too few layouts";
  say(kSweepSentence);
  ASSERT_NO_FATAL_FAILURE(set_layout(layouts().front()));
  ASSERT_NO_FATAL_FAILURE(start());
  struct Row {
    std::string layout;
    bool typed = false, pasted = false;
    std::string why;
  };
  std::vector<Row> rows;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Row row;
    row.layout = name;
    // The rules name "custom" for a layout of the user's own, which has no file until a
    // user writes one.
    if (!fs::exists(fs::path("/usr/share/X11/xkb/symbols") / name)) {
      std::printf("[ layout ] %s skipped: no symbols file\n", name.c_str());
      continue;
    }
    if (const std::string refused = try_layout({name, {name}}); !refused.empty()) {
      row.why = refused;
      ADD_FAILURE() << name << ": " << refused;
      rows.push_back(row);
      continue;
    }
    const std::string typed = dictate_into_xterm("sweep-typed-" + name);
    ASSERT_FALSE(HasFatalFailure());
    row.typed = typed == sentence_ + "\n";
    EXPECT_TRUE(row.typed) << hex(typed);
    if (!row.typed) row.why += "typed: " + hex(typed) + "; ";
    const std::string pasted = dictate_into_field("sweep-pasted-" + name);
    ASSERT_FALSE(HasFatalFailure());
    row.pasted = pasted == sentence_;
    EXPECT_TRUE(row.pasted) << hex(pasted);
    if (!row.pasted) row.why += "pasted: " + hex(pasted);
    std::printf("[ layout ] %s typed %s pasted %s\n", name.c_str(), row.typed ? "ok" : "FAIL", row.pasted ? "ok" : "FAIL");
    std::fflush(stdout);
    rows.push_back(row);
  }
  EXPECT_TRUE(program_->running());
  program_->stop();
  size_t typed = 0, pasted = 0;
  std::printf("[ table ] %-8s %-6s %-7s %s\n", "layout", "typed", "pasted", "why");
  for (const Row& row : rows) {
    typed += row.typed;
    pasted += row.pasted;
    std::printf("[ table ] %-8s %-6s %-7s %s\n", row.layout.c_str(), row.typed ? "ok" : "FAIL",
                row.pasted ? "ok" : "FAIL", row.why.c_str());
  }
  std::printf("[ table ] %zu layouts: typed ok %zu, pasted ok %zu\n", rows.size(), typed, pasted);
}

}  // namespace
}  // namespace quillora
