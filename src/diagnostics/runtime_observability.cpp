/*
 * Keeps the latest lifecycle state and event and two bounded histories, each under its own mutex,
 * and holds the reporters that feed them. A reporter builds one timestamped event, stores it if a
 * store is present, and then emits it if a sink is present, so a listener that reads the store in
 * response finds the event already there. An error tied to an operation also sends a lifecycle
 * change, between the storing and the emitting of the error. The reporters catch all exceptions,
 * so a caller sees no failure.
 */
#include "diagnostics/runtime_observability.h"

#include "core/text.h"
#include "diagnostics/record_values.h"

namespace quillora::diagnostics {

RuntimeObservability::RuntimeObservability(uint64_t created_at_ms) {
  last_lifecycle_event_.state = TranscriptionLifecycleState::idle;
  last_lifecycle_event_.detail = "startup";
  last_lifecycle_event_.recoverable = true;
  last_lifecycle_event_.timestamp_ms = created_at_ms;
}

void RuntimeObservability::record_lifecycle(const LifecycleStateEvent& event) {
  {
    // The inner scope gives up the state lock before the event lock is taken, so this writer never
    // holds two and cannot form a cycle with snapshot().
    std::lock_guard lock(state_mutex_);
    lifecycle_state_ = event.state;
  }
  std::lock_guard lock(event_mutex_);
  last_lifecycle_event_ = event;
}

void RuntimeObservability::push_error(RuntimeErrorEvent event) {
  std::lock_guard lock(errors_mutex_);
  // Appended and trimmed under the same lock, so no reader sees more than the cap: with 100 errors
  // held, the next one pushes out the oldest.
  recent_errors_.push_back(std::move(event));
  while (recent_errors_.size() > kMaxRecentErrors) recent_errors_.pop_front();
}

void RuntimeObservability::push_profile(PipelineProfileEvent event) {
  std::lock_guard lock(profiles_mutex_);
  // Trimmed like the errors, but the fifty-first profile already drops the oldest.
  recent_pipeline_profiles_.push_back(std::move(event));
  while (recent_pipeline_profiles_.size() > kMaxRecentProfiles) recent_pipeline_profiles_.pop_front();
}

TranscriptionLifecycleState RuntimeObservability::lifecycle_state() const {
  std::lock_guard lock(state_mutex_);
  return lifecycle_state_;
}

LifecycleStateEvent RuntimeObservability::last_lifecycle_event() const {
  std::lock_guard lock(event_mutex_);
  return last_lifecycle_event_;
}

std::vector<RuntimeErrorEvent> RuntimeObservability::recent_errors() const {
  std::lock_guard lock(errors_mutex_);
  // The vector is built, oldest first, before the guard is released, so the caller's copy is
  // unaffected by later pushes.
  return {recent_errors_.begin(), recent_errors_.end()};
}

std::vector<PipelineProfileEvent> RuntimeObservability::recent_pipeline_profiles() const {
  std::lock_guard lock(profiles_mutex_);
  return {recent_pipeline_profiles_.begin(), recent_pipeline_profiles_.end()};
}

RuntimeObservability::Snapshot RuntimeObservability::snapshot() const {
  std::scoped_lock lock_state(state_mutex_);
  std::scoped_lock lock_event(event_mutex_);
  std::scoped_lock lock_errors(errors_mutex_);
  std::scoped_lock lock_profiles(profiles_mutex_);
  // Copied while all four locks are held; they are released only once the result exists.
  return Snapshot{lifecycle_state_,
                  last_lifecycle_event_,
                  {recent_errors_.begin(), recent_errors_.end()},
                  {recent_pipeline_profiles_.begin(), recent_pipeline_profiles_.end()}};
}

namespace {

// `P` is deduced from the event alone, because type_identity_t keeps the payload out of deduction.
// A payload of another type must therefore convert to what the event declares. Without a sink the
// event is dropped.
template <typename P>
void emit_safely(const ObservabilityContext& ctx, const Event<P>& event, const std::type_identity_t<P>& payload) {
  if (ctx.events) ctx.events->emit(event, payload);
}

const Clock& clock_of(const ObservabilityContext& ctx) { return ctx.clock ? *ctx.clock : system_clock(); }

}  // namespace

void emit_lifecycle_state(const ObservabilityContext& ctx, TranscriptionLifecycleState state,
                          std::optional<uint64_t> operation_id, std::optional<std::string> binding_id,
                          std::optional<std::string> detail, bool recoverable) {
  try {
    // Built once, so the recorded and the emitted event carry the same timestamp.
    LifecycleStateEvent event{state, operation_id, std::move(binding_id), std::move(detail), recoverable,
                              unix_ms(clock_of(ctx))};
    if (ctx.observability) ctx.observability->record_lifecycle(event);
    emit_safely(ctx, page_events::kTranscriptionLifecycle, event);
  } catch (...) {
    // Observability never fails towards the dictation (allocation failure only).
  }
}

namespace {

// Queues the error, then moves the lifecycle, then emits the error, so a listener learns of the
// `error` state before the error itself. The error's code becomes the lifecycle event's detail.
void report(const ObservabilityContext& ctx, RuntimeErrorEvent event, bool ends_operation = true) {
  if (ctx.observability) ctx.observability->push_error(event);
  // Without an operation id the lifecycle state is left alone and the error is only queued and
  // emitted.
  if (ends_operation && event.operation_id)
    emit_lifecycle_state(ctx, TranscriptionLifecycleState::error, event.operation_id, std::nullopt, event.code,
                         true);
  emit_safely(ctx, page_events::kRuntimeError, event);
}

}  // namespace

void report_runtime_error(const ObservabilityContext& ctx, std::string code, RuntimeErrorStage stage,
                          std::string message, std::optional<uint64_t> operation_id,
                          std::optional<std::string> device_name, std::optional<std::string> model_id) {
  try {
    // An id passed by the caller wins, and the coordinator is read only when there is none. The id
    // can still be none afterwards, which is a valid report.
    if (!operation_id && ctx.coordinator) operation_id = ctx.coordinator->read_current().operation_id;
    report(ctx, RuntimeErrorEvent{std::move(code), stage, std::move(message), true, operation_id,
                                  std::move(device_name), std::move(model_id), unix_ms(clock_of(ctx))});
  } catch (...) {
  }
}

void report_runtime_notice(const ObservabilityContext& ctx, std::string code, RuntimeErrorStage stage,
                           std::string message, std::optional<uint64_t> operation_id,
                           std::optional<std::string> device_name, std::optional<std::string> model_id) {
  try {
    // The id is looked up here as well, so the event names its operation although the lifecycle is
    // not moved.
    if (!operation_id && ctx.coordinator) operation_id = ctx.coordinator->read_current().operation_id;
    report(ctx,
           RuntimeErrorEvent{std::move(code), stage, std::move(message), true, operation_id, std::move(device_name),
                             std::move(model_id), unix_ms(clock_of(ctx))},
           /*ends_operation=*/false);
  } catch (...) {
  }
}

// The id is a required argument, so unlike the two reporters above this one does not read the
// coordinator.
void report_preview_recovery(const ObservabilityContext& ctx, uint64_t operation_id,
                             std::optional<std::string> device_name, std::optional<std::string> model_id) {
  try {
    report(ctx, RuntimeErrorEvent{std::string(kPreviewRecoveryCode), RuntimeErrorStage::transcription,
                                  "Recovered a viable final transcript from the latest live preview", true,
                                  operation_id, std::move(device_name), std::move(model_id),
                                  unix_ms(clock_of(ctx))});
  } catch (...) {
  }
}

std::string_view classify_microphone_start_error(std::string_view error_text) {
  const std::string lower = ascii_lower(error_text);
  const auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  // Tested first, so a text with both "permission" and "not found" counts as a permission failure.
  // infer_microphone_permission looks for the same two phrases; change them together, or the code
  // and the reported permission state will disagree.
  if (has("permission") || has("access denied")) return "MIC_PERMISSION_DENIED";
  if (has("no input device") || has("no longer available") || has("ambiguous") || has("not found"))
    return "MIC_NOT_FOUND";
  // Takes whatever matched nothing above, an empty text included.
  return "MIC_OPEN_FAILED";
}

}  // namespace quillora::diagnostics
