#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "context/app_context.h"
#include "core/event_sink.h"
#include "llm/llm_client.h"
#include "platform/credential_store.h"
#include "settings/app_settings.h"
#include "settings/builtin_entries.h"

// The language-model requests of post-processing: post-process actions, the standard
// prompt and Voice-to-Code. None of them fails towards its caller: every problem is
// logged and gives no result. Each blocks its thread while the request is in flight
// (pool threads only). Keys and the sign-in token never reach the log, only lengths.
namespace quillora::llm {

inline constexpr std::string_view kPostProcessingLogTarget = "quillora_app_lib::processing::post_processing";
inline constexpr std::string_view kCloudProviderId = settings::kBuiltinProviderId;

// What the requests reach beyond the settings copy.
struct LlmEnvironment {
  // Holds "auth.token", the sign-in token the "quillora-cloud" provider authenticates
  // with; none reads as a store that cannot be reached.
  platform::CredentialStore* credentials = nullptr;
  // Where "quillora:cloud-session-expired" goes; none drops it.
  EventSink* events = nullptr;
  ChatClientConfig client;
};

// Applies `prompt` (which may hold "${output}") to `text` with the action's provider
// (else the active one) and model (else the provider's configured one). A 401 reply
// from "quillora-cloud" emits "quillora:cloud-session-expired" once.
std::optional<std::string> process_action(const settings::AppSettings& settings, std::string_view text,
                                          std::string_view prompt, const LlmEnvironment& env,
                                          const std::optional<std::string>& model,
                                          const std::optional<std::string>& provider_id);

// The standard-prompt request of a dictation: the selected prompt (or the built-in
// email prompt in an email context), structured output where the provider has it with
// one plain request after a structured error.
std::optional<std::string> post_process_transcription(const settings::AppSettings& settings, std::string_view text,
                                                      std::optional<context::AppContextCategory> category,
                                                      const std::optional<std::string>& drift_language,
                                                      const LlmEnvironment& env);

// A dictation made in a code editor, turned into code by the active provider. The key
// is taken as the standard request takes it: the sign-in token for "quillora-cloud".
std::optional<std::string> run_voice_to_code(const settings::AppSettings& settings, std::string_view text,
                                             const LlmEnvironment& env);

// The schema of structured post-processing replies: {"transcription": string}.
OrderedJson transcription_output_schema();

}  // namespace quillora::llm
