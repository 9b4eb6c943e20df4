#pragma once

#include <string>

#include "settings/builtin_entries.h"

namespace quillora::test_support {

// The account service the unit tests run with: they exercise the program as a build with
// one behaves. A test of a build without one says so with ScopedAccountService("").
inline constexpr const char* kUnitTestAccountService = "https://api.quillora.com";

// Replaces the program's account service for one test and puts the previous one back.
class ScopedAccountService {
 public:
  explicit ScopedAccountService(std::string origin) : previous_(settings::cloud_api_base_url()) {
    settings::use_account_service(std::move(origin));
  }
  ~ScopedAccountService() { settings::use_account_service(previous_); }
  ScopedAccountService(const ScopedAccountService&) = delete;
  ScopedAccountService& operator=(const ScopedAccountService&) = delete;

 private:
  std::string previous_;
};

}  // namespace quillora::test_support
