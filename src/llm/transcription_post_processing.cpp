#include "llm/transcription_post_processing.h"

#include <fmt/format.h>

#include "core/log.h"
#include "diagnostics/text_measures.h"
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

ProcessedTranscription process_transcription_text(const PostProcessingServices& services,
                                                  const TranscriptionInput& input) {
  log::debug(kTarget, "[post-process] process_transcription_text called: post_process={} selected_action_key={} "
                      "transcription_len={}",
             input.post_process,
             input.selected_action_key ? fmt::format("Some({})", *input.selected_action_key) : std::string("None"),
             input.transcription.size());

  const settings::AppSettings s = services.settings ? services.settings->get_settings() : settings::AppSettings();
  log::debug(kTarget, "[post-process] settings: post_process_enabled={} provider_id={} selected_prompt_id={} "
                      "actions_count={}",
             s.post_process_enabled, s.post_process_provider_id, opt_text(s.post_process_selected_prompt_id),
             s.post_process_actions.size());
  const auto& ctx = input.app_context;
  // Window titles and process names are only logged at debug, like dictated text.
  log::debug(kTarget, "[post-process] active context: category={} process={} title={}",
             ctx ? context::category_name(ctx->category) : std::string_view("None"),
             ctx ? opt_text(ctx->process_name) : std::string("None"), ctx ? opt_text(ctx->window_title) : "None");

  auto telemetry = services.telemetry ? services.telemetry : diagnostics::TranscriptionTelemetry::disabled();
  const uint64_t session = input.telemetry_session_id;
  telemetry->log_session_text_stage(session, "transcription_input", input.transcription);

  ProcessedTranscription result;
  std::string text(input.transcription);
  const AppContextCategory category = ctx ? ctx->category : AppContextCategory::unknown;

  // A deterministic stage: run it when the stages are installed, record it either way.
  auto stage = [&](std::string_view name, const std::function<std::string(const std::string&)>& run) {
    const auto start = Clock::now();
    std::string before = text;
    if (services.stages) text = run(before);
    telemetry->log_text_transform(session, name, before, text);
    record_step(input.profile, name, start, fmt::format("changed={}", before != text));
  };
  stage("post_convert_chinese_variant",
        [&](const std::string& t) { return services.stages->convert_chinese_variant(t, s.selected_language); });
  // The language-bound rules go by one language, read once; the question rule judges the
  // text as dictated, before any word was removed.
  const std::string language = services.stages ? services.stages->text_language(text, s.selected_language) : "";
  const std::string dictated = text;
  stage("filler_removal", [&](const std::string& t) { return services.stages->remove_fillers(t, language); });
  stage("punctuation_fix", [&](const std::string& t) {
    const bool audio_allowed = category != AppContextCategory::code && category != AppContextCategory::email &&
                               category != AppContextCategory::chat &&
                               diagnostics::whitespace_word_count(t) >= 7 && input.audio.size() >= 48000;
    return services.stages->fix_punctuation(
        t, category, audio_allowed ? std::optional<std::span<const float>>(input.audio) : std::nullopt, language,
        dictated);
  });
  stage("dictionary_replacement",
        [&](const std::string& t) { return services.stages->apply_dictionary_rules(t, language); });

  bool snippet_matched = false;
  if (services.stages) {
    if (auto expansion = services.stages->match_voice_snippet(text, s.voice_snippets)) {
      snippet_matched = true;
      std::string before = text;
      text = *expansion;
      result.post_processed_text = text;
      log::debug(kTarget, "Voice snippet matched \u2014 expanding to {} chars", text.size());
      telemetry->log_text_transform(session, "voice_snippet", before, text);
    }
  }

  std::optional<settings::PostProcessAction> action;
  if (input.selected_action_key) {
    for (const auto& a : s.post_process_actions) {
      if (a.key == *input.selected_action_key) {
        action = a;
        break;
      }
    }
  }

  const bool code_context = ctx && ctx->category == AppContextCategory::code;
  if (code_context && !s.voice_to_code_onboarding_done) {
    if (services.events) services.events->emit(page_events::kVoiceToCodeOnboarding, {});
    if (services.settings) {
      auto saved = services.settings->update_settings([](settings::AppSettings& fresh) {
        fresh.voice_to_code_onboarding_done = true;
      });
      if (!saved) log::warn(kTarget, "[post-process] Failed to save the Voice-to-Code onboarding flag: {}", saved.error().message);
    }
  }

  const PostProcessMode mode = decide_mode({snippet_matched, code_context, s.voice_to_code_enabled, action.has_value(),
                                            input.post_process});
  log::debug(kTarget, "[post-process] decide_mode: snippet={} code_ctx={} vtc={} has_action={} post_process={} => {}",
             snippet_matched, code_context, s.voice_to_code_enabled, action.has_value(), input.post_process,
             mode_name(mode));

  const bool asks_model = mode == PostProcessMode::VoiceToCode || mode == PostProcessMode::SelectedAction ||
                          mode == PostProcessMode::StandardPrompt;
  if (asks_model) {
    if (services.show_processing_overlay) services.show_processing_overlay();
    if (services.advance_to_post_process) services.advance_to_post_process(input.operation_id);
  }

  const auto request_start = Clock::now();
  std::optional<std::string> outcome;
  switch (mode) {
    case PostProcessMode::VoiceToCode:
      log::debug(kTarget, "Voice-to-Code mode \u2014 sending to local Ollama");
      if (services.requests) outcome = services.requests->voice_to_code(s, text);
      break;
    case PostProcessMode::SkipForCodeContext:
      log::debug(kTarget, "Code context detected \u2014 skipping LLM post-processing");
      break;
    case PostProcessMode::SelectedAction:
      if (services.requests) outcome = services.requests->action(s, text, action->prompt, action->model, action->provider_id);
      break;
    case PostProcessMode::StandardPrompt:
      if (services.requests) {
        outcome = services.requests->standard_prompt(s, text, ctx ? std::optional(ctx->category) : std::nullopt,
                                                     input.drift_language);
      }
      break;
    case PostProcessMode::SnippetOnly:
    case PostProcessMode::None:
      break;
  }
  record_step(input.profile, "post_process", request_start, fmt::format("applied={}", outcome.has_value()));

  if (asks_model && services.stop_llama_server) services.stop_llama_server();

  if (outcome) {
    std::string before = text;
    text = *outcome;
    result.post_processed_text = text;
    telemetry->log_text_transform(session, "llm_post_process", before, text);
    if (action) {
      result.post_process_prompt = action->prompt;
    } else if (s.post_process_selected_prompt_id) {
      for (const auto& p : s.post_process_prompts) {
        if (p.id == *s.post_process_selected_prompt_id) {
          result.post_process_prompt = p.prompt;
          break;
        }
      }
    } else if (category == AppContextCategory::email) {
      result.post_process_prompt = std::string(kEmailAutoPromptLabel);
    }
  } else if (text != input.transcription) {
    result.post_processed_text = text;
  }

  telemetry->log_session_text_stage(session, "final_output", text);

  if (s.adaptive_voice_profile_enabled && services.update_voice_profile) {
    const auto start = Clock::now();
    if (services.update_voice_profile(s, input.audio, text)) {
      record_step(input.profile, "voice_profile_update", start,
                  fmt::format("enabled=true chars={}", diagnostics::char_count(text)));
    }
  }

  result.text = std::move(text);
  return result;
}

}  // namespace quillora::llm
