// Text insertion on a real (virtual) desktop: an X server with a window manager, the
// accessibility bus, and a small GTK program of ours as the target.


#include <algorithm>
#include <filesystem>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/app.h"
#include "framework/app_event_sink.h"
#include "framework/gtk/gtk_clipboard.h"
#include "framework/gtk/main_thread.h"
#include "insertion/app_context_detection.h"
#include "insertion/app_context_state.h"
#include "insertion/key_sequences.h"
#include "insertion/paste.h"
#include "insertion/recording_overlay.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/linux/x11_services.h"
#include "e2e/insertion/clipboard_peer_client.h"
#include "test_support/desktop_target.h"
#include "test_support/process.h"
#include "test_support/desktop_app.h"
#include "test_support/temp_dir.h"

namespace quillora::insertion {
namespace {

using namespace std::chrono_literals;

using clipboard_peer::clipboard_as_seen_by_others;
using clipboard_peer::expected_dump;
using clipboard_peer::hex;
using clipboard_peer::output_of;
using test_support::eventually;

std::optional<std::pair<int, int>> window_origin(const std::string& name) {
  std::string command = "xwininfo -name '" + name + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  char line[256];
  std::optional<int> x, y;
  while (fgets(line, sizeof line, pipe)) {
    int v = 0;
    if (sscanf(line, "  Absolute upper-left X: %d", &v) == 1) x = v;
    if (sscanf(line, "  Absolute upper-left Y: %d", &v) == 1) y = v;
  }
  pclose(pipe);
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

class InsertionDesktop : public ::testing::Test {};

// Delayed work on threads of its own, as the program's scheduler runs it, except the work
// asked for while it holds: that waits until the test lets it go. A check of what is on
// screen while a delayed step is pending then never races with the step.
class HoldingScheduler final : public DelayScheduler {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> work) override {
    {
      std::lock_guard lock(mutex_);
      if (holding_) {
        held_.push_back(std::move(work));
        return;
      }
    }
    threads_.after(delay, std::move(work));
  }
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  // Runs the held work now and stops holding; how many there were.
  size_t release() {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
      work.swap(held_);
    }
    for (auto& w : work) w();
    return work.size();
  }

 private:
  ThreadDelayScheduler threads_;
  std::mutex mutex_;
  bool holding_ = false;
  std::vector<std::function<void()>> held_;
};

// The services of a paste with the real clipboard, keys and caret reader.
struct RealServices {
  InsertionServices services;
  std::shared_ptr<settings::SettingsStore> store;
  std::shared_ptr<framework::gtk::GtkClipboard> clipboard;

  RealServices(framework::App& app, const std::filesystem::path& dir) {
    store = std::make_shared<settings::SettingsStore>(dir / "settings_store.json",
                                                      std::make_shared<platform::FakeCredentialStore>());
    clipboard = std::make_shared<framework::gtk::GtkClipboard>(app.weak_from_this());
    auto simulator = platform::linux_x11::make_xtest_input_simulator();
    EXPECT_TRUE(simulator);
    services.settings = store;
    services.input = std::make_shared<InputSimulationState>();
    if (simulator) services.input->simulator = *simulator;
    services.contexts = std::make_shared<AppContextState>();
    services.clipboard = clipboard;
    services.caret = platform::linux_x11::make_atspi_caret_text_reader();
    services.scheduler = std::make_shared<ThreadDelayScheduler>();
    services.restores = std::make_shared<ClipboardRestoreState>();
    services.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  }
  // As in the program, the paste runs on the main thread.
  Status paste_on_main(framework::App& app, const std::string& text) {
    return framework::gtk::call_on_main_status(app, [&]() -> Status { return paste(text, services); });
  }
};

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// How a program of the test's own starts: found on PATH, in a UTF-8 locale.
test_support::BackgroundOptions own_program() { return {.set_env = {"LC_ALL=C.UTF-8"}, .search_path = true}; }

// Another program holding the clipboard with the given targets (each served as its own
// type, 8-bit units) for as long as it lives.
class ClipboardOwner {
 public:
  // With `said`, what it says goes there: "owned" once it holds the clipboard.
  explicit ClipboardOwner(const std::map<std::string, std::string>& targets, std::filesystem::path said = {})
      : peer_(clipboard_peer::owner_command(targets), with_errors_to(std::move(said))) {
    EXPECT_TRUE(peer_.started()) << CLIPBOARD_PEER;
  }

