#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/window_capabilities.h"
#include "test_support/temp_dir.h"

namespace quillora::config {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMain = "main";
constexpr const char* kRec = "recording_overlay";
constexpr const char* kAgent = "agent_overlay";

TEST(CommandAccess, AllowListPerWindow) {
  struct Case {
    const char* command;
    const char* label;
    bool allowed;
  };
  const Case cases[] = {
      {"change_ptt_setting", kMain, true},
      {"change_ptt_setting", kRec, false},
      {"change_ptt_setting", kAgent, false},
      {"cancel_operation", kRec, true},
      {"get_app_settings", kRec, true},
      {"get_startup_warmup_status", kRec, true},
      {"fit_recording_overlay", kRec, true},
      {"fit_recording_overlay", kAgent, false},
      {"cancel_operation", kAgent, false},
      {"get_app_settings", kAgent, false},
      {"toggle_pause", kRec, false},
      {"clear_adaptive_learning", kRec, false},
      {"store_secure_auth_token", kMain, true},
      {"cancel_operation", "Main", false},
      {"cancel_operation", "recording_overlay ", false},
      {"cancel_operation", "", false},
      {"cancel_operation", "settings", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.label);
    EXPECT_EQ(command_allowed(c.command, c.label), c.allowed);
    EXPECT_EQ(!command_refusal(c.command, std::string(c.label)).has_value(), c.allowed);
  }
}

TEST(CommandAccess, RefusalTexts) {
  for (const char* command : {"change_post_process_api_key_setting", "change_cloud_transcription_api_key_setting"})
    for (const char* label : {kRec, kAgent})
      EXPECT_EQ(command_refusal(command, std::string(label)), std::string(kSecureSettingsRefusal)) << command;
  for (const char* command :
       {"load_secure_auth_token", "store_secure_auth_token", "get_secure_auth_token", "set_secure_auth_token",
        "clear_secure_auth_token", "get_secure_auth_session", "set_secure_auth_session", "clear_secure_auth_session"})
    for (const char* label : {kRec, kAgent})
      EXPECT_EQ(command_refusal(command, std::string(label)), std::string(kSecureCredentialRefusal)) << command;
  EXPECT_EQ(command_refusal("get_history_stats", std::string(kAgent)), "Command get_history_stats not allowed by ACL");
  // A web view in no window calls nothing.
  EXPECT_EQ(command_refusal("cancel_operation", std::nullopt), "Command cancel_operation not allowed by ACL");
  EXPECT_EQ(command_refusal("get_secure_auth_token", std::nullopt), std::string(kSecureCredentialRefusal));
}

TEST(FacilityAccess, TableIsSortedAndMainHoldsTheDesktopGrants) {
  auto grants = facility_grants();
  EXPECT_TRUE(std::is_sorted(grants.begin(), grants.end(),
                             [](const FacilityGrant& a, const FacilityGrant& b) { return a.operation < b.operation; }));
  // The desktop configuration's 161 and the one text-file write for exports.
  EXPECT_EQ(std::count_if(grants.begin(), grants.end(), [](const FacilityGrant& g) { return g.main; }), 162);
  EXPECT_TRUE(std::adjacent_find(grants.begin(), grants.end(), [](const FacilityGrant& a, const FacilityGrant& b) {
                return a.operation == b.operation;
              }) == grants.end());
}

TEST(FacilityAccess, OperationsByWindow) {
  struct Case {
    const char* operation;
    bool main, recording_overlay, agent_overlay;
  };
  const Case cases[] = {
      {"autostart|enable", true, false, false},
      {"autostart|is_enabled", true, false, false},
      {"window|set_size", true, false, false},
      {"window|set_min_size", true, false, false},
      {"window|start_dragging", true, false, false},
      {"window|toggle_maximize", true, false, false},
      {"window|close", true, false, false},
      {"window|show", false, false, false},
      {"window|focus", false, false, false},
      {"window|set_position", false, false, false},
      {"window|set_title", false, false, false},
      {"window|hide", false, false, true},  // the agent overlay hides itself
      {"clipboard|read_text", true, false, false},
      {"clipboard|write_text", true, false, true},
      {"clipboard|write_html", false, false, false},
      {"clipboard|write_image", false, false, false},
      {"event|listen", true, true, true},
      {"event|unlisten", true, true, true},
      {"event|emit", true, false, false},
      {"fs|read_file", true, false, false},
      {"fs|write_file", false, false, false},
      {"fs|write_text_file", true, false, false},
      {"dialog|save", true, false, false},
      {"fs|remove", false, false, false},
      {"opener|open_url", true, false, false},
      {"opener|reveal_item_in_dir", true, false, false},
      {"opener|open_path", false, false, false},
      {"os|hostname", false, false, false},
      {"os|platform", false, false, false},
      {"log|log", false, false, false},
      {"updater|check", true, false, false},
      {"store|set", true, false, false},
      {"no_such|operation", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    EXPECT_EQ(facility_operation_allowed(c.operation, kMain), c.main);
    EXPECT_EQ(facility_operation_allowed(c.operation, kRec), c.recording_overlay);
    EXPECT_EQ(facility_operation_allowed(c.operation, kAgent), c.agent_overlay);
    EXPECT_FALSE(facility_operation_allowed(c.operation, "other"));
  }
  EXPECT_EQ(facility_refusal("autostart|enable", std::string(kRec)), "Command autostart|enable not allowed by ACL");
  EXPECT_EQ(facility_refusal("autostart|enable", std::string(kMain)), std::nullopt);
  EXPECT_EQ(facility_refusal("event|listen", std::nullopt), "Command event|listen not allowed by ACL");
}

TEST(UrlScope, FourSchemes) {
  for (const char* url : {"https://quillora.app/help", "http://127.0.0.1:8080/", "mailto:help@quillora.app",
                          "tel:+33100000000", "HTTPS://EXAMPLE.COM"})
    EXPECT_EQ(url_refusal(url), std::nullopt) << url;
  for (const char* url :
       {"file:///etc/passwd", "javascript:alert(1)", "quillora://auth-callback", "ftp://x", "", "https:", "-https://x"})
    EXPECT_EQ(url_refusal(url), "Not allowed to open url " + std::string(url)) << url;
}

class FileScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "resources/sounds");
    fs::create_directories(root_ / "data/recordings/2026");
    fs::create_directories(root_ / "outside");
    for (const char* f :
         {"resources/sounds/start.wav", "resources/.hidden", "data/settings_store.json", "data/recordings/a.wav",
          "data/recordings/2026/b.wav", "data/recordings/.c.wav", "outside/dropped.wav", "outside/other.wav"})
      std::ofstream(root_ / f) << "x";
    fs::create_symlink(root_ / "data/settings_store.json", root_ / "data/recordings/link.wav");
  }
  bool in_scope(const fs::path& p, const std::vector<fs::path>& granted = {}) {
    return path_in_file_scope(p, root_ / "resources", root_ / "data", granted);
  }
  test_support::TempDir folder_;
  const fs::path root_ = folder_.path();
};

