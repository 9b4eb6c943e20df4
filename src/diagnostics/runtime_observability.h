#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/event_sink.h"
#include "diagnostics/observability_records.h"
#include "diagnostics/views.h"

namespace quillora::diagnostics {

// The application's observability state: the current lifecycle state, the last
// lifecycle event and the queues of recent errors and pipeline profiles. Each member
// has its own mutex; only snapshot() holds several, always in the order state, event,
// errors, profiles, so no lock cycle can arise.
class RuntimeObservability {
 public:
  static constexpr size_t kMaxRecentErrors = 100;
  static constexpr size_t kMaxRecentProfiles = 50;

  // The start-up values: state idle, last event idle with detail "startup".
  explicit RuntimeObservability(uint64_t created_at_ms);

  // Sets the state, then the last event, holding one lock at a time.
  void record_lifecycle(const LifecycleStateEvent& event);
  // Appends at the back, dropping the oldest beyond the cap.
  void push_error(RuntimeErrorEvent event);
  void push_profile(PipelineProfileEvent event);

  TranscriptionLifecycleState lifecycle_state() const;
  LifecycleStateEvent last_lifecycle_event() const;
  std::vector<RuntimeErrorEvent> recent_errors() const;
  std::vector<PipelineProfileEvent> recent_pipeline_profiles() const;

  struct Snapshot {
    TranscriptionLifecycleState lifecycle_state;
    LifecycleStateEvent last_lifecycle_event;
    std::vector<RuntimeErrorEvent> recent_errors;
    std::vector<PipelineProfileEvent> recent_pipeline_profiles;
  };
  // One consistent copy of all four members.
  Snapshot snapshot() const;

 private:
  mutable std::mutex state_mutex_;
  TranscriptionLifecycleState lifecycle_state_ = TranscriptionLifecycleState::idle;
  mutable std::mutex event_mutex_;
  LifecycleStateEvent last_lifecycle_event_;
  mutable std::mutex errors_mutex_;
  std::deque<RuntimeErrorEvent> recent_errors_;
  mutable std::mutex profiles_mutex_;
  std::deque<PipelineProfileEvent> recent_pipeline_profiles_;
};

// What the reporters need of the application: where events go, the observability state
// and the coordinator (each null while not registered), and the wall clock.
struct ObservabilityContext {
  std::shared_ptr<EventSink> events;
  std::shared_ptr<RuntimeObservability> observability;
  std::shared_ptr<const CoordinatorView> coordinator;
  const Clock* clock = &system_clock();
};

// Records a lifecycle change and emits "transcription-lifecycle". Any thread; never
// calls back into the coordinator; never fails towards the caller.
void emit_lifecycle_state(const ObservabilityContext& ctx, TranscriptionLifecycleState state,
                          std::optional<uint64_t> operation_id, std::optional<std::string> binding_id,
                          std::optional<std::string> detail, bool recoverable);

// Reports a failure that happened away from any command call: queues the event, moves a
// known operation to `error` (emitting "transcription-lifecycle" first) and emits
// "runtime-error". Without an operation id it reads the coordinator's current one, so
// it must not be called while the coordinator's mutex is held. Never fails towards the
// caller.
void report_runtime_error(const ObservabilityContext& ctx, std::string code, RuntimeErrorStage stage,
                          std::string message, std::optional<uint64_t> operation_id,
                          std::optional<std::string> device_name, std::optional<std::string> model_id);

// Reports a failure the running operation goes on after (a microphone lost mid-dictation,
// whose recording is kept): queued and emitted as "runtime-error" with the operation's id,
// which stays in its state. Same threading rules as report_runtime_error.
void report_runtime_notice(const ObservabilityContext& ctx, std::string code, RuntimeErrorStage stage,
                           std::string message, std::optional<uint64_t> operation_id,
                           std::optional<std::string> device_name, std::optional<std::string> model_id);

inline constexpr std::string_view kPreviewRecoveryCode = "NO_SPEECH_RECOVERED_FROM_PREVIEW";

// Reports that the final text was taken from the latest live preview.
void report_preview_recovery(const ObservabilityContext& ctx, uint64_t operation_id,
                             std::optional<std::string> device_name, std::optional<std::string> model_id);

// The code for a failed microphone start, from the error text (ASCII letters compared
// without case): "MIC_PERMISSION_DENIED", "MIC_NOT_FOUND" or "MIC_OPEN_FAILED".
std::string_view classify_microphone_start_error(std::string_view error_text);

}  // namespace quillora::diagnostics
