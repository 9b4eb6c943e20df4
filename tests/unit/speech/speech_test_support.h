#pragma once

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace quillora::speech::testing {

// A fresh folder under the system's temp folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillora-speech-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Collects the log records written while it lives.
class LogCapture {
 public:
  LogCapture() {
    id_ = log::add_listener([this](const log::Record& r) {
      std::lock_guard lock(mutex_);
      messages_.push_back(r.message);
    });
  }
  ~LogCapture() { log::remove_listener(id_); }
  bool contains(const std::string& part) const {
    std::lock_guard lock(mutex_);
    for (const auto& m : messages_) {
      if (m.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  log::ListenerId id_ = 0;
};

inline std::filesystem::path test_models() { return SPEECH_TEST_MODELS; }

}  // namespace quillora::speech::testing
