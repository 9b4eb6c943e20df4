#pragma once

#include "core/type_collection.h"

// The descriptions of the settings types, for the pages' typed command bindings.
namespace quillora::settings {

// One operation per settings type. Each describes its type into the collection on the
// first call (and the types it uses, depth first in field order) and returns the
// reference; later calls only return the reference.
TypeRef app_settings_type_info(TypeCollection& types);
RecordDescription app_settings_fields_type_info(TypeCollection& types);
TypeRef shortcut_binding_type_info(TypeCollection& types);
TypeRef transcription_engine_mode_type_info(TypeCollection& types);
TypeRef recording_mode_type_info(TypeCollection& types);
TypeRef log_level_type_info(TypeCollection& types);
TypeRef model_unload_timeout_type_info(TypeCollection& types);
TypeRef llm_prompt_type_info(TypeCollection& types);
TypeRef post_process_action_type_info(TypeCollection& types);
TypeRef saved_processing_model_type_info(TypeCollection& types);
TypeRef adaptive_machine_profile_type_info(TypeCollection& types);
TypeRef voice_snippet_type_info(TypeCollection& types);

}  // namespace quillora::settings
