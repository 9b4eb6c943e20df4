// The GTK window host and desktop facilities on a real (virtual) display.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "framework/app.h"
#include "framework/gtk/ayatana_tray.h"
#include "framework/gtk/gtk_clipboard.h"
#include "framework/gtk/window_host.h"
#include "test_support/desktop_app.h"

namespace quillora::framework::gtk {
namespace {

using namespace std::chrono_literals;

// Shared between two threads: the handlers run_app installs append to both lists, and a test's
// body reads them from its worker. The mutex guards both lists, but only a new load signals the
// condition variable, so nothing can wait on a close this way.
struct Recorded {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> closes;
  std::vector<std::string> loads;  // "label finished url"

  // Searches every load recorded so far, so a page that finished before the call counts at once;
  // otherwise it sleeps until the next load and gives up with false after 20 s. It can't tell a
  // second load of the same page from the first.
  bool wait_for_load(const std::string& text) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] {
      for (const auto& l : loads)
        if (l == text) return true;
      return false;
    });
  }
};

// Runs `body` on a worker thread while the application's loop runs on this thread.
void run_app(const std::shared_ptr<Recorded>& recorded, std::function<void(App&, Windows&)> body) {
  test_support::DesktopAppSetup setup;
  // The handlers go on the builder, before a body can create a window, so the first load of a page
  // is recorded too. They hold the record by shared pointer and so may outlive the test's own
  // reference.
  setup.prepare = [recorded](AppBuilder& builder) {
    builder.window_event_handler([recorded](App&, WindowEvent& event) {
      if (event.kind() != WindowEventKind::CloseRequested) return;
      std::lock_guard lock(recorded->mutex);
      recorded->closes.push_back(event.label());
      // Only the window labelled main refuses to close; a close request for another label is
      // recorded and then goes ahead.
      if (event.label() == "main") event.prevent_close();
    });
    builder.page_load_handler([recorded](App&, const PageLoad& load) {
      std::lock_guard lock(recorded->mutex);
      // Each stage other than Finished is written as started, so one page normally leaves two
      // entries, and tests must ask for the finished one.
      recorded->loads.push_back(load.label + (load.stage == PageLoadStage::Finished ? " finished " : " started ") +
                                load.url);
      recorded->changed.notify_all();
    });
  };
  // The pointer that state() gives lives until the call of body ends, which keeps the Windows
  // reference valid for the whole body. A body that needs the host for longer must keep a pointer
  // of its own.
  test_support::run_desktop_app([body](App& app) { body(app, *app.state<Windows>()); }, setup);
}

TEST(GtkWindowHost, WindowOperationsFromAnotherThread) {
  auto recorded = std::make_shared<Recorded>();
  run_app(recorded, [recorded](App& app, Windows& windows) {
    // The premise of the test: the window calls below come from a thread other than the one
    // running the loop.
    EXPECT_FALSE(app.is_main_thread());
    WindowConfig main{.label = "main", .page = "/desktop/index.html", .title = "Quillora", .width = 900, .height = 600,
                      .visible = false};
    ASSERT_TRUE(windows.create(main));
    EXPECT_FALSE(windows.create(main)) << "one window per label";
    EXPECT_TRUE(windows.exists("main"));
    // Compared with a Result holding false, because a Result tested by itself tells whether the
    // call succeeded, not what it found.
    EXPECT_EQ(windows.is_visible("main"), Result<bool>(false));
    EXPECT_TRUE(windows.show("main"));
    EXPECT_EQ(windows.is_visible("main"), Result<bool>(true));
    EXPECT_TRUE(windows.set_min_size("main", 400, 300));
    EXPECT_TRUE(windows.set_size("main", 800, 500));
    EXPECT_TRUE(windows.center("main"));
    EXPECT_TRUE(windows.focus("main"));
    EXPECT_TRUE(windows.hide("main"));
    EXPECT_EQ(windows.is_visible("main"), Result<bool>(false));
    // The window was hidden again before this wait, and its page must finish loading all the same.
    EXPECT_TRUE(recorded->wait_for_load("main finished quillora-app://localhost/desktop/index.html"));

    for (const char* label : {"nobody"}) {
      EXPECT_FALSE(windows.show(label));
      // An unknown label must give an error here, which is not the same as the successful false a
      // hidden window gives.
      EXPECT_FALSE(windows.is_visible(label));
      EXPECT_FALSE(windows.set_size(label, 10, 10));
    }

    auto monitors = windows.monitors();
    // These figures are those of the virtual display the test runs on: a single monitor of 1600 by
    // 1000. The work area is only required to have some width.
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].width, 1600);
    EXPECT_EQ(monitors[0].height, 1000);
    EXPECT_GT(monitors[0].work_width, 0);
    ASSERT_TRUE(windows.primary_monitor());
    ASSERT_TRUE(windows.current_monitor("main"));
    EXPECT_EQ(windows.current_monitor("main")->width, 1600);
  });
}

