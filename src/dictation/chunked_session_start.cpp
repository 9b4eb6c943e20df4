/*
 * Sets up a dictation that is transcribed in chunks while it is still recording. SessionLaunch
 * fixes the session id and start times, writes the opening facts of Parakeet v3 sessions, then
 * connects a dispatcher thread to a worker thread through one channel. Both threads receive copies
 * of shared pointers the session also holds, so progress and results reach the session without the
 * launch object. Publishing comes last because the session needs both thread handles and a sender
 * first, and a check afterwards catches an operation that has stopped being current meanwhile.
 */
#include "dictation/chunked_session_start.h"

#include <atomic>
#include <system_error>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "diagnostics/parakeet_quality.h"
#include "diagnostics/telemetry.h"
#include "dictation/chunk_dispatcher.h"
#include "dictation/chunk_records.h"
#include "dictation/chunk_worker.h"
#include "dictation/task_helpers.h"
#include "settings/settings_store.h"

namespace quillora::dictation {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::actions::transcribe";

// The recording mode as the settings of this version mean it, in lower case.
std::string effective_recording_mode(const settings::AppSettings& settings) {
  settings::RecordingMode mode = settings.recording_mode;
  // Version 0 settings carry the mode in two booleans, and always-on wins: both true gives
  // AlwaysOn, both false gives Toggle.
  if (settings.settings_version == 0)
    mode = settings.always_on_microphone ? settings::RecordingMode::AlwaysOn
           : settings.push_to_talk       ? settings::RecordingMode::PushToTalk
                                         : settings::RecordingMode::Toggle;
  return ascii_lower(settings::debug_name(mode));
}

// Whole milliseconds, rounded down, and 0 when `to` lies before `from`; without the clamp a
// negative difference would wrap to a huge unsigned number. 1.9 ms gives 1, and -5 ms gives 0.
uint64_t ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return d < 0 ? 0 : static_cast<uint64_t>(d);
}

// Owned by a detached thread that may outlast the launch, so it holds values and shared pointers.
// The clock is a raw pointer whose target must outlive the wait.
struct EngineWaitState {
  std::string model_id;
  std::chrono::steady_clock::time_point started;
  std::shared_ptr<DictationEngine> engine;
  std::shared_ptr<diagnostics::TranscriptionTelemetry> telemetry;
  uint64_t session_id = 0;
  uint64_t operation_id = 0;
  const Clock* clock = nullptr;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Records when the engine the dictation needs is loaded, or that it was not within 15 s.
void wait_for_engine_load(EngineWaitState s) {
  const auto deadline = s.started + std::chrono::seconds(15);
  std::string outcome;
  for (;;) {
    // Both must hold, since the loaded model may be a different one. This is tested before the
    // deadline, so a model found ready on the last pass still counts as loaded.
    if (s.engine->current_model_id() == s.model_id && s.engine->is_model_loaded()) {
      outcome = "loaded_after_click";
      break;
    }
    if (s.clock->steady_now() >= deadline) {
      outcome = "timed_out_waiting_for_load";
      break;
    }
    // The poll step limits the precision of the logged time: a model ready 41 ms after `started`
    // is noticed on the pass at about 60 ms.
    s.sleep(std::chrono::milliseconds(20));
  }
  s.telemetry->log_engine_activation(
      {s.session_id, s.operation_id, s.model_id, ms_between(s.started, s.clock->steady_now()), false, outcome});
}

// One session's start, in its stages (run). The session id, the latencies and the
// recording's start are read from the clock when it is made, in that order.
class SessionLaunch {
 public:
  SessionLaunch(const ChunkedSessionStart& start, const ChunkedSessionServices& services)
      : in_(start),
        s_(services),
        clock_(*services.clock),
        v3_(start.session_model && is_parakeet_v3_model(start.session_model->id)) {
    const int64_t now_ms = clock_.now_ms();
    session_id_ = now_ms < 0 ? 0 : static_cast<uint64_t>(now_ms);
    telemetry_ = s_.telemetry ? s_.telemetry : diagnostics::TranscriptionTelemetry::disabled();
    const auto now = clock_.steady_now();
    recording_latency_ = ms_between(in_.recording_started, now);
    startup_latency_ = ms_between(in_.started, now);
    record_start_ = clock_.steady_now();
    sleep_ = s_.sleep;
    if (!sleep_) sleep_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  }

