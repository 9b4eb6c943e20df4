/*
 * Sends a dictated text to a language model along three paths: a post-process action, the standard
 * prompt and Voice-to-Code. Each settles the provider and model, obtains the key, settles the
 * system prompt and then sends the dictation as the user message, so a gap in the settings ends
 * the call before a request goes out. Plain replies lose their zero-width characters here, while a
 * structured reply is handed to structured_answer. The functions keep nothing between calls:
 * settings and environment come in by reference, and an empty optional is the one sign of failure
 * a caller gets, the reason being in the log or, for an expired cloud session, also in an event.
 */
#include "llm/post_processing.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "llm/chat_target.h"
#include "llm/prompts.h"
#include "llm/structured_answer.h"
#include "settings/builtin_entries.h"
#include "settings/secure_store.h"

namespace quillora::llm {
namespace {

using settings::AppSettings;
using settings::PostProcessProvider;
constexpr std::string_view kTarget = kPostProcessingLogTarget;

// Text made only of whitespace counts as missing, so a model or prompt holding a few spaces is
// treated like an unset one.
bool blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

// The debug format quotes and escapes the value, which keeps an id with a line break on one log
// line and tells an empty string from an absent one: "mail" gives Some("mail"), an empty string
// gives Some("") and no value gives None.
std::string opt_text(const std::optional<std::string>& value) {
  return value ? fmt::format("Some({:?})", *value) : std::string("None");
}

// The sign-in token of the cloud provider, logged by length only. `what` names the
// caller in the SKIP lines ("Quillora Cloud" or "Quillora Cloud action").
std::optional<std::string> cloud_token(const LlmEnvironment& env, std::string_view what, bool action) {
  if (!settings::account_service_available()) {
    log::info(kTarget, "[post-process] SKIP \u2014 {}: this build has no account service", what);
    return std::nullopt;
  }
  // A null store becomes an ordinary error result, so it leaves through the same branch as a
  // failed read. The explicit Result type gives both arms of the conditional one type.
  Result<std::optional<std::string>> token =
      env.credentials ? settings::secure_store_get(*env.credentials, settings::kAuthTokenEntry)
                      : Result<std::optional<std::string>>(fail("Failed to access secure store: no credential store"));
  // The result has two layers: the outer one says whether the store could be read, the inner one
  // whether it holds the entry. They are tested in this order because the inner optional exists
  // only after a successful read.
  if (!token) {
    log::info(kTarget, "[post-process] SKIP \u2014 {}: keyring error: {}", what, token.error().message);
    return std::nullopt;
  }
  if (!*token) {
    log::info(kTarget, "[post-process] SKIP \u2014 {}: no auth token in keyring", what);
    return std::nullopt;
  }
  if (action) {
    log::info(kTarget, "[post-process] Quillora Cloud action: auth token found (len={})", (*token)->size());
  } else {
    log::info(kTarget, "[post-process] Quillora Cloud auth token found in keyring (len={})", (*token)->size());
  }
  // The first dereference opens the result and the second the optional, both proved present above.
  // The token is moved out because the local result is not used again.
  return std::move(**token);
}

// The sign-in token as the cloud provider's key: a standard or Voice-to-Code request
// (`action` false) or a post-process action.
SignInToken cloud_token_of(const LlmEnvironment& env, bool action) {
  // The store is read when the callable is invoked, not when it is made. It holds `env` by
  // reference, so it must not outlive that environment; the callers here pass it as a temporary
  // argument. `action` is copied and changes only the wording of the log lines.
  return [&env, action] { return cloud_token(env, action ? "Quillora Cloud action" : "Quillora Cloud", action); };
}

// Compact JSON for the log. The replace handler swaps invalid UTF-8 for the replacement character;
// the default handler would throw, and a damaged model name would then end the request over a log
// line.
std::string models_text(const AppSettings& s) {
  Json map(s.post_process_models);
  return map.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The active provider, its model and key for a standard request; none, with the gap
// logged, when one of them is missing.
std::optional<ChatTarget> standard_target(const AppSettings& s, const LlmEnvironment& env) {
  // One call gathers provider, model and key and names the gap it met. The switch turns each gap
  // into its log line and lets only `none` through, so a returned target can be used without
  // testing it again.
  ChatTarget target = resolve_chat_target(s, cloud_token_of(env, false));
  switch (target.missing) {
    case ChatGap::provider:
      log::info(kTarget, "[post-process] SKIP \u2014 no active provider (post_process_provider_id={})",
                s.post_process_provider_id);
      return std::nullopt;
    case ChatGap::model:
      log::info(kTarget, "[post-process] SKIP \u2014 provider '{}' has no model configured", target.provider.id);
      return std::nullopt;
    // Nothing is logged here because cloud_token writes a SKIP line for each of its own failures.
    case ChatGap::sign_in:
      return std::nullopt;
    case ChatGap::none:
      break;
  }
  return target;
}

// The prompt a standard request goes by, with its id.
struct ChosenPrompt {
  std::string id;
  std::string text;
};

// The selected prompt, or the built-in e-mail prompt in an e-mail context with none
// selected; none, logged, when there is no such prompt or it is blank.
std::optional<ChosenPrompt> chosen_prompt(const AppSettings& s, bool email) {
  ChosenPrompt chosen;
  // The e-mail fallback depends on the id being absent. An id that matches no stored prompt gives
  // no prompt even in an e-mail context, so a stale selection is not replaced silently.
  if (!s.post_process_selected_prompt_id) {
    if (!email) {
      log::info(kTarget, "[post-process] SKIP - no prompt selected (post_process_selected_prompt_id is null)");
      return std::nullopt;
    }
    log::info(kTarget,
              "[post-process] Email context detected with no selected prompt; using built-in email fallback prompt");
    chosen = {std::string(kEmailFallbackPromptId), std::string(email_fallback_prompt())};
  } else {
    const auto& wanted = *s.post_process_selected_prompt_id;
    // The first entry with the id wins if two share it.
    const auto found = std::find_if(s.post_process_prompts.begin(), s.post_process_prompts.end(),
                                    [&](const settings::LLMPrompt& p) { return p.id == wanted; });
    if (found == s.post_process_prompts.end()) {
      log::info(kTarget, "[post-process] SKIP - prompt '{}' not found in post_process_prompts", wanted);
      return std::nullopt;
    }
    chosen = {found->id, found->prompt};
  }
  // The test sees the text before its placeholder is removed. A prompt of just "${output}"
  // therefore passes, strips to an empty instruction later, and build_post_process_system_prompt
  // copes with that: no task heading, or the no-instruction task for the conservative editor.
  if (blank(chosen.text)) {
    log::info(kTarget, "[post-process] SKIP \u2014 selected prompt is empty");
    return std::nullopt;
  }
  return chosen;
}

// The standard request's system prompt: the prompt's instruction with the fidelity rules,
// the drift instruction when the language drifted, and the context's hint.
std::string standard_system_prompt(std::string_view prompt_text, std::string_view model,
                                   std::optional<context::AppContextCategory> category,
                                   const std::optional<std::string>& drift_language) {
  // The order of the sections is their order in the prompt: fidelity rules first, then the drift
  // instruction, then the context hint. Absent parts are not pushed, so an undrifted dictation
  // without a category has one section.
  std::vector<std::string> sections{std::string(fidelity_block())};
  if (auto drift = language_drift_instruction(drift_language)) sections.push_back(std::move(*drift));
  if (category) {
    if (auto hint = app_context_hint(*category)) sections.emplace_back(*hint);
  }
  // The dictation travels as the user message, so the place marked for it in the prompt is removed
  // rather than filled.
  const std::string instruction = strip_output_placeholder(prompt_text);
  return build_post_process_system_prompt(instruction, sections, model);
}

// The standard request without a schema: the reply's text, or none when it failed or
// came back empty.
std::optional<std::string> plain_answer(const ChatTarget& target, std::string_view text,
                                        const std::string& system_prompt, const LlmEnvironment& env) {
  const PostProcessProvider& provider = target.provider;
  log::debug(kTarget, "Processed prompt \u2014 system: {} chars, user: {} chars", system_prompt.size(), text.size());
  // The empty optional before the client settings is the schema, which makes this the unstructured
  // form of the request.
  ChatResult reply =
      send_chat_completion(provider, target.key, target.model, text, system_prompt, std::nullopt, env.client);
  // As with the token, the outer layer is a failed request and the inner one a reply without
  // content. Both give none, but with different log lines.
  if (!reply) {
    log::error(kTarget, "LLM post-processing failed for provider '{}': {}. Falling back to original transcription.",
               provider.id, reply.error().text);
    return std::nullopt;
  }
  if (!*reply) {
    log::error(kTarget, "LLM API response has no content");
    return std::nullopt;
  }
  std::string result = strip_zero_width_chars(**reply);
  log::debug(kTarget, "LLM post-processing succeeded for provider '{}'. Output length: {} chars", provider.id,
             result.size());
  return result;
}

}  // namespace

// Describes an object with exactly one string: `required` forbids leaving "transcription" out and
// `additionalProperties` false forbids anything beside it. {"transcription": "Hello."} fits; the
// same object with a "note" key does not. The ordered type keeps the keys in the order they are
// added.
OrderedJson transcription_output_schema() {
  OrderedJson transcription = OrderedJson::object();
  transcription["type"] = "string";
  transcription["description"] = "The cleaned and processed transcription text";
  OrderedJson properties = OrderedJson::object();
  properties["transcription"] = std::move(transcription);
  OrderedJson schema = OrderedJson::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = OrderedJson::array({"transcription"});
  schema["additionalProperties"] = false;
  return schema;
}

// The checks run from local to remote: provider, model, then key. An action without a model thus
// ends before the credential store is read.
std::optional<std::string> process_action(const AppSettings& s, std::string_view text, std::string_view prompt,
                                          const LlmEnvironment& env, const std::optional<std::string>& model_override,
                                          const std::optional<std::string>& provider_override) {
  log::info(kTarget, "[post-process] process_action called: action_provider={} action_model={} active_provider={}",
            opt_text(provider_override), opt_text(model_override), s.post_process_provider_id);

  const PostProcessProvider* provider = nullptr;
  // An empty override means the same as none and goes straight to the active provider. A named
  // provider that is not found is logged first and then replaced by the active one; only when that
  // is missing too does the action end.
  if (provider_override && !provider_override->empty()) {
    provider = chat_provider(s, *provider_override);
    if (!provider) {
      log::info(kTarget, "[post-process] Action provider '{}' not found, falling back to active provider '{}'",
                *provider_override, s.post_process_provider_id);
      provider = chat_provider(s, s.post_process_provider_id);
      if (!provider) {
        log::info(kTarget, "[post-process] SKIP \u2014 no active provider as fallback either");
        return std::nullopt;
      }
    }
  } else {
    provider = chat_provider(s, s.post_process_provider_id);
    if (!provider) {
      log::info(kTarget, "[post-process] SKIP \u2014 no provider configured (post_process_provider_id={})",
                s.post_process_provider_id);
      return std::nullopt;
    }
  }

  // A blank override yields to the model configured for the provider chosen above, which is why
  // the provider has to be settled first. The result can still be blank and is tested below.
  const std::string model =
      model_override && !blank(*model_override) ? *model_override : chat_model(s, provider->id);

  std::optional<std::string> instruction;
  // With a placeholder the instruction is what remains after removal and trimming: "Fix typos:
  // ${output}" gives "Fix typos:", and "${output}" alone gives none. Without one the whole prompt
  // is taken untrimmed, so the instruction may be blank and later steps must treat blank like
  // none.
  if (prompt.find("${output}") != std::string_view::npos) {
    std::string rest = strip_output_placeholder(prompt);
    if (!rest.empty()) instruction = std::move(rest);
  } else {
    instruction = std::string(prompt);
  }

  log::debug(kTarget, "Starting action processing with provider '{}', model '{}', system: {} chars, user: {} chars",
             provider->id, model, instruction ? instruction->size() : 0, text.size());

  if (provider->id == "apple_intelligence") {
    log::debug(kTarget, "Apple Intelligence provider selected on unsupported platform");
    return std::nullopt;
  }
  if (blank(model)) {
    log::info(kTarget, "[post-process] SKIP \u2014 no model configured for provider '{}'", provider->id);
    return std::nullopt;
  }

  const std::optional<std::string> key = chat_key(s, *provider, cloud_token_of(env, true));
  if (!key) return std::nullopt;

  std::string system_prompt;
  // The conservative editor takes its task inside its own template, so it skips
  // build_action_system_prompt with its fidelity, constraint and keyword sections. The name is
  // compared trimmed, as in build_post_process_system_prompt, while the request carries the model
  // as configured.
  if (trim_unicode_whitespace(model) == kConservativeEditorModel) {
    // None and blank both become the no-instruction task, so the template's task place is not left
    // empty.
    const bool has_task = instruction && !blank(*instruction);
    system_prompt = conservative_editor_action(has_task ? std::string(trim_unicode_whitespace(*instruction))
                                                        : std::string(kNoInstructionTask));
  } else {
    system_prompt = build_action_system_prompt(instruction);
  }

  ChatResult reply = send_chat_completion(*provider, *key, model, text, system_prompt, std::nullopt, env.client);
  if (!reply) {
    log::info(kTarget, "[post-process] ERROR \u2014 provider='{}' error={}", provider->id, reply.error().text);
    // Expiry is the numeric status: "401" inside another reply's body is not expiry.
    if (provider->id == kCloudProviderId && reply.error().status == 401 && env.events) {
      // The event carries no data. It is raised here and not in the other two paths, and the
      // action still ends without a result afterwards.
      env.events->emit(page_events::kCloudSessionExpired, {});
    }
    return std::nullopt;
  }
  if (!*reply) {
    log::info(kTarget, "[post-process] LLM returned empty result for provider '{}'", provider->id);
    return std::nullopt;
  }
  std::string output = strip_zero_width_chars(**reply);
  log::info(kTarget, "[post-process] SUCCESS \u2014 provider='{}' output={} chars", provider->id, output.size());
  return output;
}

// Makes at most two requests: a structured one where the provider supports it, and a plain one if
// that returned an error or was not tried. Both use the same model, key and system prompt.
std::optional<std::string> post_process_transcription(const AppSettings& s, std::string_view text,
                                                      std::optional<context::AppContextCategory> category,
                                                      const std::optional<std::string>& drift_language,
                                                      const LlmEnvironment& env) {
  log::info(kTarget, "[post-process] post_process_transcription called: provider_id={} models={} selected_prompt={}",
            s.post_process_provider_id, models_text(s), opt_text(s.post_process_selected_prompt_id));
  std::optional<ChatTarget> target = standard_target(s, env);
  if (!target) return std::nullopt;
  const PostProcessProvider& provider = target->provider;
  // Comparing the optional with a value is false when there is no category, so an unknown context
  // is not treated as e-mail.
  const bool email = category == context::AppContextCategory::email;
  // The cloud provider gets a fixed model for e-mail. The swap comes after standard_target, so a
  // configured model is still needed to reach it, and before the log line and the prompt, so both
  // go by the model really asked for.
  if (provider.id == kCloudProviderId && email) target->model = "qwen/qwen3-32b";
  const std::string& model = target->model;
  const std::optional<ChosenPrompt> prompt = chosen_prompt(s, email);
  if (!prompt) return std::nullopt;

  log::info(kTarget, "[post-process] Calling LLM: provider='{}' model='{}' prompt_id='{}'", provider.id, model,
            prompt->id);
  const std::string system_prompt = standard_system_prompt(prompt->text, model, category, drift_language);

  if (provider.supports_structured_output) {
    log::debug(kTarget, "Using structured outputs for provider '{}'", provider.id);
    if (provider.id == "apple_intelligence") {
      log::debug(kTarget, "Apple Intelligence provider selected on unsupported platform");
      return std::nullopt;
    }
    ChatResult reply = send_chat_completion(provider, target->key, model, text, system_prompt,
                                            transcription_output_schema(), env.client);
    // Any reply ends the call here, even one without content, which structured_answer receives as
    // an empty optional along with the dictation. Only a request error falls through to the plain
    // request.
    if (reply) return structured_answer(*reply, text, provider.id);
    log::warn(kTarget, "Structured output failed for provider '{}': {}. Falling back to legacy mode.", provider.id,
              reply.error().text);
  }
  return plain_answer(*target, text, system_prompt, env);
}

// Runs without a stored prompt, context hint or drift instruction: the built-in prompt is the
// whole system prompt.
std::optional<std::string> run_voice_to_code(const AppSettings& s, std::string_view text, const LlmEnvironment& env) {
  const PostProcessProvider* provider = chat_provider(s, s.post_process_provider_id);
  if (!provider) return std::nullopt;
  // The Voice-to-Code model goes first and is trimmed, so a setting of spaces falls back to the
  // provider's configured model. That one is taken as it stands and needs its own blank test.
  std::string model(trim_unicode_whitespace(s.voice_to_code_model));
  if (model.empty()) model = chat_model(s, provider->id);
  if (blank(model)) {
    log::debug(kTarget, "Voice-to-Code skipped: no model configured for provider '{}'", provider->id);
    return std::nullopt;
  }
  // False gives the standard wording in the token's log lines; the token is read in the same way
  // for an action.
  auto key = chat_key(s, *provider, cloud_token_of(env, false));
  if (!key) return std::nullopt;
  log::debug(kTarget, "Voice-to-Code: sending {} chars to {} / {}", text.size(), provider->id, model);
  ChatResult reply = send_chat_completion(*provider, *key, model, text, std::string(voice_to_code_prompt()),
                                          std::nullopt, env.client);
  // Failures here are logged at debug level, and the caller goes on with the raw dictation.
  if (!reply) {
    log::debug(kTarget, "Voice-to-Code failed ({}), using raw transcription", reply.error().text);
    return std::nullopt;
  }
  if (!*reply) {
    log::debug(kTarget, "Voice-to-Code: LLM returned empty response");
    return std::nullopt;
  }
  std::string result = strip_zero_width_chars(**reply);
  log::debug(kTarget, "Voice-to-Code completed. Output: {} chars", result.size());
  return result;
}

}  // namespace quillora::llm