// A window the user cannot resize still takes the size the program gives it (the
// recording pill widens for an error and narrows again).
TEST(GtkWindowHost, AFixedSizeWindowTakesTheSizeTheProgramGives) {
  auto recorded = std::make_shared<Recorded>();
  run_app(recorded, [recorded](App&, Windows& windows) {
    ASSERT_TRUE(windows.create({.label = "pill", .page = "/src/overlay/index.html", .width = 100, .height = 34,
                                .resizable = false, .decorations = false, .visible = true}));
    // The new size may show only after set_size has returned, so this asks up to 100 times, 50 ms
    // apart, for about 5 s in all. A failed read counts as not yet there.
    auto size_is = [&](int width, int height) {
      for (int i = 0; i < 100; ++i) {
        if (windows.inner_size("pill") == Result<std::pair<int, int>>(std::pair{width, height})) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return false;
    };
    EXPECT_TRUE(size_is(100, 34));
    EXPECT_TRUE(windows.set_size("pill", 420, 34));
    // The wide size must be seen before the window is narrowed; otherwise the last check could
    // pass on the 100 by 34 it started with.
    EXPECT_TRUE(size_is(420, 34)) << "widened";
    EXPECT_TRUE(windows.set_size("pill", 100, 34));
    EXPECT_TRUE(size_is(100, 34)) << "narrowed again";
  });
}

TEST(GtkWindowHost, CloseRequestsCanBePrevented) {
  auto recorded = std::make_shared<Recorded>();
  run_app(recorded, [recorded](App&, Windows& windows) {
    ASSERT_TRUE(windows.create({.label = "main", .page = "/desktop/index.html", .visible = true}));
    ASSERT_TRUE(windows.create({.label = "helper", .page = "/src/agent/index.html", .visible = true}));
    // close succeeds even when the handler refuses, so whether the window is still there has to be
    // asked separately.
    EXPECT_TRUE(windows.close("main"));
    EXPECT_TRUE(windows.exists("main")) << "the handler prevented the close";
    EXPECT_TRUE(windows.close("helper"));
    EXPECT_FALSE(windows.exists("helper"));
    EXPECT_TRUE(windows.destroy("main")) << "a release asks nobody";
    EXPECT_FALSE(windows.exists("main"));
    std::lock_guard lock(recorded->mutex);
    // The exact list also shows that destroying main raised no close request, which would have
    // added a third entry.
    EXPECT_EQ(recorded->closes, (std::vector<std::string>{"main", "helper"}));
  });
}

// Windows share one web process: each page loads, also once the window the others were
// made beside is gone.
TEST(GtkWindowHost, EachWindowLoadsItsPageWhateverWindowsCameAndWent) {
  auto recorded = std::make_shared<Recorded>();
  run_app(recorded, [recorded](App&, Windows& windows) {
    const std::string origin = "quillora-app://localhost";
    ASSERT_TRUE(windows.create({.label = "main", .page = "/desktop/index.html", .visible = true}));
    ASSERT_TRUE(windows.create({.label = "helper", .page = "/src/agent/index.html", .visible = false}));
    EXPECT_TRUE(recorded->wait_for_load("main finished " + origin + "/desktop/index.html"));
    EXPECT_TRUE(recorded->wait_for_load("helper finished " + origin + "/src/agent/index.html"));
    // From here only the hidden helper is left, so the next window is made after the one that came
    // first has gone.
    ASSERT_TRUE(windows.destroy("main"));
    ASSERT_TRUE(windows.create({.label = "later", .page = "/desktop/index.html", .visible = true}));
    EXPECT_TRUE(recorded->wait_for_load("later finished " + origin + "/desktop/index.html"))
        << testing::PrintToString(recorded->loads);
    EXPECT_TRUE(windows.destroy("helper"));
  });
}

// The web processes this process started, by their process ids.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries of /proc that are not processes, and processes that ended since the listing, give no
    // line and are passed over.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // The name may itself hold spaces or parentheses, so fields are read only after the last
    // closing one. In "12 (a b) S 7" that is at index 7, reading starts at 9, and gives state S
    // and parent 7.
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    // Linux keeps only 15 characters of a process name, so the final s of WebKitWebProcess is cut
    // off. Asking for our own pid as parent leaves out the web processes of other programs.
    if (parent == getpid() && line.substr(open + 1, close - open - 1) == "WebKitWebProces")
      found.push_back(static_cast<pid_t>(std::stol(line.substr(0, open))));
  }
  return found;
}

