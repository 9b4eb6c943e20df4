#include "settings/records.h"

#include <array>

#include "core/json_read.h"

namespace quillora::settings {

using namespace json_read;

namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Reads a text into `target`, passing on the reader's error.
Status assign_text(std::string& target, const Json& value) {
  auto text = read_string(value);
  if (!text) return tl::unexpected(text.error());
  target = std::move(*text);
  return ok();
}

Status assign_optional_text(std::optional<std::string>& target, const Json& value) {
  auto text = read_optional_string(value);
  if (!text) return tl::unexpected(text.error());
  target = std::move(*text);
  return ok();
}

Status assign_bool(bool& target, const Json& value) {
  auto flag = read_bool(value);
  if (!flag) return tl::unexpected(flag.error());
  target = *flag;
  return ok();
}

constexpr std::array<std::string_view, 5> kBindingKeys = {"id", "name", "description", "default_binding",
                                                          "current_binding"};
constexpr std::array<bool, 5> kBindingRequired = {true, true, true, true, true};

constexpr std::array<std::string_view, 6> kProviderKeys = {"id",         "label",           "base_url",
                                                           "allow_base_url_edit", "models_endpoint",
                                                           "supports_structured_output"};
constexpr std::array<bool, 6> kProviderRequired = {true, true, true, false, false, false};

constexpr std::array<std::string_view, 3> kPromptKeys = {"id", "name", "prompt"};
constexpr std::array<bool, 3> kPromptRequired = {true, true, true};

constexpr std::array<std::string_view, 6> kActionKeys = {"key", "name", "description", "prompt", "model",
                                                         "provider_id"};
constexpr std::array<bool, 6> kActionRequired = {true, true, false, true, false, false};

constexpr std::array<std::string_view, 4> kSavedModelKeys = {"id", "provider_id", "model_id", "label"};
constexpr std::array<bool, 4> kSavedModelRequired = {true, true, true, true};

constexpr std::array<std::string_view, 3> kSnippetKeys = {"id", "trigger", "expansion"};
constexpr std::array<bool, 3> kSnippetRequired = {true, true, true};

template <typename T>
Result<T> finish(Status status, T value) {
  if (!status) return tl::unexpected(status.error());
  return value;
}

void no_default(size_t) {}

}  // namespace

const RecordShape& shortcut_binding_shape() {
  static const RecordShape shape{"ShortcutBinding", kBindingKeys, kBindingRequired};
  return shape;
}
const RecordShape& post_process_provider_shape() {
  static const RecordShape shape{"PostProcessProvider", kProviderKeys, kProviderRequired};
  return shape;
}
const RecordShape& llm_prompt_shape() {
  static const RecordShape shape{"LLMPrompt", kPromptKeys, kPromptRequired};
  return shape;
}
const RecordShape& post_process_action_shape() {
  static const RecordShape shape{"PostProcessAction", kActionKeys, kActionRequired};
  return shape;
}
const RecordShape& saved_processing_model_shape() {
  static const RecordShape shape{"SavedProcessingModel", kSavedModelKeys, kSavedModelRequired};
  return shape;
}
const RecordShape& voice_snippet_shape() {
  static const RecordShape shape{"VoiceSnippet", kSnippetKeys, kSnippetRequired};
  return shape;
}

std::optional<size_t> match_shortcut_binding_field(std::string_view name) { return match_field(kBindingKeys, name); }
std::optional<size_t> match_post_process_provider_field(std::string_view name) {
  return match_field(kProviderKeys, name);
}
std::optional<size_t> match_llm_prompt_field(std::string_view name) { return match_field(kPromptKeys, name); }
std::optional<size_t> match_post_process_action_field(std::string_view name) {
  return match_field(kActionKeys, name);
}
std::optional<size_t> match_saved_processing_model_field(std::string_view name) {
  return match_field(kSavedModelKeys, name);
}
std::optional<size_t> match_voice_snippet_field(std::string_view name) { return match_field(kSnippetKeys, name); }

Result<ShortcutBinding> read_shortcut_binding(const Json& value) {
  ShortcutBinding out;
  std::string* fields[] = {&out.id, &out.name, &out.description, &out.default_binding, &out.current_binding};
  auto status = read_record(
      value, {"ShortcutBinding", kBindingKeys, kBindingRequired},
      [&](size_t i, const Json& v) { return assign_text(*fields[i], v); }, no_default);
  return finish(std::move(status), std::move(out));
}

