/*
 * Works out what kind of program the foreground window belongs to and, for code, which language
 * its title names. Detection reads the window once, looks its program up in constant tables and
 * falls back to the terminal test when the name is unknown. Title keywords may then refine a
 * browser, and only a result of code goes on to the language search, so the order of these steps
 * matters. The terminal tables also answer separately how a window takes a paste.
 */
#include "insertion/app_context_detection.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "core/text.h"
#include "core/utf8.h"

namespace quillora::insertion {

using context::AppContextCategory;
using context::CodeLanguage;

namespace {

struct NamedCategory {
  std::string_view name;
  AppContextCategory category;
};

// These aliases keep the table rows short; C is also the category given to terminals further down.
constexpr auto C = AppContextCategory::code;
constexpr auto E = AppContextCategory::email;
constexpr auto H = AppContextCategory::chat;
constexpr auto D = AppContextCategory::document;
constexpr auto N = AppContextCategory::notes;
constexpr auto B = AppContextCategory::browser;

// The 65 Windows executables.
constexpr std::array<NamedCategory, 65> kWindowsProcesses{{
    {"wt.exe", C}, {"cmd.exe", C}, {"pwsh.exe", C}, {"powershell.exe", C}, {"code.exe", C}, {"cursor.exe", C},
    {"windsurf.exe", C}, {"codium.exe", C}, {"zed.exe", C}, {"vim.exe", C}, {"nvim.exe", C}, {"helix.exe", C},
    {"emacs.exe", C}, {"sublime_text.exe", C}, {"notepad++.exe", C}, {"devenv.exe", C}, {"idea64.exe", C},
    {"pycharm64.exe", C}, {"webstorm64.exe", C}, {"rider64.exe", C}, {"clion64.exe", C}, {"goland64.exe", C},
    {"outlook.exe", E}, {"olk.exe", E}, {"hxoutlook.exe", E}, {"thunderbird.exe", E}, {"mailbird.exe", E},
    {"emclient.exe", E}, {"postbox.exe", E}, {"canarymail.exe", E}, {"mailspring.exe", E}, {"sparkdesktop.exe", E},
    {"slack.exe", H}, {"teams.exe", H}, {"discord.exe", H}, {"telegram.exe", H}, {"whatsapp.exe", H},
    {"signal.exe", H}, {"element.exe", H}, {"skype.exe", H}, {"zulip.exe", H}, {"mattermost.exe", H},
    {"winword.exe", D}, {"excel.exe", D}, {"powerpnt.exe", D}, {"soffice.exe", D}, {"libreoffice.exe", D},
    {"wordpad.exe", D}, {"abiword.exe", D},
    {"notion.exe", N}, {"obsidian.exe", N}, {"logseq.exe", N}, {"joplin.exe", N}, {"typora.exe", N},
    {"bear.exe", N}, {"craft.exe", N}, {"standardnotes.exe", N},
    {"chrome.exe", B}, {"msedge.exe", B}, {"firefox.exe", B}, {"brave.exe", B}, {"opera.exe", B},
    {"vivaldi.exe", B}, {"arc.exe", B}, {"iexplore.exe", B},
}};

// The same programs as Linux names their executables (the file name of /proc/<pid>/exe,
// or of the script an interpreter runs). Terminals are in their own table below.
struct LinuxProgram {
  std::string_view name;
  AppContextCategory category;
};

constexpr auto V = TerminalPaste::ctrl_shift_v;
constexpr auto Y = TerminalPaste::typed;

// The terminal emulators, by the class their windows give (WM_CLASS, lower-cased), with
// the names their programs and window instances go by. They count as code like the
// Windows shells. Each says how it pastes: Ctrl+Shift+V, or typed where the terminal has
// no clipboard key (xterm's and rxvt's Shift+Insert pastes the primary selection).
struct Terminal {
  // Write entries in lower case: the key is lower-cased and compared whole, so a capital here
  // would never match.
  std::string_view window_class;
  // Slots left out are empty strings, which match nothing because find_terminal turns a blank key
  // away first.
  std::array<std::string_view, 3> names;
  TerminalPaste paste;
};

constexpr auto kTerminals = std::to_array<Terminal>({
    {"gnome-terminal", {"gnome-terminal-server", "gnome-terminal"}, V},
    {"konsole", {"konsole"}, V},
    {"xfce4-terminal", {"xfce4-terminal"}, V},
    {"terminator", {"terminator"}, V},
    {"tilix", {"tilix"}, V},
    {"kitty", {"kitty"}, V},
    {"alacritty", {"alacritty"}, V},
    {"org.wezfurlong.wezterm", {"wezterm-gui", "wezterm"}, V},
    {"st-256color", {"st", "stterm"}, V},
    {"foot", {"foot", "footclient"}, V},
    {"lxterminal", {"lxterminal"}, V},
    {"mate-terminal", {"mate-terminal"}, V},
    {"qterminal", {"qterminal"}, V},
    {"org.gnome.console", {"kgx"}, V},
    {"org.gnome.ptyxis", {"ptyxis"}, V},
    {"com.mitchellh.ghostty", {"ghostty"}, V},
    {"xterm", {"xterm"}, Y},
    {"uxterm", {"uxterm"}, Y},
    {"urxvt", {"urxvt", "urxvtd", "rxvt-unicode"}, Y},
    {"rxvt", {"rxvt"}, Y},
});

// Names are compared whole and in lower case, so variants such as "soffice" and "soffice.bin" each
// need an entry.
constexpr auto kLinuxProcesses = std::to_array<LinuxProgram>({
    // code: editors, IDEs
    {"code", C}, {"code-oss", C}, {"codium", C}, {"vscodium", C}, {"cursor", C}, {"windsurf", C}, {"zed", C},
    {"zeditor", C}, {"vim", C}, {"nvim", C}, {"gvim", C}, {"hx", C}, {"helix", C}, {"emacs", C},
    {"sublime_text", C}, {"idea", C}, {"pycharm", C}, {"webstorm", C}, {"rider", C}, {"clion", C}, {"goland", C},
    // email
    {"thunderbird", E}, {"thunderbird-bin", E}, {"evolution", E}, {"geary", E}, {"mailspring", E}, {"kmail", E},
    {"claws-mail", E}, {"betterbird", E},
    // chat
    {"slack", H}, {"teams-for-linux", H}, {"discord", H}, {"telegram-desktop", H}, {"signal-desktop", H},
    {"element-desktop", H}, {"skypeforlinux", H}, {"zulip", H}, {"mattermost-desktop", H}, {"whatsapp", H},
    // document
    {"soffice.bin", D}, {"soffice", D}, {"libreoffice", D}, {"abiword", D}, {"wps", D},
    // notes
    {"notion-app", N}, {"obsidian", N}, {"logseq", N}, {"joplin", N}, {"typora", N}, {"standard-notes", N},
    // browser
    {"chrome", B}, {"google-chrome", B}, {"chromium", B}, {"firefox", B}, {"firefox-esr", B}, {"firefox-bin", B},
    {"brave", B}, {"brave-browser", B}, {"opera", B}, {"vivaldi-bin", B}, {"msedge", B}, {"epiphany", B},
    {"librewolf", B},
});

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

// The terminal that `matches` the text, trimmed and lower-cased; none for a blank text.
template <typename Matches>
const Terminal* find_terminal(std::string_view text, Matches matches) {
  const std::string key = ascii_lower(trim_unicode_whitespace(text));
  // Without this a blank name would equal the first unused slot in names, and gnome-terminal,
  // which fills two of its three, would be returned.
  if (key.empty()) return nullptr;
  // The result points into the constant table, so it stays valid for the whole run and nobody
  // frees it.
  for (const auto& entry : kTerminals)
    if (matches(entry, key)) return &entry;
  return nullptr;
}

const Terminal* terminal_named(std::string_view name) {
  return find_terminal(name, [](const Terminal& t, std::string_view key) {
    return std::find(t.names.begin(), t.names.end(), key) != t.names.end();
  });
}

const Terminal* terminal_of_class(std::string_view window_class) {
  return find_terminal(window_class, [](const Terminal& t, std::string_view key) { return t.window_class == key; });
}

}  // namespace

// Tries the Windows names, then the Linux ones, then the terminals, and the first match decides. "
// Code.EXE " becomes "code.exe" and is found in the first table; "xterm" passes both process
// tables and counts as code through its terminal entry.
AppContextCategory category_for_process(std::string_view process_name) {
  const std::string key = ascii_lower(trim_unicode_whitespace(process_name));
  if (key.empty()) return AppContextCategory::unknown;
  for (const auto& entry : kWindowsProcesses)
    if (entry.name == key) return entry.category;
  for (const auto& entry : kLinuxProcesses)
    if (entry.name == key) return entry.category;
  if (terminal_named(key)) return C;
  return AppContextCategory::unknown;
}

// Looks at program and instance names, not window classes: "kgx" gives ctrl_shift_v, while its
// class "org.gnome.console" gives not_a_terminal.
TerminalPaste terminal_paste_for_process(std::string_view process_name) {
  const Terminal* terminal = terminal_named(process_name);
  return terminal ? terminal->paste : TerminalPaste::not_a_terminal;
}

TerminalPaste terminal_paste_for_window(const platform::ForegroundReading& window) {
  if (!window.has_window) return TerminalPaste::not_a_terminal;
  // What the window says it is first: a copy of a terminal under another name still
  // gives its class.
  const Terminal* found = window.window_class ? terminal_of_class(*window.window_class) : nullptr;
  // Each further lookup runs only while nothing has been found, so earlier evidence wins: a window
  // of class "xterm" is typed into even if its executable is called "konsole".
  if (!found && window.window_instance) found = terminal_named(*window.window_instance);
  if (!found && window.script_name) found = terminal_named(*window.script_name);
  if (!found && window.executable_name) found = terminal_named(*window.executable_name);
  // A listed terminal is settled here, whether or not a pseudo-terminal was seen.
  if (found) return found->paste;
  // A terminal we do not know: most take Ctrl+Shift+V, and their Ctrl+V is a control
  // character for the program inside.
  if (window.window_class && contains(ascii_lower(*window.window_class), "term"))
    return TerminalPaste::unlisted_ctrl_shift_v;
  // The class test comes before this one, so a class such as "myterm" counts as a terminal even
  // without a pseudo-terminal. For the rest, the pseudo-terminal is the only evidence left.
  if (!window.pseudo_terminal) return TerminalPaste::not_a_terminal;
  // A program of the other tables may hold a terminal of its own (an IDE's terminal
  // panel, an editor's shell buffer): its window takes its usual keys.
  if (const std::string program = program_name_of(window);
      !program.empty() && category_for_process(program) != AppContextCategory::unknown)
    return TerminalPaste::not_a_terminal;
  // Reached with a pseudo-terminal and a program that is unnamed or in no table. Terminal names
  // were tried above, so a known category in the preceding test can come only from the two process
  // tables.
  return TerminalPaste::unlisted_ctrl_shift_v;
}

std::string program_name_of(const platform::ForegroundReading& window) {
  // An empty script name counts as absent. Script "terminator" run by "python3" gives
  // "terminator"; an empty script with the same executable gives "python3".
  if (window.script_name && !window.script_name->empty()) return *window.script_name;
  return window.executable_name.value_or(std::string());
}

std::optional<AppContextCategory> classify_title_keywords(std::string_view title) {
  if (title.empty()) return std::nullopt;
  // Only ASCII letters are lowered, so the accented keywords match when the title has their
  // accented letters in lower case, as in "Boîte de réception".
  const std::string t = ascii_lower(title);
  // A keyword matches anywhere in the title, inside longer words too, so a short new one can take
  // titles from every rule after it.
  auto any = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return contains(t, w); });
  };
  // Tested one by one in this order; the pair rules sit at their places in it.
  if (any({"gmail", "mail.google.", "boîte de réception", "new email", "nouvel e-mail", "nouveau courriel"}))
    return E;
  // The name alone is not enough: "Inbox - Outlook" has neither second word and falls through to
  // the later rules.
  if (contains(t, "outlook") && (contains(t, "mail") || contains(t, "message"))) return E;
  if (any({"outlook.live.", "outlook.office.", "office.com/mail", "yahoo mail", "mail.yahoo.", "proton mail",
           "protonmail", "fastmail", "zoho mail", "icloud mail", "icloud.com/mail", "hey mail", "hey.com", "roundcube",
           "zimbra"}))
    return E;
  // Chat stands before notes and code, so a title with both "slack" and "github" is chat.
  if (any({"slack", "discord"})) return H;
  // "teams" is also an ordinary word, hence the pair: "GitHub Teams" passes on and ends as code.
  if (contains(t, "teams") && contains(t, "microsoft")) return H;
  if (any({"messenger", "whatsapp", "telegram", "element"})) return H;
  if (any({"notion", "obsidian", "google docs", "docs.google.", "confluence", "coda.io", "linkedin recruiter",
           "linkedin.com/talent", "bullhorn", "vincere", "recruitcrm", "recruit crm", "greenhouse", "lever.co",
           "workable", "smartrecruiters", "jobadder", "pcrecruiter", "crelate", "zoho recruit", "loxo", "recruitee",
           "teamtailor"}))
    return N;
  if (any({"github", "gitlab", "stackoverflow", "stack overflow", "localhost", "127.0.0.1", "vercel"})) return C;
  // The length test keeps size() - 5 from wrapping around on a shorter title, which would make
  // substr throw.
  if (t.size() >= 5) {
    const std::string_view tail = std::string_view(t).substr(t.size() - 5);
    // A port counts only at the very end: "app:5173" is code, while "app:5173 - Firefox" matches
    // nothing.
    if (tail == ":3000" || tail == ":8080" || tail == ":5173" || tail == ":4321") return C;
  }
  return std::nullopt;
}

