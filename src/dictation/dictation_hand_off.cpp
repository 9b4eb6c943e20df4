#include "dictation/dictation_pipeline.h"

#include <fmt/format.h>

#include "core/log.h"
#include "diagnostics/text_measures.h"
#include "dictation/pipeline_parts.h"
#include "dictation/transcript_rescue.h"

// The end of a dictation's road: the text stages, the paste and the history entry saved
// after it.
namespace quillora::dictation {

using namespace pipeline;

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
  TextResult processed = process_text(run, wants_language_model(run));
  if (!s_.runtime.coordinator->is_current_operation(run.op)) return OperationEnd::cancelled();
  insertion::AfterPaste after_paste = history_save(run, processed);
  if (processed.set_aside) tell_set_aside_answer(run.op, *processed.set_aside, after_paste);
  paste(run, std::move(processed.text), std::move(after_paste));
  return std::nullopt;
}

// The language model runs when the shortcut asks for it, when automatic mode finds a
// glossary term, for any post-processing when the language drifted, and for email.
bool DictationPipeline::wants_language_model(const Run& run) const {
  const auto& input = run.input;
  const auto& text = run.text;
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
  return effective_post_process;
}

// The text stages and, when `effective_post_process`, the language model; without a text
// port the transcript as it is.
TextResult DictationPipeline::process_text(Run& run, bool effective_post_process) {
  const auto& input = run.input;
  const auto& text = run.text;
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
  return processed;
}

// The history save the paste runs once it is done; none when the dictation leaves no entry.
insertion::AfterPaste DictationPipeline::history_save(Run& run, const TextResult& processed) {
  const auto& input = run.input;
  const auto& text = run.text;
  insertion::AfterPaste after_paste;
  if (keeps_history_entry(run.rescued, text, run.duration_s)) {
    TranscriptionToSave entry;
    entry.samples = run.samples;
    entry.saved.transcription_text = text;
    entry.saved.confidence_payload = run.confidence;
    entry.saved.post_processed_text = processed.post_processed_text;
    entry.saved.post_process_prompt = processed.post_process_prompt;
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
  return after_paste;
}

// The paste closes the operation; without an output port the operation completes as
// pasted all the same.
void DictationPipeline::paste(Run& run, std::string text, insertion::AfterPaste after_paste) {
  if (s_.output.text) {
    s_.output.text->insert_text(run.op, std::move(text), run.profile, std::move(after_paste));
  } else {
    s_.runtime.coordinator->complete_operation(run.op, "pasted");
    if (after_paste) after_paste();
  }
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

}  // namespace quillora::dictation
