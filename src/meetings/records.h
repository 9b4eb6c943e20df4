#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/members_of.h"
#include "core/type_collection.h"

namespace quillora::meetings {

// One note: a row of kind "note" (its body is the column transcript).
struct NoteEntry {
  int64_t id = 0;
  std::string title;
  std::string content;
  std::string category;
  bool is_pinned = false;
  bool is_archived = false;
  std::string summary;
  std::string action_items;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};

// One timed piece of a meeting.
struct MeetingSegmentEntry {
  int64_t id = 0;
  int64_t meeting_id = 0;
  int64_t timestamp_ms = 0;
  std::string content;
  std::string speaker;
};

// One meeting with its segments (ordered by timestamp_ms, then id).
struct MeetingEntry {
  int64_t id = 0;
  std::string title;
  std::string app_name;
  std::string transcript;
  std::string category;
  bool is_pinned = false;
  bool is_archived = false;
  std::string summary;
  std::string action_items;
  std::vector<MeetingSegmentEntry> segments;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};

// The pages' JSON forms: keys in field order.
OrderedJson to_json(const NoteEntry& note);
OrderedJson to_json(const MeetingSegmentEntry& segment);
OrderedJson to_json(const MeetingEntry& meeting);

// The pages' type descriptions (see core/type_collection.h).
TypeRef note_entry_type_info(TypeCollection& types);
TypeRef meeting_segment_entry_type_info(TypeCollection& types);
TypeRef meeting_entry_type_info(TypeCollection& types);

}  // namespace quillora::meetings

// Each record's members, listed once (core/member_table.h): its JSON form, its type
// description and its row mapping (rows.h) come from them.
QUILLORA_MEMBER_TABLE(quillora::meetings::NoteEntry);
QUILLORA_MEMBER_TABLE(quillora::meetings::MeetingSegmentEntry);
QUILLORA_MEMBER_TABLE(quillora::meetings::MeetingEntry);
