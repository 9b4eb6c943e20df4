/*
 * Creates, places and shows the assistant's answer panel, and sends answers to its page.
 * show_agent_overlay makes the window when it is missing and centres it again on later calls.
 * emit_agent_response and resend_agent_response share one stored response behind a mutex. Showing
 * and sending do not call each other, so their order is up to the caller.
 */
#include "llm/agent_overlay.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "core/log.h"

namespace quillora::llm {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::platform::agent_overlay";

// Toward zero, saturating, NaN as 0.
int to_i32(double v) {
  // NaN compares false with everything, so the two range checks would let it through to the cast.
  if (std::isnan(v)) return 0;
  // The range is checked first because casting a double that an int cannot hold is undefined
  // behaviour.
  if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(v);
}

}  // namespace

framework::WindowConfig agent_overlay_config() {
  return framework::floating_panel_config(std::string(kAgentOverlayLabel), "/src/agent/index.html", "AI Assistant",
                                         kAgentPanelWidth, kAgentPanelHeight);
}

std::optional<std::pair<int, int>> agent_panel_position(const std::optional<std::pair<double, double>>& pointer,
                                                        const std::vector<framework::Monitor>& monitors) {
  if (monitors.empty()) return std::nullopt;
  const framework::Monitor* chosen = &monitors.front();
  if (pointer) {
    const int px = to_i32(pointer->first), py = to_i32(pointer->second);
    for (const auto& m : monitors)
      if (m.contains(px, py)) {
        chosen = &m;
        break;
      }
  }
  const double s = chosen->scale_factor > 0 ? chosen->scale_factor : 1.0;
  // The panel's size is logical and the monitor's physical, so the width is divided by the scale,
  // centred, then scaled back. A monitor 2880 wide at x 0 with scale 2 gives (1440 - 480) * 0.5 *
  // 2 = 960.
  const double x = chosen->x + (chosen->width / s - kAgentPanelWidth) * 0.5 * s;
  const double y = chosen->y + (chosen->height / s - kAgentPanelHeight) * 0.5 * s;
  return std::pair<int, int>(to_i32(x), to_i32(y));
}

void show_agent_overlay(framework::Windows& windows) {
  const std::string label(kAgentOverlayLabel);
  if (!windows.exists(label)) {
    if (auto made = windows.create(agent_overlay_config()); !made) {
      log::error(kTarget, "Failed to create agent overlay: {}", made.error().message);
      return;
    }
  }
  // Moved before it is shown, so that it does not appear at its old place first. Without monitors
  // it is shown where it is.
  if (auto position = agent_panel_position(windows.cursor_position(), windows.monitors()))
    (void)windows.move_physical(label, position->first, position->second);
  (void)windows.show(label);
  (void)windows.focus(label);
  (void)windows.raise_without_focus(label);
}

namespace {

// The latest response of this run. Kept and sent under one lock, so that a resend never
// overtakes a newer response on its way to the page.
struct LatestResponse {
  std::mutex mutex;
  std::optional<AgentResponse> payload;
};

LatestResponse& latest_response() {
  static LatestResponse latest;
  return latest;
}

}  // namespace

void emit_agent_response(EventSink& events, const AgentResponse& response) {
  auto& latest = latest_response();
  std::lock_guard lock(latest.mutex);
  latest.payload = response;
  // The mutex is still held here, so a sink must not call either response function from within
  // emit on the same thread.
  events.emit(page_events::kAgentResponse, *latest.payload);
}

void resend_agent_response(EventSink& events) {
  auto& latest = latest_response();
  std::lock_guard lock(latest.mutex);
  if (latest.payload) events.emit_to(kAgentOverlayLabel, page_events::kAgentResponse, *latest.payload);
}

}  // namespace quillora::llm