 private:
  static test_support::BackgroundOptions with_errors_to(std::filesystem::path said) {
    auto options = own_program();
    options.errors_to = std::move(said);
    return options;
  }
  test_support::BackgroundProgram peer_;
};

// The session's accessibility switch, as the accessibility bus launcher holds it.
std::string session_accessibility() {
  const std::string out = output_of(
      "gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
      "org.freedesktop.DBus.Properties.Get org.a11y.Status IsEnabled 2>/dev/null");
  if (out.find("true") != std::string::npos) return "on";
  if (out.find("false") != std::string::npos) return "off";
  return "<unread: " + out + ">";
}

// How a target of the paste table shows what it received.
enum class Receives {
  line,     // a terminal running cat: the line, once Return ends it
  printed,  // zenity's entry, printed when Return closes it
  field,    // an editor's text before the caret, read through the accessibility bus
};

// Programs nobody here wrote, each with "Dear team," typed before the dictation, as a user
// would: what each received, and the user's clipboard byte for byte after.
TEST_F(InsertionDesktop, EveryTargetOfThePasteTableGetsTheWordsAndTheUsersClipboardComesBack) {
  test_support::TempDir dir;
  test_support::run_desktop_app([&](framework::App& app) {
    RealServices real(app, dir.path());
    auto foreground = platform::linux_x11::make_x11_foreground_window();
    real.services.foreground = foreground;
    // The user's paste key for ordinary windows.
    ASSERT_TRUE(real.store->update_settings([](auto& s) {
      s.paste_method = settings::PasteMethod::CtrlV;
      s.append_trailing_space = false;
    }));
    const std::map<std::string, std::string> theirs{{"text/html", "<i>the user's</i>"}, {"UTF8_STRING", "the user's"}};
    // An xterm under another name: only its window's class says what it is.
    const auto myterm = dir.path() / "myterm";
    std::filesystem::copy_file("/usr/bin/xterm", myterm);
    // The caret reader has turned the session's accessibility on: the browser started
    // below offers its text.
    ASSERT_TRUE(eventually([&] { return session_accessibility() == "on"; }, 10s)) << session_accessibility();
    // A page with one text area that has the focus, and a browser profile that opens it
    // without any first-run page.
    const auto page = dir.path() / "textarea.html";
    // The browser holds the words before the dictation already, the caret after them: keys
    // typed while its page still loads would be lost. A loaded browser may give the field
    // the focus while the page still loads, before the field's words are parsed: the caret
    // placed then stays at the start. So the script after the field, which runs once the
    // field holds its words, focuses it, puts the caret after them, and only then gives
    // the page its title: the window's title says that the field is ready.
    std::ofstream(page) << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>"
                           "<textarea rows=\"5\" cols=\"60\" "
                           "onfocus=\"this.selectionStart = this.selectionEnd = this.value.length\">Dear team,"
                           "</textarea><script>const area = document.querySelector(\"textarea\"); area.focus();"
                           " area.selectionStart = area.selectionEnd = area.value.length;"
                           " document.title = \"Text area\";</script></body></html>";
    const auto profile = dir.path() / "browser-profile";
    std::filesystem::create_directories(profile);
    std::filesystem::create_directories(dir.path() / "home");
    std::ofstream(profile / "user.js") << R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("app.update.enabled", false);
)";
    const std::string typed_first = "Dear team,";
    const std::string dictated = "Déjà vu at 42 > out.txt.";
    struct Target {
      std::string name;
      std::vector<std::string> argv;  // the file it writes to is appended for lines and prints
      Receives receives;
      std::string process;  // as detection names it
      std::string expected;
      bool typed_first = true;  // else the field holds the words before already
      // Never read before the paste: the field is only asked for its text as a
      // dictation's start asks it, once the page is ready (its window shows this title).
      std::string asked_at_start{};
    };
    // Terminals give the caret reader no focused text (xterm and st have no accessible
    // text at all): the words go in as smart paste fits them to a terminal, with no space
    // after the words before them. GTK fields offer their text, and the space comes.
    const Target targets[] = {
        {"xterm", {"xterm", "-e"}, Receives::line, "xterm", "Dear team,Déjà vu at 42 > out.txt"},
        {"myterm", {myterm.string(), "-e"}, Receives::line, "myterm", "Dear team,Déjà vu at 42 > out.txt"},
        {"stterm", {"stterm", "-e"}, Receives::line, "st", "Dear team,Déjà vu at 42 > out.txt"},
        {"xfce4-terminal", {"xfce4-terminal", "--disable-server", "-x"}, Receives::line, "xfce4-terminal",
         "Dear team,Déjà vu at 42 > out.txt"},
        {"terminator", {"terminator", "-u", "-x"}, Receives::line, "terminator", "Dear team,Déjà vu at 42 > out.txt"},
        {"zenity", {"zenity", "--entry", "--title=Entry"}, Receives::printed, "zenity",
         "Dear team, déjà vu at 42 > out.txt."},
        {"mousepad", {"mousepad"}, Receives::field, "mousepad", "Dear team, déjà vu at 42 > out.txt."},
        {"firefox-esr",
         {"firefox-esr", "--no-remote", "--profile", profile.string(), "file://" + page.string()},
         Receives::field, "firefox-esr", "Dear team, déjà vu at 42 > out.txt.", false},
        // Run as root (as in a container) Chromium starts only without its sandbox. It
        // builds the page's accessible text only once asked: the paste is the first read.
        {"chromium",
         {"chromium", "--no-sandbox", "--user-data-dir=" + (dir.path() / "chromium-profile").string(), "--no-first-run",
          "--no-default-browser-check", "--password-store=basic", "--disable-gpu", "file://" + page.string()},
         Receives::field, "chromium", "Dear team, déjà vu at 42 > out.txt.", false, "Text area - Chromium"},
    };
    for (const auto& t : targets) {
      SCOPED_TRACE(t.name);
      if (!t.argv[0].starts_with("/") && system(("command -v " + t.argv[0] + " >/dev/null").c_str()) != 0) {
        ADD_FAILURE() << t.argv[0] << " is not installed (scripts/install-deps installs it)";
        continue;
      }
      const auto file = dir.path() / (t.name + ".txt");
      std::vector<std::string> argv = t.argv;
      if (t.receives == Receives::line) {
        argv.insert(argv.end(), {"sh", "-c", "cat > '" + file.string() + "'"});
      } else if (t.receives == Receives::printed) {
        argv = {"sh", "-c", "exec " + t.argv[0] + " " + t.argv[1] + " " + t.argv[2] + " > '" + file.string() + "'"};
      }
      ClipboardOwner owner(theirs);
      // As on a user's desktop, the programs join the accessibility bus.
      // Their files stay in the test's folder.
      test_support::BackgroundProgram program(
          argv, {.set_env = {"LC_ALL=C.UTF-8", "HOME=" + (dir.path() / "home").string(),
                             "XDG_CONFIG_HOME=" + (dir.path() / "home" / "config").string(),
                             "XDG_DATA_HOME=" + (dir.path() / "home" / "data").string(),
                             "XDG_CACHE_HOME=" + (dir.path() / "home" / "cache").string()},
                 .drop_env = {"NO_AT_BRIDGE"}, .search_path = true});
      ASSERT_TRUE(program.started());
      ASSERT_TRUE(eventually([&] { return detect_app_context(*foreground).process_name == t.process; }))
          << "the target never became the active window: " << detect_app_context(*foreground).process_name.value_or("-");
      ASSERT_TRUE(eventually([&] { return clipboard_as_seen_by_others() == expected_dump(theirs); }));
      // A program reads its keys once it has drawn its window; a field's program once
      // its field has the focus.
      std::this_thread::sleep_for(700ms);
      if (!t.asked_at_start.empty()) {
        ASSERT_TRUE(eventually([&] { return detect_app_context(*foreground).window_title == t.asked_at_start; }))
            << detect_app_context(*foreground).window_title.value_or("-");
        real.services.caret->prepare();
        std::this_thread::sleep_for(1500ms);  // the user speaks
      } else if (t.receives == Receives::field) {
        const std::string before = t.typed_first ? "" : typed_first;
        ASSERT_TRUE(eventually([&] { return real.services.caret->read_text_before_caret() == before; }))
            << "the field never had the focus";
      }
      if (t.typed_first) {
        ASSERT_TRUE(real.services.input->simulator->type_text(typed_first));
        std::this_thread::sleep_for(300ms);
      }
      // As a dictation does: the context at its start, the paste at its end.
      real.services.contexts->push_recent(detect_app_context(*foreground));
      ASSERT_TRUE(real.paste_on_main(app, dictated));
      // The clipboard is back once the target has read it. Another program's read after
      // the paste keys would pass for the target's and end the wait: the text is looked
      // at from our own process first, whose reads never count, and only then as others
      // see it.
      EXPECT_TRUE(eventually([&] { return real.clipboard->read_text() == Result<std::string>(theirs.at("UTF8_STRING")); },
                             10s));
      EXPECT_TRUE(eventually([&] { return clipboard_as_seen_by_others() == expected_dump(theirs); }, 5s))
          << clipboard_as_seen_by_others();
      if (t.receives == Receives::field) {
        std::optional<std::string> seen;
        EXPECT_TRUE(eventually([&] { return (seen = real.services.caret->read_text_before_caret()) == t.expected; }))
            << seen.value_or("<unread>");
        continue;
      }
      // Return ends cat's line, or closes zenity's entry.
      ASSERT_TRUE(framework::gtk::call_on_main_status(app, [&]() -> Status {
        std::lock_guard lock(real.services.input->mutex);
        return send_submit(*real.services.input->simulator, settings::AutoSubmitKey::Enter);
      }));
      EXPECT_TRUE(eventually([&] { return file_text(file) == t.expected + "\n"; })) << file_text(file);
    }
  });
}

