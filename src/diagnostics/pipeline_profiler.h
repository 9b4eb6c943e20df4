#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "diagnostics/observability_records.h"
#include "diagnostics/runtime_observability.h"

namespace quillora::diagnostics {

// The step timings of one dictation while it runs. Not thread-safe by itself: the
// dictation keeps it behind one mutex, held for the whole of each call.
class PipelineProfiler {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  PipelineProfiler(std::string binding_id, std::string path, std::optional<std::string> model_id,
                   std::optional<std::string> model_name, Instant started_at, const Clock& clock = system_clock());

  // Appends a step that began at `step_start` and ends now.
  void record_step(std::string_view step, Instant step_start, std::optional<std::string> detail = std::nullopt);
  // Appends a step of zero length at the current moment.
  void mark(std::string_view step, std::optional<std::string> detail = std::nullopt);
  // Appends steps timed elsewhere (the speech engine's stages), as they are.
  void append_steps(std::span<const PipelineStepTiming> steps);
  // The model that transcribed the dictation, replaced after a switch or a restore.
  void set_model(std::optional<std::string> model_id, std::optional<std::string> model_name);
  // Sets the error code; the dictation is then not completed.
  void set_error_code(std::string code);
  // The paste succeeded: completed, and no error code.
  void mark_completed();
  // From the recorded 16 kHz sample count, rounded to whole milliseconds.
  void set_audio_duration_from_samples(uint64_t samples);
  // Characters (Unicode scalar values) of the text handed over for pasting.
  void set_transcription_chars(uint64_t chars) { transcription_chars_ = chars; }

  // Closes the profile: queues it, logs one line and emits "pipeline-profile". Leaves
  // the profiler as it was; never fails towards the caller.
  void finish(const ObservabilityContext& ctx) const;

  // The profile as it would be closed at `created_at_ms`.
  PipelineProfileEvent to_event(uint64_t created_at_ms) const;

  const std::string& binding_id() const { return binding_id_; }
  const std::string& path() const { return path_; }
  const std::vector<PipelineStepTiming>& steps() const { return steps_; }
  const std::optional<std::string>& error_code() const { return error_code_; }
  const std::optional<std::string>& model_id() const { return model_id_; }
  const std::optional<std::string>& model_name() const { return model_name_; }
  std::optional<uint64_t> audio_duration_ms() const { return audio_duration_ms_; }
  uint64_t transcription_chars() const { return transcription_chars_; }
  bool completed() const { return completed_; }

 private:
  std::optional<uint64_t> audio_duration_ms_;
  std::string binding_id_;
  std::string path_;
  std::vector<PipelineStepTiming> steps_;
  std::optional<std::string> model_id_;
  std::optional<std::string> model_name_;
  std::optional<std::string> error_code_;
  Instant started_at_;
  uint64_t transcription_chars_ = 0;
  bool completed_ = false;
  const Clock* clock_;
};

// One dictation's profile, shared by the transcription task, text processing and the
// paste; every user holds `mutex` for the whole of each call.
struct SharedProfiler {
  explicit SharedProfiler(PipelineProfiler p) : profiler(std::move(p)) {}
  std::mutex mutex;
  PipelineProfiler profiler;
};

// Whole milliseconds from `from` to `to`, truncated; 0 when `to` lies before `from`.
uint64_t whole_ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to);

// "Pipeline profile [{binding}] model={model} total={total}ms steps={steps}".
std::string pipeline_profile_log_line(const PipelineProfileEvent& event);

inline constexpr std::string_view kObservabilityLogTarget = "quillora_app_lib::runtime::runtime_observability";

}  // namespace quillora::diagnostics