  // Diagnostics (Parakeet v3 sessions only), the shared parts, both threads, then the
  // session published.
  bool run() {
    if (v3_) open_diagnostics();
    // Must come before the thread states are built: they copy the stats and cancel flag pointers
    // made here and would otherwise copy null.
    make_session();
    auto [sender, receiver] = ChunkChannel::make();
    // The dispatcher gets a copy of the sender and the worker takes over the receiver. The
    // original sender stays here and moves into `send` once both threads have started.
    if (!start_threads(dispatcher_state(sender), worker_state(std::move(receiver)))) return false;
    session_.send = [sender = std::move(sender)](std::optional<AudioChunk> chunk) {
      return sender.send(std::move(chunk));
    };
    publish();
    return true;
  }

 private:
  // Dereferences session_model, so it may be called only when v3_ is true, which implies that a
  // model is present.
  diagnostics::SessionFacts facts() const {
    const auto& settings = *in_.settings;
    return {session_id_,
            in_.operation_id,
            in_.session_model->id,
            in_.session_model->name,
            std::string(diagnostics::kParakeetProvider),
            settings.selected_language,
            settings.selected_microphone,
            effective_recording_mode(settings),
            in_.params.chunk_interval_samples,
            in_.params.chunk_overlap_samples};
  }

  // The session's facts in the telemetry and in its opening quality record, the path the
  // recording took, and how the engine came to be ready.
  void open_diagnostics() {
    const auto session = facts();
    telemetry_->log_session_start(session);
    telemetry_->log_recording_path({session_id_, in_.operation_id, session.model_id, in_.stream_was_open,
                                    in_.engine_was_loaded, recording_latency_, startup_latency_});
    record_engine_activation(session.model_id);
    if (s_.quality_store) s_.quality_store->upsert_session(diagnostics::opening_record(session, in_.binding_id));
  }

  // At once when the engine was loaded before the press; otherwise a thread waits for it.
  void record_engine_activation(const std::string& model_id) {
    if (in_.engine_was_loaded) {
      telemetry_->log_engine_activation({session_id_, in_.operation_id, model_id, 0, true, "already_loaded_before_click"});
      return;
    }
    // The logged wait and its 15 s limit count from this clock reading, not from the shortcut or
    // the microphone start.
    EngineWaitState wait{model_id, clock_.steady_now(), s_.engine, telemetry_, session_id_, in_.operation_id, &clock_,
                         sleep_};
    try {
      spawn([wait = std::move(wait)]() mutable { wait_for_engine_load(std::move(wait)); }).detach();
    } catch (const std::system_error& error) {
      log::warn(kTarget, "Could not start the engine-wait thread: {}", error.what());
    }
  }

  void make_session() {
    session_.session_id = session_id_;
    session_.chunk_overlap_samples = in_.params.chunk_overlap_samples;
    session_.is_parakeet_v3 = v3_;
    session_.telemetry = telemetry_;
    session_.stats = std::make_shared<Guarded<ChunkSessionStats>>();
    cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
  }

  // The cursor, pending count and stats are shared with the session by pointer, while the sizes
  // and ids are fixed copies.
  ChunkDispatcherState dispatcher_state(ChunkChannel::Sender sender) const {
    ChunkDispatcherState dispatch;
    dispatch.chunk_interval_samples = in_.params.chunk_interval_samples;
    dispatch.chunk_overlap_samples = in_.params.chunk_overlap_samples;
    dispatch.chunk_sender = std::move(sender);
    dispatch.record_start = record_start_;
    dispatch.snapshot = [recorder = s_.recorder](uint64_t from) { return recorder->snapshot_recording(from); };
    dispatch.cursor = session_.cursor;
    dispatch.pending_chunks = session_.pending_chunks;
    dispatch.telemetry = telemetry_;
    dispatch.stats = session_.stats;
    dispatch.session_id = session_id_;
    dispatch.is_parakeet_v3 = v3_;
    dispatch.clock = &clock_;
    dispatch.sleep = sleep_;
    return dispatch;
  }

