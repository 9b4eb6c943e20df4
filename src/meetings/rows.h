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

// Logs the rows of one read that could not be mapped (at most once per read).
void log_unreadable_rows(std::string_view what, uint64_t count, std::string_view first_reason);

// Every row of `q` through `map`, each on its own: a row that does not map (a value of
// another storage class) is skipped and logged, the others are kept. A failure of the
// query itself still ends the read.
template <typename Map>
auto map_each_row(SQLite::Statement& q, Map&& map, std::string_view what) {
  std::vector<decltype(map(q))> out;
  uint64_t skipped = 0;
  std::string first_reason;
  while (q.executeStep()) {
    try {
      out.push_back(map(q));
    } catch (const SQLite::Exception& e) {
      if (skipped++ == 0) first_reason = e.what();
    }
  }
  log_unreadable_rows(what, skipped, first_reason);
  return out;
}

}  // namespace quillora::meetings
