#include "dictation/dictation_pipeline.h"

#include <cmath>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "diagnostics/text_measures.h"
#include "diagnostics/parakeet_quality.h"
#include "diagnostics/telemetry.h"
#include "dictation/chunk_dispatcher.h"
#include "dictation/chunk_worker.h"
#include "dictation/chunked_recording_end.h"
#include "dictation/finalisation_heuristics.h"
#include "dictation/retry_helpers.h"
#include "diagnostics/telemetry.h"
#include "llm/agent_overlay.h"
#include "settings/builtin_entries.h"
#include "transcription/first_pass_assessment.h"
#include "settings/settings_store.h"

namespace quillora::dictation {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::actions::transcribe";
constexpr std::string_view kCancelTarget = "quillora_app_lib::utils";
using S = TranscriptionLifecycleState;
using Stage = diagnostics::RuntimeErrorStage;

std::string elapsed(const Clock& clock, std::chrono::steady_clock::time_point since) {
  return fmt::format("{}ms", elapsed_ms(since, clock));
}

struct FrenchVadRoute {
  const char* label;
  size_t chunk_samples;
  size_t silence_samples;
};

// French recordings of 18 s or more are transcribed in pause-aligned segments.
std::optional<FrenchVadRoute> french_vad_route(std::string_view language, float duration_s) {
  if (!is_french_code(language) || duration_s < 18.0f) return std::nullopt;
  if (duration_s >= 60.0f) return FrenchVadRoute{"long_fr_chunk16_silence300", 256000, 4800};
  if (duration_s >= 45.0f) return FrenchVadRoute{"fallback_fr_chunk14_silence500", 224000, 8000};
  if (duration_s >= 30.0f) return FrenchVadRoute{"extended_fr_chunk18_silence300", 288000, 4800};
  if (duration_s >= 21.0f) return FrenchVadRoute{"mid_fr_chunk12_silence500", 192000, 8000};
  return FrenchVadRoute{"short_fr_chunk9_silence300", 144000, 4800};
}

}  // namespace

// The services a dictation cannot run without, beside the coordinator; the first that
// is missing is logged as not initialized.
bool DictationPipeline::services_ready() const {
  const char* missing = !s_.recorder ? "AudioRecordingManager"
                        : !s_.engine ? "TranscriptionManager"
                        : !s_.settings ? "Settings store"
                                       : nullptr;
  if (!missing) return true;
  log::error(kTarget, "{} not initialized", missing);
  return false;
}

// Dropped on every end of the task: removes the context this dictation recorded and
// fails an operation that is still current and not pasting ("pipeline-aborted").
class DictationPipeline::AbortGuard {
 public:
  AbortGuard(DictationPipeline& p, std::string binding, uint64_t op) : p_(p), binding_(std::move(binding)), op_(op) {}
  ~AbortGuard() {
    try {
      p_.forget_recorded_context(op_, binding_);
      if (!p_.s_.coordinator) return;
      auto& c = *p_.s_.coordinator;
      const auto state = c.snapshot().lifecycle_state;
      if (c.is_current_operation(op_) && state != S::pasting) c.fail_operation(op_, "pipeline-aborted");
    } catch (...) {
    }
  }

 private:
  DictationPipeline& p_;
  std::string binding_;
  uint64_t op_;
};

void DictationPipeline::end_visibly() {
  if (s_.hide_overlay) s_.hide_overlay();
  if (s_.tray) s_.tray->change_tray_icon(insertion::TrayIconState::Idle);
}

void DictationPipeline::unregister_temporary_shortcuts() {
  if (!s_.shortcuts) return;
  s_.shortcuts->unregister_cancel_shortcut();
  s_.shortcuts->unregister_pause_shortcut();
  s_.shortcuts->unregister_action_shortcuts();
}

void DictationPipeline::report(const std::string& code, Stage stage, const std::string& message, uint64_t operation_id,
                               bool with_model) {
  std::optional<std::string> device;
  if (s_.settings) device = s_.settings->get_settings().selected_microphone;
  std::optional<std::string> model;
  if (with_model && s_.engine) model = s_.engine->current_model_id();
  // Never under the coordinator mutex: the report may read the coordinator.
  diagnostics::report_runtime_error(s_.observability, code, stage, message, operation_id, std::move(device),
                                    std::move(model));
}

void DictationPipeline::forget_recorded_context(uint64_t operation_id, const std::string& binding_id) {
  std::optional<context::AppTranscriptionContext> recorded;
  {
    std::lock_guard lock(recorded_mutex_);
    auto it = recorded_contexts_.find(operation_id);
    if (it == recorded_contexts_.end()) return;
    recorded = std::move(it->second);
    recorded_contexts_.erase(it);
  }
  // A newer dictation of the same binding may have recorded its own context meanwhile.
  if (s_.contexts && s_.contexts->context_for_binding(binding_id) == recorded) s_.contexts->remove_context(binding_id);
}

void DictationPipeline::save_history(HistoryEntry entry, bool log_failure) {
  auto history = s_.history;
  if (!history) return;
  auto job = [history, log_failure, entry = std::move(entry)]() mutable {
    auto saved = history->save_transcription(std::move(entry));
    if (!saved && log_failure)
      log::error(kTarget, "Failed to save transcription to history: {}", saved.error().message);
  };
  if (s_.async)
    s_.async->post(std::move(job));
  else
    job();
}

void DictationPipeline::emit_transcription_preview(uint64_t operation_id, const std::string& stage,
                                                   const std::string& text) {
  const std::string t(trim_ascii_whitespace(text));
  std::optional<std::string> kept;
  if (!t.empty()) kept = t;
  if (s_.coordinator) s_.coordinator->set_latest_preview(operation_id, kept);
  if (s_.observability.events)
    s_.observability.events->emit("transcription-preview",
                                  OrderedJson{{"operation_id", operation_id},
                                              {"stage", stage},
                                              {"stable", true},
                                              {"text", kept ? OrderedJson(*kept) : OrderedJson(nullptr)}});
}

// --- start ------------------------------------------------------------------------------

void DictationPipeline::fail_start_microphone(uint64_t operation_id, bool muted) {
  auto message = s_.recorder->last_start_error().value_or("Failed to start microphone recording");
  const auto code = diagnostics::classify_microphone_start_error(message);
  report(std::string(code), Stage::capture, message, operation_id);
  s_.coordinator->fail_operation(operation_id, "microphone-start-failed");
  unregister_temporary_shortcuts();
  // The always-on mute applied before the start is not left behind.
  if (muted) s_.recorder->remove_mute();
  end_visibly();
}

