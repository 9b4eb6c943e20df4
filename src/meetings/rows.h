#pragma once

// Row mappings shared by the stores and the searches (SQLiteCpp stays out of the public
// headers).
#include <SQLiteCpp/SQLiteCpp.h>

#include "meetings/records.h"

namespace quillora::meetings {

inline constexpr const char* kNoRows = "Query returned no rows";
inline constexpr const char* kNoteColumns =
    "id, title, transcript, category, is_pinned, is_archived, summary, action_items, created_at, updated_at";
inline constexpr const char* kMeetingColumns =
    "id, title, app_name, transcript, category, is_pinned, is_archived, summary, action_items, created_at, updated_at";
inline constexpr const char* kListOrder = "ORDER BY is_archived ASC, is_pinned DESC, updated_at DESC";

// Strict conversions: a NULL or a value of another type fails the whole query.
std::string text_column(SQLite::Statement& q, int index);
int64_t integer_column(SQLite::Statement& q, int index);

NoteEntry map_note_row(SQLite::Statement& q);
MeetingEntry map_meeting_row(SQLite::Statement& q);
MeetingSegmentEntry map_segment_row(SQLite::Statement& q);

std::vector<MeetingSegmentEntry> read_segments(SQLite::Database& db, int64_t meeting_id);

}  // namespace quillora::meetings