namespace {

struct Extension {
  std::string_view ext;
  CodeLanguage language;
};

// Extensions are lower case and without the dot, because the key is the text after a word's last
// dot. A word with no dot is looked up whole, which is how a bare "go" matches.
constexpr auto kExtensions = std::to_array<Extension>({
    {"rs", CodeLanguage::rust}, {"py", CodeLanguage::python}, {"pyw", CodeLanguage::python},
    {"pyi", CodeLanguage::python}, {"js", CodeLanguage::java_script}, {"mjs", CodeLanguage::java_script},
    {"cjs", CodeLanguage::java_script}, {"jsx", CodeLanguage::java_script}, {"ts", CodeLanguage::type_script},
    {"tsx", CodeLanguage::type_script}, {"mts", CodeLanguage::type_script}, {"go", CodeLanguage::go},
    {"java", CodeLanguage::java}, {"cs", CodeLanguage::c_sharp}, {"c", CodeLanguage::cpp}, {"h", CodeLanguage::cpp},
    {"cc", CodeLanguage::cpp}, {"cpp", CodeLanguage::cpp}, {"cxx", CodeLanguage::cpp}, {"hpp", CodeLanguage::cpp},
    {"html", CodeLanguage::html}, {"htm", CodeLanguage::html}, {"css", CodeLanguage::css},
    {"scss", CodeLanguage::css}, {"sass", CodeLanguage::css}, {"less", CodeLanguage::css},
    {"sh", CodeLanguage::shell}, {"bash", CodeLanguage::shell}, {"zsh", CodeLanguage::shell},
    {"fish", CodeLanguage::shell}, {"json", CodeLanguage::json}, {"jsonc", CodeLanguage::json},
    {"toml", CodeLanguage::toml}, {"yaml", CodeLanguage::yaml}, {"yml", CodeLanguage::yaml},
    {"md", CodeLanguage::markdown}, {"mdx", CodeLanguage::markdown},
});

// The dot belongs to a word so that "main.rs" stays in one piece when the punctuation around it is
// trimmed.
bool word_char(UChar32 c) { return c == '_' || c == '.' || u_isalnum(c); }

}  // namespace

