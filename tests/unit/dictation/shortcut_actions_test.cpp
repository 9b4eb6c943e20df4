/*
 * Checks the actions that shortcut ids map to, by looking them up in an ActionMap and running
 * their start and stop against recording fakes. The fixture wires the fakes in through callbacks,
 * with a real settings store in a temporary directory, so a test can read back what an action
 * saved. Cancelling goes through a manual executor and takes effect when the test calls
 * run_pending.
 */
#include "dictation/shortcut_actions.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/fake/fake_credential_store.h"
#include "settings/settings_store.h"
#include "test_support/event_recorder.h"
#include "test_support/temp_dir.h"

namespace quillora::dictation {
namespace {

class Dictation final : public DictationControl {
 public:
  std::vector<std::string> calls;
  void start_dictation(const std::string& b, PressMoment) override { calls.push_back("start " + b); }
  void stop_dictation(const std::string& b, bool pp) override { calls.push_back(fmt::format("stop {} {}", b, pp)); }
};

class Whisper final : public WhisperModeControl {
 public:
  bool flag = false;
  bool fail_reopen = false;
  bool whisper_mode() override { return flag; }
  // The flag changes before the failure is reported, so after a failed reopen it stays true unless
  // the caller puts it back. Switching off succeeds even with fail_reopen set.
  Status set_whisper_mode(bool on) override {
    flag = on;
    if (fail_reopen && on) return fail("reopen failed");
    return ok();
  }
};

class Actions : public ::testing::Test {
 protected:
  // Member initialisers run before this body, so the store and the fakes declared further down
  // already exist here.
  Actions() {
    ActionServices s;
    s.dictation = [this] { return dictation; };
    s.cancel_current_operation = [this] { ++cancels; };
    s.async = async;
    s.settings = store;
    s.whisper = [this] { return whisper; };
    s.events = test_support::forward_events([this](std::string_view name, const OrderedJson& payload) {
      // dump() writes JSON text, so a string payload keeps its quotes: language-toggled "fr", but
      // whisper-mode-changed true.
      emitted.push_back(fmt::format("{} {}", name, payload.dump()));
    });
    table = std::make_shared<ActionMap>(std::move(s));
  }
  // The lookup result is dereferenced unchecked, so pass an id the table has.
  void press(const char* id) { table->lookup_action(id)->start(id, "ctrl+k", std::nullopt); }

  // Declared before the store, which takes its path from it and lets go of its hold before the
  // directory is destroyed.
  test_support::TempDir dir;
  std::shared_ptr<settings::SettingsStore> store = std::make_shared<settings::SettingsStore>(
      dir.path() / "settings_store.json", std::make_shared<platform::FakeCredentialStore>());
  std::shared_ptr<Dictation> dictation = std::make_shared<Dictation>();
  std::shared_ptr<Whisper> whisper = std::make_shared<Whisper>();
  std::shared_ptr<ManualExecutor> async = std::make_shared<ManualExecutor>();
  int cancels = 0;
  std::vector<std::string> emitted;
  std::shared_ptr<ActionMap> table;
};

// Ids match exactly: a capital letter or a trailing space finds nothing. Of the four dictation
// ids, transcribe_with_post_process alone stops with true.
TEST_F(Actions, TheTableHasExactlyItsEntriesAndDictationBindingsPassTheirFlag) {
  for (auto id : {"pause", "agent_key", "copy_latest_history", "show_history", "action_1", "Transcribe", "transcribe "})
    EXPECT_EQ(table->lookup_action(id), nullptr) << id;
  for (auto id : {"transcribe", "transcribe_with_post_process", "meeting_key", "note_key"}) {
    auto action = table->lookup_action(id);
    ASSERT_NE(action, nullptr) << id;
    action->start(id, "ctrl+k", std::nullopt);
    action->stop(id, "ctrl+k");
  }
  EXPECT_EQ(dictation->calls,
            (std::vector<std::string>{"start transcribe", "stop transcribe false", "start transcribe_with_post_process",
                                      "stop transcribe_with_post_process true", "start meeting_key",
                                      "stop meeting_key false", "start note_key", "stop note_key false"}));
}

TEST_F(Actions, CancelRunsTheCancelPathOnTheAsyncRuntimeAndReleasesDoNothing) {
  press("cancel");
  // Still zero, because the press has merely queued the cancel.
  EXPECT_EQ(cancels, 0);
  async->run_pending();
  EXPECT_EQ(cancels, 1);
  for (auto id : {"cancel", "command_mode", "whisper_mode", "toggle_language"}) table->lookup_action(id)->stop(id, "k");
  // Runs whatever the releases might have queued, so the unchanged count covers deferred work too.
  async->run_pending();
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(emitted.empty());
  EXPECT_FALSE(whisper->flag);
}

// A language the normaliser reads as English ("de") toggles to French like "en" does.
TEST_F(Actions, ToggleLanguageGoesToFrenchOnlyFromWhatNormalisesToEnglish) {
  struct Case {
    const char* stored;
    const char* written;
  };
  for (auto c : {Case{"en", "fr"}, Case{"fr", "en"}, Case{"fr-CA", "en"}, Case{"auto", "en"}, Case{"de", "fr"}}) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(store->update_settings([&](settings::AppSettings& s) { s.selected_language = c.stored; }));
    // Drops the previous case's event, since the check below expects exactly one.
    emitted.clear();
    press("toggle_language");
    EXPECT_EQ(store->get_settings().selected_language, c.written);
    EXPECT_EQ(emitted, std::vector<std::string>{fmt::format("language-toggled \"{}\"", c.written)});
  }
}

TEST_F(Actions, WhisperModeSavesOnSuccessAndPutsTheFlagBackWhenTheReopenFailed) {
  press("whisper_mode");
  EXPECT_TRUE(whisper->flag);
  EXPECT_TRUE(store->get_settings().whisper_mode);
  EXPECT_EQ(emitted, std::vector<std::string>{"whisper-mode-changed true"});

  // Switches the mode off again, so that the third press is a switch on, the direction in which
  // the fake can fail.
  press("whisper_mode");
  EXPECT_FALSE(store->get_settings().whisper_mode);
  emitted.clear();
  whisper->fail_reopen = true;
  press("whisper_mode");
  // The list holds the error alone, so a failed switch does not also announce a change.
  EXPECT_EQ(emitted, std::vector<std::string>{"whisper-mode-error \"reopen failed\""});
  EXPECT_FALSE(store->get_settings().whisper_mode);
  EXPECT_FALSE(whisper->flag);  // the manager agrees with the stored setting again
}

}  // namespace
}  // namespace quillora::dictation
