/*
 * Brings a chunked recording to its end: the chunk texts are assembled, a thin or odd English
 * result may be replaced by a fresh transcription of the whole audio, and the quality record is
 * closed. The samples move from the input into a shared holder, from there into the assembly
 * result and at last into the returned value, so a failed assembly can still hand them back.
 * Whether the dictation is still current is asked once, after the assembly, and that answer
 * governs the later steps. Recovery has to come before the quality record and the preview, since
 * it can change both text and counts.
 */
#include "dictation/chunked_recording_end.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "core/log.h"
#include "diagnostics/parakeet_quality.h"
#include "diagnostics/pipeline_profiler.h"
#include "diagnostics/telemetry.h"
#include "diagnostics/text_measures.h"
#include "dictation/dictation_ports.h"
#include "dictation/finalisation_heuristics.h"
#include "dictation/retry_helpers.h"
#include "dictation/task_helpers.h"
#include "transcription/word_measures.h"

namespace quillora::dictation {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::actions::transcribe";

uint64_t word_count(std::string_view text) { return transcription::whitespace_words(text).size(); }

// max(0.1, x), a NaN counting as 0.1.
float at_least_tenth(float x) { return std::isnan(x) || x < 0.1f ? 0.1f : x; }

}  // namespace

// Case matters and the hyphen is needed: "en" and "en-GB" pass, "EN" and "eng" do not.
bool is_english_code(std::string_view language) { return language == "en" || language.substr(0, 3) == "en-"; }

// Needs the samples back in the result, as run_assembly() leaves them: 160000 samples give 10
// seconds. Without a stats snapshot the final-chunk and empty-chunk fields keep their defaults.
ChunkedRecoveryMeasures recovery_measures(const SessionAssemblyResult& result) {
  ChunkedRecoveryMeasures m;
  m.recording_secs = static_cast<float>(result.samples.size()) / 16000.0f;
  if (result.stats_snapshot) {
    m.final_chunk_secs = static_cast<float>(result.stats_snapshot->final_chunk_samples) / 16000.0f;
    m.final_chunk_words = result.stats_snapshot->final_chunk_words;
    m.empty_nonfinal_chunks = result.stats_snapshot->empty_nonfinal_chunks;
  }
  m.assembled_words = word_count(result.text);
  return m;
}

// Judges by words per second, over the whole recording (r) and in the final chunk (rf), and by odd
// word patterns in the text. Below 6 seconds the answer is always no, as no branch reaches that
// low.
bool should_run_full_audio_recovery(const ChunkedRecoveryMeasures& m, std::string_view assembled_text) {
  const float t = m.recording_secs;
  const float f = m.final_chunk_secs;
  const float wf = static_cast<float>(m.final_chunk_words);
  const float r = static_cast<float>(m.assembled_words) / at_least_tenth(t);
  const float rf = wf / at_least_tenth(f);
  // Signs that the end of the speech was lost. With 30 words in 20 seconds (r = 1.5), a 6-second
  // final chunk with 1 word gives rf = 0.17 and counts; a 5-second one with 1 word gives 0.2 and
  // meets none of the three cases.
  const bool tail = (r <= 1.8f && rf <= 0.18f && f >= 4.0f) ||
                    (r <= 2.2f && m.final_chunk_words < 2 && f >= 1.0f && f <= 4.5f) ||
                    (r <= 2.3f && m.final_chunk_words == 0 && f >= 2.0f);
  // From 6 to 35 seconds, an empty chunk before the final one counts only when the whole text is
  // sparse too, at most 1.2 words per second.
  const bool base = t >= 6.0f && t <= 35.0f && ((m.empty_nonfinal_chunks > 0 && r <= 1.2f) || tail);
  bool stray = false;
  if (t >= 12.0f)
    stray = has_modal_before_determiner(assembled_text) || has_stray_letter(assembled_text) ||
            has_stray_short_token_before_ing(assembled_text);
  // The second part matters above 35 seconds, where base is false: a poor tail still triggers
  // recovery there, an empty earlier chunk alone does not.
  if (base || (t >= 30.0f && tail)) return true;
  // A dangling preposition counts only from 24 seconds on; the other text patterns already count
  // from 12.
  if (t >= 24.0f) return stray || has_dangling_preposition(assembled_text);
  return stray;
}

