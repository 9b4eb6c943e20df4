// Dictations through the real program on a virtual desktop while another program holds
// the user's clipboard: an owner that goes away (or hangs) while the paste saves the
// clipboard, and the programs of the toolkits users paste into, each of which reads the
// pasted text its own way before the user's clipboard comes back.
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/insertion/clipboard_peer_client.h"
#include "test_support/process.h"
#include "test_support/sound_server.h"

// Last: Xlib defines macros (Bool, Status, None) that other headers use as names.
#include "e2e/dictation/desktop_dictation_support.h"
#include <X11/keysym.h>

namespace quillora {
namespace {

using namespace desktop_dictation;
using namespace clipboard_peer;

// The number after `key` in the first line of `log` that holds it; -1 when none does.
long long number_after(const std::string& log, const std::string& key) {
  const auto at = log.find(key);
  if (at == std::string::npos) return -1;
  return std::atoll(log.c_str() + at + key.size());
}

// The program on the desktop with the generated model and the dictation shortcut.
struct Desktop {
  SoundServer server;
  fs::path data = server.folder() / "data" / "com.quillora.desktop";
  fs::path log_file = data / "logs" / "quillora.log";
  XSession display;
  std::optional<BackgroundProgram> program;
  std::vector<int16_t> speech;
  // When the test saw the last dictation's paste end in the log (within 50 ms of it).
  std::chrono::steady_clock::time_point pasted_at;

  void start() {
    ASSERT_TRUE(server.running());
    write_settings(data, "", /*keep_recordings=*/false);
    install_model(data);
    speech = spoken_sentence(server, "Please write this sentence where the caret is.");
    ASSERT_GT(speech.size(), 16000u);
    ASSERT_TRUE(display.open());
    ASSERT_NO_FATAL_FAILURE(start_program(program, server.folder() / "program-errors.txt", log_file));
  }

  // Dictates, and gives the log of this dictation once its paste has ended.
  std::string dictate() {
    const std::string before = read_file(log_file);
    const size_t ended_before = count_of(before, "paste() completed successfully") +
                                count_of(before, "Failed to paste transcription");
    hold_and_speak(display, server, speech, log_file);
    std::string log;
    const bool ended = eventually(
        [&] {
          log = read_file(log_file);
          return count_of(log, "paste() completed successfully") + count_of(log, "Failed to paste transcription") >
                 ended_before;
        },
        240s);
    pasted_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(ended) << log.substr(before.size());
    return log.substr(before.size());
  }

