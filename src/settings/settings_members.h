#pragma once

#include <span>
#include <string_view>

#include "core/json.h"
#include "core/json_read.h"
#include "core/json_text_reader.h"
#include "core/result.h"
#include "settings/type_descriptions.h"

// The member tables of the settings records. Each record is declared once, in
// settings_members.cpp, as a table of its members in declaration order: the stored key,
// whether a record must carry it, its doc text and the member itself. Everything else
// follows from the member's type: the stored writer and the writer for the pages and
// exports, the reader of parsed values and the reader of text, and the record's type
// description. Internal to the settings library.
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

class MemberTable;

template <typename R>
const MemberTable& members_of();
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

// The keys and required members, as the readers take them.
const json_read::RecordShape& record_shape(const MemberTable& table);

// The stored form: a Json object (members in byte order of their keys at every level),
// 32-bit floats widened. Fails for a non-finite float: "<key> is not a finite number",
// the key after the record's message prefix.
Result<Json> write_stored(const MemberTable& table, const void* record);
// The form for the pages and exports: members in declaration order, 32-bit floats at
// their own width.
OrderedJson write_page(const MemberTable& table, const void* record);
// Into a record that holds the values of absent members.
Status read_members(const MemberTable& table, void* record, const Json& value);
TextStatus read_members(const MemberTable& table, void* record, JsonTextReader& reader);
// The record's fields, the named types among them described as their field comes.
RecordDescription describe_members(const MemberTable& table, TypeCollection& types);

// What the member types' descriptions take from type_descriptions.cpp.
TypeRef settings_enum_type_info(TypeCollection& types, std::string_view type_name,
                                std::span<const std::string_view> names);
TypeRef post_process_provider_type_info(TypeCollection& types);
TypeRef machine_score_details_type_info(TypeCollection& types);

template <typename R>
Result<R> read_record_value(const Json& value) {
  R out;
  if (auto status = read_members(members_of<R>(), &out, value); !status) return tl::unexpected(status.error());
  return out;
}

template <typename R>
TextResult<R> read_record_text(JsonTextReader& reader) {
  R out;
  if (auto status = read_members(members_of<R>(), &out, reader); !status) return tl::unexpected(status.error());
  return out;
}

}  // namespace quillora::settings