TEST(GtkWindowHost, APageWhoseWebProcessEndsIsLoadedAgain) {
  auto recorded = std::make_shared<Recorded>();
  run_app(recorded, [recorded](App&, Windows& windows) {
    const std::string loaded = "main finished quillora-app://localhost/desktop/index.html";
    ASSERT_TRUE(windows.create({.label = "main", .page = "/desktop/index.html", .visible = true}));
    ASSERT_TRUE(recorded->wait_for_load(loaded));
    const auto processes = web_processes();
    // Exactly one, so the process killed next is certainly the one showing this page.
    ASSERT_EQ(processes.size(), 1u);
    ASSERT_EQ(kill(processes[0], SIGKILL), 0);
    std::unique_lock lock(recorded->mutex);
    // wait_for_load would be satisfied by the first load, so this counts to two. The count is
    // checked before sleeping, so a reload recorded between the kill and the lock is not missed.
    EXPECT_TRUE(recorded->changed.wait_for(lock, 20s, [&] {
      return std::count(recorded->loads.begin(), recorded->loads.end(), loaded) == 2;
    })) << testing::PrintToString(recorded->loads);
    // Released before the window call: the handlers take this mutex on the loop's thread, and
    // holding it while waiting for that thread could block both.
    lock.unlock();
    EXPECT_TRUE(windows.destroy("main"));
  });
}

TEST(GtkClipboard, TextRoundTripsFromAnyThread) {
  auto recorded = std::make_shared<Recorded>();
  run_app(recorded, [](App& app, Windows&) {
    GtkClipboard clipboard(app.weak_from_this());
    // Multi-byte characters, quotes and a line break must all come back unchanged.
    const std::string text = "Grüße, \"quoted\" ✓\nsecond line";
    ASSERT_TRUE(clipboard.write_text(text));
    EXPECT_EQ(clipboard.read_text(), Result<std::string>(text));
  });
}

TEST(AyatanaTray, BuildsItsIconAndMenu) {
  auto recorded = std::make_shared<Recorded>();
  // Held past the loop: the tray is the main thread's to let go of, never the worker's.
  std::shared_ptr<AyatanaTray> held;
  run_app(recorded, [&held](App& app, Windows&) {
    auto tray = AyatanaTray::create(app.weak_from_this(), "quillora-test", "quillora");
    ASSERT_TRUE(tray);
    held = *tray;
    EXPECT_TRUE((*tray)->set_menu({{"settings", "Settings…"}, {"", ""}, {"quit", "Quit"}}));
    EXPECT_TRUE((*tray)->set_tooltip("Quillora"));
    EXPECT_TRUE((*tray)->set_visible(false));
    // activated stands in for a user's choice in the menu; the handler must have run by the time
    // it returns, since the result is read straight away.
    std::string chosen;
    (*tray)->on_menu_event([&](const std::string& id) { chosen = id; });
    (*tray)->activated("quit");
    EXPECT_EQ(chosen, "quit");
  });
}

// A thread of ours may hold the window host or the tray last (a delayed step that wakes
// as the program ends): the windows, their web views and the tray's indicator go when
// the loop ends, on the main thread, and the last reference dropped on another thread
// leaves the toolkit nothing to destroy there (the web engine aborts the process when
// its view is destroyed off the main thread).
TEST(GtkWindowHost, TheWindowsAndTheTrayGoWithTheLoopWhoeverHoldsThemLast) {
  auto recorded = std::make_shared<Recorded>();
  std::shared_ptr<Windows> host;
  std::shared_ptr<AyatanaTray> tray;
  run_app(recorded, [&](App& app, Windows& windows) {
    ASSERT_TRUE(windows.create({.label = "main", .page = "/desktop/index.html", .title = "Quillora", .visible = true}));
    EXPECT_TRUE(recorded->wait_for_load("main finished quillora-app://localhost/desktop/index.html"));
    auto made = AyatanaTray::create(app.weak_from_this(), "quillora-test", "quillora");
    ASSERT_TRUE(made);
    tray = *made;
    host = app.state<Windows>();
  });
  // A failed assertion inside the body leaves only the body, so the test checks again that both
  // were really made.
  ASSERT_TRUE(host && tray);
  // Counts the toolkit's top-level windows by title. The list itself is the caller's to free, but
  // the windows in it are not, and a window without a title gives null.
  auto titled_quillora = [] {
    int found = 0;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* w = toplevels; w; w = w->next)
      if (const gchar* title = gtk_window_get_title(GTK_WINDOW(w->data)); title && std::string(title) == "Quillora")
        ++found;
    g_list_free(toplevels);
    return found;
  };
  // Checked while host and tray are still held, so it is the end of the loop that removed the
  // window, not the last reference going.
  EXPECT_EQ(titled_quillora(), 0) << "the main window went with the loop";
  // There is nothing to compare afterwards: the test passes if the process survives both releases
  // on this other thread.
  std::thread([&] {
    host.reset();
    tray.reset();
  }).join();
}

}  // namespace
}  // namespace quillora::framework::gtk