  // The log from the last paste on, once its restore has run (or 15 s have passed).
  std::string after_restore() {
    std::string log;
    eventually(
        [&] {
          log = read_file(log_file);
          const auto paste = log.rfind("paste() completed successfully");
          log = paste == std::string::npos ? "" : log.substr(paste);
          return log.find("restoring original clipboard content") != std::string::npos ||
                 log.find("not restoring") != std::string::npos;
        },
        15s);
    return log;
  }
};

BackgroundOptions peer_options(fs::path errors_to = {}) {
  return {.set_env = {"LC_ALL=C.UTF-8"}, .errors_to = std::move(errors_to)};
}

// The owner of the user's clipboard (text, HTML and a 2 MB image, read in that order) goes
// away, or is stopped, while the paste saves it: the dictation still arrives at once
// (GTK's own wait held it half a minute), what could not be read is named to the user,
// and what was read comes back byte for byte.
TEST(ClipboardDictationDesktop, AnOwnerThatGoesAwayOrHangsWhileSavedHoldsThePasteNoLonger) {
  Desktop desktop;
  ASSERT_NO_FATAL_FAILURE(desktop.start());
  const fs::path field = desktop.server.folder() / "field.txt";
  BackgroundProgram target({TARGET_PROGRAM, field.string()});
  ASSERT_TRUE(target.started());
  ASSERT_TRUE(eventually([&] { return desktop.display.active_window_title() == "Insertion target"; }, 30s));
  ASSERT_TRUE(eventually([&] { return fs::exists(field); }, 10s));

  enum class Fate { killed_as_the_paste_starts, killed_while_asked, stopped_while_asked };
  const std::map<Fate, std::string> names{{Fate::killed_as_the_paste_starts, "killed as the paste starts"},
                                          {Fate::killed_while_asked, "killed while asked for its HTML"},
                                          {Fate::stopped_while_asked, "stopped (SIGSTOP) when asked for its image"}};
  const std::string image = clipboard_peer::large_bytes(2 << 20);
  size_t pasted = 0;
  for (const Fate fate : {Fate::killed_as_the_paste_starts, Fate::killed_while_asked, Fate::stopped_while_asked}) {
    SCOPED_TRACE(names.at(fate));
    const std::map<std::string, std::string> theirs{
        {"UTF8_STRING", "old"}, {"text/html", "<p>" + std::string(60 * 1024, 'x') + "</p>"}, {"image/png", image}};
    const fs::path said = desktop.server.folder() / "owner-said.txt";
    // Its targets are read in the order it lists them: the text, the image, the HTML.
    const std::string stall = fate == Fate::killed_while_asked    ? "text/html"
                              : fate == Fate::stopped_while_asked ? "image/png"
                                                                  : "";
    BackgroundProgram owner(clipboard_peer::owner_command(theirs, stall), peer_options(said));
    ASSERT_TRUE(owner.started());
    ASSERT_TRUE(eventually([&] { return read_file(said).find("owned") != std::string::npos; }, 30s));

    const size_t pastes_before = count_of(read_file(desktop.log_file), "[PASTE] paste() called");
    std::thread ending([&] {
      if (fate == Fate::killed_as_the_paste_starts) {
        eventually([&] { return count_of(read_file(desktop.log_file), "[PASTE] paste() called") > pastes_before; },
                   240s);
        owner.kill_now();
      } else {
        eventually([&] { return read_file(said).find("asked " + stall) != std::string::npos; }, 240s);
        if (fate == Fate::killed_while_asked)
          owner.kill_now();
        else
          owner.pause();
      }
    });
    const std::string log = desktop.dictate();
    ending.join();
    ++pasted;
    EXPECT_TRUE(eventually([&] { return count_of(read_file(field), kModelText) == pasted; }, 10s))
        << read_file(field) << "\n" << log;
    const long long total_ms = number_after(log, "paste() completed successfully total_ms=");
    std::printf("[ figure ] owner %s: paste total_ms=%lld\n", names.at(fate).c_str(), total_ms);
    // Well under GTK's half minute: the read gave up on the owner within about a second.
    EXPECT_GE(total_ms, 0) << log;
    EXPECT_LT(total_ms, 5000) << log;
    // The next round's owner must not take the clipboard before this restore.
    const std::string restored = desktop.after_restore();
    if (fate != Fate::killed_as_the_paste_starts) {
      // What was read before it went quiet is saved and comes back (the text, and the
      // image when the HTML was asked for); the rest is said to be lost, never kept.
      const bool image_read = fate == Fate::killed_while_asked;
      const std::string lost = image_read ? "text/html" : "image/png, text/html";
      const std::string formats = image_read ? "formats=2" : "formats=1";
      EXPECT_NE(log.find("stopped answering while it was saved; lost, and not put back: " + lost), std::string::npos)
          << log;
      EXPECT_NE(log.find("saved clipboard content (len=3, " + formats + ")"), std::string::npos) << log;
      // And the user is told so beside the paste, not only the log.
      EXPECT_NE(log.find("the user is told CLIPBOARD_FORMATS_LOST: Pasted; the clipboard's owner did not give, and "
                         "cannot get back: " + lost),
                std::string::npos)
          << log;
      EXPECT_NE(restored.find("restoring original clipboard content asynchronously (len=3, " + formats + ")"),
                std::string::npos)
          << restored;
      std::map<std::string, std::string> back{{"UTF8_STRING", "old"}};
      if (image_read) back.emplace("image/png", image);
      const std::string kept = expected_dump(back);
      EXPECT_TRUE(eventually([&] { return clipboard_as_seen_by_others() == kept; }, 10s))
          << clipboard_as_seen_by_others().substr(0, 2000);
    }
    owner.kill_now();
  }
  EXPECT_TRUE(desktop.program->running());
  desktop.program->stop();
}

// One program of each toolkit: the dictation arrives, and the user's clipboard comes back
// once the program has read the text (never before), within a second of the paste keys.
TEST(ClipboardDictationDesktop, TheUsersClipboardComesBackOnceEachToolkitHasRead) {
  Desktop desktop;
  ASSERT_NO_FATAL_FAILURE(desktop.start());
  struct Toolkit {
    std::string name;
    std::vector<std::string> argv;
    std::string window_class;  // as the window manager reports the active window's
    bool terminal = false;     // what arrived is what `cat` wrote to the file, not the text copied back
    std::vector<std::string> env = {};
  };
  const fs::path file = desktop.server.folder() / "terminal.txt";
  auto profile = [&](const char* name) {
    return "-env:UserInstallation=file://" + (desktop.server.folder() / name).string();
  };
  const Toolkit toolkits[] = {
      // It looks at the clipboard as soon as another program takes it.
      {"GTK 3 (mousepad)", {"mousepad"}, "Mousepad"},
      {"Qt 5 (featherpad)", {"featherpad", "--standalone"}, "FeatherPad"},
      {"GTK 4 (gnome-text-editor)", {"gnome-text-editor", "--standalone"}, "gnome-text-editor"},
      {"GTK 4 entry (gtk4-demo)", {"gtk4-demo", "--run=entry_undo"}, "gtk4-demo"},
      {"alacritty", {"alacritty", "-e", "sh", "-c", "cat > '" + file.string() + "'"}, "Alacritty", true},
      // Each in a profile of its own: a second start would hand over to the first.
      {"LibreOffice Writer (GTK 3)",
       {"lowriter", "--norestore", "--nologo", profile("lo-gtk3")},
       "libreoffice-writer", false, {"SAL_USE_VCLPLUGIN=gtk3"}},
      // Its own X11 plugin reads the clipboard over a connection of its own.
      {"LibreOffice Writer (X11)",
       {"lowriter", "--norestore", "--nologo", profile("lo-x11")},
       "libreoffice-writer", false, {"SAL_USE_VCLPLUGIN=gen"}},
  };
  int round = 0;
  for (const auto& t : toolkits) {
    SCOPED_TRACE(t.name);
    if (system(("command -v " + t.argv[0] + " >/dev/null").c_str()) != 0) {
      ADD_FAILURE() << t.argv[0] << " is not installed (scripts/install-deps installs it)";
      continue;
    }
    const std::string mine = "the user's copy " + std::to_string(++round) + " \u20ac";
    // The image is past the largest property an owner writes at once: it is saved, and
    // served back, in pieces (INCR).
    const std::map<std::string, std::string> theirs{{"UTF8_STRING", mine},
                                                    {"text/html", "<b>" + mine + "</b>"},
                                                    {"image/png", clipboard_peer::large_bytes(300 << 10)}};
    BackgroundProgram owner(clipboard_peer::owner_command(theirs), peer_options());
    ASSERT_TRUE(owner.started());
    ASSERT_TRUE(eventually([&] { return clipboard_as_seen_by_others() == expected_dump(theirs); }, 30s));

    std::vector<std::string> env = t.env;
    env.insert(env.end(), {"LC_ALL=C.UTF-8", "GSETTINGS_BACKEND=memory"});
    BackgroundProgram program(t.argv, {.set_env = env, .search_path = true});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(eventually([&] { return desktop.display.active_window_class() == t.window_class; }, 90s))
        << "never the active window: " << desktop.display.active_window_class();
    std::this_thread::sleep_for(1500ms);  // it takes keys once it has drawn itself

    const std::string log = desktop.dictate();
    EXPECT_NE(log.find("paste() completed successfully"), std::string::npos) << log;
    // As another program sees it: back within a second of the paste, not after the
    // restore's longest wait for a read.
    EXPECT_TRUE(eventually([&] { return clipboard_as_seen_by_others() == expected_dump(theirs); }, 10s))
        << clipboard_as_seen_by_others();
    const auto back_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - desktop.pasted_at);
    const std::string restored = desktop.after_restore();
    const long long restore_ms = number_after(restored, "formats=3) ");
    const bool read_seen = restored.find("once the target had read the text") != std::string::npos;
    EXPECT_TRUE(read_seen) << restored;
    // As the user's own script lists it.
    const std::string listed = clipboard_peer::output_of("xclip -selection clipboard -o -t TARGETS");
    for (const char* kept : {"UTF8_STRING", "text/html", "image/png"}) EXPECT_NE(listed.find(kept), std::string::npos) << listed;

    // What arrived: the terminal's program wrote it; the others' text is copied back out.
    std::string arrived;
    if (t.terminal) {
      desktop.display.key(XK_Return, true);
      desktop.display.key(XK_Return, false);
      eventually([&] { return read_file(file).find('\n') != std::string::npos; }, 10s);
      arrived = read_file(file);
    } else {
      for (KeySym key : {XK_a, XK_c}) {
        desktop.display.key(XK_Control_L, true);
        desktop.display.key(key, true);
        desktop.display.key(key, false);
        desktop.display.key(XK_Control_L, false);
        std::this_thread::sleep_for(300ms);
      }
      eventually([&] { return clipboard_as_seen_by_others() != expected_dump(theirs); }, 10s);
      arrived = clipboard_peer::output_of(CLIPBOARD_PEER " ask UTF8_STRING");
      arrived = arrived.find(hex(kModelText)) != std::string::npos ? std::string(kModelText) : "hex " + arrived;
    }
    EXPECT_NE(arrived.find(kModelText), std::string::npos) << arrived;
    std::printf("[ figure ] %s: arrived \"%s\", restore %lld ms after the paste keys (%s), back for other programs "
                "%lld ms after the paste ended\n",
                t.name.c_str(), arrived.substr(0, arrived.find('\n')).c_str(), restore_ms,
                read_seen ? "after the target's read" : "no read seen", static_cast<long long>(back_ms.count()));
    std::fflush(stdout);
    program.stop();
    owner.stop();
    eventually([&] { return desktop.display.active_window_class() != t.window_class; }, 10s);
  }
  EXPECT_TRUE(desktop.program->running());
  desktop.program->stop();
}

}  // namespace
}  // namespace quillora
