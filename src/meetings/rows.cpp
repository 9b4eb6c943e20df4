#include "meetings/rows.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/log.h"
#include "history/sqlite_database.h"
#include "core/member_table.h"

namespace quillora::meetings {

namespace {

std::string wrong_type_text(SQLite::Statement& q, int index) {
  SQLite::Column c = q.getColumn(index);
  return fmt::format("Invalid column type {} at index: {}, name: {}", history::storage_class_name(c.getType()), index,
                     c.getName());
}

[[noreturn]] void wrong_type(SQLite::Statement& q, int index) { throw SQLite::Exception(wrong_type_text(q, index)); }

// Texts as they are stored; a value the member cannot hold fails the row.
constexpr history::ColumnRules kRowRules{
    .wrong_class = [](SQLite::Statement& q, int index, const Member&) { return wrong_type_text(q, index); }};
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

NoteEntry map_note_row(SQLite::Statement& q) { return history::read_record_row<NoteEntry>(q, kRowRules); }
MeetingEntry map_meeting_row(SQLite::Statement& q) { return history::read_record_row<MeetingEntry>(q, kRowRules); }
MeetingSegmentEntry map_segment_row(SQLite::Statement& q) {
  return history::read_record_row<MeetingSegmentEntry>(q, kRowRules);
}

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