void DictationPipeline::undo_cancelled_start(uint64_t operation_id, const std::string& binding_id) {
  log::info(kTarget, "Dictation for '{}' was cancelled while it started; undoing the start", binding_id);
  // Drops the recording, removes the mute and resumes the paused media.
  s_.recorder->cancel_recording();
  unregister_temporary_shortcuts();
  forget_recorded_context(operation_id, binding_id);
  end_visibly();
}

void DictationPipeline::start_dictation(const std::string& binding_id) {
  const Clock& clock = *s_.clock;
  const auto started = clock.steady_now();
  log::debug(kTarget, "[TIMING] ⏱ shortcut received for binding: {}", binding_id);
  if (!s_.coordinator) {
    log::error(kTarget, "TranscriptionCoordinator not initialized");
    return;
  }
  if (!services_ready()) return;
  auto& coordinator = *s_.coordinator;
  auto opened = coordinator.begin_preparing(binding_id);
  if (!opened) {
    log::debug(kTarget, "Skipping transcription start for '{}': {}", binding_id, opened.error());
    return;
  }
  const uint64_t op = *opened;
  log::debug(kTarget, "[TIMING] begin_preparing: {}", elapsed(clock, started));
  if (s_.show_overlay) s_.show_overlay("recording");
  log::debug(kTarget, "[TIMING] show_recording_overlay optimistic: {}", elapsed(clock, started));

  auto settings = s_.settings->get_settings();
  const std::string model_id(trim_ascii_whitespace(settings.selected_model));
  std::optional<std::string> refusal;
  bool model_missing = false;
  if (model_id.empty() && !settings::account_service_available()) {
    // Without an account service there is no cloud to turn to: the local engine needs a model.
    refusal = s_.missing_model_text ? s_.missing_model_text() : std::string(models::kNoSpeechModelText);
    model_missing = true;
  } else if (settings.transcription_engine_mode == settings::TranscriptionEngineMode::Local && !model_id.empty()) {
    if (!s_.model_info) {
      refusal = "Failed to prepare dictation. Model manager unavailable.";
    } else if (auto info = s_.model_info(model_id); !info) {
      refusal = fmt::format("Failed to prepare dictation. Model not found: {}", model_id);
    } else if (!info->is_downloaded && !settings::account_service_available()) {
      // The folder of a model installed by hand was removed: the same words as for none.
      refusal = s_.missing_model_text ? s_.missing_model_text() : std::string(models::kNoSpeechModelText);
      model_missing = true;
    } else if (!info->is_downloaded) {
      refusal = fmt::format("Download your model to enable dictation. Model '{}' is not downloaded.", info->name);
    }
  }
  if (refusal) {
    if (s_.refresh_startup_warmup) s_.refresh_startup_warmup("transcription-blocked");
    log::warn(kTarget, "Blocking transcription start: {}", *refusal);
    if (s_.observability.events) s_.observability.events->emit("transcription-warmup-blocked", OrderedJson(*refusal));
    // The user must see why nothing happens: the pill's error state and the main window.
    // The error goes out before the operation ends, so no page takes the end for a success.
    if (model_missing) report(std::string(models::kSpeechModelMissingCode), Stage::model, *refusal, op, false);
    coordinator.complete_operation(op, "direct-start-blocked");
    if (model_missing) {
      if (s_.tray) s_.tray->change_tray_icon(insertion::TrayIconState::Idle);
      if (s_.show_start_error) s_.show_start_error(std::string(models::kSpeechModelMissingCode), *refusal);
      else end_visibly();
      return;
    }
    end_visibly();
    return;
  }
  log::debug(kTarget, "[TIMING] direct start checks: {}", elapsed(clock, started));

  auto app_context = s_.contexts ? s_.contexts->detect_app_context() : std::nullopt;
  log::debug(kTarget, "[TIMING] app context detected: {}", elapsed(clock, started));

  const bool engine_was_loaded = s_.engine->is_model_loaded();
  settings = s_.settings->get_settings();
  bool background_load = false;
  if (settings.transcription_engine_mode == settings::TranscriptionEngineMode::Local &&
      !trim_ascii_whitespace(settings.selected_model).empty()) {
    s_.engine->start_background_load();
    background_load = true;
  }
  const bool stream_was_open = s_.recorder->microphone_stream_open();

  if (s_.play_sound) s_.play_sound(FeedbackSound::Start);
  bool muted = false;
  if (settings.always_on_microphone) {
    s_.recorder->apply_mute();
    muted = true;
  }
  const auto recording_started = clock.steady_now();
  const bool recording = s_.recorder->try_start_recording(binding_id);
  log::debug(kTarget, "[TIMING] try_start_recording: {} (took {})", elapsed(clock, started),
             elapsed(clock, recording_started));
  if (!recording) {
    fail_start_microphone(op, muted);
    return;
  }
  log::debug(kTarget, "Recording started in {}", elapsed(clock, recording_started));
  // The local language-model server is warmed up for the dictation's language-model step;
  // nothing is installed from here.
  if ((settings.post_process_enabled || settings.llm_auto_mode) && s_.local_llm_installed && s_.start_local_llm &&
      s_.local_llm_installed())
    s_.start_local_llm();
  if (!settings.always_on_microphone) s_.recorder->apply_mute();
  if (settings.auto_pause_media && s_.pause_media) s_.pause_media();
  if (app_context && s_.contexts) {
    s_.contexts->record_context(binding_id, *app_context);
    std::lock_guard lock(recorded_mutex_);
    recorded_contexts_[op] = *app_context;
  }
  if (s_.shortcuts) s_.shortcuts->register_temporary_shortcuts();
  log::debug(kTarget, "[TIMING] shortcuts registered: {}", elapsed(clock, started));

  if (!coordinator.advance_operation_lifecycle(op, S::recording, "recording-started")) {
    undo_cancelled_start(op, binding_id);
    return;
  }
  if (s_.tray) s_.tray->change_tray_icon(insertion::TrayIconState::Recording);
  if (s_.show_overlay) s_.show_overlay("recording");
  // A cancel that came after the advance but before the tray and overlay showed
  // "recording" must not leave them showing it.
  if (!coordinator.is_current_operation(op)) {
    undo_cancelled_start(op, binding_id);
    return;
  }
  log::debug(kTarget, "[TIMING] ✅ show_recording_overlay (bouton visible): {}", elapsed(clock, started));

  std::optional<models::ModelInfo> session_model;
  if (s_.model_info) {
    if (!settings.selected_model.empty())
      session_model = s_.model_info(settings.selected_model);
    else if (auto current = s_.engine->current_model_id())
      session_model = s_.model_info(*current);
  }
  std::optional<ChunkingParameters> chunking;
  if (background_load && s_.chunking_parameters) chunking = s_.chunking_parameters(session_model, settings.selected_language);
  if (!chunking) {
    if (session_model)
      log::debug(kTarget, "Skipping background chunking for model '{}' ({}) to preserve full-context transcription",
                 session_model->name, session_model->id);
  } else {
    start_chunking(op, binding_id, settings, session_model, *chunking, engine_was_loaded, stream_was_open, started,
                   recording_started);
  }
  log::debug(kTarget, "TranscribeAction::start completed in {}", elapsed(clock, started));
}