// The focused target asks for the clipboard's targets at its Ctrl+V and for the text a
// second later, and still gets the dictation: alone, beside a clipboard history that read
// the text as soon as it was written, beside a program that reads the clipboard right
// after the paste keys without being their target, and beside a clipboard manager that
// saves every format at once with no time given. The user's clipboard is back after.
TEST_F(InsertionDesktop, TheClipboardComesBackOnlyAfterTheTargetReadTheDictation) {
  test_support::TempDir dir;
  test_support::run_desktop_app([&](framework::App& app) {
    RealServices real(app, dir.path());
    real.services.caret = nullptr;  // the text goes in as it is
    auto foreground = platform::linux_x11::make_x11_foreground_window();
    real.services.foreground = foreground;
    ASSERT_TRUE(real.store->update_settings([](auto& s) {
      s.paste_method = settings::PasteMethod::CtrlV;
      s.append_trailing_space = false;
    }));
    enum class Beside { nothing, history, poller, manager };
    const std::map<Beside, std::string> names{{Beside::nothing, "alone"},
                                              {Beside::history, "with a clipboard history"},
                                              {Beside::poller, "with a polling reader"},
                                              {Beside::manager, "with a clipboard manager"}};
    int round = 0;
    for (const Beside beside : {Beside::nothing, Beside::history, Beside::poller, Beside::manager}) {
      SCOPED_TRACE(names.at(beside));
      // Each round's own: the clipboard the last round put back must not pass for it.
      const std::string mine = "theirs " + std::to_string(++round);
      const std::map<std::string, std::string> theirs{{"text/html", "<b>" + mine + "</b>"}, {"UTF8_STRING", mine}};
      const auto history_file = dir.path() / ("history" + std::to_string(round) + ".txt");
      std::optional<test_support::BackgroundProgram> history;
      if (beside == Beside::history || beside == Beside::manager) {
        const char* mode = beside == Beside::history ? " watch" : " manager";
        history.emplace(std::vector<std::string>{"sh", "-c", std::string("exec ") + CLIPBOARD_PEER + mode + " > '" +
                                                                  history_file.string() + "'"},
                        own_program());
        ASSERT_TRUE(history->started());
        std::this_thread::sleep_for(500ms);
      }
      ClipboardOwner owner(theirs);
      ASSERT_TRUE(eventually([&] { return clipboard_as_seen_by_others() == expected_dump(theirs); }));
      if (beside == Beside::history) {
        ASSERT_TRUE(eventually([&] { return file_text(history_file) == mine + "\n"; }));
      }
      const auto target_file = dir.path() / ("target" + std::to_string(round) + ".txt");
      const auto focus_file = dir.path() / ("focus" + std::to_string(round) + ".txt");
      test_support::BackgroundProgram target({"sh", "-c",
                                              std::string("exec ") + CLIPBOARD_PEER + " target 1000 > '" +
                                                  target_file.string() + "' 2> '" + focus_file.string() + "'"},
                                             own_program());
      ASSERT_TRUE(target.started());
      ASSERT_TRUE(eventually([&] { return detect_app_context(*foreground).window_title == "Paste target"; }))
          << detect_app_context(*foreground).window_title.value_or("-");
      ASSERT_TRUE(eventually([&] { return file_text(focus_file).find("focused") != std::string::npos; }))
          << "the target never had the keyboard";
      ASSERT_TRUE(real.paste_on_main(app, "the dictation"));
      if (beside == Beside::poller) {
        EXPECT_EQ(output_of(std::string(CLIPBOARD_PEER) + " read-later 0"), "the dictation");
      }
      EXPECT_TRUE(eventually([&] { return file_text(target_file) == "the dictation"; }, 5s)) << file_text(target_file);
      EXPECT_TRUE(eventually([&] { return clipboard_as_seen_by_others() == expected_dump(theirs); }, 8s))
          << clipboard_as_seen_by_others();
      if (beside == Beside::history) {
        EXPECT_TRUE(eventually([&] { return file_text(history_file) == mine + "\nthe dictation\n" + mine + "\n"; }))
            << file_text(history_file);
      }
      if (beside == Beside::manager) {
        // It saved the user's clipboard, the dictation and the user's again, each whole.
        const std::regex whole("saved ([1-9][0-9]*) of \\1\n");
        EXPECT_TRUE(eventually([&] {
          const std::string saves = file_text(history_file);
          const auto saved_whole = std::distance(std::sregex_iterator(saves.begin(), saves.end(), whole),
                                                 std::sregex_iterator());
          return saved_whole >= 3 && saved_whole == std::count(saves.begin(), saves.end(), '\n');
        })) << file_text(history_file);
      }
    }
  });
}

