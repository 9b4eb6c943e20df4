/*
 * Puts a spoken question to the configured language model and reports the outcome through events
 * and the answer panel. A blank question ends the run silently, and a missing provider or model
 * ends it with one error event. Otherwise a pending event goes out, the panel is shown, and the
 * request runs before the function returns, followed by a second event with the answer or error.
 * Nothing is returned to the caller, so events and the log are the only signs of failure.
 */
#include "dictation/agent_mode.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "core/event_sink.h"
#include "dictation/dictation_ports.h"
#include "llm/agent_overlay.h"
#include "llm/chat_target.h"
#include "settings/builtin_entries.h"
#include "settings/settings_store.h"

namespace quillora::dictation {

void run_agent_mode(const AgentModePort& port, const std::string& question) {
  constexpr std::string_view kAgentTarget = "quillora_app_lib::actions::agent";
  constexpr std::string_view kAgentPrompt =
      "You are a helpful voice AI assistant integrated into a dictation app. The user spoke a voice command or "
      "question. Answer concisely and clearly in plain text without markdown formatting unless the user explicitly "
      "asks for it.";
  // Only the test uses the trimmed text; the question is sent and shown as it came.
  if (trim_ascii_whitespace(question).empty()) return;
  log::info(kAgentTarget, "Agent mode: processing question ({} chars)", question.size());
  // Listeners tell the states apart by what is set: neither part means pending, otherwise exactly
  // one of response and error is present.
  auto emit = [&](std::optional<std::string> response, std::optional<std::string> error) {
    if (port.events)
      llm::emit_agent_response(*port.events,
                               llm::AgentResponse{question, std::move(response), std::move(error)});
  };
  auto show = [&] {
    if (port.show_panel) port.show_panel();
  };
  // Read once, so provider, model and key come from the same settings even if they are changed
  // during the request.
  const auto settings = port.settings->get_settings();
  // The parts of the chat look-up rather than the whole: here a model is blank only when
  // it holds nothing but ASCII white space.
  const settings::PostProcessProvider* provider = llm::chat_provider(settings, settings.post_process_provider_id);
  if (!provider) {
    log::warn(kAgentTarget, "Agent mode: no LLM provider configured");
    emit(std::nullopt, "No AI provider configured. Go to Settings → Processing to add one.");
    show();
    return;
  }
  const std::string model = llm::chat_model(settings, provider->id);
  // A model of spaces counts as none, and stopping here means no pending event is left without an
  // outcome.
  if (trim_ascii_whitespace(model).empty()) {
    log::warn(kAgentTarget, "Agent mode: no model configured for provider '{}'", provider->id);
    emit(std::nullopt, "No AI model selected. Go to Settings → Processing to choose a model.");
    show();
    return;
  }
  // The built-in provider's key is the sign-in token, as for post-processing.
  const std::optional<std::string> key =
      llm::chat_key(settings, *provider, [&port] { return llm::read_sign_in_token(port.auth_token); });
  emit(std::nullopt, std::nullopt);  // the panel shows the question as pending
  // Shown before the request so the user sees the question while waiting; the later events need no
  // second call.
  show();
  llm::ChatResult result;
  // A missing key is turned into an ordinary chat error, so the branch below reports it like a
  // failed request, with the same "AI error: " prefix.
  if (!key) {
    result = tl::unexpected(llm::ChatError{settings::account_service_available()
                                               ? std::string("Quillora Cloud requires sign-in")
                                               : std::string(settings::kNoAccountServiceText),
                                           std::nullopt});
  } else if (port.text) {
    result = port.text->agent_chat(*provider, *key, model, question, std::string(kAgentPrompt));
  } else {
    result = llm::send_chat_completion(*provider, *key, model, question, std::string(kAgentPrompt),
                                       std::nullopt);
  }
  if (!result) {
    log::error(kAgentTarget, "Agent mode LLM error: {}", result.error().text);
    emit(std::nullopt, fmt::format("AI error: {}", result.error().text));
  } else if (!*result) {
    // The request succeeded but carried no text, so a placeholder goes out as a response; an empty
    // event would read as still pending.
    emit(std::string("(No response from AI)"), std::nullopt);
  } else {
    log::info(kAgentTarget, "Agent mode: response received ({} chars)", (*result)->size());
    emit(**result, std::nullopt);
  }
}

}  // namespace quillora::dictation
