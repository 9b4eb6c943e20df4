/*
 * Turns a stopped recording into text and decides where that text goes. One Run carries the
 * samples, text, settings and profile through the stages: capture, recognition, settling, binding
 * routing and hand-off. A stage returns nothing to let the next one go on, or an OperationEnd that
 * close_operation carries out. Since the user can cancel meanwhile, stages ask the coordinator
 * whether their operation is still current before they change what the user sees. An AbortGuard
 * around the whole task catches the ends no stage has dealt with, exceptions included.
 */
#include "dictation/dictation_pipeline.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "diagnostics/parakeet_quality.h"
#include "diagnostics/telemetry.h"
#include "diagnostics/text_measures.h"
#include "dictation/agent_mode.h"
#include "dictation/chunked_recording_end.h"
#include "dictation/finalisation_heuristics.h"
#include "dictation/pipeline_parts.h"
#include "dictation/retry_helpers.h"
#include "dictation/transcript_rescue.h"
#include "dictation/transcription_routes.h"
#include "settings/binding_ids.h"
#include "settings/settings_store.h"
#include "speech/model_files.h"

// The transcription task a stop posts, stage by stage up to its hand-off
// (run_transcription_task); close_operation ends it where a stage stops it.
namespace quillora::dictation {

using namespace pipeline;

// Dropped on every end of the task: removes the context this dictation recorded and
// fails an operation that is still current and not pasting ("pipeline-aborted").
class DictationPipeline::AbortGuard {
 public:
  AbortGuard(DictationPipeline& p, std::string binding, uint64_t op) : p_(p), binding_(std::move(binding)), op_(op) {}
  // Exceptions are swallowed because one leaving a destructor would end the program. The context
  // is forgotten first, so that happens even without a coordinator.
  ~AbortGuard() {
    try {
      p_.forget_recorded_context(op_, binding_);
      if (!p_.s_.runtime.coordinator) return;
      auto& c = *p_.s_.runtime.coordinator;
      const auto state = c.snapshot().lifecycle_state;
      // A stage that returns with the operation still current must therefore have brought it to
      // pasting, or it is failed here.
      if (c.is_current_operation(op_) && state != S::pasting) c.fail_operation(op_, "pipeline-aborted");
    } catch (...) {
    }
  }

