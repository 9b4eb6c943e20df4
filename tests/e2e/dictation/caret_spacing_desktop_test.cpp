// The space between what the user typed, or dictated before, and a dictation, through the
// real program into the editors of each toolkit on a virtual desktop: "Dear team," typed
// by hand, then two dictations in a row. Where the program can read the editor's text
// before the caret (GTK 3, GTK 4, Qt, LibreOffice Writer and a Calc cell), the first
// dictation is spaced from the comma; everywhere, the second from the first. A terminal
// offers no text: the first dictation follows the user's typing as it is, as nothing
// tells what lies before its caret. The text is read back from the editor with Ctrl+A and
// Ctrl+C (a spreadsheet's cell is copied whole; the terminal runs `cat > file`).
#include <algorithm>
#include <cstdio>
#include <filesystem>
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

void tap(XSession& display, KeySym symbol, std::optional<KeySym> with = std::nullopt) {
  if (with) display.key(*with, true);
  display.key(symbol, true);
  display.key(symbol, false);
  if (with) display.key(*with, false);
  std::this_thread::sleep_for(30ms);
}

// The bytes written as hex() writes them (a stray digit at the end dropped).
std::string from_hex(std::string_view digits) {
  std::string out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(digits.substr(i, 2)), nullptr, 16));
  return out;
}

// "Dear team," as the user types it.
void type_greeting(XSession& display) {
  tap(display, XK_d, XK_Shift_L);
  for (KeySym k : {XK_e, XK_a, XK_r, XK_space, XK_t, XK_e, XK_a, XK_m, XK_comma}) tap(display, k);
}

// Whether the text `select` picks, copied with Ctrl+C (again every 2 s, as a busy editor
// may miss the keys), starts with `expected` within `limit`. The last copy read, in hex,
// goes to `copied`.
bool copied_starts_with(XSession& display, const std::function<void()>& select, const std::string& expected,
                        std::chrono::seconds limit, std::string* copied) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string read;
  while (std::chrono::steady_clock::now() < end) {
    select();
    tap(display, XK_c, XK_Control_L);
    if (eventually([&] {
          read = clipboard_peer::output_of(CLIPBOARD_PEER " ask UTF8_STRING");
          return read.rfind(hex(expected), 0) == 0;
        }, 2s))
      break;
  }
  if (copied) *copied = read;
  return read.rfind(hex(expected), 0) == 0;
}

// Whether the editor's whole text (Ctrl+A) starts with `expected` within `limit`
// (LibreOffice ends a copied paragraph with a line break).
bool copied_text_starts_with(XSession& display, const std::string& expected, std::chrono::seconds limit,
                             std::string* copied = nullptr) {
  return copied_starts_with(display, [&] { tap(display, XK_a, XK_Control_L); }, expected, limit, copied);
}

// One dictation, through its paste: fails unless it was pasted.
void dictate(XSession& display, const SoundServer& server, const std::vector<int16_t>& speech,
             const fs::path& log_file) {
  const std::string before = read_file(log_file);
  const size_t pasted = count_of(before, "detail=pasted");
  ASSERT_NO_FATAL_FAILURE(hold_and_speak(display, server, speech, log_file));
  ASSERT_TRUE(eventually([&] { return count_of(read_file(log_file), "detail=pasted") > pasted; }, 240s))
      << read_file(log_file).substr(before.size());
}

// How the test types into an editor and reads its text back.
enum class Kind {
  editor,    // the whole text copied with Ctrl+A and Ctrl+C
  terminal,  // it runs `cat > file`: the file holds what reached it
  // A spreadsheet: the greeting and the dictations go into cell A1 while it is edited.
  // Ctrl+A there would end the edit, so the cell is read by committing it (Enter), going
  // back to it (Ctrl+Home) and copying the whole cell (Ctrl+C); F2 edits it again, the
  // caret at the end of its text.
  sheet_cell,
};

struct Target {
  std::string name;
  std::vector<std::string> argv;
  std::string window_class;
  // What the editor holds after the greeting and two dictations.
  std::string expected;
  std::vector<std::string> env = {};
  std::chrono::milliseconds settle = 1500ms;  // after it is active, before the keys
  Kind kind = Kind::editor;
};

