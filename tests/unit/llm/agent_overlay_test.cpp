/*
 * Checks where the agent panel lands on screen, how its single window is created and reused, and
 * the exact JSON of its response event. Placement is tested first as a plain calculation from
 * pointer and monitor list, then again through a fake desktop that records windows and positions.
 * The two monitors have different scales, so a mix-up of logical and physical sizes shows up as a
 * wrong position.
 */
#include <limits>

#include <gtest/gtest.h>

#include "framework/fake/fake_desktop.h"
#include "llm/agent_overlay.h"
#include "local_llm_test_support.h"

namespace quillora::llm {
namespace {

using framework::Monitor;

Monitor monitor(int x, int y, int w, int h, double scale) {
  Monitor m;
  m.x = x, m.y = y, m.width = w, m.height = h, m.scale_factor = scale;
  return m;
}

// The 480x300 panel is centred after scaling. At 1.5 it takes 720x450, giving (2560-720)/2 = 920
// and (1440-450)/2 = 495; at 1.0 on the right monitor, 2560 + (1920-480)/2 and (1080-300)/2 = 390.
TEST(AgentPanel, PlacementTable) {
  const Monitor left = monitor(0, 0, 2560, 1440, 1.5);
  const Monitor right = monitor(2560, 0, 1920, 1080, 1.0);
  using Point = std::optional<std::pair<double, double>>;
  using Place = std::optional<std::pair<int, int>>;
  struct Case {
    const char* what;
    // Shares the monitors' coordinate space. A pointer outside them all falls back to the first
    // one listed, while the NaN row expects the left monitor although the right is listed first.
    Point pointer;
    std::vector<Monitor> monitors;
    Place expected;
  } cases[] = {
      {"2560x1440 at 1.5", Point({10, 10}), {left, right}, Place({920, 495})},
      {"the pointer's monitor", Point({3000.7, 5}), {left, right}, Place({2560 + 720, 390})},
      {"pointer off every monitor", Point({-50, 99999}), {right, left}, Place({2560 + 720, 390})},
      {"no pointer", std::nullopt, {left, right}, Place({920, 495})},
      {"no monitor", Point({10, 10}), {}, std::nullopt},
      {"NaN pointer", Point({std::numeric_limits<double>::quiet_NaN(), 0}), {right, left}, Place({920, 495})},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_panel_position(c.pointer, c.monitors), c.expected) << c.what;
}

TEST(AgentPanel, CreatedOnceThenMovedToThePointersMonitorShownAndFocused) {
  framework::fake::FakeWindows windows;
  windows.monitor_list = {monitor(0, 0, 2560, 1440, 1.5), monitor(2560, 0, 1920, 1080, 1.0)};
  windows.cursor = {{100, 100}};
  show_agent_overlay(windows);
  // Must stop the test on failure, since the at() lookup below throws for a missing window.
  ASSERT_TRUE(windows.exists("agent_overlay"));
  const auto& record = windows.windows.at("agent_overlay");
  EXPECT_EQ(record.config.page, "/src/agent/index.html");
  EXPECT_EQ(record.config.title, "AI Assistant");
  EXPECT_EQ(std::make_pair(record.config.width, record.config.height), std::make_pair(480, 300));
  // The config starts hidden while the record ends visible, so showing is a separate step from
  // creation.
  EXPECT_FALSE(record.config.visible);
  EXPECT_FALSE(record.config.decorations);
  EXPECT_FALSE(record.config.resizable);
  EXPECT_TRUE(record.config.transparent);
  EXPECT_TRUE(record.config.always_on_top);
  EXPECT_TRUE(record.visible);
  EXPECT_TRUE(record.focused);
  EXPECT_EQ(windows.physical_positions.at("agent_overlay"), std::make_pair(920, 495));

  windows.cursor = {{3000, 10}};
  show_agent_overlay(windows);
  EXPECT_EQ(windows.windows.size(), 1u);
  EXPECT_EQ(windows.physical_positions.at("agent_overlay"), std::make_pair(2560 + 720, 390));
}

TEST(AgentPanel, ResponsePayloadKeepsItsMembersAndNulls) {
  testing::EventRecorder events;
  emit_agent_response(events, {"What time is it?", std::nullopt, "No provider"});
  emit_agent_response(events, {"Q", "A", std::nullopt});
  auto payloads = events.payloads("agent-response");
  // Guards the indexing below. The dumps are compared as text, so an absent value must appear as
  // null rather than lose its key.
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0].dump(), R"({"question":"What time is it?","response":null,"error":"No provider"})");
  EXPECT_EQ(payloads[1].dump(), R"({"question":"Q","response":"A","error":null})");
}

}  // namespace
}  // namespace quillora::llm
