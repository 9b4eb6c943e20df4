#include "meetings/rows.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/log.h"
#include "history/sqlite_database.h"
#include "core/member_table.h"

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

namespace {
// The record's members that have a column, read from the columns in order.
void read_row(const MemberTable& table, void* record, SQLite::Statement& q) {
  int index = 0;
  for (const Member& m : table.members()) {
    Json value;
    switch (m.column_kind) {
      case ColumnKind::none: continue;
      case ColumnKind::integer: value = integer_column(q, index); break;
      case ColumnKind::text: value = text_column(q, index); break;
      case ColumnKind::flag: value = integer_column(q, index) != 0; break;
    }
    // The value is of the member's own type: the read cannot fail.
    if (auto read = m.read(record, value); !read) throw SQLite::Exception(read.error().message);
    ++index;
  }
}

template <typename R>
R map_row(SQLite::Statement& q) {
  R out;
  read_row(members_of<R>(), &out, q);
  return out;
}
}  // namespace

const std::string& note_columns() {
  static const std::string columns = column_list(members_of<NoteEntry>());
  return columns;
}

const std::string& meeting_columns() {
  static const std::string columns = column_list(members_of<MeetingEntry>());
  return columns;
}

const std::string& segment_columns() {
  static const std::string columns = column_list(members_of<MeetingSegmentEntry>());
  return columns;
}

NoteEntry map_note_row(SQLite::Statement& q) { return map_row<NoteEntry>(q); }
MeetingEntry map_meeting_row(SQLite::Statement& q) { return map_row<MeetingEntry>(q); }
MeetingSegmentEntry map_segment_row(SQLite::Statement& q) { return map_row<MeetingSegmentEntry>(q); }

std::vector<MeetingSegmentEntry> read_segments(SQLite::Database& db, int64_t meeting_id) {
  SQLite::Statement q(db, fmt::format("SELECT {} FROM meeting_segments WHERE meeting_id = ?1 ORDER BY timestamp_ms "
                                      "ASC, id ASC",
                                      segment_columns()));
  q.bind(1, static_cast<int64_t>(meeting_id));
  return map_each_row(q, map_segment_row, "meeting segments");
}

void log_unreadable_rows(std::string_view what, uint64_t count, std::string_view first_reason) {
  if (count == 0) return;
  log::warn("quillora_app_lib::managers::meetings", "Skipped {} {} that could not be read; the first: {}", count, what,
            first_reason);
}

}  // namespace quillora::meetings