// Only another program's request for what we offer is a read: a request for a format we
// do not offer is none, nor does it make a later read of our own (the session glossary
// polls the clipboard) pass for the target's, which would put the user's clipboard back
// before the target asked for the text.
TEST_F(InsertionDesktop, OnlyAnotherProgramsRequestForWhatWeOfferIsARead) {
  test_support::run_desktop_app([&](framework::App& app) {
    framework::gtk::GtkClipboard clipboard(app.weak_from_this());
    ASSERT_TRUE(clipboard.write_text("ours"));
    clipboard.expect_target_read();
    EXPECT_EQ(output_of(std::string(CLIPBOARD_PEER) + " ask text/html"), "");
    EXPECT_FALSE(clipboard.own_text_read());
    EXPECT_EQ(clipboard.read_text(), Result<std::string>("ours"));
    EXPECT_FALSE(clipboard.own_text_read()) << "our own read passed for the target's";
    EXPECT_EQ(output_of(std::string(CLIPBOARD_PEER) + " ask UTF8_STRING"), hex("ours"));
    EXPECT_TRUE(clipboard.own_text_read());
  });
}

// Another program's copy made while the restore is on its way to the clipboard (its
// check done, the main thread busy) stays: the restore takes the clipboard only while it
// still holds our text when it takes it.
TEST_F(InsertionDesktop, ACopyMadeWhileTheRestoreIsOnItsWayStays) {
  test_support::TempDir dir;
  test_support::run_desktop_app([&](framework::App& app) {
    RealServices real(app, dir.path());
    real.services.caret = nullptr;  // the text goes in as it is
    auto scheduler = std::make_shared<HoldingScheduler>();
    real.services.scheduler = scheduler;
    ASSERT_TRUE(real.store->update_settings([](auto& s) {
      s.paste_method = settings::PasteMethod::CtrlV;
      s.append_trailing_space = false;
    }));
    const std::map<std::string, std::string> before{{"UTF8_STRING", "before the dictation"}};
    const std::map<std::string, std::string> copied{{"text/html", "<i>copied meanwhile</i>"},
                                                    {"UTF8_STRING", "copied meanwhile"}};
    ClipboardOwner user(before);
    ASSERT_TRUE(eventually([&] { return clipboard_as_seen_by_others() == expected_dump(before); }));
    const auto target_file = dir.path() / "target.txt";
    const auto focus_file = dir.path() / "focus.txt";
    test_support::BackgroundProgram target({"sh", "-c",
                                            std::string("exec ") + CLIPBOARD_PEER + " target 0 > '" +
                                                target_file.string() + "' 2> '" + focus_file.string() + "'"},
                                           own_program());
    ASSERT_TRUE(target.started());
    ASSERT_TRUE(eventually([&] { return file_text(focus_file).find("focused") != std::string::npos; }))
        << "the target never had the keyboard";
    scheduler->hold();
    ASSERT_TRUE(real.paste_on_main(app, "the dictation"));
    ASSERT_TRUE(eventually([&] { return file_text(target_file) == "the dictation"; })) << file_text(target_file);

    std::promise<void> busy_done;
    ASSERT_TRUE(app.run_on_main([done = busy_done.get_future().share()] { done.wait(); }));
    std::thread restore([&] { EXPECT_EQ(scheduler->release(), 1u); });
    // Asked while it is still ours, the clipboard would not answer until the loop is free.
    const auto said = dir.path() / "meanwhile.txt";
    ClipboardOwner meanwhile(copied, said);
    const bool taken = eventually([&] { return file_text(said).find("owned\n") != std::string::npos; }) &&
                       clipboard_as_seen_by_others() == expected_dump(copied);
    busy_done.set_value();
    restore.join();
    ASSERT_TRUE(taken) << clipboard_as_seen_by_others();
    EXPECT_EQ(clipboard_as_seen_by_others(), expected_dump(copied));
  });
}

