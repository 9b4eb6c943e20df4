/*
 * Gathers the step timings of one dictation and turns them into a single event for the queue, the
 * log and the pages. Lengths and offsets come from the steady clock, counted from started_at_, and
 * the wall clock supplies only the creation time, so a changed system time does not distort them.
 * Steps stay in the order they were added.
 */
#include "diagnostics/pipeline_profiler.h"

#include "core/log.h"
#include "diagnostics/record_values.h"

namespace quillora::diagnostics {

uint64_t whole_ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  // A negative difference cast to unsigned would become a huge duration.
  if (to <= from) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

PipelineProfiler::PipelineProfiler(std::string binding_id, std::string path, std::optional<std::string> model_id,
                                   std::optional<std::string> model_name, Instant started_at, const Clock& clock)
    : binding_id_(std::move(binding_id)),
      path_(std::move(path)),
      model_id_(std::move(model_id)),
      model_name_(std::move(model_name)),
      started_at_(started_at),
      clock_(&clock) {}

void PipelineProfiler::record_step(std::string_view step, Instant step_start, std::optional<std::string> detail) {
  const Instant now = clock_->steady_now();
  const uint64_t duration = whole_ms_between(step_start, now);
  const uint64_t finished = whole_ms_between(started_at_, now);
  // Derived from the two truncated values so that start plus duration equals finish. A step from
  // 0.6 to 2.5 ms has duration 1 and finish 2, hence start 1. A step that began before the profile
  // gets start 0.
  const uint64_t started = finished >= duration ? finished - duration : 0;
  steps_.push_back({std::string(step), duration, started, finished, std::move(detail)});
}

void PipelineProfiler::mark(std::string_view step, std::optional<std::string> detail) {
  const uint64_t at = whole_ms_between(started_at_, clock_->steady_now());
  steps_.push_back({std::string(step), 0, at, at, std::move(detail)});
}

void PipelineProfiler::append_steps(std::span<const PipelineStepTiming> steps) {
  // Offsets are not shifted, so they must already count from this profile's start. The span must
  // not view this profiler's own steps, as the insertion may move them.
  steps_.insert(steps_.end(), steps.begin(), steps.end());
}

void PipelineProfiler::set_model(std::optional<std::string> model_id, std::optional<std::string> model_name) {
  model_id_ = std::move(model_id);
  model_name_ = std::move(model_name);
}

void PipelineProfiler::set_error_code(std::string code) {
  error_code_ = std::move(code);
  // The later of this call and mark_completed decides the outcome, as each undoes the other.
  completed_ = false;
}

void PipelineProfiler::mark_completed() {
  completed_ = true;
  error_code_.reset();
}

// 24007 samples give 1500 ms and 24008 give 1501. Dividing by 16 directly avoids a multiplication
// that could overflow.
void PipelineProfiler::set_audio_duration_from_samples(uint64_t samples) {
  // samples / 16000 * 1000 = samples / 16, rounded half up.
  audio_duration_ms_ = samples / 16 + (samples % 16 >= 8 ? 1 : 0);
}

// The total runs up to the moment of the call, so a later call gives a larger one.
PipelineProfileEvent PipelineProfiler::to_event(uint64_t created_at_ms) const {
  return PipelineProfileEvent{binding_id_,
                              created_at_ms,
                              path_,
                              model_id_,
                              model_name_,
                              audio_duration_ms_,
                              transcription_chars_,
                              whole_ms_between(started_at_, clock_->steady_now()),
                              completed_,
                              error_code_,
                              steps_};
}

std::string pipeline_profile_log_line(const PipelineProfileEvent& event) {
  // A model reads as Some("name") and a missing one as None; without steps the line ends after
  // "steps=".
  std::string model = event.model_id ? fmt::format("Some(\"{}\")", *event.model_id) : "None";
  std::string steps;
  for (const auto& s : event.steps) {
    if (!steps.empty()) steps += ", ";
    steps += fmt::format("{}={}ms", s.step, s.duration_ms);
  }
  return fmt::format("Pipeline profile [{}] model={} total={}ms steps={}", event.binding_id, model,
                     event.total_duration_ms, steps);
}

void PipelineProfiler::finish(const ObservabilityContext& ctx) const {
  // Whatever is thrown ends here, so a failure in one output also skips those after it. The event
  // is built once, which gives them all the same total.
  try {
    const Clock& wall = ctx.clock ? *ctx.clock : system_clock();
    PipelineProfileEvent event = to_event(unix_ms(wall));
    if (ctx.observability) ctx.observability->push_profile(event);
    if (log::enabled(log::Level::info, kObservabilityLogTarget))
      log::write(log::Level::info, kObservabilityLogTarget, pipeline_profile_log_line(event));
    if (ctx.events) ctx.events->emit(page_events::kPipelineProfile, event);
  } catch (...) {
  }
}

}  // namespace quillora::diagnostics
