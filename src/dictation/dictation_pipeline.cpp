#include "dictation/dictation_pipeline.h"

#include <cmath>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "diagnostics/text_measures.h"
#include "diagnostics/parakeet_quality.h"
#include "diagnostics/telemetry.h"
#include "dictation/chunked_recording_end.h"
#include "dictation/chunked_session_start.h"
#include "dictation/finalisation_heuristics.h"
#include "dictation/retry_helpers.h"
#include "diagnostics/telemetry.h"
#include "dictation/agent_mode.h"
#include "dictation/transcript_rescue.h"
#include "dictation/transcription_routes.h"
#include "settings/binding_ids.h"
#include "settings/builtin_entries.h"
#include "transcription/first_pass_assessment.h"
#include "settings/settings_store.h"
#include "speech/model_files.h"

namespace quillora::dictation {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::actions::transcribe";
constexpr std::string_view kCancelTarget = "quillora_app_lib::utils";
using S = TranscriptionLifecycleState;
using Stage = diagnostics::RuntimeErrorStage;

std::string elapsed(const Clock& clock, std::chrono::steady_clock::time_point since) {
  return fmt::format("{}ms", elapsed_ms(since, clock));
}

}  // namespace

// The services a dictation cannot run without, beside the coordinator; the first that
// is missing is logged as not initialized.
bool DictationPipeline::services_ready() const {
  const char* missing = !s_.capture.recorder   ? "AudioRecordingManager"
                        : !s_.speech.engine    ? "TranscriptionManager"
                        : !s_.runtime.settings ? "Settings store"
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
      if (!p_.s_.runtime.coordinator) return;
      auto& c = *p_.s_.runtime.coordinator;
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
  if (s_.feedback.screen) s_.feedback.screen->hide_overlay();
  if (s_.feedback.tray) s_.feedback.tray->change_tray_icon(insertion::TrayIconState::Idle);
}

void DictationPipeline::unregister_temporary_shortcuts() {
  if (!s_.capture.shortcuts) return;
  s_.capture.shortcuts->unregister_cancel_shortcut();
  s_.capture.shortcuts->unregister_pause_shortcut();
  s_.capture.shortcuts->unregister_action_shortcuts();
}