// The caret reader turns the session's accessibility on when it is off, as a screen
// reader does, so that browsers offer their text fields.
TEST_F(InsertionDesktop, TheCaretReaderTurnsTheSessionsAccessibilityOn) {
  ASSERT_EQ(system("gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
                   "org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<false>' >/dev/null"),
            0);
  ASSERT_EQ(session_accessibility(), "off");
  auto caret = platform::linux_x11::make_atspi_caret_text_reader();
  EXPECT_TRUE(eventually([&] { return session_accessibility() == "on"; }, 10s)) << session_accessibility();
}

// Without a reachable accessibility bus the caret stays unread, and the program lives on:
// a process whose accessibility library failed to set up must never call into it again.
TEST(CaretReader, AnUnreachableAccessibilityBusLeavesTheCaretUnread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/quillora-no-accessibility-bus", 1);
        auto caret = platform::linux_x11::make_atspi_caret_text_reader();
        const bool unread = !caret->read_text_before_caret() && !caret->read_text_before_caret();
        std::_Exit(unread ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(InsertionDesktop, TheCaretReaderFindsNewProgramsAfterOneWasKilled) {
  test_support::TempDir dir;
  test_support::run_desktop_app([&](framework::App& app) {
    auto caret = platform::linux_x11::make_atspi_caret_text_reader();
    // From the main loop's thread, as the paste reads, and from this worker thread
    // while the main loop handles the bus events of the programs that come and go.
    auto on_main = [&] {
      std::optional<std::string> text;
      (void)framework::gtk::call_on_main_status(app, [&]() -> Status {
        text = caret->read_text_before_caret();
        return ok();
      });
      return text;
    };
    auto here = [&] { return caret->read_text_before_caret(); };
    std::optional<std::string> before;
    for (int round = 0; round < 6; ++round) {
      const std::string field = "field " + std::to_string(round);
      SCOPED_TRACE(field);
      auto read = round % 2 ? std::function<std::optional<std::string>()>(on_main) : here;
      test_support::DesktopTarget target(TARGET_PROGRAM, dir.path() / (field + ".txt"), field, true);
      EXPECT_TRUE(eventually([&] { return (before = read()) == field; }, 10s))
          << (before ? *before : std::string("<none>"));
      // Every read of a living program finds it.
      for (int again = 0; again < 3; ++again) EXPECT_EQ(read(), field);
      target.kill_now();
      EXPECT_NE(read(), field) << "the dead program's field was read";
    }
  });
}

// The text pasted as it is, with Ctrl+V and no trailing space, once the target is the
// active window.
void paste_as_it_is_with_ctrl_v(RealServices& real) {
  real.services.caret = nullptr;  // the text goes in as it is
  auto foreground = platform::linux_x11::make_x11_foreground_window();
  ASSERT_TRUE(eventually([&] { return detect_app_context(*foreground).process_name == "insertion_target"; }));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(real.store->update_settings([](auto& s) {
    s.paste_method = settings::PasteMethod::CtrlV;
    s.append_trailing_space = false;
  }));
}

// The smallest PNG: one pixel.
const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);

TEST_F(InsertionDesktop, APastePutsBackEveryFormatTheClipboardOffered) {
  test_support::TempDir dir;
  test_support::run_desktop_app([&](framework::App& app) {
    test_support::DesktopTarget target(TARGET_PROGRAM, dir.path() / "field.txt", "Start");
    RealServices real(app, dir.path());
    ASSERT_NO_FATAL_FAILURE(paste_as_it_is_with_ctrl_v(real));
    const std::pair<std::string, std::map<std::string, std::string>> sets[] = {
        {"text", {{"UTF8_STRING", "plain é"}, {"STRING", "plain"}, {"TEXT", "plain é"}, {"text/plain", "plain"}}},
        {"html and text",
         {{"text/html", "<b>bold</b> and <i>more</i>"}, {"UTF8_STRING", "bold and more"},
          {"text/plain;charset=utf-8", "bold and more"}}},
        {"png", {{"image/png", png}}},
        // Past the largest property an owner writes at once: it hands it over in pieces.
        {"a large image", {{"image/png", clipboard_peer::large_bytes(3 << 20)}, {"UTF8_STRING", "big"}}},
        {"file list",
         {{"text/uri-list", "file:///home/user/a.txt\r\nfile:///home/user/b%20c.pdf\r\n"},
          {"x-special/gnome-copied-files", "copy\nfile:///home/user/a.txt\nfile:///home/user/b%20c.pdf"},
          {"application/x-kde-cutselection", std::string("0", 1)}}},
    };
    std::string expected = "Start";
    for (const auto& [name, targets] : sets) {
      SCOPED_TRACE(name);
      ClipboardOwner owner(targets);
      const std::string theirs = expected_dump(targets);
      ASSERT_TRUE(eventually([&] { return clipboard_as_seen_by_others() == theirs; })) << clipboard_as_seen_by_others();
      ASSERT_TRUE(real.paste_on_main(app, name));
      expected += name;
      EXPECT_TRUE(eventually([&] { return target.text() == expected; })) << target.text();
      EXPECT_TRUE(eventually([&] { return clipboard_as_seen_by_others() == theirs; }, 5s))
          << "what others read after the paste:\n" << clipboard_as_seen_by_others();
    }

    // Beyond the limit only the text is kept.
    ClipboardOwner big({{"UTF8_STRING", "some text"}, {"image/png", png}});
    ASSERT_TRUE(eventually([&] { return clipboard_as_seen_by_others().find("image/png") != std::string::npos; }));
    auto within = real.clipboard->read_all(framework::kClipboardSaveLimit);
    ASSERT_TRUE(within);
    EXPECT_FALSE(within->over_limit);
    EXPECT_EQ(within->formats.size(), 2u);
    auto over = real.clipboard->read_all(20);
    ASSERT_TRUE(over);
    EXPECT_TRUE(over->over_limit);
    EXPECT_TRUE(over->formats.empty());
    EXPECT_EQ(over->text, "some text");
  });
}

TEST_F(InsertionDesktop, PastesTypesDetectsReadsAndKeepsTheFocus) {
  test_support::TempDir dir;
  test_support::run_desktop_app([&](framework::App& app) {
    // The target is an accessible application; this test process is not (see main).
    test_support::DesktopTarget target(TARGET_PROGRAM, dir.path() / "field.txt", "Before caret", true);
    auto foreground = platform::linux_x11::make_x11_foreground_window();
    ASSERT_TRUE(eventually([&] { return detect_app_context(*foreground).process_name == "insertion_target"; }))
        << "the target never became the active window";
    auto detected = detect_app_context(*foreground);
    EXPECT_EQ(detected.window_title, "Insertion target");
    EXPECT_EQ(detected.category, context::AppContextCategory::unknown);

    auto caret = platform::linux_x11::make_atspi_caret_text_reader();
    InsertionServices services;
    std::optional<std::string> before;
    // As in the program, AT-SPI and the paste run on the main thread.
    auto on_main = [&app](std::function<Status()> fn) { return framework::gtk::call_on_main_status(app, std::move(fn)); };
    auto read_caret = [&] {
      std::optional<std::string> text;
      (void)on_main([&]() -> Status {
        text = caret->read_text_before_caret();
        return ok();
      });
      return text;
    };
    auto paste_on_main = [&](const std::string& text) {
      return on_main([&]() -> Status { return paste(text, services); });
    };
    EXPECT_TRUE(eventually([&] { return (before = read_caret()) == "Before caret"; }))
        << (before ? *before : std::string("<none>"));

    auto store = std::make_shared<settings::SettingsStore>(dir.path() / "settings_store.json",
                                                           std::make_shared<platform::FakeCredentialStore>());
    auto clipboard = std::make_shared<framework::gtk::GtkClipboard>(app.weak_from_this());
    auto simulator = platform::linux_x11::make_xtest_input_simulator();
    ASSERT_TRUE(simulator);
    services.settings = store;
    services.input = std::make_shared<InputSimulationState>();
    services.input->simulator = *simulator;
    services.contexts = std::make_shared<AppContextState>();
    services.clipboard = clipboard;
    services.caret = caret;
    services.scheduler = std::make_shared<ThreadDelayScheduler>();
    services.restores = std::make_shared<ClipboardRestoreState>();
    services.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };

    std::string expected = "Before caret";
    const std::pair<settings::PasteMethod, std::string> methods[] = {
        {settings::PasteMethod::CtrlV, "one"},
        {settings::PasteMethod::ShiftInsert, "two"},
        {settings::PasteMethod::CtrlShiftV, "three"},
    };
    for (const auto& [method, word] : methods) {
      SCOPED_TRACE(word);
      ASSERT_TRUE(store->update_settings([m = method](auto& s) { s.paste_method = m; }));
      ASSERT_TRUE(clipboard->write_text("previous clipboard"));
      ASSERT_TRUE(paste_on_main(word));
      // Ctrl+Shift+V texts are never adjusted (no leading space).
      expected += (method == settings::PasteMethod::CtrlShiftV ? "" : " ") + word;
      EXPECT_TRUE(eventually([&] { return target.text() == expected; })) << target.text();
      EXPECT_TRUE(eventually([&] { return clipboard->read_text() == Result<std::string>("previous clipboard"); }))
          << "the previous clipboard text did not come back";
    }

    ASSERT_TRUE(store->update_settings([](auto& s) { s.paste_method = settings::PasteMethod::Direct; }));
    const std::string typed = "plain é€ 𝄞\tend\nnext";
    ASSERT_TRUE(paste_on_main(typed));
    expected += " " + typed;
    EXPECT_TRUE(eventually([&] { return target.text() == expected; })) << target.text();

    // A target that is busy while the keys arrive still reads the characters that were
    // pressed, however late it handles them.
    const std::string while_busy = " ça, déjà vu: naïve façade";
    target.pause();
    ASSERT_TRUE((*simulator)->type_text(while_busy));
    std::this_thread::sleep_for(300ms);
    target.resume();
    expected += while_busy;
    EXPECT_TRUE(eventually([&] { return target.text() == expected; })) << target.text();

    // The overlay shows without taking the focus from the field.
    auto windows = app.state<framework::Windows>();
    auto overlay_scheduler = std::make_shared<HoldingScheduler>();
    RecordingOverlay overlay(windows, store, overlay_scheduler, {},
                             std::make_shared<framework::AppEventSink>(app.weak_from_this()));
    overlay.show("recording");
    ASSERT_TRUE(eventually([&] { return windows->is_visible("recording_overlay") == Result<bool>(true); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(detect_app_context(*foreground).process_name, "insertion_target");
    auto position = overlay.compute_position();
    ASSERT_TRUE(position);
    EXPECT_TRUE(eventually([&] {
      return window_origin("Recording") ==
             std::optional<std::pair<int, int>>({static_cast<int>(std::lround(position->first)),
                                                 static_cast<int>(std::lround(position->second))});
    })) << "the overlay is not at (" << position->first << ", " << position->second << ") but at "
        << (window_origin("Recording") ? std::to_string(window_origin("Recording")->first) + ", " +
                                             std::to_string(window_origin("Recording")->second)
                                       : std::string("<unknown>"));
    ASSERT_TRUE(paste_on_main("!"));
    expected += " !";
    EXPECT_TRUE(eventually([&] { return target.text() == expected; })) << target.text();

    // The window goes only at the hide's delayed step (its delay is the unit tests'
    // concern): it is still there while the step waits, and gone once the step ran.
    overlay_scheduler->hold();
    overlay.hide();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(windows->is_visible("recording_overlay"), Result<bool>(true));
    EXPECT_GE(overlay_scheduler->release(), 1u);
    EXPECT_TRUE(eventually([&] { return windows->is_visible("recording_overlay") == Result<bool>(false); }));
  });
}

// A program that answers the caret reader with more than it was asked for (here its whole
// text, whatever the offsets) gives only the characters just before the caret.
TEST_F(InsertionDesktop, TheCaretReaderKeepsOnlyTheEndOfAnAnswerLongerThanAsked) {
  test_support::TempDir dir;
  test_support::run_desktop_app([&](framework::App& app) {
    std::string field;
    for (int i = 0; field.size() < 4000; ++i) field += "word" + std::to_string(i) + " ";
    field += "the end.";
    test_support::BackgroundProgram target({TARGET_PROGRAM, (dir.path() / "field.txt").string(), field},
                                           {.set_env = {"INSERTION_TARGET_WHOLE_TEXT=1"}, .drop_env = {"NO_AT_BRIDGE"}});
    ASSERT_TRUE(target.started());
    auto foreground = platform::linux_x11::make_x11_foreground_window();
    ASSERT_TRUE(eventually([&] { return detect_app_context(*foreground).process_name == "insertion_target"; }))
        << "the target never became the active window";
    auto caret = platform::linux_x11::make_atspi_caret_text_reader();
    // As in the program, AT-SPI runs on the main thread.
    auto read_caret = [&] {
      std::optional<std::string> text;
      (void)framework::gtk::call_on_main_status(app, [&]() -> Status {
        text = caret->read_text_before_caret();
        return ok();
      });
      return text;
    };
    std::optional<std::string> before;
    EXPECT_TRUE(eventually([&] { return (before = read_caret()) && !before->empty(); })) << "the field was never read";
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, field.substr(field.size() - platform::kCaretTextMaxChars)) << before->size() << " bytes read";
  });
}

// An owner that lists a target more than once (GTK offers what it is given): each target
// is read once, so the repeats never push the formats past the limit, and the paste puts
// each format back once.
TEST_F(InsertionDesktop, ATargetListedAgainIsReadOnceAndPutBackOnce) {
  test_support::TempDir dir;
  test_support::run_desktop_app([&](framework::App& app) {
    test_support::DesktopTarget target(TARGET_PROGRAM, dir.path() / "field.txt", "Start");
    RealServices real(app, dir.path());
    ASSERT_NO_FATAL_FAILURE(paste_as_it_is_with_ctrl_v(real));
    const std::string text = "the user's";
    std::vector<std::string> argv{CLIPBOARD_PEER, "own", "UTF8_STRING=" + hex(text)};
    for (int i = 0; i < 8; ++i) argv.push_back("image/png=" + hex(png));
    test_support::BackgroundProgram owner(argv, own_program());
    ASSERT_TRUE(owner.started());
    ASSERT_TRUE(eventually([&] { return clipboard_as_seen_by_others().find("image/png") != std::string::npos; }));

    // A limit that holds each format once, not its repeats.
    auto kept = real.clipboard->read_all(text.size() + png.size());
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->over_limit);
    std::vector<std::string> targets;
    for (const auto& f : kept->formats) targets.push_back(f.target);
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"UTF8_STRING", "image/png"}));

    ASSERT_TRUE(real.paste_on_main(app, "pasted"));
    EXPECT_TRUE(eventually([&] { return target.text() == "Startpasted"; })) << target.text();
    const std::string once = expected_dump({{"UTF8_STRING", text}, {"image/png", png}});
    EXPECT_TRUE(eventually([&] { return clipboard_as_seen_by_others() == once; }, 5s))
        << "what others read after the paste:\n" << clipboard_as_seen_by_others();
  });
}

}  // namespace
}  // namespace quillora::insertion

int main(int argc, char** argv) {
  // The caret reader runs on a worker thread here, while GTK's accessibility bridge
  // would use the same (not thread-safe) AT-SPI library from the main loop.
  setenv("NO_AT_BRIDGE", "1", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
