#include "llm/transcription_post_processing.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "diagnostics/text_measures.h"
#include "llm/answer_markup.h"
#include "settings/action_lookup.h"
#include "settings/settings_store.h"

namespace quillora::llm {
namespace {

using Clock = std::chrono::steady_clock;
using context::AppContextCategory;
constexpr std::string_view kTarget = kPipelineLogTarget;

void record_step(const std::shared_ptr<diagnostics::SharedProfiler>& profile, std::string_view step,
                 Clock::time_point start, std::string detail) {
  if (!profile) return;
  std::lock_guard lock(profile->mutex);
  profile->profiler.record_step(step, start, std::move(detail));
}

std::string opt_text(const std::optional<std::string>& value) {
  return value ? fmt::format("Some({:?})", *value) : std::string("None");
}

}  // namespace

std::string_view mode_name(PostProcessMode mode) {
  switch (mode) {
    case PostProcessMode::SnippetOnly: return "SnippetOnly";
    case PostProcessMode::VoiceToCode: return "VoiceToCode";
    case PostProcessMode::SkipForCodeContext: return "SkipForCodeContext";
    case PostProcessMode::SelectedAction: return "SelectedAction";
    case PostProcessMode::StandardPrompt: return "StandardPrompt";
    case PostProcessMode::None: return "None";
  }
  return "None";
}

PostProcessMode decide_mode(const ModeInputs& in) {
  if (in.snippet_matched) return PostProcessMode::SnippetOnly;
  if (in.voice_to_code_enabled && in.code_context) return PostProcessMode::VoiceToCode;
  if (in.has_action) return PostProcessMode::SelectedAction;
  if (in.post_process) return PostProcessMode::StandardPrompt;
  if (in.code_context) return PostProcessMode::SkipForCodeContext;
  return PostProcessMode::None;
}

std::optional<std::string> LlmPostProcessRequests::voice_to_code(const settings::AppSettings& settings,
                                                                 std::string_view text) {
  return run_voice_to_code(settings, text, env_);
}

std::optional<std::string> LlmPostProcessRequests::action(const settings::AppSettings& settings, std::string_view text,
                                                          std::string_view prompt,
                                                          const std::optional<std::string>& model,
                                                          const std::optional<std::string>& provider_id) {
  return process_action(settings, text, prompt, env_, model, provider_id);
}

std::optional<std::string> LlmPostProcessRequests::standard_prompt(const settings::AppSettings& settings,
                                                                   std::string_view text,
                                                                   std::optional<AppContextCategory> category,
                                                                   const std::optional<std::string>& drift_language) {
  return post_process_transcription(settings, text, category, drift_language, env_);
}

namespace {

// One dictation's text on its way through the stages: what they all read, the text as
// the last stage left it, and what the result holds so far.
struct TextRun {
  TextRun(const PostProcessingServices& services_in, const TranscriptionInput& input_in, settings::AppSettings read)
      : services(services_in), input(input_in), settings(std::move(read)) {}