Result<PostProcessProvider> read_post_process_provider(const Json& value) {
  PostProcessProvider out;
  auto status = read_record(
      value, {"PostProcessProvider", kProviderKeys, kProviderRequired},
      [&](size_t i, const Json& v) -> Status {
        switch (i) {
          case 0: return assign_text(out.id, v);
          case 1: return assign_text(out.label, v);
          case 2: return assign_text(out.base_url, v);
          case 3: return assign_bool(out.allow_base_url_edit, v);
          case 4: return assign_optional_text(out.models_endpoint, v);
          default: return assign_bool(out.supports_structured_output, v);
        }
      },
      no_default);  // the optional members start at their absent values
  return finish(std::move(status), std::move(out));
}

Result<LLMPrompt> read_llm_prompt(const Json& value) {
  LLMPrompt out;
  std::string* fields[] = {&out.id, &out.name, &out.prompt};
  auto status = read_record(
      value, {"LLMPrompt", kPromptKeys, kPromptRequired},
      [&](size_t i, const Json& v) { return assign_text(*fields[i], v); }, no_default);
  return finish(std::move(status), std::move(out));
}

Result<PostProcessAction> read_post_process_action(const Json& value) {
  PostProcessAction out;
  auto status = read_record(
      value, {"PostProcessAction", kActionKeys, kActionRequired},
      [&](size_t i, const Json& v) -> Status {
        switch (i) {
          case 0: {
            auto key = read_unsigned(v, 255, "u8");
            if (!key) return tl::unexpected(key.error());
            out.key = static_cast<uint8_t>(*key);
            return ok();
          }
          case 1: return assign_text(out.name, v);
          case 2: return assign_optional_text(out.description, v);
          case 3: return assign_text(out.prompt, v);
          case 4: return assign_optional_text(out.model, v);
          default: return assign_optional_text(out.provider_id, v);
        }
      },
      no_default);
  return finish(std::move(status), std::move(out));
}

Result<SavedProcessingModel> read_saved_processing_model(const Json& value) {
  SavedProcessingModel out;
  std::string* fields[] = {&out.id, &out.provider_id, &out.model_id, &out.label};
  auto status = read_record(
      value, {"SavedProcessingModel", kSavedModelKeys, kSavedModelRequired},
      [&](size_t i, const Json& v) { return assign_text(*fields[i], v); }, no_default);
  return finish(std::move(status), std::move(out));
}

Result<VoiceSnippet> read_voice_snippet(const Json& value) {
  VoiceSnippet out;
  std::string* fields[] = {&out.id, &out.trigger, &out.expansion};
  auto status = read_record(
      value, {"VoiceSnippet", kSnippetKeys, kSnippetRequired},
      [&](size_t i, const Json& v) { return assign_text(*fields[i], v); }, no_default);
  return finish(std::move(status), std::move(out));
}

Result<std::map<std::string, ShortcutBinding>> read_bindings(const Json& value) {
  return read_map<ShortcutBinding>(value, read_shortcut_binding);
}

Json to_json(const ShortcutBinding& v) {
  return Json{{"id", v.id},
              {"name", v.name},
              {"description", v.description},
              {"default_binding", v.default_binding},
              {"current_binding", v.current_binding}};
}

Json to_json(const PostProcessProvider& v) {
  return Json{{"id", v.id},
              {"label", v.label},
              {"base_url", v.base_url},
              {"allow_base_url_edit", v.allow_base_url_edit},
              {"models_endpoint", optional_text(v.models_endpoint)},
              {"supports_structured_output", v.supports_structured_output}};
}

Json to_json(const LLMPrompt& v) { return Json{{"id", v.id}, {"name", v.name}, {"prompt", v.prompt}}; }

Json to_json(const PostProcessAction& v) {
  return Json{{"key", v.key},
              {"name", v.name},
              {"description", optional_text(v.description)},
              {"prompt", v.prompt},
              {"model", optional_text(v.model)},
              {"provider_id", optional_text(v.provider_id)}};
}

Json to_json(const SavedProcessingModel& v) {
  return Json{{"id", v.id}, {"provider_id", v.provider_id}, {"model_id", v.model_id}, {"label", v.label}};
}

Json to_json(const VoiceSnippet& v) { return Json{{"id", v.id}, {"trigger", v.trigger}, {"expansion", v.expansion}}; }

}  // namespace quillora::settings