// Whether the cell's text, copied as in Kind::sheet_cell (the copy again every 2 s),
// starts with `expected` within `limit`; the cell is left committed and selected.
bool copied_cell_starts_with(XSession& display, const std::string& expected, std::chrono::seconds limit,
                             std::string* copied = nullptr) {
  tap(display, XK_Return);
  return copied_starts_with(display, [&] { tap(display, XK_Home, XK_Control_L); }, expected, limit, copied);
}

// Where the terminal's `cat` writes what it is typed.
fs::path typed_file_of(const SpokenDictation& run) { return run.server.folder() / "xterm.txt"; }

// The greeting typed into the editor, then two dictations; what arrived is compared with
// the target's expected text.
void greet_and_dictate(SpokenDictation& run, const Target& t) {
  auto& [server, data, log_file, speech, display, program] = run;
  if (system(("command -v " + t.argv[0] + " >/dev/null").c_str()) != 0) {
    ADD_FAILURE() << t.argv[0] << " is not installed (scripts/install-deps installs it)";
    return;
  }
  const fs::path typed_file = typed_file_of(run);
  std::vector<std::string> env = t.env;
  env.push_back("LC_ALL=C.UTF-8");
  const size_t log_before = read_file(log_file).size();
  BackgroundProgram editor(t.argv, {.set_env = env, .search_path = true});
  ASSERT_TRUE(editor.started());
  // On a failure, what the program said of its caret reads while this editor ran.
  struct CaretReadsOnFailure {
    const fs::path& log_file;
    size_t from;
    pid_t editor;
    ~CaretReadsOnFailure() {
      if (!::testing::Test::HasFailure()) return;
      const std::string log = read_file(log_file);
      std::string said;
      for (size_t at = std::min(from, log.size()); at < log.size();) {
        const size_t end = std::min(log.find('\n', at), log.size());
        const std::string line = log.substr(at, end - at);
        if (line.find("text before the caret") != std::string::npos) said += line + "\n";
        at = end + 1;
      }
      std::printf("[ caret reads ] editor process %d:\n%s", static_cast<int>(editor), said.c_str());
    }
  } caret_reads{log_file, log_before, editor.pid()};
  ASSERT_TRUE(eventually([&] { return display.active_window_class() == t.window_class; }, 60s))
      << "the editor never became the active window: " << display.active_window_class();
  std::this_thread::sleep_for(t.settle);  // it takes keys once it has drawn itself
  if (t.kind == Kind::terminal) {
    type_greeting(display);
  } else {
    // A loaded machine may draw the editor before it takes keys: the greeting is read
    // back and typed again until it is there, then the caret goes to its end.
    bool greeted = false;
    for (int attempt = 0; attempt < 4 && !greeted; ++attempt) {
      type_greeting(display);
      std::this_thread::sleep_for(300ms);
      greeted = t.kind == Kind::sheet_cell ? copied_cell_starts_with(display, "Dear team,", 10s)
                                           : copied_text_starts_with(display, "Dear team,", 10s);
      if (!greeted) {  // whatever part of it arrived goes
        if (t.kind == Kind::sheet_cell) {
          tap(display, XK_Home, XK_Control_L);
          tap(display, XK_Delete);
        } else {
          tap(display, XK_a, XK_Control_L);
          tap(display, XK_BackSpace);
        }
        std::this_thread::sleep_for(1s);
      }
    }
    ASSERT_TRUE(greeted) << "the editor never took the greeting";
    tap(display, t.kind == Kind::sheet_cell ? XK_F2 : XK_End, t.kind == Kind::sheet_cell ? std::nullopt
                                                                                        : std::optional(XK_Control_L));
  }
  // The user's clipboard is another program's, as it is after a copy elsewhere: an
  // editor that owns the clipboard itself (LibreOffice after the Ctrl+C above) may paste
  // from its own copy when the paste keys come within moments of a new owner.
  const std::map<std::string, std::string> theirs{{"UTF8_STRING", "the user's copy"}};
  BackgroundProgram owner(clipboard_peer::owner_command(theirs), {.set_env = {"LC_ALL=C.UTF-8"}, .search_path = true});
  ASSERT_TRUE(owner.started());
  ASSERT_TRUE(eventually(
      [&] { return clipboard_peer::clipboard_as_seen_by_others() == clipboard_peer::expected_dump(theirs); }, 10s));
  std::this_thread::sleep_for(300ms);
  ASSERT_NO_FATAL_FAILURE(dictate(display, server, speech, log_file));
  ASSERT_NO_FATAL_FAILURE(dictate(display, server, speech, log_file));
  // The user's clipboard is back once the target read ours: the editor's text is read
  // only then, so that the restore does not overwrite the copy.
  std::this_thread::sleep_for(1500ms);
  std::string arrived;
  switch (t.kind) {
    case Kind::terminal:
      tap(display, XK_Return);
      EXPECT_TRUE(eventually([&] { return read_file(typed_file) == t.expected; }, 10s));
      arrived = read_file(typed_file);
      break;
    case Kind::editor: EXPECT_TRUE(copied_text_starts_with(display, t.expected, 10s, &arrived)); break;
    case Kind::sheet_cell: EXPECT_TRUE(copied_cell_starts_with(display, t.expected, 10s, &arrived)); break;
  }
  const bool terminal = t.kind == Kind::terminal;
  EXPECT_TRUE(arrived.find(terminal ? t.expected : hex(t.expected)) != std::string::npos)
      << "expected: " << t.expected << "\narrived: " << (terminal ? arrived : from_hex(arrived));
  std::printf("[ caret spacing ] %s: %s\n", t.name.c_str(), (terminal ? arrived : from_hex(arrived)).c_str());
  editor.stop();
}

