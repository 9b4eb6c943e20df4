#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "context/app_context.h"
#include "core/clock.h"
#include "core/page_events.h"
#include "dictation/chunk_dispatcher.h"
#include "dictation/chunk_records.h"
#include "dictation/chunking_state.h"

// The thread that turns the chunks of a running dictation into text while the user
// speaks: it transcribes each chunk, trims the overlap, retries doubtful chunks, drops
// hallucinated fragments, stores the chunk text and emits the live preview.
namespace quillora::dictation {

class DictationEngine;

// emit_transcription_preview (operation id, stage, text).
using PreviewEmitter =
    std::function<void(uint64_t operation_id, page_events::PreviewStage stage, const std::string& text)>;

struct ChunkWorkerState {
  ChunkChannel::Receiver chunks;
  std::string binding_id;
  std::string selected_language;
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  std::shared_ptr<Guarded<ChunkTexts>> chunk_texts;
  // How each stored text begins, for the assembly's joins; null: not kept.
  std::shared_ptr<Guarded<ChunkSeams>> chunk_seams;
  std::shared_ptr<DictationEngine> engine;
  std::shared_ptr<diagnostics::TranscriptionTelemetry> telemetry;  // never null
  std::shared_ptr<Guarded<ChunkSessionStats>> stats;                // never null
  std::shared_ptr<std::atomic<uint64_t>> pending_chunks;
  std::shared_ptr<Guarded<FinalChunkCandidate>> final_chunk_candidate;  // never filled
  std::shared_ptr<std::atomic<uint64_t>> failed_chunks;
  uint64_t operation_id = 0;
  uint64_t session_id = 0;
  bool is_parakeet_v3 = false;
  // Reads the application context recorded for the binding when `app_context_enabled`
  // is set (once, when the worker starts); empty: none.
  std::function<std::optional<context::AppTranscriptionContext>()> read_app_context;
  PreviewEmitter emit_preview;
  // Tells a text's language; null: the process-wide identifier.
  std::shared_ptr<const platform::TextLanguageIdentifier> language_identifier;
  const Clock* clock = &system_clock();
};

inline constexpr size_t kPreviewChars = 240;

// Stores one chunk text and emits the preview: every stored text that is not blank,
// trimmed, in chunk order, joined by single spaces, cut to 240 characters.
void push_chunk_text(Guarded<ChunkTexts>& chunk_texts, const PreviewEmitter& emit_preview, uint64_t operation_id,
                     uint64_t chunk_idx, std::string text);

// Body of the worker thread; releases the state (and so the chunk channel's receiving
// end) when it ends.
void run_chunk_worker(ChunkWorkerState state);

}  // namespace quillora::dictation
