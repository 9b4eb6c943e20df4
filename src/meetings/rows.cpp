#include "meetings/rows.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/log.h"
#include "history/sqlite_database.h"

namespace quillora::meetings {

namespace {

[[noreturn]] void wrong_type(SQLite::Statement& q, int index) {
  SQLite::Column c = q.getColumn(index);
  throw SQLite::Exception(
      fmt::format("Invalid column type {} at index: {}, name: {}", history::storage_class_name(c.getType()), index,
                  c.getName()));
}
}  // namespace

std::string text_column(SQLite::Statement& q, int index) {
  SQLite::Column c = q.getColumn(index);
  if (!c.isText()) wrong_type(q, index);
  return c.getString();
}

int64_t integer_column(SQLite::Statement& q, int index) {
  SQLite::Column c = q.getColumn(index);
  if (!c.isInteger()) wrong_type(q, index);
  return c.getInt64();
}

NoteEntry map_note_row(SQLite::Statement& q) {
  NoteEntry n;
  n.id = integer_column(q, 0);
  n.title = text_column(q, 1);
  n.content = text_column(q, 2);
  n.category = text_column(q, 3);
  n.is_pinned = integer_column(q, 4) != 0;
  n.is_archived = integer_column(q, 5) != 0;
  n.summary = text_column(q, 6);
  n.action_items = text_column(q, 7);
  n.created_at = integer_column(q, 8);
  n.updated_at = integer_column(q, 9);
  return n;
}

MeetingEntry map_meeting_row(SQLite::Statement& q) {
  MeetingEntry m;
  m.id = integer_column(q, 0);
  m.title = text_column(q, 1);
  m.app_name = text_column(q, 2);
  m.transcript = text_column(q, 3);
  m.category = text_column(q, 4);
  m.is_pinned = integer_column(q, 5) != 0;
  m.is_archived = integer_column(q, 6) != 0;
  m.summary = text_column(q, 7);
  m.action_items = text_column(q, 8);
  m.created_at = integer_column(q, 9);
  m.updated_at = integer_column(q, 10);
  return m;
}

MeetingSegmentEntry map_segment_row(SQLite::Statement& q) {
  MeetingSegmentEntry s;
  s.id = integer_column(q, 0);
  s.meeting_id = integer_column(q, 1);
  s.timestamp_ms = integer_column(q, 2);
  s.content = text_column(q, 3);
  s.speaker = text_column(q, 4);
  return s;
}

std::vector<MeetingSegmentEntry> read_segments(SQLite::Database& db, int64_t meeting_id) {
  SQLite::Statement q(db,
                      "SELECT id, meeting_id, timestamp_ms, content, COALESCE(speaker, '') as speaker "
                      "FROM meeting_segments WHERE meeting_id = ?1 ORDER BY timestamp_ms ASC, id ASC");
  q.bind(1, static_cast<int64_t>(meeting_id));
  return map_each_row(q, map_segment_row, "meeting segments");
}

void log_unreadable_rows(std::string_view what, uint64_t count, std::string_view first_reason) {
  if (count == 0) return;
  log::warn("quillora_app_lib::managers::meetings", "Skipped {} {} that could not be read; the first: {}", count, what,
            first_reason);
}

}  // namespace quillora::meetings
