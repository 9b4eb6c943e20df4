#include "dictation/dictation_pipeline.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "dictation/chunked_session_start.h"
#include "dictation/pipeline_parts.h"
#include "settings/builtin_entries.h"
#include "settings/settings_store.h"
#include "speech/model_files.h"

// The start of a dictation, from the shortcut's press to the running recording, in its
// stages (start_dictation).
namespace quillora::dictation {

using namespace pipeline;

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
  // The pill's last word is the cancel, even where the start showed the recording after it.
  if (s_.feedback.screen) s_.feedback.screen->show_cancelled();
  if (s_.feedback.tray) s_.feedback.tray->change_tray_icon(insertion::TrayIconState::Idle);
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

}  // namespace quillora::dictation
