#include "meetings/records.h"

#include "core/member_table.h"

// The columns of the meetings table (rows.cpp) follow the members: a note's content is
// kept in the column transcript, a meeting's segments in their own table.
template <>
const quillora::MemberTable& quillora::members_of<quillora::meetings::NoteEntry>() {
  using R = meetings::NoteEntry;
  static constexpr Member members[] = {
      member<&R::id>("id", kRequired),
      member<&R::title>("title", kRequired),
      member<&R::content>("content", kRequired).in_column("transcript"),
      member<&R::category>("category", kRequired),
      member<&R::is_pinned>("is_pinned", kRequired),
      member<&R::is_archived>("is_archived", kRequired),
      member<&R::summary>("summary", kRequired),
      member<&R::action_items>("action_items", kRequired),
      member<&R::created_at>("created_at", kRequired),
      member<&R::updated_at>("updated_at", kRequired),
  };
  static const MemberTable table("NoteEntry", members, false, meetings::note_entry_type_info);
  return table;
}

template <>
const quillora::MemberTable& quillora::members_of<quillora::meetings::MeetingSegmentEntry>() {
  using R = meetings::MeetingSegmentEntry;
  static constexpr Member members[] = {
      member<&R::id>("id", kRequired),
      member<&R::meeting_id>("meeting_id", kRequired),
      member<&R::timestamp_ms>("timestamp_ms", kRequired),
      member<&R::content>("content", kRequired),
      member<&R::speaker>("speaker", kRequired).in_column("COALESCE(speaker, '') as speaker"),
  };
  static const MemberTable table("MeetingSegmentEntry", members, false, meetings::meeting_segment_entry_type_info);
  return table;
}

template <>
const quillora::MemberTable& quillora::members_of<quillora::meetings::MeetingEntry>() {
  using R = meetings::MeetingEntry;
  static constexpr Member members[] = {
      member<&R::id>("id", kRequired),
      member<&R::title>("title", kRequired),
      member<&R::app_name>("app_name", kRequired),
      member<&R::transcript>("transcript", kRequired),
      member<&R::category>("category", kRequired),
      member<&R::is_pinned>("is_pinned", kRequired),
      member<&R::is_archived>("is_archived", kRequired),
      member<&R::summary>("summary", kRequired),
      member<&R::action_items>("action_items", kRequired),
      member<&R::segments>("segments", kRequired).no_column(),
      member<&R::created_at>("created_at", kRequired),
      member<&R::updated_at>("updated_at", kRequired),
  };
  static const MemberTable table("MeetingEntry", members, false, meetings::meeting_entry_type_info);
  return table;
}

namespace quillora::meetings {

OrderedJson to_json(const NoteEntry& note) { return page_json(note); }
OrderedJson to_json(const MeetingSegmentEntry& segment) { return page_json(segment); }
OrderedJson to_json(const MeetingEntry& meeting) { return page_json(meeting); }

namespace {
TypeRef meetings_ref(std::string_view name) {
  return {std::string(name), "quillora::meetings::" + std::string(name)};
}
}  // namespace

TypeRef note_entry_type_info(TypeCollection& types) {
  return describe_record_type<NoteEntry>(types, meetings_ref("NoteEntry"), {"src/managers/notes", 44, 48});
}

TypeRef meeting_segment_entry_type_info(TypeCollection& types) {
  return describe_record_type<MeetingSegmentEntry>(types, meetings_ref("MeetingSegmentEntry"),
                                                   {"src/managers/meetings", 39, 48});
}

TypeRef meeting_entry_type_info(TypeCollection& types) {
  return describe_record_type<MeetingEntry>(types, meetings_ref("MeetingEntry"),
                                            {"src/managers/meetings", 48, 48});
}

}  // namespace quillora::meetings
