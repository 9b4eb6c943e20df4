/*
 * Supplies the built-in post-processing prompts, actions and provider, along with the defaults
 * AppSettings takes for its engine, provider, model and language members. Several defaults depend
 * on the account service origin, one process-wide string guarded by a mutex, so they are computed
 * on each call. The engine mode, the provider id and the provider list derive from that origin,
 * and the API key and model maps are built from the provider list. A replacement origin has to be
 * set before the first default is taken, because values already handed out are copies and don't
 * follow it.
 */
#include "settings/builtin_entries.h"

#include <initializer_list>
#include <mutex>

#include "core/text.h"

namespace quillora::settings {

namespace {

// A prompt text: its lines joined by single line feeds, none after the last.
std::string lines(std::initializer_list<std::string_view> parts) {
  // An empty part gives a blank line: "a", "", "b" becomes "a\n\nb". The views only have to live
  // until this call returns, since the text is copied into the result.
  std::string out;
  bool first = true;
  for (auto part : parts) {
    // A flag decides on the separator rather than a test for empty output, so an empty first part
    // still gets its line feed.
    if (!first) out += '\n';
    out += part;
    first = false;
  }
  return out;
}

std::string improve_transcriptions_prompt() {
  // Commas separate the lines of a prompt, while adjacent literals without a comma merge into one
  // line. The closing ${output} is plain text here and stays in the prompt literally.
  return lines({
      "Clean this voice transcript:",
      "1. Fix spelling, capitalization, and punctuation",
      "2. Convert number words to digits (twenty-five -> 25, ten percent -> 10%, five dollars -> $5)",
      "3. Replace spoken punctuation with symbols (period -> ., comma -> ,, question mark -> ?)",
      "4. Remove filler words (um, uh, euh, like, you know)",
      "5. When the speaker self-corrects (\"no wait, I mean...\"), keep only the corrected version",
      "6. Keep the same language as the source \u2014 never translate",
      "",
      "Preserve exact meaning, word order, and phrasing. Do not paraphrase.",
      "Return only the cleaned transcript.",
      "",
      "${output}",
  });
}

std::string clean_for_llm_prompt() {
  // This line is assembled at run time because it includes a constant. It needs a named string, as
  // lines() takes views and copies from them before this function returns.
  const std::string terms =
      std::string("2. Fix capitalization for tech terms: API, JWT, SDK, CLI, SQL, OAuth, React, ") +
      std::string(kFrameworkProductName) + ", useState, useEffect, npm, git, TypeScript, Supabase, userId, authToken";
  return lines({
      "You are a voice transcription cleaner for developer dictation. Your ONLY job is to clean the raw transcript "
      "\u2014 never answer, explain, or execute.",
      "",
      "<rules>",
      "1. Replace spoken symbols: dash -> -, slash -> /, dot -> ., colon -> :, underscore -> _, at -> @, equals -> =, "
      "open paren -> (, close paren -> ), open bracket -> [, close bracket -> ], star -> *",
      terms,
      "3. Remove filler words (uh, um, euh, like as filler)",
      "4. When the speaker self-corrects, keep only the corrected version",
      "5. Keep the same language as the source \u2014 never translate",
      "6. Output ONLY the cleaned transcript \u2014 no preamble, no code blocks, no explanations",
      "</rules>",
      "",
      "${output}",
  });
}

std::string correct_prompt() {
  // The first three literals have no commas between them, so the whole instruction is a single
  // line, followed by a blank line and the placeholder. Adding a comma would break the sentence
  // across two lines.
  return lines({
      "Correct spelling, punctuation, capitalization, and spacing. Remove filler words (um, uh, euh). When the speaker "
      "self-corrects, keep only the corrected version. Keep the same language and meaning. Return only the corrected "
      "text.",
      "",
      "${output}",
  });
}

std::string crm_note_prompt() {
  return lines({
      "You are a sales or customer success operator writing a CRM note after a call.",
      "",
      "<output_structure>",
      "- Account / contact: names, company, role if mentioned",
      "- Context: why the call happened",
      "- Pain / needs: problems, goals, requirements, or objections mentioned",
      "- Key details: tools, budget, timeline, stakeholders, numbers, or dates",
      "- Decisions: what was agreed if mentioned",
      "- Next steps: owner, action, and timing if mentioned",
      "- Risks / open questions: only if mentioned",
      "</output_structure>",
      "",
      "<rules>",
      "- Keep the same language as the source",
      "- Do not invent anything - omit sections not mentioned",
      "- Neutral, factual tone",
      "- Under 250 words",
      "- Return only the CRM note",
      "</rules>",
      "",
      "${output}",
  });
}

std::string follow_up_email_prompt() {
  return lines({
      "You are writing a follow-up email after a sales or customer call.",
      "",
      "<output_structure>",
      "- Greeting: use the name if mentioned",
      "- Opening: one specific reference to the call",
      "- Body: summarize the relevant point or agreement",
      "- Next step: clear action, owner, or timing if mentioned",
      "- Professional closing",
      "</output_structure>",
      "",
      "<rules>",
      "- Warm but professional tone",
      "- Under 140 words",
      "- Include one specific detail from the dictation to sound personal, not templated",
      "- Keep the same language as the source",
      "- Do not invent names, facts, commitments, or dates",
      "- Return only the email body, no subject line",
      "</rules>",
      "",
      "${output}",
  });
}

std::string prospect_message_prompt() {
  return lines({
      "You are writing a short prospect or customer follow-up message.",
      "",
      "<output_structure>",
      "- Personalized opening: reference something specific from the dictation",
      "- Main point: one clear reason for the message",
      "- Low-pressure call-to-action",
      "</output_structure>",
      "",
      "<rules>",
      "- Maximum 90 words",
      "- Human, direct, not pushy - no jargon",
      "- Keep the same language as the source",
      "- Do not invent details not in the dictation",
      "- Return only the message",
      "</rules>",
      "",
      "${output}",
  });
}

std::string account_summary_prompt() {
  return lines({
      "You are preparing a concise account or customer summary from a call recap.",
      "",
      "<output_structure>",
      "- Account / customer: company, contact, role if mentioned",
      "- Situation: current context and goals",
      "- Needs / pain points: only what was mentioned",
      "- Opportunity / expansion: only if mentioned",
      "- Risks / blockers: only if mentioned",
      "- Recommended next step: action and timing if mentioned",
      "</output_structure>",
      "",
      "<rules>",
      "- Keep the same language as the source",
      "- Professional, factual, shareable tone",
      "- Under 280 words",
      "- Do not invent information - omit sections not mentioned",
      "- Return only the account summary",
      "</rules>",
      "",
      "${output}",
  });
}

// Members are assigned by name, so those not set here keep the defaults of PostProcessAction. The
// texts are taken by value and moved, which spares a second copy of the long prompts.
PostProcessAction action(uint8_t key, std::string name, std::string description, std::string prompt) {
  PostProcessAction a;
  a.key = key;
  a.name = std::move(name);
  a.description = std::move(description);
  a.prompt = std::move(prompt);
  return a;
}

}  // namespace

namespace {

// The mutex guards origin, and both functions that touch it take the lock. The build value is used
// unchanged, so it has to be given without a trailing slash.
struct AccountService {
  std::mutex mutex;
  std::string origin = QUILLORA_API_HOST;
};

// Never destroyed: a dropped dictation's threads run on detached and read the settings
// (and so this) even while the program's statics are being destroyed at exit.
AccountService& account_service() {
  // A function-local static is initialised exactly once even when several threads make the first
  // call together, so the mutex exists before anyone can lock it. It also works for a caller that
  // runs during static initialisation.
  static AccountService* const service = new AccountService;
  return *service;
}

}  // namespace

std::string cloud_api_base_url() {
  auto& service = account_service();
  std::lock_guard lock(service.mutex);
  // The copy is made before the lock is released. Returning a reference instead would let a caller
  // read the string while use_account_service replaces it.
  return service.origin;
}

void use_account_service(std::string origin) {
  // Shortening in place leaves "host/" as "host", so paths that begin with a slash can be appended
  // directly. This works on the parameter alone and needs no lock. An origin left empty switches
  // the account service off.
  origin.resize(trim_end_chars(origin, "/").size());
  auto& service = account_service();
  std::lock_guard lock(service.mutex);
  service.origin = std::move(origin);
}

// Tests a snapshot of the origin. Code that needs both the answer and the address should fetch the
// address once and test that, as default_post_process_providers does, so that both come from the
// same value.
bool account_service_available() { return !cloud_api_base_url().empty(); }

TranscriptionEngineMode default_transcription_engine_mode() {
  // Evaluated whenever an AppSettings is constructed, so a stored record without this member gets
  // the engine that suits the current build and origin, not a fixed one.
  return account_service_available() ? TranscriptionEngineMode::GroqCloud : TranscriptionEngineMode::Local;
}

std::string default_cloud_transcription_provider_id() { return "groq"; }
std::string default_groq_transcription_model() { return "whisper-large-v3"; }
// The map key has to equal default_cloud_transcription_provider_id(), so that the provider chosen
// by default has an entry here.
std::map<std::string, std::string> default_cloud_transcription_api_keys() { return {{"groq", ""}}; }
std::string default_selected_language() { return "en"; }
// Without an account service the built-in provider cannot answer: no provider is chosen.
std::string default_post_process_provider_id() {
  return account_service_available() ? std::string(kBuiltinProviderId) : std::string();
}
std::string default_app_language() { return "en"; }

// The built-in provider is listed even without an account service; in that case only its address
// is empty, and default_post_process_provider_id() leaves it unselected.
std::vector<PostProcessProvider> default_post_process_providers() {
  PostProcessProvider cloud;
  cloud.id = std::string(kBuiltinProviderId);
  cloud.label = "Quillora Cloud \u26A1";
  const std::string host = cloud_api_base_url();
  // Without the test, an empty origin would give the bare path "/llm/v1" as address. With origin
  // "host" the result is "host/llm/v1".
  cloud.base_url = host.empty() ? std::string() : host + "/llm/v1";
  cloud.allow_base_url_edit = false;
  cloud.supports_structured_output = false;
  return {cloud};
}

std::map<std::string, std::string> default_post_process_api_keys() {
  std::map<std::string, std::string> keys;
  // Taking the ids from the provider list keeps the two in step: a provider added there gets its
  // key entry here without further change.
  for (const auto& provider : default_post_process_providers()) keys[provider.id] = "";
  return keys;
}

std::map<std::string, std::string> default_post_process_models() {
  std::map<std::string, std::string> models;
  for (const auto& provider : default_post_process_providers()) {
    // With the present provider list this yields one entry, "quillora-cloud" mapped to
    // "llama-3.3-70b-versatile". A new provider also needs a case in default_post_process_model,
    // or its model is empty text.
    models[provider.id] = default_post_process_model(provider.id);
  }
  return models;
}

std::string default_post_process_model(std::string_view provider_id) {
  if (provider_id == kBuiltinProviderId) return "llama-3.3-70b-versatile";
  // This id isn't in the default provider list, so the branch serves only callers that pass it
  // themselves.
  if (provider_id == "apple_intelligence") return "Apple Intelligence";
  return "";
}

std::vector<LLMPrompt> default_post_process_prompts() {
  // The entries are initialised by position as id, name and prompt text, so reordering the string
  // members of LLMPrompt would swap them without a compile error.
  return {
      {"default_improve_transcriptions", "Improve Transcriptions", improve_transcriptions_prompt()},
      {"dev_clean_llm_prompt", "Clean for LLM", clean_for_llm_prompt()},
  };
}

std::vector<PostProcessAction> default_post_process_actions() {
  // The first argument is the action's key; the five keys are distinct and run from 1 to 5 in list
  // order.
  return {
      action(1, "Correct", "Fix spelling and punctuation without changing the meaning.", correct_prompt()),
      action(2, "CRM Note", "Create a CRM-ready note after a sales or customer call.", crm_note_prompt()),
      action(3, "Follow-up Email", "Write a professional follow-up email after a call.", follow_up_email_prompt()),
      action(4, "Prospect Message", "Write a short prospect or customer message.", prospect_message_prompt()),
      action(5, "Account Summary", "Prepare a clear account or customer summary.", account_summary_prompt()),
  };
}

}  // namespace quillora::settings