namespace {

using StepRecorder = std::function<void(std::string_view name, std::chrono::steady_clock::time_point start,
                                        std::string detail)>;

// The assembly joins the session's threads, so it runs on the blocking pool. The
// recording stays in `held` until the job has succeeded, so a failed job loses none of it.
std::optional<SessionAssemblyResult> run_assembly(SessionAssemblyInput input,
                                                  const std::shared_ptr<std::vector<float>>& held,
                                                  const ChunkedRecordingEndServices& s) {
  // std::function needs a copyable callable, so the input sits behind a shared pointer instead of
  // inside the lambda.
  auto assembly = std::make_shared<SessionAssemblyInput>(std::move(input));
  // Empties both the input and the held samples, so it can run only once.
  std::function<SessionAssemblyResult()> job = [held, assembly]() {
    auto result = assemble_session_text(std::move(*assembly), std::span<const float>(*held));
    result.samples = std::move(*held);
    return result;
  };
  std::optional<SessionAssemblyResult> assembled;
  if (s.run_blocking) {
    assembled = s.run_blocking(std::move(job));
  } else {
    // Without a pool the job runs on the calling thread, and any exception becomes the empty
    // result that the caller treats as a failed assembly.
    try {
      assembled = job();
    } catch (...) {
    }
  }
  return assembled;
}

// The whole recording transcribed again, and promoted over the assembled text when it
// passes accept_full_audio_recovery.
void recover_full_audio(SessionAssemblyResult& result, const ChunkedRecordingEndInput& input,
                        const ChunkedRecordingEndServices& s, diagnostics::TranscriptionTelemetry& telemetry,
                        uint64_t session_id, const StepRecorder& step) {
  const auto recovery_start = s.clock->steady_now();
  // The silence goes onto a copy: result.samples keeps its true length for the acceptance test,
  // the quality record and the caller.
  std::vector<float> request = result.samples;
  append_trailing_silence(request);
  auto recovery = s.engine->recognize_speech(request, input.app_context);
  if (!recovery) {
    log::warn(kTarget, "Parakeet full-audio recovery failed: {}", recovery.error().message);
    step("parakeet_full_audio_recovery", recovery_start, "failed");
  } else if (auto promoted = accept_full_audio_recovery(result.text, recovery->text, result.samples.size())) {
    log::info(kTarget, "Promoting Parakeet full-audio recovery after empty chunk: {} -> {} words",
              word_count(result.text), word_count(*promoted));
    telemetry.log_text_transform(session_id, "full_audio_recovery", result.text, *promoted);
    telemetry.log_session_text_stage(session_id, "after_full_audio_recovery", *promoted);
    step("parakeet_full_audio_recovery", recovery_start, "promoted");
    // The logs above read both the old and the new text, so the move comes after them.
    result.text = std::move(*promoted);
    // Relies on the caller having checked that a stats snapshot exists. The new count replaces
    // that of the assembled text, so the quality record describes the promoted one.
    result.stats_snapshot->output_words = word_count(result.text);
    ++result.stats_snapshot->finalization_recoveries;
  } else {
    step("parakeet_full_audio_recovery", recovery_start, "rejected");
  }
}

}  // namespace

ChunkedRecordingEnd finish_chunked_recording(ChunkedRecordingEndInput input, const ChunkedRecordingEndServices& s) {
  const Clock& clock = *s.clock;
  // Read before input.assembly is moved into the job.
  const uint64_t session_id = input.assembly.session.session_id;
  const auto telemetry = s.telemetry ? s.telemetry : diagnostics::TranscriptionTelemetry::disabled();
  const StepRecorder step = [&](std::string_view name, std::chrono::steady_clock::time_point start,
                                std::string detail) {
    // Does nothing without a profile, so the steps can be reported unconditionally.
    if (s.profile) with_profile(*s.profile, [&](auto& p) { p.record_step(name, start, std::move(detail)); });
  };

  // 1. The assembly, on the blocking pool.
  const auto assembly_start = clock.steady_now();
  auto held = std::make_shared<std::vector<float>>(std::move(input.samples));
  std::optional<SessionAssemblyResult> assembled = run_assembly(std::move(input.assembly), held, s);

  ChunkedRecordingEnd end;
  end.session_id = session_id;

  // 2.
  const bool current = !s.is_current || s.is_current();

  if (!assembled) {
    // The chunk texts are lost, the recording is not: the task transcribes it whole.
    step("chunk_finalize_and_assemble", assembly_start, "chunks=0 failed_chunks=0");
    if (s.quality_store) s.quality_store->discard_session(session_id);
    end.assembly_failed = true;
    end.dropped = !current;
    // The job moves the samples out only after the assembly has returned, so after a failure the
    // holder still has the full recording. They are returned even when the dictation is no longer
    // current.
    end.samples = std::move(*held);
    if (current) log::warn(kTarget, "Chunk assembly failed; transcribing the whole recording");
    return end;
  }
  SessionAssemblyResult& result = *assembled;

  // 3. English full-audio recovery.
  if (current && result.stats_snapshot && is_english_code(input.selected_language) &&
      should_run_full_audio_recovery(recovery_measures(result), result.text) && s.engine)
    recover_full_audio(result, input, s, *telemetry, session_id, step);

  // 4. Its span includes the recovery.
  step("chunk_finalize_and_assemble", assembly_start,
       fmt::format("chunks={} failed_chunks={}", result.chunk_count, result.failed_chunks));

  // 5. The quality record; a dictation cancelled meanwhile never finishes, so its record
  // is dropped instead.
  if (!current && s.quality_store) {
    s.quality_store->discard_session(session_id);
  } else if (result.stats_snapshot && s.quality_store) {
    // The counts are taken after the recovery, so they include a promoted text's words and the
    // added finalization_recoveries.
    if (auto record = s.quality_store->finalize_session(session_id, quality_counts(*result.stats_snapshot),
                                                        result.samples.size()))
      telemetry->log_session_quality_summary(*record);
  }

  // 6.
  if (!current) {
    // Here the caller gets neither text nor samples, only the session id and the dropped mark.
    end.dropped = true;
    return end;
  }

  // 7.
  log::debug(kTarget, "Chunked assembly done: {} chunks, chars={}, words={}", result.chunk_count,
             diagnostics::char_count(result.text), word_count(result.text));
  // Must come before the text is moved into the returned value.
  if (s.emit_preview) s.emit_preview(page_events::PreviewStage::processing, result.text);

  // 8.
  end.text = std::move(result.text);
  end.samples = std::move(result.samples);
  end.chunk_count = result.chunk_count;
  end.failed_chunks = result.failed_chunks;
  // Failures are tested first: 3 chunks with 1 failure give Partial, and so do 0 chunks with 2
  // failures. NoChunks therefore means that nothing failed either.
  end.kind = result.failed_chunks > 0 ? ChunkedOutcomeKind::Partial
             : result.chunk_count == 0 ? ChunkedOutcomeKind::NoChunks
                                       : ChunkedOutcomeKind::Complete;
  return end;
}

}  // namespace quillora::dictation
