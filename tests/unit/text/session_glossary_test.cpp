#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "test_support/temp_dir.h"
#include "text/session_glossary.h"

namespace quillora::text {
namespace {

using context::AppContextCategory;
using testing::ElementsAre;
using testing::IsEmpty;

TEST(GlossaryTerms, ExtractionTable) {
  struct Case {
    std::string text;
    std::vector<std::string> terms;
  };
  const std::vector<Case> cases = {
      {"const userId = getUserId(user_name);", {"userId", "getUserId", "user_name"}},
      {"JSON AB_CD iOS a_b JSON_ x", {}},
      {"JSON2 API_KEY ab_c API_KEY", {"JSON2", "API_KEY", "ab_c"}},
      {"getUserIdFromDatabase HTTPServer2", {"getUserIdFromDatabase", "HTTPServer2"}},
      {"éuserId userIdé", {}},  // glued to an accented letter: no word boundary
      // Secret-shaped candidates are never taken.
      {"sk_live_abcdef ghp_ABCdef123 gho_Abc xoxb_Token AKIAIOSFODNN7EXAMPLE AIzaSyD github_pat_11AB "
       "aB3cD4eF5gH6iJ7kL8mN",
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_glossary_terms(c.text), c.terms) << c.text;
  EXPECT_TRUE(is_secret_shaped("aB3cD4eF5gH6iJ7kL8mN"));
  EXPECT_FALSE(is_secret_shaped("aBcDeFgHiJkLmNoPqR12"));  // two digits
  EXPECT_FALSE(is_secret_shaped("aB3cD4eF5gH6iJ7kL8m"));   // 19 characters
}

TEST(SessionGlossary, ClipboardTextsFillTheSetUpToItsCap) {
  test_support::TempDir dir;
  const auto path = dir.path() / "session_glossary.json";
  SessionGlossaryState glossary(path);
  auto first = glossary.offer_clipboard_text("userId from getUserId applied to user_name");
  EXPECT_EQ(first.added, 3u);
  EXPECT_TRUE(first.saved);
  EXPECT_TRUE(first.prewarm_due);
  EXPECT_EQ(*read_file(path), R"(["userId","getUserId","user_name"])");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The same text again: nothing new, no save, no second pre-warm.
  auto again = glossary.offer_clipboard_text("userId from getUserId applied to user_name");
  EXPECT_EQ(again.added, 0u);
  EXPECT_FALSE(again.saved);
  EXPECT_FALSE(again.prewarm_due);

  for (int i = 0; glossary.size() < 511; ++i) glossary.offer_clipboard_text("termNumber" + std::to_string(i));
  auto capped = glossary.offer_clipboard_text("lastOne lastTwo lastThree lastFour lastFive");
  EXPECT_EQ(capped.added, 1u);
  EXPECT_EQ(glossary.size(), 512u);
  EXPECT_EQ(glossary.offer_clipboard_text("moreTerms").added, 0u);
}

TEST(SessionGlossary, MentionsNeedThreeTerms) {
  test_support::TempDir dir;
  SessionGlossaryState glossary(dir.path() / "g.json");
  glossary.offer_clipboard_text("userId getUserId");
  EXPECT_FALSE(glossary.mentions("userId and getUserId"));
  glossary.offer_clipboard_text("user_name");
  EXPECT_TRUE(glossary.mentions("print the USERID now"));
  EXPECT_FALSE(glossary.mentions("nothing of it"));
}

TEST(SessionGlossaryFile, LoadAndReaderTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"(["a","b"])", true}, {" [ ] ", true}, {R"({"a":1})", false}, {R"(["a",1])", false}, {R"(["a"] x)", false},
  };
  for (const auto& [text, readable] : cases) EXPECT_EQ(parse_glossary_file(text).has_value(), readable) << text;

