/*
 * Routes a shortcut press or release by comparing its binding id in a fixed order, so the action
 * table is consulted only for ids that no earlier branch has taken. The dictation bindings hand
 * both press and release to the coordinator together with the event time, while pause, action keys
 * and history shortcuts react to the press alone. Targets are fetched through the context's
 * getters when needed, so a side registered later is found by the next event. Cancel needs a table
 * entry, a running recording and a confirming second press before its action starts.
 */
#include "dictation/shortcut_event_handler.h"

#include <array>

#include "core/log.h"
#include "settings/binding_ids.h"
#include "shortcuts/cancel_confirmation.h"

namespace quillora::dictation {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::shortcut::handler";
// Checked before anything else, so neither press nor release of these ids reaches the action
// table, even if an entry exists there.
constexpr std::array<std::string_view, 5> kLaunchHidden = {
    settings::kNoteKeyBinding, settings::kAgentKeyBinding, settings::kMeetingKeyBinding, settings::kCommandModeBinding,
    settings::kWhisperModeBinding};

// The text after "action_" as an unsigned 8-bit number: an optional "+", then digits.
std::optional<uint8_t> action_key(std::string_view rest) {
  // One plus sign is dropped, so "+7" and "7" both give 7, while "+" alone is left empty and gives
  // none.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, which keeps the value small however long the text is: "256"
    // reaches 25, then 256, and is refused.
    if (value > 255) return std::nullopt;
  }
  return static_cast<uint8_t>(value);
}

}  // namespace

void handle_shortcut_event(const ShortcutHandlerContext& ctx, const std::string& binding_id,
                           const std::string& hotkey_string, bool is_pressed, platform::KeyEventTime event_time) {
  for (auto hidden : kLaunchHidden) {
    if (binding_id == hidden) {
      log::warn(kTarget, "Ignoring launch-hidden shortcut '{}'. The feature is kept in code but hidden for launch.",
                binding_id);
      return;
    }
  }
  const bool push_to_talk = ctx.push_to_talk ? ctx.push_to_talk() : false;
  // An empty getter and one that answers null look the same to the branches below, which need a
  // single null check.
  auto get = [](const auto& getter) { return getter ? getter() : nullptr; };

  if (binding_id == settings::kTranscribeBinding || binding_id == settings::kTranscribeWithPostProcessBinding) {
    if (auto coordinator = get(ctx.coordinator))
      coordinator->send_input(binding_id, hotkey_string, is_pressed, push_to_talk, event_time);
    else
      log::warn(kTarget, "TranscriptionCoordinator is not initialized");
    return;
  }
  if (binding_id == "pause") {
    if (!is_pressed) return;
    auto recording = get(ctx.recording);
    if (!recording || !recording->recording_in_progress()) return;
    // The recording switches first, and its answer is the state passed on to the coordinator and
    // the overlay, so both follow what the recording really did.
    bool paused = recording->toggle_pause();
    if (auto coordinator = get(ctx.coordinator)) {
      if (auto operation = coordinator->active_operation_id()) coordinator->set_paused(*operation, paused);
    }
    if (auto overlay = get(ctx.overlay)) overlay->emit_overlay_paused(paused);
    return;
  }
  if (binding_id.rfind("action_", 0) == 0) {
    if (!is_pressed) return;
    // The 7 is the length of "action_": "action_12" leaves "12" and selects 12, while "action_x"
    // yields no key and is dropped without a log line.
    auto key = action_key(std::string_view(binding_id).substr(7));
    if (!key) return;
    if (auto coordinator = get(ctx.coordinator)) coordinator->select_action(*key);
    return;
  }
  if (binding_id == "copy_latest_history") {
    if (!is_pressed) return;
    if (auto shell = get(ctx.shell)) shell->copy_last_transcript_from_tray();
    return;
  }
  if (binding_id == "show_history") {
    if (!is_pressed) return;
    if (auto shell = get(ctx.shell)) shell->show_main_window();
    if (ctx.events) ctx.events->emit(page_events::kNavigateToSection, "history");
    return;
  }

  auto table = get(ctx.actions);
  auto action = table ? table->lookup_action(binding_id) : nullptr;
  if (!action) {
    log::warn(kTarget, "No action defined in ACTION_MAP for shortcut ID '{}'. Shortcut: '{}', Pressed: {}", binding_id,
              hotkey_string, is_pressed);
    return;
  }
  if (binding_id == "cancel") {
    // Only a press during a recording counts: the first arms, a second within 1500 ms cancels.
    if (!is_pressed) return;
    auto recording = get(ctx.recording);
    if (!recording || !recording->recording_in_progress()) return;
    // The confirmation is a single shared instance, so the first press stays armed between calls
    // of this function. A press that merely arms tells the windows that a cancel is pending.
    if (shortcuts::CancelConfirmation::instance().press(ctx.clock->steady_now()))
      action->start(binding_id, hotkey_string, std::nullopt);
    else if (ctx.events)
      ctx.events->emit(page_events::kCancelPending, {});
    return;
  }
  if (is_pressed)
    action->start(binding_id, hotkey_string, std::nullopt);
  else
    action->stop(binding_id, hotkey_string);
}

shortcuts::ShortcutEventHandler make_shortcut_event_handler(ShortcutHandlerContext ctx) {
  // The context moves into one shared constant object, so copies of the returned handler use the
  // same getters and the object lives as long as any of them.
  auto shared = std::make_shared<const ShortcutHandlerContext>(std::move(ctx));
  return [shared](const std::string& binding_id, const std::string& hotkey_string, bool is_pressed,
                  platform::KeyEventTime event_time) {
    handle_shortcut_event(*shared, binding_id, hotkey_string, is_pressed, event_time);
  };
}

}  // namespace quillora::dictation
