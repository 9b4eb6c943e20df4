/*
 * Turns rows of the meetings and meeting_segments tables into records, and supplies the select
 * lists those mappings depend on. The lists come from the member tables in member order and the
 * mapping reads by position, so a statement has to select the list that belongs to its map
 * function. Each record has two lists: the whole columns, and the cut ones for lists and searches.
 * Damaged UTF-8 is repaired in the value read, while a value of the wrong storage class raises an
 * exception, which map_each_row turns into a skipped row.
 */
#include "meetings/rows.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/log.h"
#include "core/member_table.h"
#include "core/text.h"
#include "core/utf8.h"
#include "history/history_manager.h"
#include "history/sqlite_database.h"

namespace quillora::meetings {

namespace {

// One wording for both paths: the strict readers throw it, and kRowRules hands it to the shared
// row reader.
std::string wrong_type_text(SQLite::Statement& q, int index) {
  SQLite::Column c = q.getColumn(index);
  return fmt::format("Invalid column type {} at index: {}, name: {}", history::storage_class_name(c.getType()), index,
                     c.getName());
}

[[noreturn]] void wrong_type(SQLite::Statement& q, int index) { throw SQLite::Exception(wrong_type_text(q, index)); }

static_assert(kListedTextChars == history::kListedTextChars, "notes and meetings list texts as history does");

// A text that is not UTF-8 (a legacy import, a hand edit) keeps its row, with U+FFFD for
// the damaged bytes; a value the member cannot hold fails the row.
constexpr history::ColumnRules kRowRules{
    .repair_text = true,
    .wrong_class = [](SQLite::Statement& q, int index, const Member&) { return wrong_type_text(q, index); }};
}  // namespace

// The class is checked first because SQLite would otherwise convert: an integer 5 would come back
// as the text "5", and a NULL as an empty one.
std::string text_column(SQLite::Statement& q, int index) {
  SQLite::Column c = q.getColumn(index);
  if (!c.isText()) wrong_type(q, index);
  std::string text = c.getString();
  if (!is_valid_utf8(text)) text = lossy_utf8(text);
  return text;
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

namespace {
// The record's select list with each text column cut: "substr" counts characters of a
// text, and a value of another class is left as it is stored.
std::string cut_column_list(const MemberTable& table) {
  // For title the piece is "CASE WHEN typeof(title) = 'text' THEN substr(title, 1, 16384) ELSE
  // title END AS title".
  std::string out;
  for (const Member& m : table.members()) {
    if (m.column_kind == ColumnKind::none) continue;
    if (!out.empty()) out += ", ";
    const std::string_view column = m.column_name();
    if (m.column_kind != ColumnKind::text) {
      out += column;
      continue;
    }
    // An expression with its name ("COALESCE(speaker, '') as speaker") is cut as a whole.
    std::string_view expression = column, name = column;
    // The speaker column splits into the expression "COALESCE(speaker, '')" and the name
    // "speaker"; the 4 is the length of " as ".
    if (const size_t at = column.find(" as "); at != std::string_view::npos) {
      expression = column.substr(0, at);
      name = column.substr(at + 4);
    }
    // The ELSE matters since substr would turn an integer into a text, and the row mapping could
    // no longer refuse it.
    out += fmt::format("CASE WHEN typeof({0}) = 'text' THEN substr({0}, 1, {1}) ELSE {0} END AS {2}", expression,
                       kListedTextChars, name);
  }
  return out;
}
}  // namespace

const std::string& listed_note_columns() {
  static const std::string columns = cut_column_list(members_of<NoteEntry>());
  return columns;
}

const std::string& listed_meeting_columns() {
  static const std::string columns = cut_column_list(members_of<MeetingEntry>());
  return columns;
}

const std::string& listed_segment_columns() {
  static const std::string columns = cut_column_list(members_of<MeetingSegmentEntry>());
  return columns;
}

NoteEntry map_note_row(SQLite::Statement& q) { return history::read_record_row<NoteEntry>(q, kRowRules); }
MeetingEntry map_meeting_row(SQLite::Statement& q) { return history::read_record_row<MeetingEntry>(q, kRowRules); }
MeetingSegmentEntry map_segment_row(SQLite::Statement& q) {
  return history::read_record_row<MeetingSegmentEntry>(q, kRowRules);
}

// Reads the texts whole; a meeting without segments, or an unknown id, gives an empty vector. The
// id settles the order of segments that share a timestamp.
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