  test_support::TempDir dir;
  const auto path = dir.path() / "session_glossary.json";
  std::string big = "[";
  for (int i = 0; i < 600; ++i) big += (i ? ",\"" : "\"") + std::string("term") + std::to_string(i) + "\"";
  std::ofstream(path) << big << "]";
  SessionGlossaryState loaded(path);
  loaded.load();
  EXPECT_EQ(loaded.size(), 600u);
  EXPECT_EQ(loaded.offer_clipboard_text("newTerm").added, 0u);

  std::ofstream(path, std::ios::trunc) << R"({"not":"an array"})";
  SessionGlossaryState unreadable(path);
  unreadable.load();
  EXPECT_EQ(unreadable.size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(path));  // kept aside
  unreadable.offer_clipboard_text("userId getUserId user_name");
  EXPECT_EQ(*read_file(path), R"(["userId","getUserId","user_name"])");
  ASSERT_TRUE(unreadable.clear());
  EXPECT_EQ(unreadable.size(), 0u);
  EXPECT_EQ(*read_file(path), "[]");
}

// A timer that lets the watcher through one pause at a time.
class ManualTimer final : public WatcherTimer {
 public:
  bool wait(std::chrono::milliseconds interval) override {
    std::unique_lock lock(mutex_);
    intervals_.push_back(interval);
    ++entered_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_ > 0 || stopped_; });
    if (stopped_) return false;
    --released_;
    return true;
  }
  bool wait_for_change() override {
    std::unique_lock lock(mutex_);
    ++sleeps_;
    ++entered_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return changed_ || stopped_; });
    changed_ = false;
    return !stopped_;
  }
  void changed() override {
    std::lock_guard lock(mutex_);
    changed_ = true;
    cv_.notify_all();
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    cv_.notify_all();
  }
  // Waits until the watcher has paused `n` times in all (timed waits and sleeps).
  void await_pauses(int n) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return entered_ >= n; });
  }
  // How often the watcher slept until a change.
  int sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  // Lets one poll run and waits until the watcher is back in its pause.
  void tick() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return entered_ > 0; });
    const int before = entered_;
    ++released_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return entered_ > before || stopped_; });
  }
  std::vector<std::chrono::milliseconds> intervals() {
    std::lock_guard lock(mutex_);
    return intervals_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::chrono::milliseconds> intervals_;
  int entered_ = 0;
  bool stopped_ = false;
  int released_ = 0;
  int sleeps_ = 0;
  bool changed_ = false;
};

struct WatcherFixture {
  test_support::TempDir dir;
  std::shared_ptr<SessionGlossaryState> glossary =
      std::make_shared<SessionGlossaryState>(dir.path() / "session_glossary.json");
  std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>();
  std::atomic<bool> auto_mode{true};
  std::atomic<AppContextCategory> category{AppContextCategory::code};
  std::atomic<int> reads{0};
  std::atomic<int> prewarms{0};
  std::string clipboard = "userId from getUserId applied to user_name";
  std::function<void(std::function<void(std::string)>)> answer = [this](std::function<void(std::string)> reply) {
    reply(clipboard);
  };

  GlossaryWatcherPorts ports() {
    GlossaryWatcherPorts p;
    p.llm_auto_mode = [this] { return auto_mode.load(); };
    p.foreground_category = [this]() -> std::optional<AppContextCategory> { return category.load(); };
    p.request_clipboard_text = [this](std::function<void(std::string)> reply) {
      ++reads;
      answer(std::move(reply));
      return true;
    };
    p.prewarm = [this] { ++prewarms; };
    p.watch_settings = [this](std::function<void()> changed) -> std::shared_ptr<void> {
      auto held = std::make_shared<std::function<void()>>(std::move(changed));
      settings_listener = held;
      return held;
    };
    return p;
  }
  // What the watcher asked to hear of settings changes with, while it holds it.
  std::weak_ptr<std::function<void()>> settings_listener;
  void settings_changed() {
    if (auto listener = settings_listener.lock()) (*listener)();
  }
};