// Takes the title word by word from the left and returns at the first known extension: "main.rs -
// notes.py" gives rust.
std::optional<CodeLanguage> detect_code_language(std::string_view title) {
  // The code points carry their byte offsets in the title, so words can be cut from it at
  // character boundaries.
  const auto cps = utf8_code_points(title);
  size_t i = 0;
  while (i < cps.size()) {
    while (i < cps.size() && u_isUWhiteSpace(cps[i].cp)) ++i;
    size_t j = i;
    while (j < cps.size() && !u_isUWhiteSpace(cps[j].cp)) ++j;
    // Only whitespace was left, so there are no more words.
    if (j == i) break;
    // Narrows the word from both ends only: "(main.rs)" loses its brackets, while "src/main.rs"
    // keeps its slash, which does no harm since just the part after the last dot is looked up.
    size_t a = i, b = j;
    while (a < b && !word_char(cps[a].cp)) ++a;
    while (b > a && !word_char(cps[b - 1].cp)) --b;
    if (a < b) {
      std::string_view word = title.substr(cps[a].begin, cps[b - 1].end - cps[a].begin);
      // The last dot decides, so "app.test.tsx" is looked up as "tsx" and gives type_script.
      const size_t dot = word.rfind('.');
      std::string_view part = dot == std::string_view::npos ? word : word.substr(dot + 1);
      // A word that ends in a dot has nothing after it to look up.
      if (!part.empty()) {
        const std::string key = ascii_lower(part);
        for (const auto& e : kExtensions)
          if (e.ext == key) return e.language;
      }
    }
    // The next round starts at the end of this word, so each pass moves forward and the loop ends.
    i = j;
  }
  return std::nullopt;
}

