#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "context/app_context.h"
#include "diagnostics/parakeet_quality.h"
#include "dictation/guarded.h"

namespace quillora::diagnostics {
class TranscriptionTelemetry;
}
namespace quillora::platform {
class TextLanguageIdentifier;
}

// The records a chunked dictation's dispatcher, worker and assembly pass between them:
// the message of the chunk channel and the session's counters.
namespace quillora::dictation {

inline constexpr uint64_t kChunkSampleRate = 16000;

// One cut of the recording: the overlap part (audio the previous chunk ended with)
// followed by the new part. The chunk channel carries an optional AudioChunk; an absent
// value is the end marker.
struct AudioChunk {
  std::vector<float> samples;  // mono, 16 kHz
  uint64_t chunk_idx = 0;
  float overlap_secs = 0.0f;  // length of the overlap part; 0 for none
  bool is_final = false;      // only the chunk the assembly sends at stop
};

// The counters of one chunked dictation: those its quality record keeps and three of
// the final chunk. The dispatcher writes the two candidate counters, the worker the
// chunk counters, the assembly `output_words` and `finalization_recoveries`.
struct ChunkSessionStats : diagnostics::ChunkQualityCounts {
  uint64_t empty_nonfinal_chunks = 0;
  uint64_t final_chunk_words = 0;
  uint64_t final_chunk_samples = 0;

  bool operator==(const ChunkSessionStats&) const = default;
};

// The counters the quality record keeps.
inline const diagnostics::ChunkQualityCounts& quality_counts(const ChunkSessionStats& stats) { return stats; }

class DictationEngine;

// One chunk as the chunk-text rules see it; its audio is passed beside it.
struct ChunkFacts {
  uint64_t chunk_idx = 0;
  uint64_t sample_count = 0;
  float overlap_secs = 0.0f;
  bool is_final = false;
};

// What the chunk-text rules use of the worker's session: the engine for their second
// attempts, the telemetry log, the counters and the session's settings. Every member
// outlives the call.
struct ChunkTextSession {
  DictationEngine& engine;
  const std::optional<context::AppTranscriptionContext>& app_context;
  diagnostics::TranscriptionTelemetry& telemetry;
  Guarded<ChunkSessionStats>& stats;
  uint64_t session_id = 0;
  bool is_parakeet_v3 = false;
  std::string_view selected_language;
  // Tells a text's language; null: the process-wide identifier.
  const platform::TextLanguageIdentifier* language_identifier = nullptr;
};

}  // namespace quillora::dictation
