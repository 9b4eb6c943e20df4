#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "settings/enums.h"
#include "settings/records.h"

// The built-in post-processing entries (the Quillora Cloud provider, two prompts, five
// actions) and the per-member defaults the settings readers use for missing members.
namespace quillora::settings {

inline constexpr std::string_view kBuiltinProviderId = "quillora-cloud";
// The name of the desktop framework the program is built on, as the clean-up prompt
// spells it among the technical terms.
inline constexpr std::string_view kFrameworkProductName = "GTK";

// The account service (the Quillora Cloud API) this program talks to, without a trailing
// slash: the build setting, which the start may replace once before anything reads it
// (the end-to-end tests point it at a local service). Empty: no account service, so
// sign-in, Quillora Cloud transcription and post-processing are unavailable.
std::string cloud_api_base_url();
void use_account_service(std::string origin);
bool account_service_available();

// What every account-bound feature says in a build without an account service.
inline constexpr std::string_view kNoAccountServiceText = "Not available: this build has no account service.";

// The transcription engine of a fresh record: the cloud where an account service can
// reach it, the local engine otherwise.
TranscriptionEngineMode default_transcription_engine_mode();

std::string default_cloud_transcription_provider_id();
std::string default_groq_transcription_model();
std::map<std::string, std::string> default_cloud_transcription_api_keys();
std::string default_selected_language();
std::string default_post_process_provider_id();
std::vector<PostProcessProvider> default_post_process_providers();
std::map<std::string, std::string> default_post_process_api_keys();
std::map<std::string, std::string> default_post_process_models();
std::vector<LLMPrompt> default_post_process_prompts();
std::string default_app_language();
std::vector<PostProcessAction> default_post_process_actions();

// The default model of a provider id (whole id, case-sensitive); empty text for others.
std::string default_post_process_model(std::string_view provider_id);

}  // namespace quillora::settings