TEST(SessionGlossaryWatcher, ACodeEditorCopyAddsTermsOnceAndPrewarmsOnce) {
  WatcherFixture f;
  SessionGlossaryWatcher watcher(f.glossary, f.ports(), f.timer);
  watcher.start();
  f.timer->tick();
  EXPECT_EQ(f.reads, 1);
  EXPECT_THAT(f.glossary->terms(), ElementsAre("userId", "getUserId", "user_name"));
  EXPECT_TRUE(std::filesystem::exists(f.dir.path() / "session_glossary.json"));
  EXPECT_EQ(f.prewarms, 1);
  f.clipboard = "anotherTerm";
  f.timer->tick();
  EXPECT_EQ(f.glossary->size(), 4u);
  EXPECT_EQ(f.prewarms, 1);
  watcher.stop();
  EXPECT_THAT(f.timer->intervals(), testing::Each(std::chrono::milliseconds(2000)));
}

TEST(SessionGlossaryWatcher, NoReadOutsideACodeEditorOrWithAutoModeOff) {
  WatcherFixture f;
  SessionGlossaryWatcher watcher(f.glossary, f.ports(), f.timer);
  watcher.start();
  f.category = AppContextCategory::browser;
  f.timer->tick();
  f.category = AppContextCategory::code;
  f.auto_mode = false;
  f.timer->tick();
  watcher.stop();
  EXPECT_EQ(f.reads, 0);
  EXPECT_THAT(f.glossary->terms(), IsEmpty());
}

// With the auto mode off the watcher neither polls nor wakes on a timer: it sleeps until
// the settings change, and once they turn the mode on it polls every interval again. A
// change that turns nothing on sends it back to sleep. Stopped, it lets go of the settings.
TEST(SessionGlossaryWatcher, WithAutoModeOffItSleepsUntilTheSettingsChange) {
  WatcherFixture f;
  f.auto_mode = false;
  SessionGlossaryWatcher watcher(f.glossary, f.ports(), f.timer);
  watcher.start();
  f.timer->await_pauses(1);
  EXPECT_EQ(f.timer->sleeps(), 1);
  f.settings_changed();  // another setting: still off
  f.timer->await_pauses(2);
  EXPECT_EQ(f.timer->sleeps(), 2);
  f.auto_mode = true;
  f.settings_changed();
  f.timer->await_pauses(3);  // in its timed wait
  f.timer->tick();
  EXPECT_EQ(f.reads, 1);
  EXPECT_THAT(f.timer->intervals(), ElementsAre(std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)));
  EXPECT_EQ(f.timer->sleeps(), 2);
  f.auto_mode = false;
  f.timer->tick();  // the poll finds it off; the watcher sleeps again
  EXPECT_EQ(f.reads, 1);
  EXPECT_EQ(f.timer->sleeps(), 3);
  watcher.stop();
  EXPECT_TRUE(f.settings_listener.expired());
}

// The steady timer: a change before the sleep ends it at once, a stop ends it too.
TEST(SessionGlossaryWatcher, TheSteadyTimerWakesForAChangeMadeBeforeItsSleep) {
  auto timer = make_steady_watcher_timer();
  timer->changed();
  EXPECT_TRUE(timer->wait_for_change());
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    timer->stop();
  });
  EXPECT_FALSE(timer->wait_for_change());
  stopper.join();
}

TEST(SessionGlossaryWatcher, AReplyAfterTheWaitIsDropped) {
  WatcherFixture f;
  std::promise<std::function<void(std::string)>> pending;
  f.answer = [&](std::function<void(std::string)> reply) { pending.set_value(std::move(reply)); };
  SessionGlossaryWatcher watcher(f.glossary, f.ports(), f.timer, std::chrono::milliseconds(2000),
                                 std::chrono::milliseconds(50));
  watcher.start();
  f.timer->tick();  // the poll gave up after its wait
  auto late = pending.get_future().get();
  late("userId getUserId user_name");
  watcher.stop();
  EXPECT_EQ(f.reads, 1);
  EXPECT_THAT(f.glossary->terms(), IsEmpty());
  EXPECT_EQ(f.prewarms, 0);
}

}  // namespace
}  // namespace quillora::text
