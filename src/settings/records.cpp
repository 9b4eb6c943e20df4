/*
 * Gives the small settings records their JSON shape, reader and writer, each a thin typed wrapper
 * that passes the record's member table to a shared generic helper. A member added to a table
 * therefore reaches all three without a change here. Readers return a Result because stored input
 * may be malformed, while writers return plain JSON.
 */
#include "settings/records.h"

#include "settings/settings_members.h"

// The records' members are listed once, in their member tables (settings_members.cpp).
namespace quillora::settings {

using Shape = json_read::RecordShape;

// The shapes are handed out by reference, so record_shape has to return an object that outlives
// the call, not a temporary.
const Shape& shortcut_binding_shape() { return record_shape(members_of<ShortcutBinding>()); }
const Shape& post_process_provider_shape() { return record_shape(members_of<PostProcessProvider>()); }
const Shape& llm_prompt_shape() { return record_shape(members_of<LLMPrompt>()); }
const Shape& post_process_action_shape() { return record_shape(members_of<PostProcessAction>()); }
const Shape& saved_processing_model_shape() { return record_shape(members_of<SavedProcessingModel>()); }
const Shape& voice_snippet_shape() { return record_shape(members_of<VoiceSnippet>()); }

Result<ShortcutBinding> read_shortcut_binding(const Json& value) { return read_record_value<ShortcutBinding>(value); }
Result<PostProcessProvider> read_post_process_provider(const Json& value) {
  return read_record_value<PostProcessProvider>(value);
}
Result<LLMPrompt> read_llm_prompt(const Json& value) { return read_record_value<LLMPrompt>(value); }
Result<PostProcessAction> read_post_process_action(const Json& value) {
  return read_record_value<PostProcessAction>(value);
}
Result<SavedProcessingModel> read_saved_processing_model(const Json& value) {
  return read_record_value<SavedProcessingModel>(value);
}
Result<VoiceSnippet> read_voice_snippet(const Json& value) { return read_record_value<VoiceSnippet>(value); }

// Reads an object whose keys become the map keys and passes each value to read_shortcut_binding,
// so bindings inside the map follow the same rules as a single one.
Result<std::map<std::string, ShortcutBinding>> read_bindings(const Json& value) {
  return json_read::read_map<ShortcutBinding>(value, read_shortcut_binding);
}

// A nested record has no float, so its stored form cannot fail.
Json to_json(const ShortcutBinding& v) { return *write_stored(members_of<ShortcutBinding>(), &v); }
// The result is dereferenced without a check, as in the other writers here. That holds only while
// no member can fail to be written; a record that gains a float needs a writer that returns a
// Result, like those of the machine profile.
Json to_json(const PostProcessProvider& v) { return *write_stored(members_of<PostProcessProvider>(), &v); }
Json to_json(const LLMPrompt& v) { return *write_stored(members_of<LLMPrompt>(), &v); }
Json to_json(const PostProcessAction& v) { return *write_stored(members_of<PostProcessAction>(), &v); }
Json to_json(const SavedProcessingModel& v) { return *write_stored(members_of<SavedProcessingModel>(), &v); }
Json to_json(const VoiceSnippet& v) { return *write_stored(members_of<VoiceSnippet>(), &v); }

}  // namespace quillora::settings
