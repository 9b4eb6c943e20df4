#pragma once

#include <span>
#include <string_view>

#include "settings/enum_codec.h"
#include "settings/type_descriptions.h"

// The member tables of the settings records (core/member_table.h). Each record is
// declared once, in settings_members.cpp, as the table of its members in declaration
// order. Internal to the settings library.
namespace quillora::settings {

struct AppSettings;
struct ShortcutBinding;
struct PostProcessProvider;
struct LLMPrompt;
struct PostProcessAction;
struct SavedProcessingModel;
struct VoiceSnippet;
struct MachineScoreDetails;
struct AdaptiveMachineProfile;

// What the member types' descriptions take from type_descriptions.cpp.
TypeRef post_process_provider_type_info(TypeCollection& types);
TypeRef machine_score_details_type_info(TypeCollection& types);

}  // namespace quillora::settings

QUILLORA_MEMBER_TABLE(quillora::settings::AppSettings);
QUILLORA_MEMBER_TABLE(quillora::settings::ShortcutBinding);
QUILLORA_MEMBER_TABLE(quillora::settings::PostProcessProvider);
QUILLORA_MEMBER_TABLE(quillora::settings::LLMPrompt);
QUILLORA_MEMBER_TABLE(quillora::settings::PostProcessAction);
QUILLORA_MEMBER_TABLE(quillora::settings::SavedProcessingModel);
QUILLORA_MEMBER_TABLE(quillora::settings::VoiceSnippet);
QUILLORA_MEMBER_TABLE(quillora::settings::MachineScoreDetails);
QUILLORA_MEMBER_TABLE(quillora::settings::AdaptiveMachineProfile);
