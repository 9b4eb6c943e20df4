#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "settings/app_settings.h"

// The settings as the pages receive them: one compact JSON object with all 69 members in
// declaration order, nested records with their members in declaration order, 32-bit
// floats at their own width, absent values as null.
namespace quillora::settings {

// The element writers, also used for single records in command results.
OrderedJson serialize_shortcut_binding(const ShortcutBinding& binding);
OrderedJson serialize_llm_prompt(const LLMPrompt& prompt);
OrderedJson serialize_post_process_action(const PostProcessAction& action);
OrderedJson serialize_saved_processing_model(const SavedProcessingModel& model);

// The compact text of the record as given: API keys are written as held, so callers
// hand over a record passed through mask_configured_api_keys (or one without keys).
std::string serialize_app_settings(const AppSettings& settings);
// A command's result: the text for a record, the error text unchanged for an error.
Result<std::string> serialize_app_settings(const Result<AppSettings>& result);

// The pages' settings replies also say, after the record's own members, when the OS
// credential store cannot be reached this session: this member reads "unavailable". It is
// no setting: never stored, exported or imported.
inline constexpr std::string_view kCredentialStoreMember = "credential_store";
inline constexpr std::string_view kCredentialStoreUnavailable = "unavailable";

// Every API key (both key maps) that is not blank after trimming white space becomes
// "__configured__"; blank values stay as they are. For what the pages and the support
// package may show.
AppSettings mask_configured_api_keys(AppSettings settings);

}  // namespace quillora::settings
