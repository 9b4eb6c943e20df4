#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "context/app_context.h"
#include "core/clock.h"
#include "dictation/chunking_state.h"
#include "dictation/dictation_ports.h"
#include "models/model_info.h"

// The settings store, the language identifier and the diagnostics sinks are declared
// with the ports.
namespace quillora::settings {
struct AppSettings;
}

// The start's end of a chunked recording: the session's facts written to the telemetry
// and its quality record opened, the wait for the engine, the chunk dispatcher and
// worker threads, and the session published for the stop, the task and the cancel.
// Its counterpart after the stop is chunked_recording_end.h.
namespace quillora::dictation {

// What the start of the dictation knows when the voice profile says to cut it.
struct ChunkedSessionStart {
  uint64_t operation_id = 0;
  std::string binding_id;
  // The settings as the start read them.
  const settings::AppSettings* settings = nullptr;
  std::optional<models::ModelInfo> session_model;
  ChunkingParameters params;
  std::chrono::steady_clock::time_point started;            // shortcut received
  std::chrono::steady_clock::time_point recording_started;  // microphone asked to start
  bool stream_was_open = false;
  bool engine_was_loaded = false;
};

struct ChunkedSessionServices {
  std::shared_ptr<DictationEngine> engine;
  std::shared_ptr<DictationRecorder> recorder;
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<DictationContexts> contexts;  // null: no application context
  std::shared_ptr<const platform::TextLanguageIdentifier> language_identifier;
  std::shared_ptr<diagnostics::TranscriptionTelemetry> telemetry;        // null: nothing written
  std::shared_ptr<diagnostics::ParakeetDiagnosticsStore> quality_store;  // null: no records
  // Where the session is published; null: it is not registered and runs unpublished.
  std::shared_ptr<ActiveChunkingHandle> chunking;
  std::shared_ptr<ActiveWorkerCancelFlag> worker_cancel;
  // Whether the dictation's operation is still the current one.
  std::function<bool(uint64_t operation_id)> is_current;
  // emit_transcription_preview (operation, stage, text).
  std::function<void(uint64_t operation_id, page_events::PreviewStage stage, const std::string& text)> emit_preview;
  // Starts a thread; throws std::system_error when none can be made.
  std::function<std::thread(std::function<void()>)> spawn;
  // The threads' waits; empty: they sleep.
  std::function<void(std::chrono::milliseconds)> sleep;
  const Clock* clock = &system_clock();
};

// Starts the chunk dispatcher and worker of a dictation and publishes its session; false
// when they could not start (the dictation is then transcribed whole after the stop).
bool start_chunked_session(const ChunkedSessionStart& start, const ChunkedSessionServices& services);

}  // namespace quillora::dictation
