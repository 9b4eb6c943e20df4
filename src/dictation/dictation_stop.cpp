/*
 * Runs on the key's side of a dictation, apart from the slow recognition. A stop drops the
 * temporary shortcuts, asks the coordinator to claim the operation for its binding, and only on a
 * claim gathers what the task needs into a TaskInput, which run_transcription_task then works
 * from. A cancel goes the other way: it tells the coordinator first, then winds down the recorder,
 * the worker flag and the chunk session, and last brings the tray, pill and engine to rest. Both
 * share the service bundle s_, whose optional members are tested before use.
 */
#include "dictation/dictation_pipeline.h"

#include <fmt/format.h>

#include "core/log.h"
#include "diagnostics/parakeet_quality.h"
#include "dictation/pipeline_parts.h"
#include "settings/settings_store.h"

// The two ends of a recording: the stop, which hands it to the transcription task, and
// the cancel, which puts everything back at rest.
namespace quillora::dictation {

using namespace pipeline;

namespace {
// Log target of the cancel steps; stop_dictation logs under kTarget.
constexpr std::string_view kCancelTarget = "quillora_app_lib::utils";
}  // namespace

void DictationPipeline::stop_dictation(const std::string& binding_id, bool post_process) {
  // Done before the claim, so even a stop that is then ignored resets the cancel confirmation and
  // removes the temporary shortcuts.
  if (s_.capture.shortcuts) s_.capture.shortcuts->reset_cancel_confirmation();
  unregister_temporary_shortcuts();
  const Clock& clock = *s_.runtime.clock;
  const auto started = clock.steady_now();
  log::info(kTarget, "stop_transcription_action called binding={}", binding_id);
  if (!s_.runtime.coordinator) {
    log::error(kTarget, "TranscriptionCoordinator not initialized");
    return;
  }
  // Without them no dictation of this pipeline can have started.
  if (!services_ready()) return;
  using Outcome = TranscriptionCoordinator::StopClaim::Outcome;
  // Only the Claimed outcome goes on. The claim also gives the operation id by which the task
  // later checks that it is still the current one.
  auto claim = s_.runtime.coordinator->claim_stop(binding_id);
  switch (claim.outcome) {
    case Outcome::NoActiveOperation:
      log::debug(kTarget, "Ignoring stop for '{}' without active operation", binding_id);
      return;
    case Outcome::OtherBinding:
      log::warn(kTarget,
                "stop_transcription_action: binding_id mismatch — received='{}' active={}; stop signal dropped "
                "(diagnostic)",
                binding_id, claim.active_binding ? fmt::format("Some(\"{}\")", *claim.active_binding) : "None");
      return;
    case Outcome::NotRecording:
      log::debug(kTarget, "Ignoring stop for '{}': the dictation is no longer recording", binding_id);
      return;
    case Outcome::Claimed:
      break;
  }
  // Comes after the claim because a stop for another binding must not lift the mute of a recording
  // that is still running.
  s_.capture.recorder->remove_mute();

  TaskInput input;
  input.binding_id = binding_id;
  input.operation_id = claim.operation_id;
  // The recording ends when the key went up, not when the task gets to run.
  input.released_at = claim.stopped_at;
  input.selected_action = claim.selected_action;
  input.shortcut_post_process = post_process;
  // The context lookup needs the settings first; they are read again after it, so the values put
  // into the input are those in force once the lookup is over.
  auto settings = s_.runtime.settings->get_settings();
  if (settings.app_context_enabled && s_.capture.contexts)
    input.app_context = s_.capture.contexts->context_for_binding(binding_id);
  settings = s_.runtime.settings->get_settings();
  input.auto_pause_media = settings.auto_pause_media;
  input.post_process_enabled = settings.post_process_enabled;
  input.llm_auto_mode = settings.llm_auto_mode;
  input.selected_language = std::move(settings.selected_language);
  // The chunk session travels with the input from here on. The task either assembles it or
  // discards its quality record when it ends early.
  if (s_.capture.chunking) input.chunking = s_.capture.chunking->take();

  // The captured shared pointer keeps the pipeline alive until the task has run. The input is
  // moved out on the call, so the task can run only once.
  auto task = [self = shared_from_this(), input = std::move(input)]() mutable {
    self->run_transcription_task(std::move(input));
  };
  // Without an async runner the whole transcription runs inside this call, and the time logged
  // below includes it.
  if (s_.runtime.async)
    s_.runtime.async->post(std::move(task));
  else
    task();
  log::debug(kTarget, "TranscribeAction::stop completed in {}", elapsed(clock, started));
}

// --- cancel -----------------------------------------------------------------------------

void DictationPipeline::cancel_current_operation() {
  log::info(kCancelTarget, "[cancel] step 1: start");
  // Whether a dictation was under way: only then does the pill say it was cancelled.
  bool cancelled_dictation = false;
  if (s_.capture.shortcuts) s_.capture.shortcuts->reset_cancel_confirmation();
  log::info(kCancelTarget, "[cancel] step 2: reset_cancel_confirmation done");
  unregister_temporary_shortcuts();
  log::info(kCancelTarget, "[cancel] step 3: shortcuts unregistered");
  if (s_.runtime.coordinator) {
    log::info(kCancelTarget, "[cancel] step 4a: notifying coordinator");
    // Taken before notify_cancel, because both the pill's message and the context clean-up depend
    // on the state the cancel interrupts.
    const auto before = s_.runtime.coordinator->snapshot();
    cancelled_dictation = before.active_operation_id.has_value();
    s_.runtime.coordinator->notify_cancel();
    // A dictation cancelled before its stop has no task whose end would forget its context.
    if (before.active_operation_id && (before.lifecycle_state == S::preparing_microphone ||
                                       is_active_recording(before.lifecycle_state))) {
      // Later states are left alone here: their task is under way, and its AbortGuard forgets the
      // context when it ends.
      std::lock_guard lock(recorded_mutex_);
      recorded_contexts_.erase(*before.active_operation_id);
    }
    log::info(kCancelTarget, "[cancel] step 4b: coordinator notified");
  } else {
    log::warn(kCancelTarget, "[cancel] step 4: no TranscriptionCoordinator in state");
  }
  log::info(kCancelTarget, "[cancel] step 5: cancelling audio recording...");
  // Also removes the mute and resumes the media the recording paused.
  if (s_.capture.recorder) s_.capture.recorder->cancel_recording();
  log::info(kCancelTarget, "[cancel] step 6: audio recording cancelled");
  if (s_.capture.worker_cancel) {
    log::info(kCancelTarget, "[cancel] step 7a: found ActiveWorkerCancelFlag, locking...");
    // The worker sees the cancel through the shared flag. The reset gives up only this function's
    // hold on it.
    if (auto flag = s_.capture.worker_cancel->take()) {
      log::info(kCancelTarget, "[cancel] step 7b: setting cancel_flag");
      flag->store(true);
      flag.reset();
      log::info(kCancelTarget, "[cancel] step 7c: cancel_flag set and cleared from state");
    } else {
      log::info(kCancelTarget, "[cancel] step 7b: no active worker flag (no chunking session)");
    }
  } else {
    log::info(kCancelTarget, "[cancel] step 7: no ActiveWorkerCancelFlag in state");
  }
  if (s_.capture.chunking && s_.capture.chunking->holds_session()) {
    log::info(kCancelTarget, "[cancel] step 7d: dropping ActiveChunkingHandle");
    // Closes its chunk channel and lets its threads run out; its quality record is never
    // finished.
    auto dropped = s_.capture.chunking->take();
    // The result of take is tested again, as the session may have gone since holds_session was
    // asked. Only a Parakeet v3 session has its quality record discarded.
    if (dropped && dropped->is_parakeet_v3 && s_.runtime.quality_store)
      s_.runtime.quality_store->discard_session(dropped->session_id);
  }
  log::info(kCancelTarget, "[cancel] step 8: updating tray + hiding overlay...");
  if (s_.feedback.tray) s_.feedback.tray->change_tray_icon(insertion::TrayIconState::Idle);
  if (s_.feedback.screen) {
    // With no operation active before the cancel, the overlay is just hidden; for example, a
    // cancel pressed at rest shows no message.
    if (cancelled_dictation)
      s_.feedback.screen->show_cancelled();
    else
      s_.feedback.screen->hide_overlay();
  }
  log::info(kCancelTarget, "[cancel] step 9: tray + overlay done");
  log::info(kCancelTarget, "[cancel] step 10: maybe_unload_immediately...");
  // Comes last, after the recorder, the worker flag and the chunk session have been dealt with.
  if (s_.speech.engine) s_.speech.engine->maybe_unload_immediately("cancellation");
  log::info(kCancelTarget, "[cancel] step 11: DONE");
}

}  // namespace quillora::dictation
