#pragma once

#include <span>
#include <string_view>

#include "settings/member_table.h"
#include "settings/type_descriptions.h"

// The member tables of the settings records (settings/member_table.h). Each record is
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

template <>
const MemberTable& members_of<AppSettings>();
template <>
const MemberTable& members_of<ShortcutBinding>();
template <>
const MemberTable& members_of<PostProcessProvider>();
template <>
const MemberTable& members_of<LLMPrompt>();
template <>
const MemberTable& members_of<PostProcessAction>();
template <>
const MemberTable& members_of<SavedProcessingModel>();
template <>
const MemberTable& members_of<VoiceSnippet>();
template <>
const MemberTable& members_of<MachineScoreDetails>();
template <>
const MemberTable& members_of<AdaptiveMachineProfile>();

// What the member types' descriptions take from type_descriptions.cpp.
TypeRef post_process_provider_type_info(TypeCollection& types);
TypeRef machine_score_details_type_info(TypeCollection& types);

}  // namespace quillora::settings