// --- the chunked session -----------------------------------------------------------------

std::thread DictationPipeline::spawn(std::function<void()> body) {
  if (s_.start_thread) return s_.start_thread(std::move(body));
  return std::thread(std::move(body));
}

namespace {

// The recording mode as the settings of this version mean it, in lower case.
std::string effective_recording_mode(const settings::AppSettings& settings) {
  settings::RecordingMode mode = settings.recording_mode;
  if (settings.settings_version == 0)
    mode = settings.always_on_microphone ? settings::RecordingMode::AlwaysOn
           : settings.push_to_talk       ? settings::RecordingMode::PushToTalk
                                         : settings::RecordingMode::Toggle;
  return ascii_lower(settings::debug_name(mode));
}

uint64_t ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return d < 0 ? 0 : static_cast<uint64_t>(d);
}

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
    if (s.engine->current_model_id() == s.model_id && s.engine->is_model_loaded()) {
      outcome = "loaded_after_click";
      break;
    }
    if (s.clock->steady_now() >= deadline) {
      outcome = "timed_out_waiting_for_load";
      break;
    }
    s.sleep(std::chrono::milliseconds(20));
  }
  s.telemetry->log_engine_activation(
      {s.session_id, s.operation_id, s.model_id, ms_between(s.started, s.clock->steady_now()), false, outcome});
}

}  // namespace

bool DictationPipeline::start_chunking(uint64_t op, const std::string& binding_id, const settings::AppSettings& settings,
                                       const std::optional<models::ModelInfo>& session_model,
                                       const ChunkingParameters& params, bool engine_was_loaded, bool stream_was_open,
                                       std::chrono::steady_clock::time_point started,
                                       std::chrono::steady_clock::time_point recording_started) {
  const Clock& clock = *s_.clock;
  const bool v3 = session_model && is_parakeet_v3_model(session_model->id);
  const int64_t now_ms = clock.now_ms();
  const uint64_t session_id = now_ms < 0 ? 0 : static_cast<uint64_t>(now_ms);
  auto telemetry = s_.telemetry ? s_.telemetry : diagnostics::TranscriptionTelemetry::disabled();
  const auto now = clock.steady_now();
  const uint64_t recording_latency = ms_between(recording_started, now);
  const uint64_t startup_latency = ms_between(started, now);
  const auto record_start = clock.steady_now();
  auto sleep = s_.sleep;
  if (!sleep) sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };

  if (v3) {
    const auto mode = effective_recording_mode(settings);
    telemetry->log_session_start({session_id, op, session_model->id, session_model->name, "parakeet-v3",
                                  settings.selected_language, settings.selected_microphone, mode,
                                  params.chunk_interval_samples, params.chunk_overlap_samples});
    telemetry->log_recording_path(
        {session_id, op, session_model->id, stream_was_open, engine_was_loaded, recording_latency, startup_latency});
    if (engine_was_loaded) {
      telemetry->log_engine_activation({session_id, op, session_model->id, 0, true, "already_loaded_before_click"});
    } else {
      EngineWaitState wait{session_model->id, clock.steady_now(), s_.engine, telemetry, session_id, op, &clock, sleep};
      try {
        spawn([wait = std::move(wait)]() mutable { wait_for_engine_load(std::move(wait)); }).detach();
      } catch (const std::system_error& error) {
        log::warn(kTarget, "Could not start the engine-wait thread: {}", error.what());
      }
    }
    if (s_.quality_store) {
      diagnostics::ParakeetSessionDiagnostics record;
      record.session_id = session_id;
      record.operation_id = op;
      record.binding_id = binding_id;
      record.model_id = session_model->id;
      record.model_name = session_model->name;
      record.provider = "parakeet-v3";
      record.selected_language = settings.selected_language;
      record.device_name = settings.selected_microphone;
      record.recording_mode = mode;
      record.chunk_interval_samples = params.chunk_interval_samples;
      record.chunk_overlap_samples = params.chunk_overlap_samples;
      s_.quality_store->upsert_session(std::move(record));
    }
  }

  ChunkingSession session;
  session.session_id = session_id;
  session.chunk_overlap_samples = params.chunk_overlap_samples;
  session.is_parakeet_v3 = v3;
  session.telemetry = telemetry;
  session.stats = std::make_shared<Guarded<ChunkSessionStats>>();
  auto cancel_flag = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = ChunkChannel::make();

  ChunkDispatcherState dispatch;
  dispatch.chunk_interval_samples = params.chunk_interval_samples;
  dispatch.chunk_overlap_samples = params.chunk_overlap_samples;
  dispatch.chunk_sender = sender;
  dispatch.record_start = record_start;
  dispatch.snapshot = [recorder = s_.recorder](uint64_t from) { return recorder->snapshot_recording(from); };
  dispatch.cursor = session.cursor;
  dispatch.pending_chunks = session.pending_chunks;
  dispatch.telemetry = telemetry;
  dispatch.stats = session.stats;
  dispatch.session_id = session_id;
  dispatch.is_parakeet_v3 = v3;
  dispatch.clock = &clock;
  dispatch.sleep = sleep;

  ChunkWorkerState work;
  work.chunks = std::move(receiver);
  work.binding_id = binding_id;
  work.selected_language = settings.selected_language;
  work.cancel_flag = cancel_flag;
  work.chunk_texts = session.chunk_texts;
  work.engine = s_.engine;
  work.telemetry = telemetry;
  work.stats = session.stats;
  work.pending_chunks = session.pending_chunks;
  work.final_chunk_candidate = session.final_chunk_candidate;
  work.failed_chunks = session.failed_chunks;
  work.operation_id = op;
  work.session_id = session_id;
  work.is_parakeet_v3 = v3;
  work.read_app_context = [settings_store = s_.settings, contexts = s_.contexts,
                           binding_id]() -> std::optional<context::AppTranscriptionContext> {
    if (!contexts || !settings_store->get_settings().app_context_enabled) return std::nullopt;
    return contexts->context_for_binding(binding_id);
  };
  std::weak_ptr<DictationPipeline> weak = weak_from_this();
  work.emit_preview = [weak](uint64_t operation_id, const std::string& stage, const std::string& text) {
    if (auto self = weak.lock()) self->emit_transcription_preview(operation_id, stage, text);
  };
  work.language_identifier = s_.language_identifier;
  work.clock = &clock;

  // A session that cannot run both threads is not made: the dictation is transcribed
  // whole after the stop. A dispatcher already running ends at its first send (the
  // worker's end of the channel is gone) or when the recording ends.
  auto drop = [&](const std::system_error& error) {
    log::warn(kTarget, "Could not start the chunking threads ({}); transcribing the whole recording after the stop",
              error.what());
    if (v3 && s_.quality_store) s_.quality_store->discard_session(session_id);
    return false;
  };
  try {
    session.dispatcher = std::make_shared<SessionThread>(
        spawn([dispatch = std::move(dispatch)]() mutable { run_chunk_dispatcher(std::move(dispatch)); }));
  } catch (const std::system_error& error) {
    return drop(error);
  }
  try {
    session.worker = std::make_shared<SessionThread>(
        spawn([work = std::make_shared<ChunkWorkerState>(std::move(work))] { run_chunk_worker(std::move(*work)); }));
  } catch (const std::system_error& error) {
    return drop(error);
  }
  session.send = [sender = std::move(sender)](std::optional<AudioChunk> chunk) { return sender.send(std::move(chunk)); };

  if (s_.chunking) {
    if (s_.worker_cancel) s_.worker_cancel->publish(cancel_flag);
    s_.chunking->publish(std::move(session));
    // A cancel that came meanwhile found nothing to drop: drop it now, so the threads end.
    if (!s_.coordinator->is_current_operation(op)) {
      cancel_flag->store(true);
      if (s_.worker_cancel) s_.worker_cancel->take();
      s_.chunking->take();
      if (v3 && s_.quality_store) s_.quality_store->discard_session(session_id);
    }
  }
  return true;
}