const std::string kWords(kModelText);                       // "Hello world. This is Quillora!"
const std::string kAfterComma = "h" + kWords.substr(1);     // lower-cased after a comma
const std::string kSpaced = "Dear team, " + kAfterComma + " " + kWords;

std::string office_profile(const SpokenDictation& run, const char* name) {
  return "-env:UserInstallation=file://" + (run.server.folder() / name).string();
}

TEST(CaretSpacingDesktop, DictationsAreSpacedFromTheTextBeforeThem) {
  SpokenDictation run;
  ASSERT_NO_FATAL_FAILURE(run.start("Hello world. This is a test."));
  const fs::path files = run.server.folder() / "files";
  fs::create_directories(files);
  const Target targets[] = {
      {"kwrite", {"kwrite", (files / "kwrite.txt").string()}, "kwrite", kSpaced, {}, 3000ms},
      {"featherpad", {"featherpad", "--standalone"}, "FeatherPad", kSpaced},
      {"LibreOffice Writer",
       {"libreoffice", office_profile(run, "office-profile"), "--norestore", "--nologo", "--writer"},
       "libreoffice-writer", kSpaced, {"SAL_USE_VCLPLUGIN=gtk3"}, 3000ms},
      {"gnome-text-editor", {"gnome-text-editor", "--standalone"}, "gnome-text-editor", kSpaced,
       {"GSETTINGS_BACKEND=memory"}},
      {"GTK 4 entry", {"gtk4-demo", "--run=entry_undo"}, "gtk4-demo", kSpaced},
      {"mousepad", {"mousepad"}, "Mousepad", kSpaced, {"GSETTINGS_BACKEND=memory"}},
      {"xterm", {"xterm", "-e", "sh", "-c", "cat > \"" + typed_file_of(run).string() + "\""}, "XTerm",
       "Dear team," + kWords + " " + kWords + "\n", {}, 1500ms, Kind::terminal},
  };
  for (const auto& t : targets) {
    SCOPED_TRACE(t.name);
    ASSERT_NO_FATAL_FAILURE(greet_and_dictate(run, t));
  }
  EXPECT_TRUE(run.program->running());
  run.program->stop();
}

// A cell of LibreOffice Calc being edited: its text is read through the sheet's parent.
TEST(CaretSpacingDesktop, ASpreadsheetCellIsSpacedFromTheTextBeforeTheCaret) {
  SpokenDictation run;
  ASSERT_NO_FATAL_FAILURE(run.start("Hello world. This is a test."));
  const Target calc{"LibreOffice Calc",
                    {"libreoffice", office_profile(run, "office-calc-profile"), "--norestore", "--nologo", "--calc"},
                    "libreoffice-calc", kSpaced, {"SAL_USE_VCLPLUGIN=gtk3"}, 3000ms, Kind::sheet_cell};
  SCOPED_TRACE(calc.name);
  ASSERT_NO_FATAL_FAILURE(greet_and_dictate(run, calc));
  EXPECT_TRUE(run.program->running());
  run.program->stop();
}

}  // namespace
}  // namespace quillora
