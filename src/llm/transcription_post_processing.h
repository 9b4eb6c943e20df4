#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.h"
#include "core/event_sink.h"
#include "diagnostics/pipeline_profiler.h"
#include "diagnostics/telemetry.h"
#include "llm/answer_guard.h"
#include "llm/post_processing.h"
#include "llm/processed_transcription.h"
#include "llm/prompts.h"
#include "llm/transcription_input.h"
#include "settings/app_settings.h"

// The text stages and the optional language-model step of every finished dictation:
// what the dictation pipeline pastes and stores with the history entry.
namespace quillora::settings {
class SettingsStore;
}

namespace quillora::llm {

inline constexpr std::string_view kPipelineLogTarget = "quillora_app_lib::actions::post_processing";

enum class PostProcessMode { SnippetOnly, VoiceToCode, SkipForCodeContext, SelectedAction, StandardPrompt, None };
std::string_view mode_name(PostProcessMode mode);

struct ModeInputs {
  bool snippet_matched = false;
  bool code_context = false;
  bool voice_to_code_enabled = false;
  bool has_action = false;
  bool post_process = false;
};
// Snippet, then Voice-to-Code in a code context, then a selected action, then the
// post-process flag, then a code context (skipped), else none.
PostProcessMode decide_mode(const ModeInputs& inputs);

// The deterministic stages, kept by the text-processing subsystem; the dictation
// pipeline installs its implementation at start-up.
class PostProcessTextStages {
 public:
  virtual ~PostProcessTextStages() = default;
  virtual std::string convert_chinese_variant(std::string_view text, std::string_view selected_language) = 0;
  // The language the language-bound rules go by: `selected_language` (the settings'
  // dictation language), or the one read in the text when it is "auto" or empty.
  virtual std::string text_language(std::string_view text, std::string_view selected_language) = 0;
  // `language` is text_language's answer.
  virtual std::string remove_fillers(std::string_view text, std::string_view language) = 0;
  // `audio` only when the pipeline's rule passes it; `dictated` is the text before any
  // word was removed, which the question rule judges.
  virtual std::string fix_punctuation(std::string_view text, context::AppContextCategory category,
                                      std::optional<std::span<const float>> audio, std::string_view language,
                                      std::string_view dictated) = 0;
  virtual std::string apply_dictionary_rules(std::string_view text, std::string_view language) = 0;
  // The expansion of the matching snippet, or nothing.
  virtual std::optional<std::string> match_voice_snippet(std::string_view text,
                                                         const std::vector<settings::VoiceSnippet>& snippets) = 0;
};

// The voice-profile update of the text-processing subsystem: folds the dictation into
// the profile, persists it, and answers whether it did (the store is registered).
using VoiceProfileUpdate =
    std::function<bool(const settings::AppSettings& settings, std::span<const float> audio, std::string_view final_text)>;

// The three language-model requests; tests script them, the program sends them.
class PostProcessRequests {
 public:
  virtual ~PostProcessRequests() = default;
  virtual std::optional<std::string> voice_to_code(const settings::AppSettings& settings, std::string_view text) = 0;
  virtual std::optional<std::string> action(const settings::AppSettings& settings, std::string_view text,
                                            std::string_view prompt, const std::optional<std::string>& model,
                                            const std::optional<std::string>& provider_id) = 0;
  virtual std::optional<std::string> standard_prompt(const settings::AppSettings& settings, std::string_view text,
                                                     std::optional<context::AppContextCategory> category,
                                                     const std::optional<std::string>& drift_language) = 0;
};

// The requests of post_processing.h over one environment.
class LlmPostProcessRequests final : public PostProcessRequests {
 public:
  explicit LlmPostProcessRequests(LlmEnvironment env) : env_(std::move(env)) {}
  std::optional<std::string> voice_to_code(const settings::AppSettings& settings, std::string_view text) override;
  std::optional<std::string> action(const settings::AppSettings& settings, std::string_view text,
                                    std::string_view prompt, const std::optional<std::string>& model,
                                    const std::optional<std::string>& provider_id) override;
  std::optional<std::string> standard_prompt(const settings::AppSettings& settings, std::string_view text,
                                             std::optional<context::AppContextCategory> category,
                                             const std::optional<std::string>& drift_language) override;

 private:
  LlmEnvironment env_;
};

// What process_transcription_text reaches. A missing member skips the work needing it.
struct PostProcessingServices {
  settings::SettingsStore* settings = nullptr;  // required: the settings and the onboarding flag
  PostProcessRequests* requests = nullptr;
  PostProcessTextStages* stages = nullptr;
  std::shared_ptr<diagnostics::TranscriptionTelemetry> telemetry;  // none: a disabled writer
  EventSink* events = nullptr;                        // "voice-to-code-onboarding"
  std::function<void()> show_processing_overlay;                   // overlay state "processing"
  // advance_operation_lifecycle(operation, processing, "post-process"); none while the
  // coordinator is not registered.
  std::function<void(uint64_t operation_id)> advance_to_post_process;
  // Stops the llama-server child in its slot; none while the slot is not registered.
  std::function<void()> stop_llama_server;
  // Only called when adaptive_voice_profile_enabled is on.
  VoiceProfileUpdate update_voice_profile;
  // Judges each answer before it takes the dictation's place; none: every answer does.
  AnswerJudge judge_answer;
};

// Never fails: every problem is logged and the previous stage's text stays. Blocks while
// a language-model request is in flight (pool threads only).
ProcessedTranscription process_transcription_text(const PostProcessingServices& services,
                                                  const TranscriptionInput& input);

}  // namespace quillora::llm