 private:
  DictationPipeline& p_;
  std::string binding_;
  uint64_t op_;
};

// The order of the stages matters: each relies on the Run fields filled by those before it, and
// the first end returned skips the rest.
void DictationPipeline::run_transcription_task(TaskInput input) {
  // Made before the input is moved into the run, as it needs its own copy of the binding and the
  // id. Being the first local, it is destroyed last, after close_operation has done its work.
  AbortGuard guard(*this, input.binding_id, input.operation_id);
  if (!s_.runtime.coordinator || !services_ready()) {
    end_visibly();
    return;  // the guard fails the operation
  }
  Run run = open_run(std::move(input));
  if (auto end = end_capture(run)) return close_operation(run, std::move(*end));
  if (auto end = recognize_by_route(run)) return close_operation(run, std::move(*end));
  if (auto end = settle_outcome(run)) return close_operation(run, std::move(*end));
  if (auto end = route_binding(run)) return close_operation(run, std::move(*end));
  if (auto end = hand_off(run)) return close_operation(run, std::move(*end));
}

// Expects services_ready to have passed, since the engine, clock and others are used without a
// test.
DictationPipeline::Run DictationPipeline::open_run(TaskInput input) {
  const Clock& clock = *s_.runtime.clock;
  Run run;
  run.op = input.operation_id;
  // assemble_chunks replaces this with the chunk session's id.
  run.telemetry_session_id = run.op;  // a single shot is known by its operation
  if (auto info = s_.speech.engine->current_model_info()) run.model_name = info->name;
  run.profile = std::make_shared<diagnostics::SharedProfiler>(
      diagnostics::PipelineProfiler(input.binding_id, input.chunking ? "chunked" : "single-shot",
                                    s_.speech.engine->current_model_id(), run.model_name, clock.steady_now(), clock));
  log::debug(kTarget, "Starting async transcription task for binding: {}, action: {}", input.binding_id,
             input.selected_action ? fmt::format("Some({})", *input.selected_action) : "None");
  // Moved last, because the profiler and the log line above still read the input.
  run.input = std::move(input);
  return run;
}

// The settings and duration are filled at the start of recognize_by_route, so a context built
// before that would carry their defaults. close_operation builds one only for ends that ask for a
// model restore, which come from that stage.
RouteContext DictationPipeline::route_context(Run& run) const {
  return RouteContext{*s_.speech.engine, run.samples,       run.input.app_context, run.settings,
                      *run.profile,      *s_.runtime.clock, run.duration_s};
}

// The only place a task's operation ends before its hand-off.
void DictationPipeline::close_operation(Run& run, OperationEnd end) {
  using As = OperationEnd::As;
  // A cancelled end reports nothing and leaves the pill and the coordinator alone, as
  // cancel_current_operation sees to those itself. The clean-up after this block applies to it all
  // the same.
  if (end.as != As::cancelled) {
    if (end.report) report(end.report->code, end.report->stage, end.report->message, run.op, end.report->with_model);
    if (end.finish_profile)
      run.note([&](auto& p) {
        if (end.empty_transcript) p.set_transcription_chars(0);
        if (end.report) p.set_error_code(end.report->code);
        p.finish(s_.runtime.observability);
      });
    end_visibly();
    // Runs while the operation is still open, so an agent dictation is completed only once
    // run_agent_mode has returned.
    if (end.binding_end) end.binding_end();
    if (end.as == As::failed)
      s_.runtime.coordinator->fail_operation(run.op, end.detail);
    else
      s_.runtime.coordinator->complete_operation(run.op, end.detail);
    // After the operation's end, whose state hides the pill when it reaches its page.
    if (end.pill_error && s_.feedback.screen) s_.feedback.screen->show_notice(end.pill_error->first, end.pill_error->second);
  }
  // Needed for ends that leave recognize_by_route early; on success that stage restores the model
  // itself.
  if (end.restore_model) run.model_switch.restore(route_context(run), false);
  // A chunked dictation that never reaches its assembly leaves no quality record behind.
  if (end.drop_quality_record && run.input.chunking && run.input.chunking->is_parakeet_v3 && s_.runtime.quality_store)
    s_.runtime.quality_store->discard_session(run.input.chunking->session_id);
  // Saved after the operation has ended, so the history write does not hold up the coordinator or
  // the pill.
  if (end.kept) save_history(std::move(*end.kept), true);
}

// Stops the recording and, for a chunked one, assembles its chunk texts.
std::optional<OperationEnd> DictationPipeline::end_capture(Run& run) {
  const Clock& clock = *s_.runtime.clock;
  const bool chunked = run.input.chunking.has_value();
  const std::string path_detail = chunked ? "chunked-path" : "single-shot-path";
  const auto task_start = clock.steady_now();
  uint64_t first_sample = 0;
  // The release time bounds the recording, so a task that starts late does not keep audio from
  // after the key went up. The first sample's position is kept for the chunk assembly.
  if (auto kept = s_.capture.recorder->stop_recording_kept(run.input.binding_id, run.input.released_at)) {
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
  // The recording is over by now, so neither the sound nor the resumed media can get into it.
  if (s_.feedback.screen) s_.feedback.screen->play_sound(FeedbackSound::Stop);
  if (run.input.auto_pause_media && s_.capture.resume_media) s_.capture.resume_media();
  run.note([&](auto& p) {
    p.set_audio_duration_from_samples(run.samples.size());
    p.record_step("stop_recording", task_start, path_detail);
  });
  log::debug(kTarget, "Recording stopped in {}, {} samples{}", elapsed(clock, task_start), run.samples.size(),
             chunked ? " total" : "");
  // A cancel may have arrived while the recorder was stopping. Without this check a cancelled
  // dictation would bring the transcribing overlay back.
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
  // The callbacks below hold references to this copy and to the pipeline, so they must not be used
  // after this function returns.
  const uint64_t op = run.op;
  run.telemetry_session_id = run.input.chunking->session_id;
  ChunkedRecordingEndInput end_input;
  auto& assembly = end_input.assembly;
  assembly.session = std::move(*run.input.chunking);
  // A moved-from optional still counts as filled. The reset is what tells close_operation that the
  // quality record is no longer its to discard.
  run.input.chunking.reset();
  assembly.stats = assembly.session.stats;
  // Each join holds its own copy of the thread pointer, and a null one means there is nothing to
  // wait for.
  assembly.join_dispatcher = [t = assembly.session.dispatcher] {
    if (t) t->join();
  };
  assembly.send = assembly.session.send;
  assembly.join_worker = [t = assembly.session.worker] {
    if (t) t->join();
  };
  assembly.first_sample = first_sample;
  // The samples are lent to the assembly and put back right after it. Until then run.samples is
  // empty, and every later fallback or kept recording depends on their return.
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
    // Returning without setting chunk_kind makes the next stage treat the recording as a single
    // shot.
    log::warn(kTarget, "Every chunk failed with no model loaded; transcribing the whole recording");
    return std::nullopt;
  }
  if (!end.assembly_failed) {
    // Set only when the assembly succeeded. A filled chunk_kind is how recognize_by_route knows
    // the text is ready and nothing needs transcribing.
    run.chunk_kind = end.kind;
    run.chunk_failures = end.failed_chunks;
    run.text = std::move(end.text);
  }
  return std::nullopt;
}

// The recording's text: assembled already, from the cloud, or from the local engine
// (French segments first where they apply, then the whole recording).
std::optional<OperationEnd> DictationPipeline::recognize_by_route(Run& run) {
  // Samples are counted at 16 kHz, so 48000 of them make 3.0 seconds.
  run.duration_s = static_cast<float>(run.samples.size()) / 16000.0f;
  // Read afresh here: from now on run.settings may differ from the values the stop put into
  // run.input.
  run.settings = s_.runtime.settings->get_settings();
  const RouteContext route = route_context(run);
  // Each source below is tried only while this is false, so a text once found is not overwritten
  // by a later one.
  bool transcribed = run.chunk_kind.has_value();
  if (!transcribed && cloud_route_chosen(run.settings)) {
    // Three results are possible: a text, a failure that ends the task with the recording kept, or
    // a failure that allows the local engine. The last leaves transcribed false and falls through
    // to the steps below.
    auto cloud = transcribe_in_cloud(route, s_.speech.auth_token, s_.speech.cloud);
    if (cloud.text) {
      run.text = std::move(*cloud.text);
      run.cloud_text_used = true;
      // Later records then name the cloud as the source instead of the loaded local model.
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
    // Kept in the run, not in a local, so that either this stage or close_operation can undo the
    // switch.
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
      // This return skips the restore at the end of the stage, so close_operation is asked to do
      // it.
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
    // Only a whole-recording pass can fill this, so cloud, chunked and French segment texts are
    // not retried in settle_outcome.
    run.first_pass = std::move(output->first_pass);
  }
  run.model_switch.restore(route, true);
  // A chunked text is left out because the assembly was given its own preview callback.
  if (!run.chunk_kind) emit_transcription_preview(run.op, page_events::PreviewStage::processing, run.text);
  return std::nullopt;
}

// The text as it will be handed on: a doubtful first pass tried again, the language
// drift noted, an incomplete chunked outcome rescued from the preview or ended.
std::optional<OperationEnd> DictationPipeline::settle_outcome(Run& run) {
  auto& coordinator = *s_.runtime.coordinator;
  // Recognition can take long, so the operation is checked again before the recent contexts or the
  // preview are touched.
  if (!coordinator.is_current_operation(run.op)) return OperationEnd::cancelled();
  if (run.input.app_context && s_.capture.contexts) s_.capture.contexts->push_recent(*run.input.app_context);
  run.preview = coordinator.latest_preview(run.op);
  // After this a filled preview also means a usable one, which is all that settle_chunked_outcome
  // is told about it.
  if (run.preview && !is_viable_preview_text(*run.preview)) run.preview.reset();

  if (run.first_pass) {
    if (auto retried = retry_doubtful_first_pass(route_context(run), run.text, *run.first_pass)) {
      // Logged before the move below, while the first text and the retried one both still exist.
      if (s_.runtime.telemetry)
        s_.runtime.telemetry->log_text_transform(run.telemetry_session_id, "parakeet_assessment_chunk14_fallback",
                                                 run.text, *retried);
      run.text = std::move(*retried);
      emit_transcription_preview(run.op, page_events::PreviewStage::processing, run.text);
    }
  }

  // Text in another language than the selected one is corrected by the language model.
  const auto& language = run.settings.selected_language;
  // Without a language identifier the overload that needs only the text and the language decides.
  const bool drifted = s_.speech.language_identifier
                           ? differs_from_selected_language(*s_.speech.language_identifier, run.text, language)
                           : differs_from_selected_language(run.text, language);
  if (drifted) {
    // The text itself stays as it is here; only the language to correct it to is noted for later.
    run.drift_language = language_display_name(language);
    log::debug(kTarget, "[drift] language drift on final transcription — forcing LLM correction to {}",
               *run.drift_language);
  }

  // An empty chunk_kind compares unequal, so a single shot is not partial.
  const bool partial = run.chunk_kind == ChunkedOutcomeKind::Partial;
  if (partial) coordinator.mark_partial_result();
  // rescue_from_preview reads the preview without testing it, so the rescue result must come only
  // when the last argument is true.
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
    // The report differs by cause: a partial text gives the number of failed chunks, while a
    // no-speech result gives the microphone and the model.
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

// Replaces whatever text there was; for a partial outcome the assembled pieces are not merged with
// the preview.
void DictationPipeline::rescue_from_preview(Run& run, const std::string& source) {
  run.text = *run.preview;
  run.note([&](auto& p) {
    p.mark("finalize_with_preview_rescue", fmt::format("{} chars={}", source, diagnostics::char_count(run.text)));
  });
  emit_transcription_preview(run.op, page_events::PreviewStage::processing, run.text);
}

// Bindings that end here, without text processing, insertion or history.
std::optional<OperationEnd> DictationPipeline::route_binding(Run& run) {
  // The closures below capture the run by reference. That holds because close_operation calls them
  // while run_transcription_task still owns the run.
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
    // Other bindings go on to hand_off.
    return std::nullopt;
  }
  return end;
}

AgentModePort DictationPipeline::agent_mode_port() const {
  AgentModePort port;
  port.settings = s_.runtime.settings;
  port.events = s_.runtime.observability.events;
  // The closure shares ownership of the screen, so the panel can still be shown if the port
  // outlives this call. With no screen it stays empty.
  if (auto screen = s_.feedback.screen) port.show_panel = [screen] { screen->show_agent_overlay(); };
  port.auth_token = s_.speech.auth_token;
  port.text = s_.text;
  return port;
}

}  // namespace quillora::dictation
