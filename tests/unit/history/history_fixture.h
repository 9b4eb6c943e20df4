/*
 * Gives history tests a data folder, settings, events and a clock of their own, fresh for each
 * test. A test builds the manager over that folder with make_manager, which also creates the
 * database; only then can insert_row add rows behind the manager's back, without an event. Calling
 * make_manager again on the same folder stands for a restart of the application.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "history/history_manager.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/settings_store.h"
#include "test_support/event_recorder.h"
#include "test_support/temp_dir.h"

namespace quillora::history {

// A data folder in a temp dir, a settings store, a recording event sink and a clock
// that moves by hand.
class HistoryFixture : public ::testing::Test {
 protected:
  static constexpr int64_t kNow = 1'750'000'000;

  std::shared_ptr<HistoryManager> make_manager() {
    // The clock goes in by address, so a manager must not outlive the fixture.
    auto created = HistoryManager::create(HistoryManagerDeps{dir_.path(), store_, events_, &clock_});
    EXPECT_TRUE(created) << (created ? "" : created.error().message);
    return created ? *created : nullptr;
  }

  void set_settings(bool keep_audio, settings::RecordingRetentionPeriod period) {
    // ASSERT leaves only this function: if the settings cannot be saved, the calling test still
    // goes on.
    ASSERT_TRUE(store_->update_settings([&](settings::AppSettings& s) {
      s.save_audio_recordings = keep_audio;
      s.recording_retention_period = period;
    }));
  }

  // A row written directly, as an earlier save at `timestamp` would have.
  void insert_row(const std::string& file_name, int64_t timestamp, bool saved = false, const std::string& text = "t") {
    SQLite::Database db((dir_.path() / "history.db").string(), SQLite::OPEN_READWRITE);
    SQLite::Statement q(db,
                        "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text) "
                        "VALUES (?1, ?2, ?3, 'x', ?4)");
    q.bind(1, file_name);
    q.bind(2, timestamp);
    q.bind(3, saved ? 1 : 0);
    q.bind(4, text);
    q.exec();
  }

  void write_file(const std::filesystem::path& path, const std::string& content = "wav") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  size_t updates() const {
    size_t n = 0;
    for (const auto& e : events_->events())
      if (e.name == kHistoryUpdatedEvent) ++n;
    return n;
  }

  // Comes first because the initializer of store_ reads its path.
  test_support::TempDir dir_;
  // The clock counts milliseconds and stands 400 ms past kNow, so a time stored in seconds has to
  // drop the fraction.
  ManualClock clock_{kNow * 1000 + 400};
  std::shared_ptr<settings::SettingsStore> store_ = std::make_shared<settings::SettingsStore>(
      dir_.path() / "settings_store.json", std::make_shared<platform::FakeCredentialStore>());
  std::shared_ptr<test_support::EventRecorder> events_ = std::make_shared<test_support::EventRecorder>();
};

}  // namespace quillora::history