TEST_F(FileScopeTest, ResourcesAndRecordingsOnly) {
  EXPECT_TRUE(in_scope(root_ / "resources"));
  EXPECT_TRUE(in_scope(root_ / "resources/sounds/start.wav"));
  EXPECT_FALSE(in_scope(root_ / "resources/.hidden"));
  EXPECT_TRUE(in_scope(root_ / "data/recordings/a.wav"));
  EXPECT_TRUE(in_scope(root_ / "data/recordings/2026/b.wav"));
  EXPECT_FALSE(in_scope(root_ / "data/recordings"));
  EXPECT_FALSE(in_scope(root_ / "data/recordings/.c.wav"));
  EXPECT_FALSE(in_scope(root_ / "data/settings_store.json"));
  EXPECT_FALSE(in_scope(root_ / "data/recordings/../settings_store.json"));
  EXPECT_FALSE(in_scope(root_ / "data/recordings/link.wav"));  // resolves outside
  EXPECT_FALSE(in_scope(root_ / "data/Recordings/a.wav"));     // case-sensitive
  EXPECT_FALSE(in_scope("data/recordings/a.wav"));             // relative
  EXPECT_FALSE(in_scope(root_ / "outside/dropped.wav"));
  EXPECT_TRUE(in_scope(root_ / "outside/dropped.wav", {root_ / "outside/dropped.wav"}));
  EXPECT_FALSE(in_scope(root_ / "outside/other.wav", {root_ / "outside/dropped.wav"}));
}

}  // namespace
}  // namespace quillora::config
