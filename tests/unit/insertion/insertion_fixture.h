/*
 * Sets up a complete paste environment out of fakes, with a clock that the test moves by hand.
 * Fixture fills InsertionServices with the same shared objects it keeps as members, so a test
 * prepares a fake, runs the code under test with services, and reads the outcome from that fake.
 * Delayed work goes to ManualScheduler and runs during advance(), on the calling thread. Sleeps
 * are written down instead of slept, so no test waits for real time.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "framework/fake/fake_desktop.h"
#include "insertion/app_context_state.h"
#include "insertion/insertion_services.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_insertion_services.h"
#include "settings/settings_store.h"
#include "test_support/event_recorder.h"
#include "test_support/temp_dir.h"

namespace quillora::insertion::testing {

// Delayed work kept in a list and run when the test moves time on.
class ManualScheduler final : public DelayScheduler {
 public:
  // Stores the absolute due time. Work queued by a running job therefore counts its delay from
  // that job's due time, not from the end of the advance.
  void after(std::chrono::milliseconds delay, std::function<void()> work) override {
    jobs_.push_back({now_ + delay, std::move(work)});
  }
  // Runs what falls due up to and including the new time, earliest first; jobs due at the same
  // moment run in the order they were queued. With jobs at 50 and 200 ms, advance(100) runs the
  // first with the clock at 50, and if that queues another 50 ms job, it is due at 100 and runs in
  // the same call.
  void advance(std::chrono::milliseconds by) {
    const auto until = now_ + by;
    while (true) {
      auto next = std::min_element(jobs_.begin(), jobs_.end(), [](auto& a, auto& b) { return a.at < b.at; });
      if (next == jobs_.end() || next->at > until) break;
      now_ = next->at;
      // The work is moved out and its entry erased before it runs, because it may call after(),
      // which can reallocate jobs_ and leave the iterator dangling.
      auto work = std::move(next->work);
      jobs_.erase(next);
      work();
    }
    // The clock reaches the full time even when nothing was due, so advance(299) followed by
    // advance(1) adds up to exactly 300.
    now_ = until;
  }
  size_t pending() const { return jobs_.size(); }

 private:
  struct Job {
    std::chrono::milliseconds at;
    std::function<void()> work;
  };
  std::chrono::milliseconds now_{0};
  std::vector<Job> jobs_;
};

struct Fixture {
  test_support::TempDir dir;
  std::shared_ptr<settings::SettingsStore> store = std::make_shared<settings::SettingsStore>(
      dir.path() / "settings_store.json", std::make_shared<platform::FakeCredentialStore>());
  std::shared_ptr<platform::fake::FakeInputSimulator> sim = std::make_shared<platform::fake::FakeInputSimulator>();
  std::shared_ptr<framework::fake::FakeClipboard> clipboard = std::make_shared<framework::fake::FakeClipboard>();
  std::shared_ptr<platform::fake::FakeCaretTextReader> caret = std::make_shared<platform::fake::FakeCaretTextReader>();
  std::shared_ptr<AppContextState> contexts = std::make_shared<AppContextState>();
  // No window in front unless a test puts one there.
  std::shared_ptr<platform::fake::FakeForegroundWindow> foreground =
      std::make_shared<platform::fake::FakeForegroundWindow>();
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
  // The pauses the code under test asked for, in order.
  std::vector<std::chrono::milliseconds> sleeps;
  InsertionServices services;

  Fixture() {
    auto input = std::make_shared<InputSimulationState>();
    input->simulator = sim;
    services.settings = store;
    services.input = input;
    services.contexts = contexts;
    services.clipboard = clipboard;
    caret->before = "";  // an empty field: the first letter is capitalised
    services.caret = caret;
    services.foreground = foreground;
    services.scheduler = scheduler;
    services.restores = std::make_shared<ClipboardRestoreState>();
    // Captures this, so services must not be used through a copy of the fixture or after it is
    // gone.
    services.sleep = [this](std::chrono::milliseconds ms) { sleeps.push_back(ms); };
  }

  void set(const std::function<void(settings::AppSettings&)>& change) { ASSERT_TRUE(store->update_settings(change)); }
  // The paste method and the submit key a case chooses, with what else it changes.
  void set_paste(settings::PasteMethod method, bool auto_submit,
                 const std::function<void(settings::AppSettings&)>& more = {}) {
    set([&](settings::AppSettings& s) {
      s.paste_method = method;
      s.auto_submit = auto_submit;
      // Runs last, so a case can also override the method or submit key set just above.
      if (more) more(s);
    });
  }
};

}  // namespace quillora::insertion::testing
