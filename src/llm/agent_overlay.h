#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/event_sink.h"
#include "config/window_capabilities.h"
#include "framework/windows.h"

// Agent mode's floating answer panel and the event that fills it.
namespace quillora::llm {

inline constexpr std::string_view kAgentOverlayLabel = config::kAgentOverlayLabel;
inline constexpr int kAgentPanelWidth = 480;
inline constexpr int kAgentPanelHeight = 300;

framework::WindowConfig agent_overlay_config();

// The panel's physical top-left corner, centred on the first monitor holding the pointer
// (else the first monitor); none without monitors.
std::optional<std::pair<int, int>> agent_panel_position(const std::optional<std::pair<double, double>>& pointer,
                                                        const std::vector<framework::Monitor>& monitors);

// Creates the panel once (hidden), places it on the pointer's monitor, shows and focuses it
// and keeps it above the others.
void show_agent_overlay(framework::Windows& windows);

using AgentResponse = page_events::AgentResponse;

// "agent-response" to every window. The latest one is kept for the panel's page.
void emit_agent_response(EventSink& events, const AgentResponse& response);
// The panel's page has finished loading (it listens before that): sends it the latest
// "agent-response" again, which it missed when the panel was made after it was sent.
// Nothing before the first response.
void resend_agent_response(EventSink& events);

}  // namespace quillora::llm