  ChunkWorkerState worker_state(ChunkChannel::Receiver receiver) const {
    ChunkWorkerState work;
    work.chunks = std::move(receiver);
    work.binding_id = in_.binding_id;
    work.selected_language = in_.settings->selected_language;
    work.cancel_flag = cancel_flag_;
    work.chunk_texts = session_.chunk_texts;
    work.chunk_seams = session_.chunk_seams;
    work.engine = s_.engine;
    work.telemetry = telemetry_;
    work.stats = session_.stats;
    work.pending_chunks = session_.pending_chunks;
    work.final_chunk_candidate = session_.final_chunk_candidate;
    work.failed_chunks = session_.failed_chunks;
    work.operation_id = in_.operation_id;
    work.session_id = session_id_;
    work.is_parakeet_v3 = v3_;
    // Reads the settings at each call, so switching app_context_enabled off takes effect during a
    // running session, unlike the language, which is fixed above.
    work.read_app_context = [settings_store = s_.settings, contexts = s_.contexts,
                             binding_id = in_.binding_id]() -> std::optional<context::AppTranscriptionContext> {
      if (!contexts || !settings_store->get_settings().app_context_enabled) return std::nullopt;
      return contexts->context_for_binding(binding_id);
    };
    work.emit_preview = s_.emit_preview;
    work.language_identifier = s_.language_identifier;
    work.clock = &clock_;
    return work;
  }

  // A session that cannot run both threads is not made: the dictation is transcribed
  // whole after the stop. A dispatcher already running ends at its first send (the
  // worker's end of the channel is gone) or when the recording ends.
  bool start_threads(ChunkDispatcherState dispatch, ChunkWorkerState work) {
    try {
      session_.dispatcher = std::make_shared<SessionThread>(
          spawn([dispatch = std::move(dispatch)]() mutable { run_chunk_dispatcher(std::move(dispatch)); }));
    } catch (const std::system_error& error) {
      return drop(error);
    }
    try {
      // std::function needs a copyable callable; the shared pointer keeps the lambda copyable even
      // if the worker state can only be moved. The body moves the state out, so it must run only
      // once.
      session_.worker = std::make_shared<SessionThread>(
          spawn([work = std::make_shared<ChunkWorkerState>(std::move(work))] { run_chunk_worker(std::move(*work)); }));
    } catch (const std::system_error& error) {
      // The dispatcher's SessionThread is released with the launch object, which detaches the
      // thread instead of waiting for it.
      return drop(error);
    }
    return true;
  }

  // Withdraws the quality record opened by open_diagnostics, and returns false so that
  // start_threads can pass the result straight on.
  bool drop(const std::system_error& error) {
    log::warn(kTarget, "Could not start the chunking threads ({}); transcribing the whole recording after the stop",
              error.what());
    if (v3_ && s_.quality_store) s_.quality_store->discard_session(session_id_);
    return false;
  }

  void publish() {
    // Without a handle the session ends with the launch object: its sender is released and its
    // threads run on detached.
    if (!s_.chunking) return;
    // The flag goes first, so that whoever finds the published session can also find the flag that
    // stops its worker.
    if (s_.worker_cancel) s_.worker_cancel->publish(cancel_flag_);
    s_.chunking->publish(std::move(session_));
    // A cancel that came meanwhile found nothing to drop: drop it now, so the threads end.
    if (!s_.is_current(in_.operation_id)) {
      // Set through the launch's own pointer, so the worker can see it even if a concurrent cancel
      // has already emptied the slot. run still returns true in this case.
      cancel_flag_->store(true);
      if (s_.worker_cancel) s_.worker_cancel->take();
      s_.chunking->take();
      if (v3_ && s_.quality_store) s_.quality_store->discard_session(session_id_);
    }
  }

  // The std::thread fallback also throws std::system_error, so the callers' catch blocks cover
  // both ways of starting.
  std::thread spawn(std::function<void()> body) const {
    if (s_.spawn) return s_.spawn(std::move(body));
    return std::thread(std::move(body));
  }

  // The start and services references need to hold only while run executes, so nothing given to a
  // thread may capture them or `this`.
  const ChunkedSessionStart& in_;
  const ChunkedSessionServices& s_;
  const Clock& clock_;
  const bool v3_;
  uint64_t session_id_ = 0;
  std::shared_ptr<diagnostics::TranscriptionTelemetry> telemetry_;
  uint64_t recording_latency_ = 0;
  uint64_t startup_latency_ = 0;
  std::chrono::steady_clock::time_point record_start_;
  std::function<void(std::chrono::milliseconds)> sleep_;
  ChunkingSession session_;
  std::shared_ptr<std::atomic<bool>> cancel_flag_;
};

}  // namespace

bool start_chunked_session(const ChunkedSessionStart& start, const ChunkedSessionServices& services) {
  return SessionLaunch(start, services).run();
}

}  // namespace quillora::dictation
