/*
 * Checks how a foreground window's title, program and window class are turned into an app
 * category, a code language and a way of pasting, and how the resulting contexts are kept. A fake
 * window supplies the reading and a manual clock the time, so that detection is a plain function
 * of each table row. The helpers for scripts, title keywords and languages are also tested on
 * their own, where their order and edge cases are easier to see. The state tests then feed in
 * finished contexts and look at the recent list, the overrides and the context held for a binding.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "insertion/app_context_detection.h"
#include "insertion/app_context_state.h"
#include "platform/fake/fake_insertion_services.h"

namespace quillora::insertion {
namespace {

using context::AppContextCategory;
using context::CodeLanguage;
constexpr auto U = AppContextCategory::unknown;
constexpr auto C = AppContextCategory::code;

// The first three fields are what the window reports, the others what detection must answer. The
// process name is expected separately because it is stored in lower case: "Code.EXE" becomes
// "code.exe".
struct DetectionCase {
  bool has_window;
  std::optional<std::string> exe;
  std::optional<std::string> title;
  std::optional<std::string> process_name;
  AppContextCategory category;
  std::optional<CodeLanguage> language;
};

TEST(DetectAppContext, TableOfForegroundWindows) {
  // The program's name gives the category, and for a browser the title may replace it: "Inbox -
  // Gmail" turns it into email, while "Teams" alone is too weak and leaves browser. A language is
  // reported only along with the code category, so "x.py" in the unknown code64.exe gives none,
  // and neither does "general.py" in slack.
  const DetectionCase cases[] = {
      {false, std::nullopt, std::nullopt, std::nullopt, U, std::nullopt},
      {true, "code", std::nullopt, "code", AppContextCategory::code, std::nullopt},
      {true, "Code.EXE", "main.rs - project - Visual Studio Code", "code.exe", AppContextCategory::code,
       CodeLanguage::rust},
      {true, std::nullopt, "Some title", std::nullopt, U, std::nullopt},  // unreadable process keeps the title
      {true, "code64.exe", "x.py", "code64.exe", U, std::nullopt},
      {true, "chrome.exe", "Inbox - Gmail", "chrome.exe", AppContextCategory::email, std::nullopt},
      {true, "firefox-esr", "Microsoft Teams", "firefox-esr", AppContextCategory::chat, std::nullopt},
      {true, "firefox-esr", "Teams", "firefox-esr", AppContextCategory::browser, std::nullopt},
      {true, "chrome.exe", "My App - 127.0.0.1:8080", "chrome.exe", AppContextCategory::code, std::nullopt},
      {true, "chrome.exe", "index.ts - localhost", "chrome.exe", AppContextCategory::code, CodeLanguage::type_script},
      {true, "notion.exe", "notes.txt", "notion.exe", AppContextCategory::notes, std::nullopt},
      {true, "slack", "general.py", "slack", AppContextCategory::chat, std::nullopt},  // only browsers are refined
      {true, "xterm", "vim main.go", "xterm", AppContextCategory::code, CodeLanguage::go},
      {true, "soffice.bin", "report.odt", "soffice.bin", AppContextCategory::document, std::nullopt},
      {true, "thunderbird", "Inbox", "thunderbird", AppContextCategory::email, std::nullopt},
      // Bytes that are not UTF-8 (a Linux file name may hold any) become U+FFFD.
      {true, "Ed\xFFit", "T\xC3", "ed\xEF\xBF\xBDit", U, std::nullopt},
  };
  platform::fake::FakeForegroundWindow fg;
  ManualClock clock(1'234);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.value_or("<no title>") + " in " + c.exe.value_or("<no exe>"));
    // Assigns a whole new reading, so fields not named here go back to their defaults and nothing
    // carries over from the case before.
    fg.reading = {.has_window = c.has_window, .title = c.title, .executable_name = c.exe};
    auto ctx = detect_app_context(fg, clock);
    EXPECT_EQ(ctx.process_name, c.process_name);
    // The title is expected back as given, except for the one cut-off sequence: a lone lead byte
    // becomes a single U+FFFD.
    const std::optional<std::string> title = c.title == "T\xC3" ? std::optional<std::string>("T\xEF\xBF\xBD") : c.title;
    // Without a window no title is expected.
    EXPECT_EQ(ctx.window_title, c.has_window ? title : std::nullopt);
    EXPECT_EQ(ctx.category, c.category);
    EXPECT_EQ(ctx.code_language, c.language);
    EXPECT_EQ(ctx.detected_at_ms, 1'234u);
  }
}

// The time is stored unsigned, so -5 converted as it is would become 18446744073709551611; a clock
// before the epoch has to give 0 instead.
TEST(DetectAppContext, ClockBeforeEpochGivesZero) {
  platform::fake::FakeForegroundWindow fg;
  ManualClock clock(-5);
  EXPECT_EQ(detect_app_context(fg, clock).detected_at_ms, 0u);
}

// Terminals by what their windows say they are, the script an interpreter runs, or the
// executable's name; an unknown window with "term" in its class, or whose program holds a
// pseudo-terminal, pastes as a terminal the table does not name.
TEST(TerminalPasteForWindow, TableOfWindows) {
  constexpr auto V = TerminalPaste::ctrl_shift_v;
  constexpr auto unlisted = TerminalPaste::unlisted_ctrl_shift_v;
  constexpr auto Y = TerminalPaste::typed;
  constexpr auto no = TerminalPaste::not_a_terminal;
  // The first four fields and the last describe the window; those between are expected. The
  // program is the script's name when an interpreter runs one, otherwise the executable's.
  struct Case {
    std::optional<std::string> exe, instance, klass, script;
    TerminalPaste paste;
    std::string program;  // as the context records it
    AppContextCategory category;
    bool pty = false;  // the program holds a pseudo-terminal master
  };
  using std::nullopt;
  // Any one clue is enough for a listed terminal: class "Tilix" alone makes python3.11 paste with
  // V, though the recorded program stays python3.11. The pseudo-terminal decides only for programs
  // the table does not know: sakura with one is an unlisted terminal, while code, emacs and
  // firefox-esr with one are still no terminals.
  const Case cases[] = {
      {"xterm", "xterm", "XTerm", nullopt, Y, "xterm", C},
      // A copy of xterm under another name still says it is one.
      {"myterm", "myterm", "XTerm", nullopt, Y, "myterm", C},
      {"python3.11", "terminator", "Terminator", "terminator", V, "terminator", C},
      // The script alone names it, the class alone names it.
      {"python3.11", nullopt, nullopt, "terminator", V, "terminator", C},
      {"python3.11", nullopt, "Tilix", nullopt, V, "python3.11", C},
      {"st", "st-256color", "st-256color", nullopt, V, "st", C},
      {"xfce4-terminal", "xfce4-terminal", "Xfce4-terminal", nullopt, V, "xfce4-terminal", C},
      {"gnome-terminal-server", "gnome-terminal-server", "Gnome-terminal", nullopt, V, "gnome-terminal-server", C},
      {"konsole", "konsole", "konsole", nullopt, V, "konsole", C},
      {"kitty", "kitty", "kitty", nullopt, V, "kitty", C},
      {"alacritty", "Alacritty", "Alacritty", nullopt, V, "alacritty", C},
      {"urxvt", "urxvt", "URxvt", nullopt, Y, "urxvt", C},
      // A terminal nobody listed.
      {"coolterm", "coolterm", "CoolTerm", nullopt, unlisted, "coolterm", C},
      // Terminals known by what they do: sakura's class says nothing of a terminal.
      {"sakura", "sakura", "Sakura", nullopt, unlisted, "sakura", C, true},
      {"python3", "guake", "Guake", "guake", unlisted, "guake", C, true},
      // The table's terminals keep their keys; its other programs with a terminal inside
      // (an IDE's panel, an editor's shell buffer) keep theirs.
      {"xterm", "xterm", "XTerm", nullopt, Y, "xterm", C, true},
      {"kitty", "kitty", "kitty", nullopt, V, "kitty", C, true},
      {"code", "code", "Code", nullopt, no, "code", C, true},
      {"emacs", "emacs", "Emacs", nullopt, no, "emacs", C, true},
      {"firefox-esr", "Navigator", "firefox-esr", nullopt, no, "firefox-esr", AppContextCategory::browser, true},
      {"mousepad", "mousepad", "Mousepad", nullopt, no, "mousepad", U},
      {"code", "code", "Code", nullopt, no, "code", C},
      // A script that is no terminal keeps its own name; the instance alone says nothing.
      {"python3", "myapp", "Myapp", "myapp.py", no, "myapp.py", U},
      {"firefox-esr", "Navigator", "firefox-esr", nullopt, no, "firefox-esr", AppContextCategory::browser},
  };
  platform::fake::FakeForegroundWindow fg;
  ManualClock clock(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe.value_or("-") + " " + c.klass.value_or("-") + " " + c.script.value_or("-"));
    fg.reading = {true, "a title", c.exe, 7, c.instance, c.klass, c.script, c.pty};
    // The way of pasting and the context are worked out from the same reading and have to agree:
    // what pastes as a terminal is recorded in the code category, even when its name is unknown.
    EXPECT_EQ(terminal_paste_for_window(fg.reading), c.paste);
    const auto detected = detect_app_context(fg, clock);
    EXPECT_EQ(detected.process_name, c.program);
    EXPECT_EQ(detected.category, c.category);
  }
  // An empty reading, with no window at all, must not be taken for a terminal.
  EXPECT_EQ(terminal_paste_for_window({}), no);
}

TEST(ScriptOfInterpreter, ArgumentVectors) {
  using Argv = std::vector<std::string>;
  // Options are passed over together with their values: after "-W" the word "ignore" is not the
  // script, "app.py" is. "-m" names a module, which counts as the script, while the text after
  // "-c" does not. "--" ends the options. Of a path the last part is kept. Whether there is an
  // interpreter at all is judged by the executable, so "st" with a path as its argument gives
  // nothing.
  const std::tuple<std::string, Argv, std::optional<std::string>> cases[] = {
      {"python3.11", {"/usr/bin/python3", "/usr/bin/terminator"}, "terminator"},
      {"python3", {"python3", "-s", "-W", "ignore", "/usr/share/x/app.py", "--flag"}, "app.py"},
      {"python3", {"python3", "-I", "/usr/bin/terminator"}, "terminator"},
      {"python3", {"python3", "-m", "terminatorlib"}, "terminatorlib"},
      {"python3", {"python3", "-c", "print(1)"}, std::nullopt},
      {"bash", {"bash", "-c", "exec xterm"}, std::nullopt},
      {"perl", {"perl", "-w", "--", "/opt/t/myterm"}, "myterm"},
      {"python3", {"python3"}, std::nullopt},
      {"python3", {}, std::nullopt},
      // No interpreter: its arguments are no script.
      {"xterm", {"xterm", "-e", "vim"}, std::nullopt},
      {"st", {"stterm", "/tmp/x"}, std::nullopt},
  };
  for (const auto& [exe, argv, expected] : cases) {
    // The argument vector may be empty or hold just the program, so its second element is read
    // only when there is one.
    SCOPED_TRACE(exe + " " + (argv.size() > 1 ? argv[1] : ""));
    EXPECT_EQ(platform::script_of_interpreter(exe, argv), expected);
  }
}

TEST(ClassifyTitleKeywords, TestOrderAndPairRules) {
  // Some words count only in pairs: "Outlook" needs "Mail" beside it, and "Teams" needs
  // "Microsoft". A port needs its colon and must end the title, so "Dashboard :5173" is code and
  // "Dashboard :5173 (2)" is nothing. A title with both GitHub and notion is notes. Accented
  // capitals are not folded, which is why the French inbox title matches in lower case alone.
  const std::pair<std::string, std::optional<AppContextCategory>> cases[] = {
      {"", std::nullopt},
      {"Outlook", std::nullopt},
      {"Outlook - Mail", AppContextCategory::email},
      {"Teams", std::nullopt},
      {"Microsoft Teams", AppContextCategory::chat},
      {"GitHub - notion-clone", AppContextCategory::notes},
      {"Dashboard :5173", AppContextCategory::code},
      {"Dashboard :5173 (2)", std::nullopt},
      {"BOÎTE DE RÉCEPTION", std::nullopt},
      {"boîte de réception", AppContextCategory::email},
      {"Slack | element", AppContextCategory::chat},
      {"Stack Overflow - question", AppContextCategory::code},
      {":3000", AppContextCategory::code},
      {"3000", std::nullopt},
  };
  for (const auto& [title, expected] : cases) EXPECT_EQ(classify_title_keywords(title), expected) << title;
}

TEST(DetectCodeLanguage, WordsAndExtensions) {
  // The title is taken word by word and the first word that gives a language wins: "a.yml b.json"
  // is yaml. Brackets around a word are dropped, letter case is ignored, and the last extension
  // counts, so "index.d.ts" is type_script. A bare word can name a language too: "rs:12" is no
  // known extension, so "main.rs:12 Go to File" falls through to "Go".
  const std::pair<std::string, std::optional<CodeLanguage>> cases[] = {
      {"main.rs - project", CodeLanguage::rust},
      {"index.d.ts", CodeLanguage::type_script},
      {"(App.tsx)", CodeLanguage::type_script},
      {"main.rs:12 Go to File", CodeLanguage::go},
      {"Makefile - project", std::nullopt},
      {"notes.", std::nullopt},
      {"less is more", CodeLanguage::css},
      {"  script.SH\u00a0", CodeLanguage::shell},
      {"a.yml b.json", CodeLanguage::yaml},
      {"...", std::nullopt},
  };
  for (const auto& [title, expected] : cases) EXPECT_EQ(detect_code_language(title), expected) << title;
}

// Takes the time before the optional title and language so that short calls can leave those out;
// the struct itself has the time last.
context::AppTranscriptionContext ctx(std::optional<std::string> process, AppContextCategory category,
                                     uint64_t at, std::optional<std::string> title = std::nullopt,
                                     std::optional<CodeLanguage> language = std::nullopt) {
  return {std::move(process), std::move(title), category, language, at};
}

// A second push for the same process replaces its entry: code.exe is left once, with title "b" and
// time 2. The newest entry stands first.
TEST(AppContextState, RecentListKeepsFiveNewestOnePerProcess) {
  AppContextState state;
  state.push_recent(ctx("code.exe", AppContextCategory::code, 1, "a"));
  state.push_recent(ctx("code.exe", AppContextCategory::code, 2, "b"));
  state.push_recent(ctx("slack.exe", AppContextCategory::chat, 3));
  auto recent = state.recent_apps();
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].process_name, "slack.exe");
  EXPECT_EQ(recent[1], (RecentAppEntry{"code.exe", "b", AppContextCategory::code, 2}));

  // Six more processes, app0 to app5, join the two already listed. The five newest stay, so app0
  // goes as well as slack.exe and code.exe.
  for (int i = 0; i < 6; ++i) state.push_recent(ctx("app" + std::to_string(i), U, 10 + i));
  recent = state.recent_apps();
  ASSERT_EQ(recent.size(), 5u);
  EXPECT_EQ(recent.front().process_name, "app5");
  EXPECT_EQ(recent.back().process_name, "app1");

  // No process: the list stays, the last context changes.
  state.push_recent(ctx(std::nullopt, U, 99));
  EXPECT_EQ(state.recent_apps().size(), 5u);
  EXPECT_EQ(state.last_context()->detected_at_ms, 99u);
}

TEST(AppContextState, OverridesApplyAtRecordOnly) {
  AppContextState state;
  state.push_recent(ctx("notion.exe", AppContextCategory::notes, 1));
  // The name is trimmed and lower-cased when the override is set, or it would not match the
  // "notion.exe" recorded below.
  ASSERT_TRUE(state.set_override(" Notion.EXE ", AppContextCategory::code));
  ASSERT_TRUE(state.set_override("code.exe", AppContextCategory::notes));
  auto overrides = state.list_overrides();
  ASSERT_EQ(overrides.size(), 2u);

  state.record_context("transcribe", ctx("notion.exe", AppContextCategory::notes, 2));
  auto recorded = state.context_for_binding("transcribe");
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->category, AppContextCategory::code);
  // An override replaces the category and leaves the language as it was detected: none here
  // although the category is now code, and still rust further down although it is now notes.
  EXPECT_EQ(recorded->code_language, std::nullopt);
  // The recent list goes on showing the detected category, not the overridden one.
  EXPECT_EQ(state.recent_apps()[0].category, AppContextCategory::notes);

  state.record_context("transcribe", ctx("code.exe", AppContextCategory::code, 3, "main.rs", CodeLanguage::rust));
  recorded = state.context_for_binding("transcribe");
  EXPECT_EQ(recorded->category, AppContextCategory::notes);
  EXPECT_EQ(recorded->code_language, CodeLanguage::rust);

  // Removing an override that was never set counts as success.
  EXPECT_TRUE(state.remove_override("absent.exe"));
  state.remove_context("transcribe");
  EXPECT_FALSE(state.context_for_binding("transcribe"));
}

TEST(AppContextState, JsonForms) {
  // Compared as text, so the order of the keys matters. A missing title is written as null and not
  // left out.
  EXPECT_EQ(recent_app_entry_to_json({"code", std::nullopt, AppContextCategory::code, 5}).dump(),
            R"({"process_name":"code","window_title":null,"category":"code","detected_at_ms":5})");
  EXPECT_EQ(app_context_override_to_json({"x", AppContextCategory::notes}).dump(),
            R"({"process_name":"x","category":"notes"})");
}

}  // namespace
}  // namespace quillora::insertion
