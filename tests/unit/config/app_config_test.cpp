#include "config/app_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/manifest_builder.h"
#include "framework/asset_table.h"

namespace quillora::config {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kDefault(kApiHost);

TEST(AccountServiceAddress, OnlyTheTestSwitchLetsALoopbackHttpOriginReplaceTheBuildSetting) {
  struct Case {
    bool automation;
    const char* value;
    std::string expected;
  };
  const Case cases[] = {
      {true, "http://127.0.0.1:8123", "http://127.0.0.1:8123"},
      {true, "http://127.0.0.1:8123/", "http://127.0.0.1:8123"},
      {true, "http://localhost:65535", "http://localhost:65535"},
      {true, "http://[::1]:9000", "http://[::1]:9000"},
      {true, "http://127.0.0.1", "http://127.0.0.1"},
      // Without the switch the build setting holds, whatever the environment says.
      {false, "http://127.0.0.1:8123", kDefault},
      {true, nullptr, kDefault},
      {true, "", kDefault},
      // Anything but a bare loopback http origin is refused.
      {true, "https://127.0.0.1:8123", kDefault},
      {true, "http://example.com:8123", kDefault},
      {true, "http://127.0.0.1.example.com", kDefault},
      {true, "http://localhost.evil:80", kDefault},
      {true, "http://user@127.0.0.1:8123", kDefault},
      {true, "http://127.0.0.1:8123@example.com", kDefault},
      {true, "http://127.0.0.1:8123/path", kDefault},
      {true, "http://127.0.0.1:8123?x", kDefault},
      {true, "http://127.0.0.1:0", kDefault},
      {true, "http://127.0.0.1:080", kDefault},
      {true, "http://127.0.0.1:65536", kDefault},
      {true, "http://127.0.0.1:", kDefault},
      {true, "http://127.0.0.1:80 ; script-src *", kDefault},
      {true, "http://127.0.0.2:80", kDefault},
      {true, "HTTP://127.0.0.1:80", kDefault},
  };
  for (const auto& c : cases)
    EXPECT_EQ(account_service_address(c.automation, c.value), c.expected)
        << (c.automation ? "switch on, " : "switch off, ") << (c.value ? c.value : "(unset)");
}

TEST(ModelAssetOrigin, OnlyTheTestSwitchLetsALoopbackHttpOriginReplaceTheBuiltInServer) {
  const std::string built_in = "https://assets.example";
  const struct {
    bool automation;
    const char* value;
    std::string expected;
  } cases[] = {
      {true, "http://127.0.0.1:8124/", "http://127.0.0.1:8124"},
      {false, "http://127.0.0.1:8124", built_in},
      {true, nullptr, built_in},
      {true, "https://assets.evil.example", built_in},
      {true, "http://127.0.0.1:8124/models", built_in},
  };
  for (const auto& c : cases)
    EXPECT_EQ(model_asset_origin(c.automation, c.value, built_in), c.expected)
        << (c.automation ? "switch on, " : "switch off, ") << (c.value ? c.value : "(unset)");
}

TEST(AccountServiceAddress, ThePolicyAdmitsTheAddressThePagesAreGiven) {
  EXPECT_EQ(content_security_policy(), content_security_policy(kDefault));
  const std::string built = content_security_policy("https://api.example.test");
  EXPECT_THAT(built, HasSubstr("https://www.quillora.com https://api.example.test;"));
  // No account service: nothing more to reach, and no empty source.
  EXPECT_THAT(content_security_policy(""), HasSubstr("connect-src 'self' quillora-app://localhost https://quillora.com "
                                                     "https://www.quillora.com; font-src"));

  const std::string local = content_security_policy("http://127.0.0.1:8123");
  EXPECT_THAT(local, HasSubstr("connect-src 'self' quillora-app://localhost https://quillora.com "
                               "https://www.quillora.com http://127.0.0.1:8123; font-src"));
  EXPECT_THAT(local, Not(HasSubstr("https://api.example.test"))) << "one account service at a time";

  const framework::AssetTable empty;
  auto manifest = build_app_manifest(empty, "http://127.0.0.1:8123");
  EXPECT_EQ(manifest.content_security_policy, local);
  ASSERT_EQ(manifest.page_values.size(), 1u);
  EXPECT_EQ(manifest.page_values[0].first, "__QUILLORA_ACCOUNT_SERVICE__");
  EXPECT_EQ(manifest.page_values[0].second, "http://127.0.0.1:8123");
  EXPECT_EQ(build_app_manifest(empty).page_values[0].second, kDefault);
}

}  // namespace
}  // namespace quillora::config
