/*
 * Fills a record from the current row of a SQLite query as its member table directs. The public
 * function walks the members and hands each one that has a column to a helper, which checks the
 * storage class and lets the member store the value. A refused value is thrown as
 * SQLite::Exception, which can leave the record partly filled.
 */
#include "history/sqlite_rows.h"

#include "core/member_table.h"
#include "core/text.h"
#include "core/utf8.h"

namespace quillora::history {

namespace {

[[noreturn]] void wrong_class(SQLite::Statement& q, int index, const Member& m, const ColumnRules& rules) {
  throw SQLite::Exception(rules.wrong_class(q, index, m));
}

void read_column(const Member& m, void* record, SQLite::Statement& q, int index,
                 const ColumnRules& rules) {
  SQLite::Column c = q.getColumn(index);
  // NULL reads as the member's none; a member that cannot be none refuses it.
  if (c.isNull()) {
    if (!m.read(record, Json(nullptr))) wrong_class(q, index, m, rules);
    return;
  }
  Json value;
  switch (m.column_kind) {
    case ColumnKind::none: return;
    case ColumnKind::text: {
      if (!c.isText()) wrong_class(q, index, m, rules);
      std::string text = c.getString();
      if (rules.repair_text && !is_valid_utf8(text)) text = lossy_utf8(text);
      if (m.from_text) {
        m.from_text(record, text);
        return;
      }
      value = std::move(text);
      break;
    }
    case ColumnKind::integer:
    case ColumnKind::flag:
      if (!c.isInteger()) wrong_class(q, index, m, rules);
      value = m.column_kind == ColumnKind::flag ? Json(c.getInt64() != 0) : Json(c.getInt64());
      break;
  }
  // The value is of the member's kind: only one out of the member's range fails.
  if (auto read = m.read(record, value); !read) {
    // The second read succeeds only for a member that may be none; otherwise the first read's
    // message is thrown.
    if (rules.out_of_range_as_none && m.read(record, Json(nullptr))) return;
    throw SQLite::Exception(read.error().message);
  }
}

}  // namespace

void read_row_members(const MemberTable& table, void* record, SQLite::Statement& q,
                      const ColumnRules& rules) {
  int index = 0;
  for (const Member& m : table.members()) {
    // Skipped before index++, since a member without a column would otherwise shift the later
    // members onto the wrong columns.
    if (m.column_kind == ColumnKind::none) continue;
    read_column(m, record, q, index++, rules);
  }
}

}  // namespace quillora::history