// --- stop -------------------------------------------------------------------------------

void DictationPipeline::stop_dictation(const std::string& binding_id, bool post_process) {
  if (s_.shortcuts) s_.shortcuts->reset_cancel_confirmation();
  unregister_temporary_shortcuts();
  const Clock& clock = *s_.clock;
  const auto started = clock.steady_now();
  log::info(kTarget, "stop_transcription_action called binding={}", binding_id);
  if (!s_.coordinator) {
    log::error(kTarget, "TranscriptionCoordinator not initialized");
    return;
  }
  // Without them no dictation of this pipeline can have started.
  if (!services_ready()) return;
  using Outcome = TranscriptionCoordinator::StopClaim::Outcome;
  auto claim = s_.coordinator->claim_stop(binding_id);
  switch (claim.outcome) {
    case Outcome::NoActiveOperation:
      log::debug(kTarget, "Ignoring stop for '{}' without active operation", binding_id);
      return;
    case Outcome::OtherBinding:
      log::warn(kTarget,
                "stop_transcription_action: binding_id mismatch — received='{}' active={}; stop signal dropped "
                "(diagnostic)",
                binding_id, claim.active_binding ? fmt::format("Some(\"{}\")", *claim.active_binding) : "None");
      return;
    case Outcome::NotRecording:
      log::debug(kTarget, "Ignoring stop for '{}': the dictation is no longer recording", binding_id);
      return;
    case Outcome::Claimed:
      break;
  }
  s_.recorder->remove_mute();

  TaskInput input;
  input.binding_id = binding_id;
  input.operation_id = claim.operation_id;
  input.selected_action = claim.selected_action;
  input.shortcut_post_process = post_process;
  auto settings = s_.settings->get_settings();
  if (settings.app_context_enabled && s_.contexts) input.app_context = s_.contexts->context_for_binding(binding_id);
  settings = s_.settings->get_settings();
  input.auto_pause_media = settings.auto_pause_media;
  input.post_process_enabled = settings.post_process_enabled;
  input.llm_auto_mode = settings.llm_auto_mode;
  input.selected_language = std::move(settings.selected_language);
  if (s_.chunking) input.chunking = s_.chunking->take();

  auto task = [self = shared_from_this(), input = std::move(input)]() mutable {
    self->run_transcription_task(std::move(input));
  };
  if (s_.async)
    s_.async->post(std::move(task));
  else
    task();
  log::debug(kTarget, "TranscribeAction::stop completed in {}", elapsed(clock, started));
}

// --- cancel -----------------------------------------------------------------------------

void DictationPipeline::cancel_current_operation() {
  log::info(kCancelTarget, "[cancel] step 1: start");
  if (s_.shortcuts) s_.shortcuts->reset_cancel_confirmation();
  log::info(kCancelTarget, "[cancel] step 2: reset_cancel_confirmation done");
  unregister_temporary_shortcuts();
  log::info(kCancelTarget, "[cancel] step 3: shortcuts unregistered");
  if (s_.coordinator) {
    log::info(kCancelTarget, "[cancel] step 4a: notifying coordinator");
    const auto before = s_.coordinator->snapshot();
    s_.coordinator->notify_cancel();
    // A dictation cancelled before its stop has no task whose end would forget its context.
    if (before.active_operation_id && (before.lifecycle_state == S::preparing_microphone ||
                                       is_active_recording(before.lifecycle_state))) {
      std::lock_guard lock(recorded_mutex_);
      recorded_contexts_.erase(*before.active_operation_id);
    }
    log::info(kCancelTarget, "[cancel] step 4b: coordinator notified");
  } else {
    log::warn(kCancelTarget, "[cancel] step 4: no TranscriptionCoordinator in state");
  }
  log::info(kCancelTarget, "[cancel] step 5: cancelling audio recording...");
  // Also removes the mute and resumes the media the recording paused.
  if (s_.recorder) s_.recorder->cancel_recording();
  log::info(kCancelTarget, "[cancel] step 6: audio recording cancelled");
  if (s_.worker_cancel) {
    log::info(kCancelTarget, "[cancel] step 7a: found ActiveWorkerCancelFlag, locking...");
    if (auto flag = s_.worker_cancel->take()) {
      log::info(kCancelTarget, "[cancel] step 7b: setting cancel_flag");
      flag->store(true);
      flag.reset();
      log::info(kCancelTarget, "[cancel] step 7c: cancel_flag set and cleared from state");
    } else {
      log::info(kCancelTarget, "[cancel] step 7b: no active worker flag (no chunking session)");
    }
  } else {
    log::info(kCancelTarget, "[cancel] step 7: no ActiveWorkerCancelFlag in state");
  }
  if (s_.chunking && s_.chunking->holds_session()) {
    log::info(kCancelTarget, "[cancel] step 7d: dropping ActiveChunkingHandle");
    // Closes its chunk channel and lets its threads run out; its quality record is never
    // finished.
    auto dropped = s_.chunking->take();
    if (dropped && dropped->is_parakeet_v3 && s_.quality_store) s_.quality_store->discard_session(dropped->session_id);
  }
  log::info(kCancelTarget, "[cancel] step 8: updating tray + hiding overlay...");
  if (s_.tray) s_.tray->change_tray_icon(insertion::TrayIconState::Idle);
  if (s_.hide_overlay) s_.hide_overlay();
  log::info(kCancelTarget, "[cancel] step 9: tray + overlay done");
  log::info(kCancelTarget, "[cancel] step 10: maybe_unload_immediately...");
  if (s_.engine) s_.engine->maybe_unload_immediately("cancellation");
  log::info(kCancelTarget, "[cancel] step 11: DONE");
}

