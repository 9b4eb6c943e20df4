/*
 * Starts or stops transcription for a binding named by id, refusing a blank id. One function just
 * passes an input to the coordinator; the other reads the coordinator's snapshot and then asks the
 * control to start or stop.
 */
#include "dictation/binding_commands.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "dictation/shortcut_actions.h"
#include "dictation/transcription_coordinator.h"

namespace quillora::dictation {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::platform::signal_handle";

}  // namespace

Status trigger_transcription_binding(const std::shared_ptr<TranscriptionCoordinator>& coordinator,
                                     std::string_view binding_id) {
  const std::string id(trim_ascii_whitespace(binding_id));
  if (id.empty()) return fail("Missing binding id");
  // Counts as success, unlike in the toggle below, so only the log tells of it.
  if (!coordinator) {
    log::warn(kTarget, "TranscriptionCoordinator not initialized");
    return ok();
  }
  coordinator->send_input(id, "UI", true, false);
  return ok();
}

Result<std::string> toggle_transcription_binding(const std::shared_ptr<TranscriptionCoordinator>& coordinator,
                                                 const std::shared_ptr<DictationControl>& control,
                                                 std::string_view binding_id) {
  const std::string id(trim_ascii_whitespace(binding_id));
  if (id.empty()) return fail("Missing binding id");
  if (!coordinator || !control) return fail("Transcription coordinator not initialized");
  // The state can move on after this copy is taken, so the returned word says what was requested,
  // not what has finished.
  const auto snap = coordinator->snapshot();
  if (is_startable(snap.lifecycle_state)) {
    control->start_dictation(id, std::nullopt);
    return std::string("starting");
  }
  // Only the active binding may stop the run; a different id gets the busy error below.
  if (snap.active_binding_id == id) {
    // The stop itself acts only while this binding records (checked under one lock).
    control->stop_dictation(id, false);
    return std::string("stopping");
  }
  return fail(fmt::format("Pipeline busy in state {}", variant_name(snap.lifecycle_state)));
}

}  // namespace quillora::dictation