void DictationPipeline::report(const std::string& code, Stage stage, const std::string& message, uint64_t operation_id,
                               bool with_model) {
  std::optional<std::string> device;
  if (s_.runtime.settings) device = s_.runtime.settings->get_settings().selected_microphone;
  std::optional<std::string> model;
  if (with_model && s_.speech.engine) model = s_.speech.engine->current_model_id();
  // Never under the coordinator mutex: the report may read the coordinator.
  diagnostics::report_runtime_error(s_.runtime.observability, code, stage, message, operation_id, std::move(device),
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
  if (s_.capture.contexts && s_.capture.contexts->context_for_binding(binding_id) == recorded)
    s_.capture.contexts->remove_context(binding_id);
}

std::string storage_full_message(const std::string& folder) {
  return fmt::format("No space left in {}: dictations are pasted but no longer kept in history until space is freed",
                     folder);
}

namespace {
// A save refused by a full disk: SQLite's own words or the system's.
bool for_lack_of_space(std::string_view message) {
  return message.find("database or disk is full") != std::string_view::npos ||
         message.find("No space left on device") != std::string_view::npos;
}
}  // namespace

void DictationPipeline::save_history(TranscriptionToSave entry, bool log_failure) {
  auto history = s_.output.history;
  if (!history) return;
  auto job = [history, log_failure, observability = s_.runtime.observability, told = told_no_space_,
              screen = s_.feedback.screen, entry = std::move(entry)]() mutable {
    auto saved = history->save_transcription(std::move(entry));
    // Space came back: a disk that fills again is told again.
    if (saved) return told->store(false);
    if (log_failure) log::error(kTarget, "Failed to save transcription to history: {}", saved.error().message);
    // The text was pasted all the same; the user learns once why history stays behind.
    if (!for_lack_of_space(saved.error().message) || told->exchange(true)) return;
    const std::string folder = history->folder().string();
    const std::string message = storage_full_message(folder.empty() ? std::string("the data folder") : folder);
    diagnostics::report_runtime_error(observability, std::string(kStorageFullCode), Stage::system, message,
                                      std::nullopt, std::nullopt, std::nullopt);
    if (screen) screen->show_notice(std::string(kStorageFullCode), message);
  };
  if (s_.runtime.async)
    s_.runtime.async->post(std::move(job));
  else
    job();
}

// The model's answer was set aside: the pages hear why now, the pill once the dictation
// is pasted (the paste's task ends by hiding it).
void DictationPipeline::tell_set_aside_answer(uint64_t operation_id, const llm::SetAsideAnswer& verdict,
                                              insertion::AfterPaste& after_paste) {
  std::string code(llm::set_aside_code(verdict.fault));
  std::string message = llm::set_aside_message(verdict);
  diagnostics::report_runtime_notice(s_.runtime.observability, code, Stage::post_process, message, operation_id,
                                     std::nullopt, std::nullopt);
  after_paste = [then = std::move(after_paste), screen = s_.feedback.screen, code = std::move(code),
                 message = std::move(message)]() mutable {
    if (then) then();
    if (screen) screen->show_notice(code, message);
  };
}

void DictationPipeline::emit_transcription_preview(uint64_t operation_id, page_events::PreviewStage stage,
                                                   const std::string& text) {
  const std::string t(trim_ascii_whitespace(text));
  std::optional<std::string> kept;
  if (!t.empty()) kept = t;
  if (s_.runtime.coordinator) s_.runtime.coordinator->set_latest_preview(operation_id, kept);
  if (s_.runtime.observability.events)
    s_.runtime.observability.events->emit(page_events::kTranscriptionPreview, {operation_id, stage, true, kept});
}

// --- start ------------------------------------------------------------------------------

void DictationPipeline::fail_start_microphone(uint64_t operation_id, bool muted) {
  auto message = s_.capture.recorder->last_start_error().value_or("Failed to start microphone recording");
  const auto code = diagnostics::classify_microphone_start_error(message);
  report(std::string(code), Stage::capture, message, operation_id);
  s_.runtime.coordinator->fail_operation(operation_id, "microphone-start-failed");
  unregister_temporary_shortcuts();
  // The always-on mute applied before the start is not left behind.
  if (muted) s_.capture.recorder->remove_mute();
  end_visibly();
}

void DictationPipeline::undo_cancelled_start(uint64_t operation_id, const std::string& binding_id) {
  log::info(kTarget, "Dictation for '{}' was cancelled while it started; undoing the start", binding_id);
  // Drops the recording, removes the mute and resumes the paused media.
  s_.capture.recorder->cancel_recording();
  unregister_temporary_shortcuts();
  forget_recorded_context(operation_id, binding_id);
  end_visibly();
}

// What the start learns on its way, for the stages after it.
struct DictationPipeline::Start {
  std::string binding_id;
  uint64_t op = 0;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point recording_started;
  // As read once the foreground application is known.
  settings::AppSettings settings;
  bool engine_was_loaded = false;
  bool background_load = false;
  bool stream_was_open = false;
  // When the key went down; the recording holds the audio from then on.
  PressMoment pressed_at;
};

// The start in its stages: open the operation, refuse what cannot be dictated, record,
// show that it records, and cut the recording into chunks when the voice profile says so.
// Each stage that ends the start has put everything back already.
void DictationPipeline::start_dictation(const std::string& binding_id, PressMoment pressed_at) {
  auto start = open_start(binding_id, pressed_at);
  if (!start || refuse_start(*start) || !begin_recording(*start) || !show_recording(*start)) return;
  plan_chunking(*start);
  log::debug(kTarget, "TranscribeAction::start completed in {}", elapsed(*s_.runtime.clock, start->started));
}

// The operation, with the overlay shown at once; none when no dictation may start.
std::optional<DictationPipeline::Start> DictationPipeline::open_start(const std::string& binding_id,
                                                                     PressMoment pressed_at) {
  const Clock& clock = *s_.runtime.clock;
  Start start;
  start.binding_id = binding_id;
  start.started = clock.steady_now();
  start.pressed_at = pressed_at;
  log::debug(kTarget, "[TIMING] ⏱ shortcut received for binding: {}", binding_id);
  if (!s_.runtime.coordinator) {
    log::error(kTarget, "TranscriptionCoordinator not initialized");
    return std::nullopt;
  }
  if (!services_ready()) return std::nullopt;
  auto opened = s_.runtime.coordinator->begin_preparing(binding_id);
  if (!opened) {
    log::debug(kTarget, "Skipping transcription start for '{}': {}", binding_id, opened.error());
    return std::nullopt;
  }
  start.op = *opened;
  log::debug(kTarget, "[TIMING] begin_preparing: {}", elapsed(clock, start.started));
  // The cancel key is taken before anything else of the start: an Escape pressed while
  // the start runs cancels it and never reaches the focused program.
  if (s_.capture.shortcuts) s_.capture.shortcuts->register_cancel_shortcut();
  log::debug(kTarget, "[TIMING] cancel shortcut registered: {}", elapsed(clock, start.started));
  if (s_.feedback.screen) s_.feedback.screen->show_overlay("recording");
  log::debug(kTarget, "[TIMING] show_recording_overlay optimistic: {}", elapsed(clock, start.started));
  return start;
}

// Why the selected model cannot dictate, if it cannot; `model_missing` when no speech
// model is installed at all.
struct DictationPipeline::StartRefusal {
  std::string text;
  bool model_missing = false;
  // The pill's error code when the user must see why: no model, or one that cannot load.
  std::string code = {};
};

std::optional<DictationPipeline::StartRefusal> DictationPipeline::start_refusal(
    const settings::AppSettings& settings) const {
  const std::string model_id(trim_ascii_whitespace(settings.selected_model));
  // A folder put in place whose files the engine cannot use is told as such, not as none.
  const auto missing = [this, &model_id] {
    if (s_.speech.unusable_model_file) {
      if (auto unusable = s_.speech.unusable_model_file(model_id))
        return StartRefusal{*unusable, true, std::string(speech::kSpeechModelUnusableCode)};
    }
    return StartRefusal{
        s_.speech.missing_model_text ? s_.speech.missing_model_text() : std::string(models::kNoSpeechModelText), true,
        std::string(models::kSpeechModelMissingCode)};
  };
  // Without an account service there is no cloud to turn to: the local engine needs a model.
  if (model_id.empty() && !settings::account_service_available()) return missing();
  if (settings.transcription_engine_mode != settings::TranscriptionEngineMode::Local || model_id.empty())
    return std::nullopt;
  if (!s_.speech.model_info) return StartRefusal{"Failed to prepare dictation. Model manager unavailable."};
  auto info = s_.speech.model_info(model_id);
  if (!info) return StartRefusal{fmt::format("Failed to prepare dictation. Model not found: {}", model_id)};
  if (info->is_downloaded) return std::nullopt;
  // The folder of a model installed by hand was removed: the same words as for none.
  if (!settings::account_service_available()) return missing();
  return StartRefusal{fmt::format("Download your model to enable dictation. Model '{}' is not downloaded.", info->name)};
}

// Ends the operation when the selected model cannot dictate; true when it did.
bool DictationPipeline::refuse_start(const Start& start) {
  const auto refusal = start_refusal(s_.runtime.settings->get_settings());
  if (!refusal) {
    log::debug(kTarget, "[TIMING] direct start checks: {}", elapsed(*s_.runtime.clock, start.started));
    return false;
  }
  if (s_.speech.refresh_startup_warmup) s_.speech.refresh_startup_warmup("transcription-blocked");
  log::warn(kTarget, "Blocking transcription start: {}", refusal->text);
  if (s_.runtime.observability.events)
    s_.runtime.observability.events->emit(page_events::kTranscriptionWarmupBlocked, refusal->text);
  // The user must see why nothing happens: the pill's error state and the main window.
  // The error goes out before the operation ends, so no page takes the end for a success.
  const std::string& code = refusal->code;
  if (refusal->model_missing) report(code, Stage::model, refusal->text, start.op, false);
  s_.runtime.coordinator->complete_operation(start.op, "direct-start-blocked");
  if (s_.capture.shortcuts) s_.capture.shortcuts->unregister_cancel_shortcut();
  if (!refusal->model_missing) {
    end_visibly();
    return true;
  }
  if (s_.feedback.tray) s_.feedback.tray->change_tray_icon(insertion::TrayIconState::Idle);
  if (s_.feedback.screen)
    s_.feedback.screen->show_start_error(code, refusal->text);
  else
    end_visibly();
  return true;
}

// The recording itself, with what comes with it: the engine's load, the start sound, the
// mute, the local language-model server, the paused media, the foreground application's
// context and the temporary shortcuts. False when the microphone did not start.
bool DictationPipeline::begin_recording(Start& start) {
  const Clock& clock = *s_.runtime.clock;
  auto app_context = s_.capture.contexts ? s_.capture.contexts->detect_app_context() : std::nullopt;
  log::debug(kTarget, "[TIMING] app context detected: {}", elapsed(clock, start.started));

  start.engine_was_loaded = s_.speech.engine->is_model_loaded();
  start.settings = s_.runtime.settings->get_settings();
  const auto& settings = start.settings;
  if (settings.transcription_engine_mode == settings::TranscriptionEngineMode::Local &&
      !trim_ascii_whitespace(settings.selected_model).empty()) {
    s_.speech.engine->start_background_load();
    start.background_load = true;
  }
  start.stream_was_open = s_.capture.recorder->microphone_stream_open();

  if (s_.feedback.screen) s_.feedback.screen->play_sound(FeedbackSound::Start);
  bool muted = false;
  if (settings.always_on_microphone) {
    s_.capture.recorder->apply_mute();
    muted = true;
  }
  start.recording_started = clock.steady_now();
  const bool recording = s_.capture.recorder->try_start_recording(start.binding_id, start.pressed_at);
  log::debug(kTarget, "[TIMING] try_start_recording: {} (took {})", elapsed(clock, start.started),
             elapsed(clock, start.recording_started));
  if (!recording) {
    fail_start_microphone(start.op, muted);
    return false;
  }
  log::debug(kTarget, "Recording started in {}", elapsed(clock, start.recording_started));
  // The local language-model server is warmed up for the dictation's language-model step;
  // nothing is installed from here.
  if ((settings.post_process_enabled || settings.llm_auto_mode) && s_.text && s_.text->local_llm_installed())
    s_.text->start_local_llm();
  if (!settings.always_on_microphone) s_.capture.recorder->apply_mute();
  if (settings.auto_pause_media && s_.capture.pause_media) s_.capture.pause_media();
  if (app_context && s_.capture.contexts) {
    s_.capture.contexts->record_context(start.binding_id, *app_context);
    std::lock_guard lock(recorded_mutex_);
    recorded_contexts_[start.op] = *app_context;
  }
  if (s_.capture.shortcuts) s_.capture.shortcuts->register_temporary_shortcuts();
  log::debug(kTarget, "[TIMING] shortcuts registered: {}", elapsed(clock, start.started));
  return true;
}

// The recording state in the coordinator, the tray and the overlay; false (the start
// undone) when the dictation was cancelled meanwhile.
bool DictationPipeline::show_recording(const Start& start) {
  if (!s_.runtime.coordinator->advance_operation_lifecycle(start.op, S::recording, "recording-started")) {
    undo_cancelled_start(start.op, start.binding_id);
    return false;
  }
  if (s_.feedback.tray) s_.feedback.tray->change_tray_icon(insertion::TrayIconState::Recording);
  if (s_.feedback.screen) s_.feedback.screen->show_overlay("recording");
  // A cancel that came after the advance but before the tray and overlay showed
  // "recording" must not leave them showing it.
  if (!s_.runtime.coordinator->is_current_operation(start.op)) {
    undo_cancelled_start(start.op, start.binding_id);
    return false;
  }
  log::debug(kTarget, "[TIMING] ✅ show_recording_overlay (bouton visible): {}",
             elapsed(*s_.runtime.clock, start.started));
  return true;
}

// The chunk threads of a dictation the voice profile cuts while it records; other
// dictations are transcribed whole after the stop.
void DictationPipeline::plan_chunking(const Start& start) {
  const auto& settings = start.settings;
  std::optional<models::ModelInfo> session_model;
  if (s_.speech.model_info) {
    if (!settings.selected_model.empty())
      session_model = s_.speech.model_info(settings.selected_model);
    else if (auto current = s_.speech.engine->current_model_id())
      session_model = s_.speech.model_info(*current);
  }
  std::optional<ChunkingParameters> chunking;
  if (start.background_load && s_.capture.chunking_parameters)
    chunking = s_.capture.chunking_parameters(session_model, settings.selected_language);
  if (!chunking) {
    if (session_model)
      log::debug(kTarget, "Skipping background chunking for model '{}' ({}) to preserve full-context transcription",
                 session_model->name, session_model->id);
    return;
  }
  start_chunked_session({start.op, start.binding_id, &settings, std::move(session_model), *chunking, start.started,
                         start.recording_started, start.stream_was_open, start.engine_was_loaded},
                        chunked_session_services());
}

AgentModePort DictationPipeline::agent_mode_port() const {
  AgentModePort port;
  port.settings = s_.runtime.settings;
  port.events = s_.runtime.observability.events;
  if (auto screen = s_.feedback.screen) port.show_panel = [screen] { screen->show_agent_overlay(); };
  port.auth_token = s_.speech.auth_token;
  port.text = s_.text;
  return port;
}

ChunkedSessionServices DictationPipeline::chunked_session_services() {
  ChunkedSessionServices services;
  services.engine = s_.speech.engine;
  services.recorder = s_.capture.recorder;
  services.settings = s_.runtime.settings;
  services.contexts = s_.capture.contexts;
  services.language_identifier = s_.speech.language_identifier;
  services.telemetry = s_.runtime.telemetry;
  services.quality_store = s_.runtime.quality_store;
  services.chunking = s_.capture.chunking;
  services.worker_cancel = s_.capture.worker_cancel;
  services.is_current = [coordinator = s_.runtime.coordinator](uint64_t op) {
    return coordinator->is_current_operation(op);
  };
  std::weak_ptr<DictationPipeline> weak = weak_from_this();
  services.emit_preview = [weak](uint64_t operation_id, page_events::PreviewStage stage, const std::string& text) {
    if (auto self = weak.lock()) self->emit_transcription_preview(operation_id, stage, text);
  };
  services.spawn = s_.capture.start_thread;
  services.sleep = s_.capture.sleep;
  services.clock = s_.runtime.clock;
  return services;
}


// --- stop -------------------------------------------------------------------------------

void DictationPipeline::stop_dictation(const std::string& binding_id, bool post_process) {
  if (s_.capture.shortcuts) s_.capture.shortcuts->reset_cancel_confirmation();
  unregister_temporary_shortcuts();
  const Clock& clock = *s_.runtime.clock;
  const auto started = clock.steady_now();
  log::info(kTarget, "stop_transcription_action called binding={}", binding_id);
  if (!s_.runtime.coordinator) {
    log::error(kTarget, "TranscriptionCoordinator not initialized");
    return;
  }
  // Without them no dictation of this pipeline can have started.
  if (!services_ready()) return;
  using Outcome = TranscriptionCoordinator::StopClaim::Outcome;
  auto claim = s_.runtime.coordinator->claim_stop(binding_id);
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
  s_.capture.recorder->remove_mute();

  TaskInput input;
  input.binding_id = binding_id;
  input.operation_id = claim.operation_id;
  input.selected_action = claim.selected_action;
  input.shortcut_post_process = post_process;
  auto settings = s_.runtime.settings->get_settings();
  if (settings.app_context_enabled && s_.capture.contexts)
    input.app_context = s_.capture.contexts->context_for_binding(binding_id);
  settings = s_.runtime.settings->get_settings();
  input.auto_pause_media = settings.auto_pause_media;
  input.post_process_enabled = settings.post_process_enabled;
  input.llm_auto_mode = settings.llm_auto_mode;
  input.selected_language = std::move(settings.selected_language);
  if (s_.capture.chunking) input.chunking = s_.capture.chunking->take();

  auto task = [self = shared_from_this(), input = std::move(input)]() mutable {
    self->run_transcription_task(std::move(input));
  };
  if (s_.runtime.async)
    s_.runtime.async->post(std::move(task));
  else
    task();
  log::debug(kTarget, "TranscribeAction::stop completed in {}", elapsed(clock, started));
}

// --- cancel -----------------------------------------------------------------------------

void DictationPipeline::cancel_current_operation() {
  log::info(kCancelTarget, "[cancel] step 1: start");
  if (s_.capture.shortcuts) s_.capture.shortcuts->reset_cancel_confirmation();
  log::info(kCancelTarget, "[cancel] step 2: reset_cancel_confirmation done");
  unregister_temporary_shortcuts();
  log::info(kCancelTarget, "[cancel] step 3: shortcuts unregistered");
  if (s_.runtime.coordinator) {
    log::info(kCancelTarget, "[cancel] step 4a: notifying coordinator");
    const auto before = s_.runtime.coordinator->snapshot();
    s_.runtime.coordinator->notify_cancel();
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
  if (s_.capture.recorder) s_.capture.recorder->cancel_recording();
  log::info(kCancelTarget, "[cancel] step 6: audio recording cancelled");
  if (s_.capture.worker_cancel) {
    log::info(kCancelTarget, "[cancel] step 7a: found ActiveWorkerCancelFlag, locking...");
    if (auto flag = s_.capture.worker_cancel->take()) {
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
  if (s_.capture.chunking && s_.capture.chunking->holds_session()) {
    log::info(kCancelTarget, "[cancel] step 7d: dropping ActiveChunkingHandle");
    // Closes its chunk channel and lets its threads run out; its quality record is never
    // finished.
    auto dropped = s_.capture.chunking->take();
    if (dropped && dropped->is_parakeet_v3 && s_.runtime.quality_store)
      s_.runtime.quality_store->discard_session(dropped->session_id);
  }
  log::info(kCancelTarget, "[cancel] step 8: updating tray + hiding overlay...");
  if (s_.feedback.tray) s_.feedback.tray->change_tray_icon(insertion::TrayIconState::Idle);
  if (s_.feedback.screen) s_.feedback.screen->hide_overlay();
  log::info(kCancelTarget, "[cancel] step 9: tray + overlay done");
  log::info(kCancelTarget, "[cancel] step 10: maybe_unload_immediately...");
  if (s_.speech.engine) s_.speech.engine->maybe_unload_immediately("cancellation");
  log::info(kCancelTarget, "[cancel] step 11: DONE");
}

// --- the transcription task ---------------------------------------------------------------

// One dictation from its stop to its hand-off: what each stage leaves to the next.
struct DictationPipeline::Run {
  TaskInput input;
  uint64_t op = 0;
  std::shared_ptr<diagnostics::SharedProfiler> profile;
  std::optional<std::string> model_name;  // the history entry's, when the engine names none
  std::vector<float> samples;
  uint64_t telemetry_session_id = 0;
  // Set when a chunked recording's chunk texts were assembled into `text`.
  std::optional<ChunkedOutcomeKind> chunk_kind;
  uint64_t chunk_failures = 0;
  settings::AppSettings settings;
  float duration_s = 0.0f;
  ModelSwitch model_switch;
  std::string text;
  std::optional<transcription::TranscriptionConfidencePayload> confidence;
  std::shared_ptr<const transcription::FirstPassAssessment> first_pass;
  bool cloud_text_used = false;
  std::optional<std::string> preview;  // the latest live preview worth pasting
  std::optional<std::string> drift_language;
  bool rescued = false;

  template <class F>
  void note(F&& fn) {
    with_profile(*profile, std::forward<F>(fn));
  }
};

void DictationPipeline::run_transcription_task(TaskInput input) {
  AbortGuard guard(*this, input.binding_id, input.operation_id);
  if (!s_.runtime.coordinator || !services_ready()) {
    end_visibly();
    return;  // the guard fails the operation
  }
  Run run = open_run(std::move(input));
  if (auto end = end_capture(run)) return close_operation(run, std::move(*end));
  if (auto end = transcribe(run)) return close_operation(run, std::move(*end));
  if (auto end = settle_outcome(run)) return close_operation(run, std::move(*end));
  if (auto end = route_binding(run)) return close_operation(run, std::move(*end));
  if (auto end = hand_off(run)) return close_operation(run, std::move(*end));
}

DictationPipeline::Run DictationPipeline::open_run(TaskInput input) {
  const Clock& clock = *s_.runtime.clock;
  Run run;
  run.op = input.operation_id;
  run.telemetry_session_id = run.op;  // a single shot is known by its operation
  if (auto info = s_.speech.engine->current_model_info()) run.model_name = info->name;
  run.profile = std::make_shared<diagnostics::SharedProfiler>(
      diagnostics::PipelineProfiler(input.binding_id, input.chunking ? "chunked" : "single-shot",
                                    s_.speech.engine->current_model_id(), run.model_name, clock.steady_now(), clock));
  log::debug(kTarget, "Starting async transcription task for binding: {}, action: {}", input.binding_id,
             input.selected_action ? fmt::format("Some({})", *input.selected_action) : "None");
  run.input = std::move(input);
  return run;
}

RouteContext DictationPipeline::route_context(Run& run) const {
  return RouteContext{*s_.speech.engine, run.samples,       run.input.app_context, run.settings,
                      *run.profile,      *s_.runtime.clock, run.duration_s};
}

// The only place a task's operation ends before its hand-off.
void DictationPipeline::close_operation(Run& run, OperationEnd end) {
  using As = OperationEnd::As;
  if (end.as != As::cancelled) {
    if (end.report) report(end.report->code, end.report->stage, end.report->message, run.op, end.report->with_model);
    if (end.finish_profile)
      run.note([&](auto& p) {
        if (end.empty_transcript) p.set_transcription_chars(0);
        if (end.report) p.set_error_code(end.report->code);
        p.finish(s_.runtime.observability);
      });
    end_visibly();
    if (end.binding_end) end.binding_end();
    if (end.as == As::failed)
      s_.runtime.coordinator->fail_operation(run.op, end.detail);
    else
      s_.runtime.coordinator->complete_operation(run.op, end.detail);
    // After the operation's end, whose state hides the pill when it reaches its page.
    if (end.pill_error && s_.feedback.screen) s_.feedback.screen->show_notice(end.pill_error->first, end.pill_error->second);
  }
  if (end.restore_model) run.model_switch.restore(route_context(run), false);
  // A chunked dictation that never reaches its assembly leaves no quality record behind.
  if (end.drop_quality_record && run.input.chunking && run.input.chunking->is_parakeet_v3 && s_.runtime.quality_store)
    s_.runtime.quality_store->discard_session(run.input.chunking->session_id);
  if (end.kept) save_history(std::move(*end.kept), true);
}

// Stops the recording and, for a chunked one, assembles its chunk texts.
std::optional<OperationEnd> DictationPipeline::end_capture(Run& run) {
  const Clock& clock = *s_.runtime.clock;
  const bool chunked = run.input.chunking.has_value();
  const std::string path_detail = chunked ? "chunked-path" : "single-shot-path";
  const auto task_start = clock.steady_now();
  uint64_t first_sample = 0;
  if (auto kept = s_.capture.recorder->stop_recording_kept(run.input.binding_id)) {
    run.samples = std::move(kept->samples);
    first_sample = kept->first_sample;
  }
  // An empty recording is a capture failure too, not "no speech".
  if (run.samples.empty()) {
    auto message = fmt::format("No samples returned when stopping recording for binding '{}'{}", run.input.binding_id,
                               chunked ? " (chunked path)" : "");
    log::warn(kTarget, "{}", message);
    run.note([&](auto& p) { p.record_step("stop_recording", task_start, path_detail); });
    auto end = OperationEnd::failed("capture-no-samples", {"CAPTURE_NO_SAMPLES", Stage::capture, message});
    end.drop_quality_record = true;
    return end;
  }
  if (s_.feedback.screen) s_.feedback.screen->play_sound(FeedbackSound::Stop);
  if (run.input.auto_pause_media && s_.capture.resume_media) s_.capture.resume_media();
  run.note([&](auto& p) {
    p.set_audio_duration_from_samples(run.samples.size());
    p.record_step("stop_recording", task_start, path_detail);
  });
  log::debug(kTarget, "Recording stopped in {}, {} samples{}", elapsed(clock, task_start), run.samples.size(),
             chunked ? " total" : "");
  if (!s_.runtime.coordinator->is_current_operation(run.op)) {
    auto end = OperationEnd::cancelled();
    end.drop_quality_record = true;
    return end;
  }
  s_.runtime.coordinator->advance_operation_lifecycle(run.op, S::transcribing, "transcribing");
  if (s_.feedback.tray) s_.feedback.tray->change_tray_icon(insertion::TrayIconState::Transcribing);
  if (s_.feedback.screen) s_.feedback.screen->show_overlay("transcribing");
  if (!chunked) return std::nullopt;
  return assemble_chunks(run, first_sample);
}

// The chunk texts assembled once the session's threads ended; a failed assembly keeps
// the recording, which is then transcribed whole.
std::optional<OperationEnd> DictationPipeline::assemble_chunks(Run& run, uint64_t first_sample) {
  const uint64_t op = run.op;
  run.telemetry_session_id = run.input.chunking->session_id;
  ChunkedRecordingEndInput end_input;
  auto& assembly = end_input.assembly;
  assembly.session = std::move(*run.input.chunking);
  run.input.chunking.reset();
  assembly.stats = assembly.session.stats;
  assembly.join_dispatcher = [t = assembly.session.dispatcher] {
    if (t) t->join();
  };
  assembly.send = assembly.session.send;
  assembly.join_worker = [t = assembly.session.worker] {
    if (t) t->join();
  };
  assembly.first_sample = first_sample;
  end_input.samples = std::move(run.samples);
  end_input.selected_language = run.input.selected_language;
  end_input.app_context = run.input.app_context;
  ChunkedRecordingEndServices services;
  services.is_current = [&] { return s_.runtime.coordinator->is_current_operation(op); };
  services.engine = s_.speech.engine.get();
  services.telemetry = assembly.session.telemetry;
  services.quality_store = s_.runtime.quality_store;
  services.profile = run.profile;
  services.emit_preview = [&](page_events::PreviewStage stage, const std::string& text) {
    emit_transcription_preview(op, stage, text);
  };
  services.clock = s_.runtime.clock;
  services.run_blocking = s_.capture.run_blocking;
  auto end = finish_chunked_recording(std::move(end_input), services);
  run.samples = std::move(end.samples);
  if (end.dropped) return OperationEnd::cancelled();
  // Every chunk failed and no model is loaded: the model could not load. The recording
  // goes whole to the engine, whose load then says why (or which succeeds this time).
  if (!end.assembly_failed && end.failed_chunks > 0 && trim_ascii_whitespace(end.text).empty() &&
      !s_.speech.engine->is_model_loaded()) {
    log::warn(kTarget, "Every chunk failed with no model loaded; transcribing the whole recording");
    return std::nullopt;
  }
  if (!end.assembly_failed) {
    run.chunk_kind = end.kind;
    run.chunk_failures = end.failed_chunks;
    run.text = std::move(end.text);
  }
  return std::nullopt;
}

// The recording's text: assembled already, from the cloud, or from the local engine
// (French segments first where they apply, then the whole recording).
std::optional<OperationEnd> DictationPipeline::transcribe(Run& run) {
  run.duration_s = static_cast<float>(run.samples.size()) / 16000.0f;
  run.settings = s_.runtime.settings->get_settings();
  const RouteContext route = route_context(run);
  bool transcribed = run.chunk_kind.has_value();
  if (!transcribed && cloud_route_chosen(run.settings)) {
    auto cloud = transcribe_in_cloud(route, s_.speech.auth_token, s_.speech.cloud);
    if (cloud.text) {
      run.text = std::move(*cloud.text);
      run.cloud_text_used = true;
      run.model_name = std::string(kQuilloraCloudLabel);
      transcribed = true;
    } else if (!cloud.local_fallback) {
      auto message = fmt::format("Quillora Cloud transcription failed: {}", cloud.error);
      log::error(kTarget, "{}", message);
      return OperationEnd::failed("cloud-transcription-failed",
                                  {"CLOUD_TRANSCRIPTION_FAILED", Stage::transcription, message, false})
          .keep(run.samples);
    }
  } else if (!transcribed) {
    run.model_switch = ModelSwitch::for_language(route, s_.speech.model_info, s_.speech.fallback_model);
  }

  const auto transcription_start = s_.runtime.clock->steady_now();
  if (!transcribed) {
    if (auto text = transcribe_french_segments(route, transcription_start)) {
      run.text = std::move(*text);
      transcribed = true;
    }
  }
  if (!transcribed) {
    auto output = transcribe_whole(route, transcription_start);
    if (!output && output.error().code == speech::kSpeechModelUnusableCode) {
      // The model's files were refused: the pill says so, and the recording is kept.
      const std::string code(speech::kSpeechModelUnusableCode);
      log::error(kTarget, "Transcription error: {}", output.error().message);
      auto end = OperationEnd::failed("model-load-failed", {code, Stage::model, output.error().message});
      end.restore_model = true;
      end.pill_error = {{code, output.error().message}};
      return end.keep(run.samples);
    }
    if (!output) {
      auto message = fmt::format("Transcription error: {}", output.error().message);
      log::error(kTarget, "{}", message);
      auto end = OperationEnd::failed("transcription-failed", {"TRANSCRIPTION_FAILED", Stage::transcription, message});
      end.restore_model = true;
      return end.keep(run.samples);
    }
    run.text = std::move(output->text);
    run.confidence = std::move(output->confidence_payload);
    run.first_pass = std::move(output->first_pass);
  }
  run.model_switch.restore(route, true);
  if (!run.chunk_kind) emit_transcription_preview(run.op, page_events::PreviewStage::processing, run.text);
  return std::nullopt;
}

// The text as it will be handed on: a doubtful first pass tried again, the language
// drift noted, an incomplete chunked outcome rescued from the preview or ended.
std::optional<OperationEnd> DictationPipeline::settle_outcome(Run& run) {
  auto& coordinator = *s_.runtime.coordinator;
  if (!coordinator.is_current_operation(run.op)) return OperationEnd::cancelled();
  if (run.input.app_context && s_.capture.contexts) s_.capture.contexts->push_recent(*run.input.app_context);
  run.preview = coordinator.latest_preview(run.op);
  if (run.preview && !is_viable_preview_text(*run.preview)) run.preview.reset();

  if (run.first_pass) {
    if (auto retried = retry_doubtful_first_pass(route_context(run), run.text, *run.first_pass)) {
      if (s_.runtime.telemetry)
        s_.runtime.telemetry->log_text_transform(run.telemetry_session_id, "parakeet_assessment_chunk14_fallback",
                                                 run.text, *retried);
      run.text = std::move(*retried);
      emit_transcription_preview(run.op, page_events::PreviewStage::processing, run.text);
    }
  }

  // Text in another language than the selected one is corrected by the language model.
  const auto& language = run.settings.selected_language;
  const bool drifted = s_.speech.language_identifier
                           ? differs_from_selected_language(*s_.speech.language_identifier, run.text, language)
                           : differs_from_selected_language(run.text, language);
  if (drifted) {
    run.drift_language = language_display_name(language);
    log::debug(kTarget, "[drift] language drift on final transcription — forcing LLM correction to {}",
               *run.drift_language);
  }

  const bool partial = run.chunk_kind == ChunkedOutcomeKind::Partial;
  if (partial) coordinator.mark_partial_result();
  switch (settle_chunked_outcome(run.chunk_kind, run.text, run.preview.has_value())) {
    case Settling::keep:
      return std::nullopt;
    case Settling::no_speech:
      return no_speech_end(run.samples);
    case Settling::skip_partial:
      return skipped_partial_end(run.samples, run.text, run.chunk_failures);
    case Settling::rescue:
      break;
  }
  if (partial) {
    rescue_from_preview(run, fmt::format("source=partial failed_chunks={}", run.chunk_failures));
    report("TRANSCRIPTION_PARTIAL_RECOVERED", Stage::transcription,
           fmt::format("Recovered from partial transcription using latest live preview (failed_chunks={})",
                       run.chunk_failures),
           run.op);
  } else {
    rescue_from_preview(run, "source=no_speech");
    std::optional<std::string> device = s_.runtime.settings->get_settings().selected_microphone;
    diagnostics::report_preview_recovery(s_.runtime.observability, run.op, std::move(device),
                                         s_.speech.engine->current_model_id());
  }
  return std::nullopt;
}

void DictationPipeline::rescue_from_preview(Run& run, const std::string& source) {
  run.text = *run.preview;
  run.note([&](auto& p) {
    p.mark("finalize_with_preview_rescue", fmt::format("{} chars={}", source, diagnostics::char_count(run.text)));
  });
  emit_transcription_preview(run.op, page_events::PreviewStage::processing, run.text);
}

// Bindings that end here, without text processing, insertion or history.
std::optional<OperationEnd> DictationPipeline::route_binding(Run& run) {
  const auto& binding = run.input.binding_id;
  auto end = OperationEnd::completed({});
  end.finish_profile = false;
  if (binding == settings::kNoteKeyBinding) {
    end.detail = "note-segment";
    end.binding_end = [this, &run] {
      if (s_.output.text) s_.output.text->append_to_note(run.text);
    };
  } else if (binding == settings::kMeetingKeyBinding) {
    end.detail = "meeting-segment";
    end.binding_end = [this, &run] {
      if (s_.output.text) s_.output.text->append_to_meeting(run.text);
    };
  } else if (binding == settings::kAgentKeyBinding) {
    end.detail = "agent-completed";
    end.binding_end = [this, &run] { run_agent_mode(agent_mode_port(), run.text); };
  } else {
    return std::nullopt;
  }
  return end;
}

// Text processing, then the paste, which closes the operation and saves the history entry.
std::optional<OperationEnd> DictationPipeline::hand_off(Run& run) {
  switch (settle_empty_text(run.text, run.preview.has_value())) {
    case Settling::no_speech:
      return no_speech_end(run.samples);
    case Settling::rescue:
      run.rescued = true;
      rescue_from_preview(run, "source=empty");
      break;
    default:
      break;
  }
  const auto& input = run.input;
  const auto& text = run.text;
  // The language model runs when the shortcut asks for it, when automatic mode finds a
  // glossary term, for any post-processing when the language drifted, and for email.
  const bool email_ctx = input.post_process_enabled && input.app_context &&
                         input.app_context->category == context::AppContextCategory::email;
  const bool auto_llm =
      input.llm_auto_mode && s_.text && session_glossary_mentions(s_.text->session_glossary(), text);
  const bool effective_post_process = input.shortcut_post_process ||
                                      (run.drift_language ? auto_llm || input.post_process_enabled : auto_llm) ||
                                      email_ctx;
  log::info(kTarget,
            "[post-process] finalize {}: ctx={} title={} post_process_enabled={} shortcut_post_process={} "
            "llm_auto_mode={} auto_llm_triggered={} email_ctx_triggered={} effective_post_process={}",
            run.rescued ? "preview-rescue" : "auto-paste",
            input.app_context ? fmt::format("Some({})", context::category_name(input.app_context->category)) : "None",
            input.app_context && input.app_context->window_title
                ? fmt::format("Some(\"{}\")", *input.app_context->window_title)
                : "None",
            input.post_process_enabled, input.shortcut_post_process, input.llm_auto_mode, auto_llm, email_ctx,
            effective_post_process);

  TextResult processed{text, std::nullopt, std::nullopt};
  if (s_.text) {
    TextRequest request;
    request.transcription = text;
    request.audio = run.samples;
    request.profile = run.profile;
    request.operation_id = run.op;
    request.telemetry_session_id = run.telemetry_session_id;
    request.app_context = input.app_context;
    request.selected_action_key = input.selected_action;
    request.post_process = effective_post_process;
    request.drift_language = run.drift_language;
    processed = s_.text->process_text(request);
  }
  if (!s_.runtime.coordinator->is_current_operation(run.op)) return OperationEnd::cancelled();

  insertion::AfterPaste after_paste;
  if (keeps_history_entry(run.rescued, text, run.duration_s)) {
    TranscriptionToSave entry;
    entry.samples = run.samples;
    entry.saved.transcription_text = text;
    entry.saved.confidence_payload = run.confidence;
    entry.saved.post_processed_text = processed.post_processed_text;
    entry.saved.post_process_prompt = processed.prompt;
    if (processed.post_processed_text) entry.saved.post_process_action_key = input.selected_action;
    entry.saved.model_name = run.model_name;
    if (!run.cloud_text_used) {
      if (auto info = s_.speech.engine->current_model_info()) entry.saved.model_name = info->name;
    }
    if (!run.rescued)
      run.note([&](auto& p) {
        p.mark("history_enqueue_ready", fmt::format("chars={}, post_processed={}", diagnostics::char_count(text),
                                                    processed.post_processed_text.has_value()));
      });
    after_paste = [self = shared_from_this(), entry = std::move(entry), log_failure = !run.rescued]() mutable {
      self->save_history(std::move(entry), log_failure);
    };
  }
  if (processed.set_aside) tell_set_aside_answer(run.op, *processed.set_aside, after_paste);
  if (s_.output.text) {
    s_.output.text->insert_text(run.op, processed.final_text, run.profile, std::move(after_paste));
  } else {
    s_.runtime.coordinator->complete_operation(run.op, "pasted");
    if (after_paste) after_paste();
  }
  return std::nullopt;
}

}  // namespace quillora::dictation