// --- agent mode ---------------------------------------------------------------------------

void DictationPipeline::run_agent_mode(const std::string& question) {
  constexpr std::string_view kAgentTarget = "quillora_app_lib::actions::agent";
  constexpr std::string_view kAgentPrompt =
      "You are a helpful voice AI assistant integrated into a dictation app. The user spoke a voice command or "
      "question. Answer concisely and clearly in plain text without markdown formatting unless the user explicitly "
      "asks for it.";
  if (trim_ascii_whitespace(question).empty()) return;
  log::info(kAgentTarget, "Agent mode: processing question ({} chars)", question.size());
  auto emit = [&](std::optional<std::string> response, std::optional<std::string> error) {
    if (s_.observability.events)
      llm::emit_agent_response(*s_.observability.events, llm::AgentResponse{question, std::move(response), std::move(error)});
  };
  auto show = [&] {
    if (s_.show_agent_overlay) s_.show_agent_overlay();
  };
  const auto settings = s_.settings->get_settings();
  const settings::PostProcessProvider* provider = nullptr;
  for (const auto& p : settings.post_process_providers)
    if (p.id == settings.post_process_provider_id) provider = &p;
  if (!provider) {
    log::warn(kAgentTarget, "Agent mode: no LLM provider configured");
    emit(std::nullopt, "No AI provider configured. Go to Settings → Processing to add one.");
    show();
    return;
  }
  std::string model;
  if (auto it = settings.post_process_models.find(provider->id); it != settings.post_process_models.end())
    model = it->second;
  if (trim_ascii_whitespace(model).empty()) {
    log::warn(kAgentTarget, "Agent mode: no model configured for provider '{}'", provider->id);
    emit(std::nullopt, "No AI model selected. Go to Settings → Processing to choose a model.");
    show();
    return;
  }
  // The built-in provider's key is the sign-in token, as for post-processing.
  std::optional<std::string> key;
  if (provider->id == settings::kBuiltinProviderId) {
    if (s_.auth_token)
      if (auto token = s_.auth_token(); token && *token && !(*token)->empty()) key = std::move(**token);
  } else if (auto it = settings.post_process_api_keys.find(provider->id); it != settings.post_process_api_keys.end()) {
    key = it->second;
  }
  emit(std::nullopt, std::nullopt);  // the panel shows the question as pending
  show();
  llm::ChatResult result;
  if (provider->id == settings::kBuiltinProviderId && !key) {
    result = tl::unexpected(llm::ChatError{settings::account_service_available()
                                               ? std::string("Quillora Cloud requires sign-in")
                                               : std::string(settings::kNoAccountServiceText),
                                           std::nullopt});
  } else if (s_.agent_chat) {
    result = s_.agent_chat(*provider, key.value_or(""), model, question, std::string(kAgentPrompt));
  } else {
    result = llm::send_chat_completion(*provider, key.value_or(""), model, question, std::string(kAgentPrompt),
                                       std::nullopt);
  }
  if (!result) {
    log::error(kAgentTarget, "Agent mode LLM error: {}", result.error().text);
    emit(std::nullopt, fmt::format("AI error: {}", result.error().text));
  } else if (!*result) {
    emit(std::string("(No response from AI)"), std::nullopt);
  } else {
    log::info(kAgentTarget, "Agent mode: response received ({} chars)", (*result)->size());
    emit(**result, std::nullopt);
  }
}

// --- the transcription task ---------------------------------------------------------------