  const PostProcessingServices& services;
  const TranscriptionInput& input;
  settings::AppSettings settings;
  std::shared_ptr<diagnostics::TranscriptionTelemetry> telemetry;
  uint64_t session = 0;
  AppContextCategory category = AppContextCategory::unknown;
  std::string text;
  ProcessedTranscription result;
};

// What the run does with the model, and for which action.
struct ModeChoice {
  PostProcessMode mode = PostProcessMode::None;
  std::optional<settings::PostProcessAction> action;
};

// The settings the run goes by, read once, with what the call and its context were.
TextRun open_run(const PostProcessingServices& services, const TranscriptionInput& input) {
  log::debug(kTarget, "[post-process] process_transcription_text called: post_process={} selected_action_key={} "
                      "transcription_len={}",
             input.post_process,
             input.selected_action_key ? fmt::format("Some({})", *input.selected_action_key) : std::string("None"),
             input.transcription.size());

  TextRun run(services, input, services.settings ? services.settings->get_settings() : settings::AppSettings());
  const auto& s = run.settings;
  log::debug(kTarget, "[post-process] settings: post_process_enabled={} provider_id={} selected_prompt_id={} "
                      "actions_count={}",
             s.post_process_enabled, s.post_process_provider_id, opt_text(s.post_process_selected_prompt_id),
             s.post_process_actions.size());
  const auto& ctx = input.app_context;
  // Window titles and process names are only logged at debug, like dictated text.
  log::debug(kTarget, "[post-process] active context: category={} process={} title={}",
             ctx ? context::category_name(ctx->category) : std::string_view("None"),
             ctx ? opt_text(ctx->process_name) : std::string("None"), ctx ? opt_text(ctx->window_title) : "None");

  run.telemetry = services.telemetry ? services.telemetry : diagnostics::TranscriptionTelemetry::disabled();
  run.session = input.telemetry_session_id;
  run.telemetry->log_session_text_stage(run.session, "transcription_input", input.transcription);
  run.text = std::string(input.transcription);
  run.category = ctx ? ctx->category : AppContextCategory::unknown;
  return run;
}

// The deterministic stages: Chinese variant, fillers, punctuation, dictionary. Each runs
// when the stages are installed and is recorded either way.
void clean_up(TextRun& run) {
  const auto& services = run.services;
  const auto& s = run.settings;
  auto stage = [&](std::string_view name, const std::function<std::string(const std::string&)>& apply) {
    const auto start = Clock::now();
    std::string before = run.text;
    if (services.stages) run.text = apply(before);
    run.telemetry->log_text_transform(run.session, name, before, run.text);
    record_step(run.input.profile, name, start, fmt::format("changed={}", before != run.text));
  };
  stage("post_convert_chinese_variant",
        [&](const std::string& t) { return services.stages->convert_chinese_variant(t, s.selected_language); });
  // The language-bound rules go by one language, read once; the question rule judges the
  // text as dictated, before any word was removed.
  const std::string language = services.stages ? services.stages->text_language(run.text, s.selected_language) : "";
  const std::string dictated = run.text;
  stage("filler_removal", [&](const std::string& t) { return services.stages->remove_fillers(t, language); });
  stage("punctuation_fix", [&](const std::string& t) {
    const auto category = run.category;
    const bool audio_allowed = category != AppContextCategory::code && category != AppContextCategory::email &&
                               category != AppContextCategory::chat &&
                               diagnostics::whitespace_word_count(t) >= 7 && run.input.audio.size() >= 48000;
    return services.stages->fix_punctuation(
        t, category, audio_allowed ? std::optional<std::span<const float>>(run.input.audio) : std::nullopt, language,
        dictated);
  });
  stage("dictionary_replacement",
        [&](const std::string& t) { return services.stages->apply_dictionary_rules(t, language); });
}

// The matching voice snippet's expansion in place of the text; whether one matched.
bool expand_snippet(TextRun& run) {
  if (!run.services.stages) return false;
  auto expansion = run.services.stages->match_voice_snippet(run.text, run.settings.voice_snippets);
  if (!expansion) return false;
  std::string before = run.text;
  run.text = *expansion;
  run.result.post_processed_text = run.text;
  log::debug(kTarget, "Voice snippet matched \u2014 expanding to {} chars", run.text.size());
  run.telemetry->log_text_transform(run.session, "voice_snippet", before, run.text);
  return true;
}

// The first dictation into code shows the Voice-to-Code onboarding once and remembers it.
void offer_voice_to_code_onboarding(const TextRun& run) {
  const auto& services = run.services;
  if (services.events) services.events->emit(page_events::kVoiceToCodeOnboarding, {});
  if (services.settings) {
    auto saved = services.settings->update_settings([](settings::AppSettings& fresh) {
      fresh.voice_to_code_onboarding_done = true;
    });
    if (!saved) log::warn(kTarget, "[post-process] Failed to save the Voice-to-Code onboarding flag: {}", saved.error().message);
  }
}

ModeChoice choose_mode(const TextRun& run, bool snippet_matched) {
  const auto& s = run.settings;
  const auto& input = run.input;
  ModeChoice choice;
  if (input.selected_action_key) {
    if (const auto* action = settings::find_action(s, *input.selected_action_key)) choice.action = *action;
  }
  const bool code_context = input.app_context && input.app_context->category == AppContextCategory::code;
  if (code_context && !s.voice_to_code_onboarding_done) offer_voice_to_code_onboarding(run);

  choice.mode = decide_mode({snippet_matched, code_context, s.voice_to_code_enabled, choice.action.has_value(),
                             input.post_process});
  log::debug(kTarget, "[post-process] decide_mode: snippet={} code_ctx={} vtc={} has_action={} post_process={} => {}",
             snippet_matched, code_context, s.voice_to_code_enabled, choice.action.has_value(), input.post_process,
             mode_name(choice.mode));
  return choice;
}

// The model's answer for the chosen mode; none when no request is made or it failed. The
// overlay shows "processing" and the local server is stopped around a request.
std::optional<std::string> ask_model(const TextRun& run, const ModeChoice& choice) {
  const auto& services = run.services;
  const auto& s = run.settings;
  const auto& ctx = run.input.app_context;
  const bool asks_model = choice.mode == PostProcessMode::VoiceToCode || choice.mode == PostProcessMode::SelectedAction ||
                          choice.mode == PostProcessMode::StandardPrompt;
  if (asks_model) {
    if (services.show_processing_overlay) services.show_processing_overlay();
    if (services.advance_to_post_process) services.advance_to_post_process(run.input.operation_id);
  }

  const auto request_start = Clock::now();
  std::optional<std::string> outcome;
  switch (choice.mode) {
    case PostProcessMode::VoiceToCode:
      log::debug(kTarget, "Voice-to-Code mode \u2014 sending to local Ollama");
      if (services.requests) outcome = services.requests->voice_to_code(s, run.text);
      break;
    case PostProcessMode::SkipForCodeContext:
      log::debug(kTarget, "Code context detected \u2014 skipping LLM post-processing");
      break;
    case PostProcessMode::SelectedAction:
      if (services.requests) {
        const auto& action = *choice.action;
        outcome = services.requests->action(s, run.text, action.prompt, action.model, action.provider_id);
      }
      break;
    case PostProcessMode::StandardPrompt:
      if (services.requests) {
        outcome = services.requests->standard_prompt(s, run.text, ctx ? std::optional(ctx->category) : std::nullopt,
                                                     run.input.drift_language);
      }
      break;
    case PostProcessMode::SnippetOnly:
    case PostProcessMode::None:
      break;
  }
  record_step(run.input.profile, "post_process", request_start, fmt::format("applied={}", outcome.has_value()));

  if (asks_model && services.stop_llama_server) services.stop_llama_server();
  return outcome;
}

// The prompt an answer is stored with: the action's, else the selected prompt's, else the
// e-mail label in an e-mail context.
std::optional<std::string> prompt_name(const TextRun& run, const ModeChoice& choice) {
  const auto& s = run.settings;
  if (choice.action) return choice.action->prompt;
  if (s.post_process_selected_prompt_id) {
    for (const auto& p : s.post_process_prompts)
      if (p.id == *s.post_process_selected_prompt_id) return p.prompt;
    return std::nullopt;
  }
  if (run.category == AppContextCategory::email) return std::string(kEmailAutoPromptLabel);
  return std::nullopt;
}

// The kind of rewrite the request asked for: the action's or the selected prompt's, the
// e-mail prompt's in an e-mail context, code for Voice-to-Code.
AnswerMode answer_mode(const TextRun& run, const ModeChoice& choice) {
  const auto& s = run.settings;
  if (choice.mode == PostProcessMode::VoiceToCode) return AnswerMode::code;
  if (choice.action) return answer_mode_of_prompt(choice.action->name + "\n" + choice.action->prompt);
  if (s.post_process_selected_prompt_id) {
    for (const auto& p : s.post_process_prompts)
      if (p.id == *s.post_process_selected_prompt_id) return answer_mode_of_prompt(p.name + "\n" + p.prompt);
    return AnswerMode::other;
  }
  if (run.category == AppContextCategory::email) return AnswerMode::email;
  return AnswerMode::other;
}

// The answer as prose takes it: the Markdown a chat model wraps its text in (fences,
// inline code, emphasis, and for rewrites that do not shape the text headings and list
// markers) goes, unless the words are code, the target keeps Markdown (a notes app), the
// user's prompt asked for markup, or the dictation held it.
std::string prose_answer(const TextRun& run, const ModeChoice& choice, AnswerMode mode, std::string answer) {
  if (mode == AnswerMode::code || choice.mode == PostProcessMode::VoiceToCode) return answer;
  if (run.category == AppContextCategory::code || run.category == AppContextCategory::notes) return answer;
  if (const auto prompt = prompt_name(run, choice); prompt && prompt_asks_for_markup(*prompt)) return answer;
  ProseMarkup what;
  what.lists_and_headings = mode != AnswerMode::note && mode != AnswerMode::summary;
  std::string plain = without_prose_markup(answer, run.text, what);
  if (plain != answer) log::info(kTarget, "[post-process] Markdown markup taken out of the answer ({} mode)",
                                 answer_mode_name(mode));
  return plain;
}

// The model's answer in place of the text, with the prompt it is named by, unless the
// judge sets it aside: then the text stays and the answer is kept beside it. Without an
// answer, the text is post-processed when the stages changed it.
void take_answer(TextRun& run, const ModeChoice& choice, std::optional<std::string> outcome) {
  if (outcome) *outcome = prose_answer(run, choice, answer_mode(run, choice), std::move(*outcome));
  if (outcome && run.services.judge_answer) {
    const AnswerMode mode = answer_mode(run, choice);
    auto verdict = run.services.judge_answer(run.text, *outcome, mode);
    // A request that told the model which language the user speaks asked it to bring
    // stray words back into that language: a change of language is what it was asked.
    if (verdict && verdict->fault == AnswerFault::other_language && run.input.drift_language) verdict.reset();
    if (verdict) {
      log::warn(kTarget, "[post-process] answer set aside ({}, {} mode): the dictation is pasted as the stages left it",
                set_aside_code(verdict->fault), answer_mode_name(mode));
      log::debug(kTarget, "[post-process] set-aside answer names: {}", fmt::join(verdict->words, ", "));
      run.result.post_processed_text = std::move(*outcome);
      run.result.post_process_prompt = prompt_name(run, choice);
      run.result.set_aside = std::move(*verdict);
      return;
    }
  }
  if (outcome) {
    std::string before = run.text;
    run.text = std::move(*outcome);
    run.result.post_processed_text = run.text;
    run.telemetry->log_text_transform(run.session, "llm_post_process", before, run.text);
    run.result.post_process_prompt = prompt_name(run, choice);
  } else if (run.text != run.input.transcription) {
    run.result.post_processed_text = run.text;
  }
}

// The final text in the telemetry, and in the voice profile when it adapts.
void learn_voice(TextRun& run) {
  run.telemetry->log_session_text_stage(run.session, "final_output", run.text);
  const auto& services = run.services;
  if (run.settings.adaptive_voice_profile_enabled && services.update_voice_profile) {
    const auto start = Clock::now();
    if (services.update_voice_profile(run.settings, run.input.audio, run.text)) {
      record_step(run.input.profile, "voice_profile_update", start,
                  fmt::format("enabled=true chars={}", diagnostics::char_count(run.text)));
    }
  }
}

}  // namespace

// Clean up -> expand snippet -> choose mode -> ask the model -> name the prompt -> learn
// the voice.
ProcessedTranscription process_transcription_text(const PostProcessingServices& services,
                                                  const TranscriptionInput& input) {
  TextRun run = open_run(services, input);
  clean_up(run);
  const bool snippet_matched = expand_snippet(run);
  const ModeChoice choice = choose_mode(run, snippet_matched);
  take_answer(run, choice, ask_model(run, choice));
  learn_voice(run);
  run.result.text = std::move(run.text);
  return std::move(run.result);
}

}  // namespace quillora::llm
