#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.h"
#include "core/clock.h"
#include "core/page_events.h"
#include "dictation/session_assembly.h"

namespace quillora::diagnostics {
class TranscriptionTelemetry;
class ParakeetDiagnosticsStore;
struct SharedProfiler;
}  // namespace quillora::diagnostics

// The transcription task's end of a chunked recording: the session assembly on the
// blocking pool, the full-audio recovery of a damaged English chunked text, the closing
// of the session's quality record, and the outcome handed to the outcome checks.
namespace quillora::dictation {

class DictationEngine;

// The word-rate measures the recovery decision looks at.
struct ChunkedRecoveryMeasures {
  float recording_secs = 0.0f;    // T
  float final_chunk_secs = 0.0f;  // F
  uint64_t final_chunk_words = 0; // Wf
  uint64_t empty_nonfinal_chunks = 0;  // E
  uint64_t assembled_words = 0;   // W
};
// Whether the assembled English text should be replaced by a transcription of the whole
// recording (tail, base, stray-word and dangling-preposition rules).
bool should_run_full_audio_recovery(const ChunkedRecoveryMeasures& m, std::string_view assembled_text);
ChunkedRecoveryMeasures recovery_measures(const SessionAssemblyResult& result);

// Selected language is "en" or begins with "en-".
bool is_english_code(std::string_view language);

enum class ChunkedOutcomeKind { Complete, Partial, NoChunks };

struct ChunkedRecordingEnd {
  // The assembly job failed: `samples` hold the whole recording, and the task goes on as
  // a single-shot one would (its primary transcription), not as "no speech".
  bool assembly_failed = false;
  // The operation was no longer current after the assembly: the result is dropped.
  bool dropped = false;
  std::string text;
  std::vector<float> samples;
  uint64_t session_id = 0;
  uint64_t chunk_count = 0;
  uint64_t failed_chunks = 0;
  ChunkedOutcomeKind kind = ChunkedOutcomeKind::NoChunks;
};

struct ChunkedRecordingEndServices {
  // Runs `job` on the blocking pool and waits for it; none when the job failed or was
  // cancelled. Empty: the job runs on the calling thread.
  std::function<std::optional<SessionAssemblyResult>(std::function<SessionAssemblyResult()> job)> run_blocking;
  std::function<bool()> is_current;
  DictationEngine* engine = nullptr;
  std::shared_ptr<diagnostics::TranscriptionTelemetry> telemetry;  // null: nothing written
  std::shared_ptr<diagnostics::ParakeetDiagnosticsStore> quality_store;  // null: not registered
  std::shared_ptr<diagnostics::SharedProfiler> profile;  // null: no steps recorded
  // emit_transcription_preview (stage, text).
  std::function<void(page_events::PreviewStage stage, const std::string& text)> emit_preview;
  const Clock* clock = &system_clock();
};

struct ChunkedRecordingEndInput {
  SessionAssemblyInput assembly;
  std::vector<float> samples;  // as the recorder returned them at stop
  std::string selected_language;
  std::optional<context::AppTranscriptionContext> app_context;
};

ChunkedRecordingEnd finish_chunked_recording(ChunkedRecordingEndInput input, const ChunkedRecordingEndServices& services);

}  // namespace quillora::dictation
