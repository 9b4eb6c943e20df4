/*
 * Ties the three stored records to the member tables that describe them, so that one list per
 * record serves its JSON form, its type description and its select list. Each members_of
 * specialization hands out a table built once, and to_json and the type_info functions go through
 * shared templates keyed on the record type. The type_info functions are also passed into the
 * tables. A new field goes into the struct and into its list here, at the same place in the order.
 */
#include "meetings/records.h"

#include "core/member_table.h"

// The columns of the meetings table (rows.cpp) follow the members: a note's content is
// kept in the column transcript, a meeting's segments in their own table.
template <>
const quillora::MemberTable& quillora::members_of<quillora::meetings::NoteEntry>() {
  using R = meetings::NoteEntry;
  // The order counts twice: the JSON keys follow it, and the row mapping reads the columns by
  // their position in it.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(id, kRequired),
      QUILLORA_MEMBER(title, kRequired),
      QUILLORA_MEMBER(content, kRequired).in_column("transcript"),
      QUILLORA_MEMBER(category, kRequired),
      QUILLORA_MEMBER(is_pinned, kRequired),
      QUILLORA_MEMBER(is_archived, kRequired),
      QUILLORA_MEMBER(summary, kRequired),
      QUILLORA_MEMBER(action_items, kRequired),
      QUILLORA_MEMBER(created_at, kRequired),
      QUILLORA_MEMBER(updated_at, kRequired),
  };
  // Built at the first call and kept for the program's life, so the reference handed out stays
  // valid.
  static const MemberTable table("NoteEntry", members, Positional::no, meetings::note_entry_type_info);
  return table;
}

template <>
const quillora::MemberTable& quillora::members_of<quillora::meetings::MeetingSegmentEntry>() {
  using R = meetings::MeetingSegmentEntry;
  // COALESCE reads a NULL speaker as an empty text; without it the strict row mapping would refuse
  // the row.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(id, kRequired),
      QUILLORA_MEMBER(meeting_id, kRequired),
      QUILLORA_MEMBER(timestamp_ms, kRequired),
      QUILLORA_MEMBER(content, kRequired),
      QUILLORA_MEMBER(speaker, kRequired).in_column("COALESCE(speaker, '') as speaker"),
  };
  static const MemberTable table("MeetingSegmentEntry", members, Positional::no,
                                 meetings::meeting_segment_entry_type_info);
  return table;
}

template <>
const quillora::MemberTable& quillora::members_of<quillora::meetings::MeetingEntry>() {
  using R = meetings::MeetingEntry;
  // segments has no column: the select lists pass over it, and stores.cpp fills it after the row
  // is mapped.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(id, kRequired),
      QUILLORA_MEMBER(title, kRequired),
      QUILLORA_MEMBER(app_name, kRequired),
      QUILLORA_MEMBER(transcript, kRequired),
      QUILLORA_MEMBER(category, kRequired),
      QUILLORA_MEMBER(is_pinned, kRequired),
      QUILLORA_MEMBER(is_archived, kRequired),
      QUILLORA_MEMBER(summary, kRequired),
      QUILLORA_MEMBER(action_items, kRequired),
      QUILLORA_MEMBER(segments, kRequired).no_column(),
      QUILLORA_MEMBER(created_at, kRequired),
      QUILLORA_MEMBER(updated_at, kRequired),
  };
  static const MemberTable table("MeetingEntry", members, Positional::no, meetings::meeting_entry_type_info);
  return table;
}

namespace quillora::meetings {

OrderedJson to_json(const NoteEntry& note) { return page_json(note); }
OrderedJson to_json(const MeetingSegmentEntry& segment) { return page_json(segment); }
OrderedJson to_json(const MeetingEntry& meeting) { return page_json(meeting); }

namespace {
// For "NoteEntry" this gives the pair "NoteEntry" and "quillora::meetings::NoteEntry".
TypeRef meetings_ref(std::string_view name) {
  return {std::string(name), "quillora::meetings::" + std::string(name)};
}
}  // namespace

TypeRef note_entry_type_info(TypeCollection& types) {
  // The position given is that of the struct's name in records.h, so it has to follow when the
  // declaration moves.
  return describe_record_type<NoteEntry>(types, meetings_ref("NoteEntry"), {"src/meetings/records.h", 14, 8});
}

TypeRef meeting_segment_entry_type_info(TypeCollection& types) {
  return describe_record_type<MeetingSegmentEntry>(types, meetings_ref("MeetingSegmentEntry"),
                                                   {"src/meetings/records.h", 28, 8});
}

TypeRef meeting_entry_type_info(TypeCollection& types) {
  return describe_record_type<MeetingEntry>(types, meetings_ref("MeetingEntry"),
                                            {"src/meetings/records.h", 37, 8});
}

}  // namespace quillora::meetings
