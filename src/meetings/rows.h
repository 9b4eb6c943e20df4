#pragma once

// Row mappings shared by the stores and the searches (SQLiteCpp stays out of the public
// headers).
#include <SQLiteCpp/SQLiteCpp.h>

#include "history/sqlite_rows.h"
#include "meetings/records.h"

namespace quillora::meetings {

// List and search answers carry at most this many characters of each text (history's
// bound); a meeting's segments in such an answer together hold at most this many, each
// counting at least one, the later ones left out. An entry read by its id is whole.
inline constexpr int64_t kListedTextChars = 16384;

inline constexpr const char* kNoRows = "Query returned no rows";
// The select lists of the records, from their member tables: the columns in member
// order, as the row mappings below read them by position.
const std::string& note_columns();
const std::string& meeting_columns();
const std::string& segment_columns();
// The same select lists for list and search answers: every text column cut to
// kListedTextChars characters (a value of another class goes through as it is stored,
// so its row still reads as unreadable).
const std::string& listed_note_columns();
const std::string& listed_meeting_columns();
const std::string& listed_segment_columns();
// The lists' order (see ListCursor, stores.h): a flag is set when not 0, and the id tells
// apart two entries of one time. The expressions are those of the listing index
// (database.cpp), which the pages walk.
inline constexpr const char* kListOrder =
    "ORDER BY is_archived = 0 DESC, is_pinned != 0 DESC, updated_at DESC, id DESC";

// Strict conversions: a NULL or a value of another type fails the whole query. A text
// that is not well-formed UTF-8 reads with U+FFFD for what is not, as in the row mappings.
std::string text_column(SQLite::Statement& q, int index);
int64_t integer_column(SQLite::Statement& q, int index);

// A row selected with the record's columns (above), member by member: a text column
// must hold a text, an integer or flag column an integer (a flag is set when not 0). A
// text that is not well-formed UTF-8 reads with U+FFFD for what is not (a page answer
// could not carry it otherwise), as history's do.
NoteEntry map_note_row(SQLite::Statement& q);
MeetingEntry map_meeting_row(SQLite::Statement& q);  // without its segments
MeetingSegmentEntry map_segment_row(SQLite::Statement& q);

std::vector<MeetingSegmentEntry> read_segments(SQLite::Database& db, int64_t meeting_id);

// Logs the rows of one read that could not be mapped (at most once per read).
void log_unreadable_rows(std::string_view what, uint64_t count, std::string_view first_reason);

// Every row of `q` through `map`, each on its own: a row that does not map (a value of
// another storage class) is skipped and logged, the others are kept; the skipped ones
// are added to `unreadable` when given. A failure of the query itself still ends the read.
template <typename Map>
auto map_each_row(SQLite::Statement& q, Map&& map, std::string_view what, uint64_t* unreadable = nullptr) {
  std::vector<decltype(map(q))> out;
  const history::SkippedRows skipped =
      history::read_rows_skipping(q, map, [&](auto&& row) { out.push_back(std::move(row)); });
  log_unreadable_rows(what, skipped.count, skipped.first_reason);
  if (unreadable) *unreadable += skipped.count;
  return out;
}

}  // namespace quillora::meetings
