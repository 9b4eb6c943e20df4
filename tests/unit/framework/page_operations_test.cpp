/*
 * Sends page commands for the window, clipboard and opener through an App and checks both the
 * answers and what reached the back ends. The fixture builds the App with an access rule, hands it
 * fakes that it goes on sharing, then creates three windows. A test can therefore set state on a
 * fake before a call and read the effect from it afterwards. The access rule is given only the
 * operation and the label of the calling window, not the arguments.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/fake/fake_desktop.h"
#include "framework/invoke.h"
#include "platform/opener.h"
#include "test_support/command_call.h"

namespace quillora::framework {
namespace {

// Keeps the URLs that reach the opener, so a test can tell a refused address from an opened one.
// Paths are accepted without being recorded.
struct RecordingOpener final : platform::Opener {
  std::vector<std::string> urls;
  Status open_url(std::string_view url) override {
    urls.emplace_back(url);
    return ok();
  }
  Status open_path(const std::filesystem::path&) override { return ok(); }
  Status reveal_item(const std::filesystem::path&) override { return ok(); }
};

using Answer = test_support::CommandAnswer;

class PageOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    AppBuilder builder({.use_default_main_context = false});
    // "main" may use every operation; the agent overlay hides itself and writes the
    // clipboard; the recording overlay has none.
    builder.facility_access([](std::string_view op, const std::optional<std::string>& label) -> std::optional<std::string> {
      // No value means allowed; a string is the reason for refusal. An absent label equals neither
      // literal, so a call without one ends at the refusal.
      if (label == "main") return std::nullopt;
      if (label == "agent_overlay" && (op == "window|hide" || op == "clipboard|write_text")) return std::nullopt;
      return "Command " + std::string(op) + " not allowed by ACL";
    });
    auto built = builder.build(AppManifest{});
    // The fatal check has to come before the dereference below; when it fails, the test body does
    // not run.
    ASSERT_TRUE(built) << built.error().message;
    app = *built;
    app->manage<Windows>(windows);
    app->manage<Clipboard>(clipboard);
    app->manage<platform::Opener>(opener);
    for (const char* label : {"main", "agent_overlay", "recording_overlay"}) {
      WindowConfig config;
      config.label = label;
      ASSERT_TRUE(windows->create(config));
    }
    // A scale of 2.0 and a work area that starts 64 below the top: 2160 - 64 leaves the height of
    // 2096.
    windows->monitor = Monitor{"DP-1", 0, 0, 3840, 2160, 0, 64, 3840, 2096, 2.0};
  }

  Answer call(const std::string& command, Json args, std::optional<std::string> label) {
    return test_support::call_facility(app, command, std::move(args), std::move(label));
  }

  std::shared_ptr<App> app;
  // Each test gets a new fixture object, so counts and clipboard text do not carry over from one
  // test to the next.
  std::shared_ptr<fake::FakeWindows> windows = std::make_shared<fake::FakeWindows>();
  std::shared_ptr<fake::FakeClipboard> clipboard = std::make_shared<fake::FakeClipboard>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
};

TEST_F(PageOperations, TheMainWindowWorksItsOwnWindowWhateverLabelItNames) {
  const Json other = {{"label", "agent_overlay"}};
  EXPECT_TRUE(call("plugin:window|minimize", other, "main").success);
  EXPECT_TRUE(call("plugin:window|toggle_maximize", other, "main").success);
  EXPECT_TRUE(call("plugin:window|start_dragging", other, "main").success);
  EXPECT_EQ(windows->minimised["main"], 1);
  EXPECT_EQ(windows->maximise_toggles["main"], 1);
  EXPECT_EQ(windows->drags["main"], 1);
  // count() looks without inserting, whereas operator[] would add an entry for the overlay.
  EXPECT_EQ(windows->minimised.count("agent_overlay"), 0u);

  windows->content_size = {2400, 1600};
  windows->scale = 2.0;
  auto size = call("plugin:window|inner_size", Json::object(), "main");
  // The size comes back as it was set, not divided by the scale: 2400 stays 2400 rather than
  // becoming 1200.
  EXPECT_EQ(size.value, (OrderedJson{{"width", 2400}, {"height", 1600}}));
  EXPECT_EQ(call("plugin:window|scale_factor", Json::object(), "main").value, OrderedJson(2.0));
  auto monitor = call("plugin:window|current_monitor", Json::object(), "main").value;
  EXPECT_EQ(monitor["workArea"], (OrderedJson{{"position", {{"x", 0}, {"y", 64}}}, {"size", {{"width", 3840}, {"height", 2096}}}}));
  EXPECT_EQ(monitor["scaleFactor"], OrderedJson(2.0));

  // Closing comes last because it removes the window the earlier calls work on.
  EXPECT_TRUE(call("plugin:window|close", Json::object(), "main").success);
  EXPECT_FALSE(windows->exists("main"));
}

TEST_F(PageOperations, TheAccessRuleDecidesPerWindow) {
  struct Case {
    const char* command;
    const char* label;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:window|hide", "agent_overlay", true},
      {"plugin:clipboard|write_text", "agent_overlay", true},
      {"plugin:clipboard|read_text", "agent_overlay", false},
      {"plugin:window|minimize", "agent_overlay", false},
      {"plugin:window|hide", "recording_overlay", false},
      {"plugin:clipboard|read_text", "main", true},
  };
  ASSERT_TRUE(clipboard->write_text("copied before"));
  for (const auto& c : cases) {
    // Every case sends the same arguments; the text matters only to write_text.
    auto answer = call(c.command, Json{{"text", "from the page"}}, std::string(c.label));
    // A refused operation still counts as called: it gets an answer, and that answer is a failure.
    EXPECT_TRUE(answer.called) << c.command;
    EXPECT_EQ(answer.success, c.allowed) << c.command << " from " << c.label << ": " << answer.value.dump();
  }
  // The overlay's permitted write replaced the text put there before the loop.
  EXPECT_EQ(*clipboard->read_text(), "from the page");
  EXPECT_FALSE(call("plugin:window|minimize", Json::object(), std::nullopt).success);
}

TEST_F(PageOperations, OnlyWebAndMailAddressesAreOpened) {
  for (const char* url : {"https://quillora.com/terms", "mailto:help@quillora.com"})
    EXPECT_TRUE(call("plugin:opener|open_url", Json{{"url", url}}, "main").success) << url;
  for (const char* url : {"file:///etc/passwd", "ms-settings:privacy-microphone", "https://", "javascript:alert(1)"})
    EXPECT_FALSE(call("plugin:opener|open_url", Json{{"url", url}}, "main").success) << url;
  EXPECT_FALSE(call("plugin:opener|open_url", Json{{"url", 7}}, "main").success);
  // Two accepted addresses arrived; the five refused calls stopped before the opener.
  EXPECT_EQ(opener->urls.size(), 2u);
}

TEST_F(PageOperations, OtherNamesGoToTheCommandHandler) {
  // These names miss a known facility, the operation after the bar, or the "plugin:" prefix. The
  // exact "not found" text tells this outcome from an access refusal.
  for (const char* name : {"plugin:store|get", "plugin:window", "window|minimize", "get_app_settings"}) {
    auto answer = call(name, Json::object(), "main");
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.value, OrderedJson(std::string("Command ") + name + " not found"));
  }
}

}  // namespace
}  // namespace quillora::framework
