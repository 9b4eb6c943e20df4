#include "dictation/dictation_pipeline.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "dictation/pipeline_parts.h"
#include "settings/settings_store.h"

// What every stage of the pipeline reaches for: the services it cannot run without, the
// visible end, the temporary shortcuts, the runtime error reports, the contexts the
// dictations recorded and the live preview.
namespace quillora::dictation {

using namespace pipeline;

std::string pipeline::elapsed(const Clock& clock, std::chrono::steady_clock::time_point since) {
  return fmt::format("{}ms", elapsed_ms(since, clock));
}

// The services a dictation cannot run without, beside the coordinator; the first that
// is missing is logged as not initialized.
bool DictationPipeline::services_ready() const {
  const char* missing = !s_.capture.recorder   ? "AudioRecordingManager"
                        : !s_.speech.engine    ? "TranscriptionManager"
                        : !s_.runtime.settings ? "Settings store"
                                               : nullptr;
  if (!missing) return true;
  log::error(kTarget, "{} not initialized", missing);
  return false;
}

void DictationPipeline::end_visibly() {
  if (s_.feedback.screen) s_.feedback.screen->hide_overlay();
  if (s_.feedback.tray) s_.feedback.tray->change_tray_icon(insertion::TrayIconState::Idle);
}

void DictationPipeline::unregister_temporary_shortcuts() {
  if (!s_.capture.shortcuts) return;
  s_.capture.shortcuts->unregister_cancel_shortcut();
  s_.capture.shortcuts->unregister_pause_shortcut();
  s_.capture.shortcuts->unregister_action_shortcuts();
}

void DictationPipeline::report(const std::string& code, Stage stage, const std::string& message, uint64_t operation_id,
                               bool with_model) {
  std::optional<std::string> device;
  if (s_.runtime.settings) device = s_.runtime.settings->get_settings().selected_microphone;
  std::optional<std::string> model;
  if (with_model && s_.speech.engine) model = s_.speech.engine->current_model_id();
  // Never under the coordinator mutex: the report may read the coordinator.
  diagnostics::report_runtime_error(s_.runtime.observability, code, stage, message, operation_id, std::move(device),
                                    std::move(model));
}

void DictationPipeline::forget_recorded_context(uint64_t operation_id, const std::string& binding_id) {
  std::optional<context::AppTranscriptionContext> recorded;
  {
    std::lock_guard lock(recorded_mutex_);
    auto it = recorded_contexts_.find(operation_id);
    if (it == recorded_contexts_.end()) return;
    recorded = std::move(it->second);
    recorded_contexts_.erase(it);
  }
  // A newer dictation of the same binding may have recorded its own context meanwhile.
  if (s_.capture.contexts && s_.capture.contexts->context_for_binding(binding_id) == recorded)
    s_.capture.contexts->remove_context(binding_id);
}

void DictationPipeline::emit_transcription_preview(uint64_t operation_id, page_events::PreviewStage stage,
                                                   const std::string& text) {
  const std::string t(trim_ascii_whitespace(text));
  std::optional<std::string> kept;
  if (!t.empty()) kept = t;
  if (s_.runtime.coordinator) s_.runtime.coordinator->set_latest_preview(operation_id, kept);
  if (s_.runtime.observability.events)
    s_.runtime.observability.events->emit(page_events::kTranscriptionPreview, {operation_id, stage, true, kept});
}

}  // namespace quillora::dictation