void DictationPipeline::run_transcription_task(TaskInput input) {
  const Clock& clock = *s_.clock;
  const uint64_t op = input.operation_id;
  AbortGuard guard(*this, input.binding_id, op);
  if (!s_.coordinator || !services_ready()) {
    end_visibly();
    return;  // the guard fails the operation
  }
  auto& coordinator = *s_.coordinator;
  const bool chunked = input.chunking.has_value();
  const std::string path_detail = chunked ? "chunked-path" : "single-shot-path";
  // A chunked dictation that never reaches its assembly leaves no quality record behind.
  auto drop_quality_record = [&] {
    if (chunked && input.chunking->is_parakeet_v3 && s_.quality_store)
      s_.quality_store->discard_session(input.chunking->session_id);
  };
  std::optional<std::string> model_name;
  if (auto info = s_.engine->current_model_info()) model_name = info->name;
  auto profile = std::make_shared<diagnostics::SharedProfiler>(diagnostics::PipelineProfiler(
      input.binding_id, chunked ? "chunked" : "single-shot", s_.engine->current_model_id(), model_name,
      clock.steady_now(), clock));
  auto with_profile = [&](auto&& fn) {
    std::lock_guard lock(profile->mutex);
    fn(profile->profiler);
  };
  auto finish_profile = [&] { with_profile([&](auto& p) { p.finish(s_.observability); }); };
  log::debug(kTarget, "Starting async transcription task for binding: {}, action: {}", input.binding_id,
             input.selected_action ? fmt::format("Some({})", *input.selected_action) : "None");
  const auto task_start = clock.steady_now();

  std::optional<std::vector<float>> samples;
  uint64_t first_sample = 0;
  if (auto kept = s_.recorder->stop_recording_kept(input.binding_id)) {
    samples = std::move(kept->samples);
    first_sample = kept->first_sample;
  }
  // An empty recording is a capture failure too, not "no speech".
  if (!samples || samples->empty()) {
    auto message = fmt::format("No samples returned when stopping recording for binding '{}'{}", input.binding_id,
                               chunked ? " (chunked path)" : "");
    log::warn(kTarget, "{}", message);
    report("CAPTURE_NO_SAMPLES", Stage::capture, message, op);
    with_profile([&](auto& p) {
      p.set_error_code("CAPTURE_NO_SAMPLES");
      p.record_step("stop_recording", task_start, path_detail);
    });
    finish_profile();
    end_visibly();
    coordinator.fail_operation(op, "capture-no-samples");
    drop_quality_record();
    return;
  }
  if (s_.play_sound) s_.play_sound(FeedbackSound::Stop);
  if (input.auto_pause_media && s_.resume_media) s_.resume_media();
  with_profile([&](auto& p) {
    p.set_audio_duration_from_samples(samples->size());
    p.record_step("stop_recording", task_start, path_detail);
  });
  log::debug(kTarget, "Recording stopped in {}, {} samples{}", elapsed(clock, task_start), samples->size(),
             chunked ? " total" : "");
  if (!coordinator.is_current_operation(op)) {
    drop_quality_record();
    return;
  }
  coordinator.advance_operation_lifecycle(op, S::transcribing, "transcribing");
  if (s_.tray) s_.tray->change_tray_icon(insertion::TrayIconState::Transcribing);
  if (s_.show_overlay) s_.show_overlay("transcribing");

  // A chunked recording: its chunk texts assembled (and the session's threads ended).
  std::optional<ChunkedOutcomeKind> chunk_kind;
  uint64_t chunk_failures = 0;
  std::string chunk_text;
  uint64_t telemetry_session_id = op;  // a single shot is known by its operation
  if (chunked) {
    telemetry_session_id = input.chunking->session_id;
    ChunkedRecordingEndInput end_input;
    auto& assembly = end_input.assembly;
    assembly.session = std::move(*input.chunking);
    input.chunking.reset();
    assembly.stats = assembly.session.stats;
    assembly.join_dispatcher = [t = assembly.session.dispatcher] {
      if (t) t->join();
    };
    assembly.send = assembly.session.send;
    assembly.join_worker = [t = assembly.session.worker] {
      if (t) t->join();
    };
    assembly.first_sample = first_sample;
    end_input.samples = std::move(*samples);
    end_input.selected_language = input.selected_language;
    end_input.app_context = input.app_context;
    ChunkedRecordingEndServices services;
    services.is_current = [&] { return coordinator.is_current_operation(op); };
    services.engine = s_.engine.get();
    services.telemetry = assembly.session.telemetry;
    services.quality_store = s_.quality_store;
    services.profile = profile;
    services.emit_preview = [&](const std::string& stage, const std::string& text) {
      emit_transcription_preview(op, stage, text);
    };
    services.clock = &clock;
    services.run_blocking = s_.run_blocking;
    auto end = finish_chunked_recording(std::move(end_input), services);
    *samples = std::move(end.samples);
    if (end.dropped) return;
    // A failed assembly keeps the recording, which is transcribed whole below.
    if (!end.assembly_failed) {
      chunk_kind = end.kind;
      chunk_failures = end.failed_chunks;
      chunk_text = std::move(end.text);
    }
  }

  const float duration_s = static_cast<float>(samples->size()) / 16000.0f;
  const auto settings = s_.settings->get_settings();
  const auto duration_text = two_decimals(duration_s);
  // A failed transcription keeps its audio in history.
  auto keep_failed_audio = [&] {
    HistoryEntry entry;
    entry.samples = *samples;
    save_history(std::move(entry), true);
  };

  std::optional<std::string> switched_from;
  auto restore_model = [&](bool record) {
    if (!switched_from) return;
    const auto restore_start = clock.steady_now();
    auto loaded = s_.engine->load_model(*switched_from);
    if (!record) return;
    if (!loaded) {
      log::warn(kTarget, "Failed to restore original model: {}", loaded.error().message);
      return;
    }
    std::optional<std::string> name;
    if (auto info = s_.engine->current_model_info()) name = info->name;
    with_profile([&](auto& p) {
      p.record_step("restore_original_model", restore_start, *switched_from);
      p.set_model(*switched_from, std::move(name));
    });
  };

  const bool cloud = !chunk_kind && settings::account_service_available() &&
                     (settings.transcription_engine_mode == settings::TranscriptionEngineMode::GroqCloud ||
                      trim_ascii_whitespace(settings.selected_model).empty());
  std::optional<std::string> cloud_text;
  if (chunk_kind) {
    // Assembled already.
  } else if (cloud) {
    // The step's instant is taken before the token is read.
    const auto cloud_start = clock.steady_now();
    auto answer = transcribe_with_quillora_cloud(*samples, settings, s_.auth_token, s_.cloud);
    if (answer) {
      cloud_text = std::move(*answer);
      with_profile([&](auto& p) {
        p.record_step("transcribe_quillora_cloud", cloud_start,
                      fmt::format("chars={} duration_s={}", diagnostics::char_count(*cloud_text), duration_text));
      });
    } else {
      const std::string& error = answer.error().message;
      const bool local_model = s_.engine->current_model_id().has_value();
      with_profile([&](auto& p) {
        p.record_step("transcribe_quillora_cloud", cloud_start,
                      std::string(local_model ? "failed_local_fallback" : "failed_no_local_fallback"));
      });
      if (!s_.engine->current_model_id()) {
        auto message = fmt::format("Quillora Cloud transcription failed: {}", error);
        log::error(kTarget, "{}", message);
        report("CLOUD_TRANSCRIPTION_FAILED", Stage::transcription, message, op, false);
        with_profile([&](auto& p) { p.set_error_code("CLOUD_TRANSCRIPTION_FAILED"); });
        finish_profile();
        end_visibly();
        coordinator.fail_operation(op, "cloud-transcription-failed");
        keep_failed_audio();
        return;
      }
      log::warn(kTarget, "Quillora Cloud transcription failed, falling back to local engine: {}", error);
    }
  } else {
    auto current_id = s_.engine->current_model_id();
    std::optional<models::ModelInfo> current_info;
    if (current_id && s_.model_info) current_info = s_.model_info(*current_id);
    auto fallback = select_runtime_fallback_model(current_info, s_.fallback_model, settings.selected_language,
                                                  settings.translate_to_english);
    if (!fallback) {
      if (current_info && is_parakeet_v3_model(current_info->id) && settings.selected_language != "auto" &&
          !models::is_language_in_list(current_info->supported_languages, settings.selected_language))
        log::warn(kTarget,
                  "Parakeet V3 is being used with unsupported language '{}', and no downloaded fallback model was "
                  "available.",
                  settings.selected_language);
    } else if (!current_id || fallback->model.id != *current_id) {
      const auto switch_start = clock.steady_now();
      log::info(kTarget, "{}. Temporarily switching from Parakeet V3 to '{}' ({})", fallback->reason,
                fallback->model.name, fallback->model.id);
      if (auto loaded = s_.engine->load_model(fallback->model.id); !loaded) {
        log::warn(kTarget, "Failed to load fallback model '{}' after Parakeet V3 compatibility check: {}",
                  fallback->model.id, loaded.error().message);
      } else {
        switched_from = current_id;
        with_profile([&](auto& p) {
          p.set_model(fallback->model.id, fallback->model.name);
          p.record_step("model_switch_runtime_override", switch_start, fallback->reason);
        });
      }
    }
  }

  const auto transcription_start = clock.steady_now();
  std::string text;
  std::optional<transcription::TranscriptionConfidencePayload> confidence;
  std::shared_ptr<const transcription::FirstPassAssessment> first_pass;
  bool transcribed = false;
  bool cloud_text_used = false;
  if (chunk_kind) {
    text = std::move(chunk_text);
    transcribed = true;
  } else if (cloud_text) {
    text = std::move(*cloud_text);
    transcribed = true;
    cloud_text_used = true;
    model_name = std::string(kQuilloraCloudLabel);
  } else if (auto route = french_vad_route(settings.selected_language, duration_s)) {
    auto routed = transcribe_in_segments(*s_.engine, *samples, input.app_context, settings.selected_language,
                                         route->chunk_samples, route->silence_samples);
    if (!routed) {
      log::warn(kTarget, "French VAD-aware route {} failed, falling back to first pass: {}", route->label,
                routed.error().message);
    } else {
      if (routed->suspect_tail) {
        const auto retry_start = clock.steady_now();
        auto retry = s_.engine->transcribe(
            dither_long_french_audio(*samples, settings.selected_language, samples->size()), input.app_context);
        std::string detail;
        if (!retry) {
          log::warn(kTarget, "French VAD-aware full retry failed: {}", retry.error().message);
          detail = "failed";
        } else if (accept_full_retry(routed->text, retry->text, duration_s, settings.selected_language)) {
          log::debug(kTarget, "French VAD-aware full retry promoted: '{}' -> '{}'", routed->text, retry->text);
          routed->text = retry->text;
          ++routed->segment_count;
          detail = "promoted";
        } else {
          detail = "rejected";
        }
        with_profile([&](auto& p) { p.record_step("french_vadaware_full_retry", retry_start, detail); });
      }
      text = std::move(routed->text);
      with_profile([&](auto& p) {
        p.record_step("transcribe_primary", transcription_start,
                      fmt::format("{} chars={} chunks={} duration_s={}", route->label, diagnostics::char_count(text),
                                  routed->segment_count, duration_text));
      });
      log::debug(kTarget, "French VAD-aware route {} in {}: '{}'", route->label, elapsed(clock, transcription_start),
                 text);
      transcribed = true;
    }
  }
  if (!transcribed) {
    auto output = s_.engine->transcribe(*samples, input.app_context);
    if (!output) {
      auto message = fmt::format("Transcription error: {}", output.error().message);
      log::error(kTarget, "{}", message);
      report("TRANSCRIPTION_FAILED", Stage::transcription, message, op);
      with_profile([&](auto& p) {
        p.set_error_code("TRANSCRIPTION_FAILED");
        p.record_step("transcribe_primary", transcription_start, std::string("error"));
      });
      finish_profile();
      end_visibly();
      coordinator.fail_operation(op, "transcription-failed");
      restore_model(false);
      keep_failed_audio();
      return;
    }
    text = output->text;
    confidence = output->confidence_payload;
    first_pass = output->first_pass;
    with_profile([&](auto& p) {
      p.append_steps(output->stage_timings);
      p.record_step("transcribe_primary", transcription_start,
                    fmt::format("chars={}, duration_s={}", diagnostics::char_count(text), duration_text));
    });
    log::debug(kTarget, "Transcription in {}: '{}'", elapsed(clock, transcription_start), text);
  }
  restore_model(true);
  if (!chunk_kind) emit_transcription_preview(op, "processing", text);

  // Outcome checks.
  if (!coordinator.is_current_operation(op)) return;
  if (input.app_context && s_.contexts) s_.contexts->push_recent(*input.app_context);
  std::optional<std::string> preview = coordinator.latest_preview(op);
  if (preview && !is_viable_preview_text(*preview)) preview.reset();

  // A doubtful French first pass is transcribed again in 14 s segments.
  if (first_pass && should_route_assessment_retry(settings.selected_language, first_pass->score)) {
    const auto retry_start = clock.steady_now();
    auto retry = transcribe_french_chunk14(*s_.engine, *samples, input.app_context);
    std::string detail = "failed";
    if (!retry) {
      log::warn(kTarget, "Parakeet assessment chunk14 fallback failed: {}", retry.error().message);
    } else {
      const auto reassessed =
          transcription::assess_parakeet_first_pass(retry->text, duration_s, settings.selected_language, {});
      const bool promoted = accept_assessment_retry(text, first_pass->score, retry->text, reassessed.score);
      detail = fmt::format("{} chunks={} score={}->{}", promoted ? "promoted" : "rejected", retry->segment_count,
                           two_decimals(first_pass->score), two_decimals(reassessed.score));
      if (promoted) {
        if (s_.telemetry)
          s_.telemetry->log_text_transform(telemetry_session_id, "parakeet_assessment_chunk14_fallback", text,
                                           retry->text);
        text = retry->text;
        emit_transcription_preview(op, "processing", text);
      }
    }
    with_profile([&](auto& p) { p.record_step("parakeet_assessment_chunk14_fallback", retry_start, detail); });
  }

  // Text in another language than the selected one is corrected by the language model.
  std::optional<std::string> drift_language;
  const bool drifted = s_.language_identifier
                           ? differs_from_selected_language(*s_.language_identifier, text, settings.selected_language)
                           : differs_from_selected_language(text, settings.selected_language);
  if (drifted) {
    drift_language = language_display_name(settings.selected_language);
    log::debug(kTarget, "[drift] language drift on final transcription — forcing LLM correction to {}",
               *drift_language);
  }

  // A no-speech end: nothing to paste; audible speech that gave no text is kept.
  auto end_without_speech = [&] {
    log::warn(kTarget, "Empty transcription result; skipping automatic paste");
    auto outcome = no_speech_outcome(*samples);
    report(outcome.code, Stage::transcription, outcome.message, op);
    with_profile([&](auto& p) {
      p.set_transcription_chars(0);
      p.set_error_code(outcome.code);
    });
    finish_profile();
    end_visibly();
    coordinator.complete_operation(op, outcome.detail);
    if (outcome.code == "AUDIO_CAPTURED_EMPTY_TRANSCRIPT") keep_failed_audio();
  };

  // An incomplete chunked outcome: rescued from the live preview, or ended here.
  if (chunk_kind == ChunkedOutcomeKind::Partial) {
    coordinator.mark_partial_result();
    if (trim_ascii_whitespace(text).empty() && preview) {
      text = *preview;
      with_profile([&](auto& p) {
        p.mark("finalize_with_preview_rescue", fmt::format("source=partial failed_chunks={} chars={}", chunk_failures,
                                                           diagnostics::char_count(text)));
      });
      emit_transcription_preview(op, "processing", text);
      report("TRANSCRIPTION_PARTIAL_RECOVERED", Stage::transcription,
             fmt::format("Recovered from partial transcription using latest live preview (failed_chunks={})",
                         chunk_failures),
             op);
    } else {
      report("TRANSCRIPTION_PARTIAL", Stage::transcription,
             fmt::format("One or more chunks failed during transcription (failed_chunks={})", chunk_failures), op);
      with_profile([&](auto& p) { p.set_error_code("TRANSCRIPTION_PARTIAL"); });
      finish_profile();
      end_visibly();
      coordinator.complete_operation(op, "partial-result-skipped");
      // Not pasted, but the dictation is not lost: its text and audio go to history.
      HistoryEntry entry;
      entry.samples = *samples;
      entry.transcription = text;
      save_history(std::move(entry), true);
      return;
    }
  } else if (chunk_kind == ChunkedOutcomeKind::NoChunks) {
    if (!preview) {
      end_without_speech();
      return;
    }
    text = *preview;
    with_profile([&](auto& p) {
      p.mark("finalize_with_preview_rescue", fmt::format("source=no_speech chars={}", diagnostics::char_count(text)));
    });
    emit_transcription_preview(op, "processing", text);
    std::optional<std::string> device = s_.settings->get_settings().selected_microphone;
    diagnostics::report_preview_recovery(s_.observability, op, std::move(device), s_.engine->current_model_id());
  }

  // Bindings that end here, without text processing, insertion or history.
  if (input.binding_id == "note_key" || input.binding_id == "meeting_key" || input.binding_id == "agent_key") {
    end_visibly();
    if (input.binding_id == "note_key") {
      if (s_.append_to_note) s_.append_to_note(text);
      coordinator.complete_operation(op, "note-segment");
    } else if (input.binding_id == "meeting_key") {
      if (s_.append_to_meeting) s_.append_to_meeting(text);
      coordinator.complete_operation(op, "meeting-segment");
    } else {
      run_agent_mode(text);
      coordinator.complete_operation(op, "agent-completed");
    }
    return;
  }

  // Final hand-off.
  bool rescued = false;
  if (text.empty()) {
    if (preview) {
      text = *preview;
      rescued = true;
      with_profile([&](auto& p) {
        p.mark("finalize_with_preview_rescue", fmt::format("source=empty chars={}", diagnostics::char_count(text)));
      });
      emit_transcription_preview(op, "processing", text);
    } else {
      end_without_speech();
      return;
    }
  }
  const bool email_ctx = input.post_process_enabled && input.app_context &&
                         input.app_context->category == context::AppContextCategory::email;
  const bool auto_llm =
      input.llm_auto_mode && s_.session_glossary && session_glossary_mentions(s_.session_glossary(), text);
  const bool effective_post_process = input.shortcut_post_process ||
                                      (drift_language ? auto_llm || input.post_process_enabled : auto_llm) ||
                                      email_ctx;
  log::info(kTarget,
            "[post-process] finalize {}: ctx={} title={} post_process_enabled={} shortcut_post_process={} "
            "llm_auto_mode={} auto_llm_triggered={} email_ctx_triggered={} effective_post_process={}",
            rescued ? "preview-rescue" : "auto-paste",
            input.app_context ? fmt::format("Some({})", context::category_name(input.app_context->category)) : "None",
            input.app_context && input.app_context->window_title
                ? fmt::format("Some(\"{}\")", *input.app_context->window_title)
                : "None",
            input.post_process_enabled, input.shortcut_post_process, input.llm_auto_mode, auto_llm, email_ctx,
            effective_post_process);

  TextResult processed{text, std::nullopt, std::nullopt};
  if (s_.process_text) {
    TextRequest request;
    request.transcription = text;
    request.samples = *samples;
    request.profile = profile;
    request.operation_id = op;
    request.telemetry_session_id = telemetry_session_id;
    request.app_context = input.app_context;
    request.selected_action = input.selected_action;
    request.post_process = effective_post_process;
    request.drift_language = drift_language;
    processed = s_.process_text(request);
  }
  if (!coordinator.is_current_operation(op)) return;

  insertion::AfterPaste after_paste;
  const bool make_entry = rescued ? duration_s > 1.0f : (!text.empty() || duration_s > 1.0f);
  if (make_entry) {
    HistoryEntry entry;
    entry.samples = *samples;
    entry.transcription = text;
    entry.confidence = confidence;
    entry.post_processed_text = processed.post_processed_text;
    entry.post_process_prompt = processed.prompt;
    if (processed.post_processed_text) entry.post_process_action_key = input.selected_action;
    entry.model_name = model_name;
    if (!cloud_text_used) {
      if (auto info = s_.engine->current_model_info()) entry.model_name = info->name;
    }
    if (!rescued)
      with_profile([&](auto& p) {
        p.mark("history_enqueue_ready", fmt::format("chars={}, post_processed={}", diagnostics::char_count(text),
                                                           processed.post_processed_text.has_value()));
      });
    after_paste = [self = shared_from_this(), entry = std::move(entry), log_failure = !rescued]() mutable {
      self->save_history(std::move(entry), log_failure);
    };
  }
  if (s_.insert_text) {
    s_.insert_text(op, processed.final_text, profile, std::move(after_paste));
  } else {
    coordinator.complete_operation(op, "pasted");
    if (after_paste) after_paste();
  }
}

}  // namespace quillora::dictation
