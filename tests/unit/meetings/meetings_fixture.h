#pragma once

#include <set>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/log.h"
#include "meetings/stores.h"
#include "test_support/temp_dir.h"

namespace quillora::meetings {

// Log lines of the meetings code, as "<level>|<message>".
class MeetingLogs {
 public:
  MeetingLogs() {
    id_ = log::add_listener([this](const log::Record& r) {
      static const std::set<std::string_view> kTargets = {
          "quillora_app_lib::managers::meetings", "quillora_app_lib::actions::meeting",
          "quillora_app_lib::actions::note", "quillora_app_lib::managers::diarization"};
      if (!kTargets.count(r.target)) return;
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(r.level == log::Level::warn ? "warn" : r.level == log::Level::info ? "info" : "other") +
                       "|" + r.message);
    });
  }
  ~MeetingLogs() { log::remove_listener(id_); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool has(const std::string& line) {
    for (const auto& l : lines())
      if (l == line) return true;
    return false;
  }
  bool has_prefix(const std::string& prefix) {
    for (const auto& l : lines())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  log::ListenerId id_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class MeetingsFixture : public testing::Test {
 protected:
  std::filesystem::path db_path() const { return dir_.path() / "meetings.db"; }
  SQLite::Database raw() const { return SQLite::Database(db_path().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE); }
  std::shared_ptr<NoteManager> notes() {
    auto made = NoteManager::create(dir_.path(), &clock_);
    EXPECT_TRUE(made) << made.error().message;
    return made ? *made : nullptr;
  }
  std::shared_ptr<MeetingManager> meetings() {
    auto made = MeetingManager::create(dir_.path(), &clock_);
    EXPECT_TRUE(made) << made.error().message;
    return made ? *made : nullptr;
  }

  test_support::TempDir dir_;
  ManualClock clock_{1'760'000'000'000};
};

}  // namespace quillora::meetings
