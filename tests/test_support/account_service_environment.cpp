// Linked into every unit test program above the settings library: whatever account
// service the build names, the tests start from kUnitTestAccountService.
#include <gtest/gtest.h>

#include "test_support/account_service.h"

namespace {

class AccountServiceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { quillora::settings::use_account_service(quillora::test_support::kUnitTestAccountService); }
};

[[maybe_unused]] const ::testing::Environment* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new AccountServiceEnvironment);

}  // namespace
