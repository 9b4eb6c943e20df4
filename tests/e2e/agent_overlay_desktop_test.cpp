// The agent panel on a virtual desktop with a window manager: it is mapped centred on the
// pointer's monitor and holds the keyboard focus.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "framework/app.h"
#include "llm/agent_overlay.h"
#include "test_support/desktop_target.h"
#include "test_support/desktop_app.h"

namespace quillora::llm {
namespace {

using namespace std::chrono_literals;

using test_support::eventually;

// Runs the command through the shell and gathers its standard output. The exit status is dropped,
// and a pipe that cannot open gives the same empty string as a command that prints nothing, so
// callers read both as nothing found.
std::string output_of(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

struct Placed {
  std::optional<std::pair<int, int>> origin;
  unsigned long id = 0;
};

// Reads the window's corner and id from xwininfo's report, line by line. The origin is set only
// when both coordinates were found, and the id stays 0 when no such window exists.
Placed panel_on_screen() {
  Placed placed;
  std::optional<int> x, y;
  const std::string info = output_of("xwininfo -name 'AI Assistant' 2>/dev/null");
  size_t start = 0;
  while (start < info.size()) {
    const size_t end = info.find('\n', start);
    const std::string line = info.substr(start, end == std::string::npos ? std::string::npos : end - start);
    int v = 0;
    unsigned long id = 0;
    if (sscanf(line.c_str(), "  Absolute upper-left X: %d", &v) == 1) x = v;
    if (sscanf(line.c_str(), "  Absolute upper-left Y: %d", &v) == 1) y = v;
    if (sscanf(line.c_str(), "xwininfo: Window id: %lx", &id) == 1) placed.id = id;
    // Without this break, an unterminated last line would set start to npos + 1, which wraps to 0,
    // and the loop would never end.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (x && y) placed.origin = std::pair{*x, *y};
  return placed;
}

// The id is the hexadecimal number after the '#'; without one the result is 0.
unsigned long active_window() {
  unsigned long id = 0;
  const std::string text = output_of("xprop -root _NET_ACTIVE_WINDOW");
  const auto hash = text.find('#');
  if (hash != std::string::npos) sscanf(text.c_str() + hash + 1, " %lx", &id);
  return id;
}

TEST(AgentOverlayDesktop, MapsCentredOnThePointersMonitorAndFocused) {
  std::optional<std::pair<int, int>> expected;
  Placed seen;
  unsigned long active = 0;
  test_support::run_desktop_app([&](framework::App& app) {
    auto windows = app.state<framework::Windows>();
    (void)std::system("xdotool mousemove 100 100");
    show_agent_overlay(*windows);
    expected = agent_panel_position(windows->cursor_position(), windows->monitors());
    // Mapping and focus arrive asynchronously, so both are polled. The id must be non-zero, since
    // two failed lookups would otherwise match as 0 == 0.
    eventually([&] {
      seen = panel_on_screen();
      active = active_window();
      return seen.origin == expected && seen.id != 0 && active == seen.id;
    });
  });
  // The virtual screen is 1600 x 1000 at scale 1.
  EXPECT_EQ(expected, (std::optional<std::pair<int, int>>({560, 350})));
  EXPECT_EQ(seen.origin, expected);
  EXPECT_NE(seen.id, 0u);
  EXPECT_EQ(active, seen.id) << "the panel does not hold the focus";
}

}  // namespace
}  // namespace quillora::llm
