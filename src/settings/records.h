#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_read.h"
#include "core/result.h"

// The records nested in the settings. Each is written as a JSON object carrying every
// member (absent optional texts as null) and read from an object by exact key, or from
// an array holding the fields by position.
namespace quillora::settings {

struct ShortcutBinding {
  std::string id;
  std::string name;
  std::string description;
  std::string default_binding;
  std::string current_binding;
  bool operator==(const ShortcutBinding&) const = default;
};

struct PostProcessProvider {
  std::string id;
  std::string label;
  std::string base_url;
  bool allow_base_url_edit = false;
  std::optional<std::string> models_endpoint;
  bool supports_structured_output = false;
  bool operator==(const PostProcessProvider&) const = default;
};

struct LLMPrompt {
  std::string id;
  std::string name;
  std::string prompt;
  bool operator==(const LLMPrompt&) const = default;
};

struct PostProcessAction {
  uint8_t key = 0;
  std::string name;
  std::optional<std::string> description;
  std::string prompt;
  std::optional<std::string> model;
  std::optional<std::string> provider_id;
  bool operator==(const PostProcessAction&) const = default;
};

struct SavedProcessingModel {
  std::string id;
  std::string provider_id;
  std::string model_id;
  std::string label;
  bool operator==(const SavedProcessingModel&) const = default;
};

struct VoiceSnippet {
  std::string id;
  std::string trigger;
  std::string expansion;
  bool operator==(const VoiceSnippet&) const = default;
};

// The keys in declaration order and which are required, from the records' member
// tables (settings_members.cpp), where each record's members are listed once.
const json_read::RecordShape& shortcut_binding_shape();
const json_read::RecordShape& post_process_provider_shape();
const json_read::RecordShape& llm_prompt_shape();
const json_read::RecordShape& post_process_action_shape();
const json_read::RecordShape& saved_processing_model_shape();
const json_read::RecordShape& voice_snippet_shape();

Result<ShortcutBinding> read_shortcut_binding(const Json& value);
Result<PostProcessProvider> read_post_process_provider(const Json& value);
Result<LLMPrompt> read_llm_prompt(const Json& value);
Result<PostProcessAction> read_post_process_action(const Json& value);
Result<SavedProcessingModel> read_saved_processing_model(const Json& value);
Result<VoiceSnippet> read_voice_snippet(const Json& value);

// The settings member `bindings`: an object of binding records keyed by binding id.
Result<std::map<std::string, ShortcutBinding>> read_bindings(const Json& value);

Json to_json(const ShortcutBinding& value);
Json to_json(const PostProcessProvider& value);
Json to_json(const LLMPrompt& value);
Json to_json(const PostProcessAction& value);
Json to_json(const SavedProcessingModel& value);
Json to_json(const VoiceSnippet& value);

}  // namespace quillora::settings
