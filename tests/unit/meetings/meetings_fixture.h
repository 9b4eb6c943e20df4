/*
 * Gives each test its own directory and a clock moved by hand, and opens the note and meeting
 * stores on both. The two stores work on the same database file, which `raw` opens beside them to
 * damage or count rows.
 */
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "meetings/stores.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace quillora::meetings {

using test_support::LogCapture;

// The log targets of the meetings code, for a test_support::LogCapture.
inline const std::vector<std::string> kMeetingLogTargets = {
    "quillora_app_lib::managers::meetings", "quillora_app_lib::actions::meeting", "quillora_app_lib::actions::note",
    "quillora_app_lib::managers::diarization"};

class MeetingsFixture : public testing::Test {
 protected:
  std::filesystem::path db_path() const { return dir_.path() / "meetings.db"; }
  // Each call opens a new connection, closed when the returned object goes; callers scope it to
  // release the file early.
  SQLite::Database raw() const { return SQLite::Database(db_path().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE); }
  std::shared_ptr<NoteManager> notes() {
    auto made = NoteManager::create(dir_.path(), &clock_);
    EXPECT_TRUE(made) << made.error().message;
    // EXPECT_TRUE does not stop the test, so after a failure the caller gets null.
    return made ? *made : nullptr;
  }
  std::shared_ptr<MeetingManager> meetings() {
    auto made = MeetingManager::create(dir_.path(), &clock_);
    EXPECT_TRUE(made) << made.error().message;
    return made ? *made : nullptr;
  }

  test_support::TempDir dir_;
  // The stores are given this clock's address, so advancing it changes the times they write next.
  ManualClock clock_{1'760'000'000'000};
};

}  // namespace quillora::meetings
