/*
 * Gives settings tests a throwaway data folder, holding the path of one store file, and a clock
 * set by hand. A test typically writes a record to the file, builds a store over it, then compares
 * the file, the fake credentials or the captured log. SetUp has to run before the other helpers,
 * because it fills in the file path and the credential store they use.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/paths.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/app_settings.h"
#include "settings/defaults.h"
#include "settings/settings_store.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace quillora::settings::settings_testing {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stored form of the default record with the members of `patch` replaced.
inline Json stored_record(const Json& patch = Json::object()) {
  Json record = *settings_to_json_value(build_default_settings());
  // Replacement is by whole top-level member, with no deep merge: a patch holding an object drops
  // the default object's other keys. A key the default lacks is added.
  for (const auto& [key, value] : patch.items()) record[key] = value;
  return record;
}

inline AppSettings record_from(const Json& patch) { return *settings_from_json_value(stored_record(patch)); }

// A data folder with a settings store file, the fake credential store and the log.
class StoredSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths::set_overrides({.app_data = home_.path() / "data", .app_log = std::nullopt, .resources = std::nullopt});
    fs::create_directories(home_.path() / "data");
    // Just the path is set here. The file does not exist until a test or a store writes it.
    file_ = home_.path() / "data" / "settings_store.json";
    credentials_ = std::make_shared<platform::FakeCredentialStore>();
  }
  void TearDown() override { paths::set_overrides({}); }

  // Each call builds a new store over the same file, credentials and clock, so calling it twice
  // imitates a restart.
  std::shared_ptr<SettingsStore> store() { return std::make_shared<SettingsStore>(file_, credentials_, clock_); }

  void write_stored(const Json& record) {
    Json root = Json::object();
    root["settings"] = record;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // store built next reads the full text.
    std::ofstream(file_, std::ios::binary) << root.dump(2);
  }
  Json stored() { return Json::parse(read_text(file_)).at("settings"); }
  std::string file_text() { return read_text(file_); }

  std::vector<log::Record> records() { return logs_.records(); }
  std::vector<std::string> messages(log::Level level) { return logs_.messages(level); }
  std::string all_logs() {
    std::string out;
    for (const auto& r : records()) out += r.message + "\n";
    return out;
  }
  void clear_logs() { logs_.clear(); }

  test_support::LogCapture logs_;
  test_support::TempDir home_;
  fs::path file_;
  ManualClock clock_{1'765'000'000'000};
  std::shared_ptr<platform::FakeCredentialStore> credentials_;
};

}  // namespace quillora::settings::settings_testing