context::AppTranscriptionContext detect_app_context(platform::ForegroundWindow& foreground, const Clock& clock) {
  context::AppTranscriptionContext ctx;
  // Read once, so that title, program name and terminal evidence come from the same reading.
  platform::ForegroundReading reading = foreground.read();
  // Without a window only the detection time is filled in.
  if (reading.has_window) {
    if (reading.title && !reading.title->empty()) ctx.window_title = lossy_utf8(*reading.title);
    // An interpreter's script is the program the user started (terminator is a Python
    // script).
    if (const std::string program = program_name_of(reading); !program.empty()) {
      // Lower-cased because AppContextState looks this name up among override keys that are
      // lower-cased too.
      ctx.process_name = ascii_lower(lossy_utf8(program));
      ctx.category = category_for_process(*ctx.process_name);
    }
    // The name lookup saw one program name; this test also weighs the window's class, its instance
    // name and a pseudo-terminal. An unknown executable in a window of class "kitty" thus becomes
    // code.
    if (ctx.category == AppContextCategory::unknown && terminal_paste_for_window(reading) != TerminalPaste::not_a_terminal)
      ctx.category = C;
    // Only a browser is refined, so a mail program stays email whatever its title says, and a
    // browser whose title matches nothing stays browser.
    if (ctx.category == AppContextCategory::browser && ctx.window_title) {
      if (auto refined = classify_title_keywords(*ctx.window_title)) ctx.category = *refined;
    }
    // Must follow the refinement: Firefox showing "main.py - GitHub" turns from browser to code
    // above and only then gets python.
    if (ctx.category == AppContextCategory::code && ctx.window_title)
      ctx.code_language = detect_code_language(*ctx.window_title);
  }
  // The clock is signed and the field is not; a time before zero is stored as 0, since the cast
  // would turn -1 into a huge number.
  const int64_t now = clock.now_ms();
  ctx.detected_at_ms = now < 0 ? 0 : static_cast<uint64_t>(now);
  return ctx;
}

}  // namespace quillora::insertion
