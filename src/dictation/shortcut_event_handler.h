#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/event_sink.h"
#include "core/json.h"
#include "dictation/shortcut_ports.h"
#include "shortcuts/shortcut_event.h"

namespace quillora::dictation {

// What one call of the handler works with; each getter answers null while its side is
// not registered.
struct ShortcutHandlerContext {
  std::function<std::shared_ptr<CoordinatorInput>()> coordinator;
  std::function<std::shared_ptr<ActionTable>()> actions;
  std::function<std::shared_ptr<RecordingControl>()> recording;
  std::function<std::shared_ptr<OverlayNotifier>()> overlay;
  std::function<std::shared_ptr<ShellActions>()> shell;
  // A fresh settings read: the `push_to_talk` switch.
  std::function<bool()> push_to_talk;
  // To all windows.
  std::shared_ptr<EventSink> events;
  const Clock* clock = &system_clock();
};

// The one entry point of every shortcut press and release, from either backend: coordinator
// input for the dictation bindings, pause, the double-press cancel, action selection,
// the history shortcuts and the action table. Only queues work.
void handle_shortcut_event(const ShortcutHandlerContext& ctx, const std::string& binding_id,
                           const std::string& hotkey_string, bool is_pressed,
                           platform::KeyEventTime event_time = std::nullopt);

// The handler as the shortcut layer takes it.
shortcuts::ShortcutEventHandler make_shortcut_event_handler(ShortcutHandlerContext ctx);

}  // namespace quillora::dictation
