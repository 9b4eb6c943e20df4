#pragma once

// Reading the rows of a query one at a time, a damaged row skipped rather than ending the
// read, and a row into its record through the record's member table; for the stores that
// include SQLiteCpp (history and meetings).
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include <SQLiteCpp/SQLiteCpp.h>

#include "core/members_of.h"

namespace quillora {
struct Member;
}

namespace quillora::history {

// How a store takes the values of its columns.
struct ColumnRules {
  // A text that is not well-formed UTF-8 reads with U+FFFD for what is not, rather than
  // byte for byte.
  bool repair_text = false;
  // A value of the right storage class that the member cannot hold (an integer out of its
  // range) reads as none where the member may be none, rather than failing the row.
  bool out_of_range_as_none = false;
  // The message for a value of another storage class in the column `index` of `member`
  // (a NULL where the member cannot be none is one).
  std::string (*wrong_class)(SQLite::Statement& q, int index, const Member& member) = nullptr;
};

// Reads the current row of `q`, selected with the table's column_list, into `record`: the
// members that have a column, in member order, each from the next column. A text column
// must hold a text, an integer or flag column an integer (a flag is set when not 0); a
// NULL reads as none where the member may be none. A value of another storage class
// throws SQLite::Exception with `rules.wrong_class`, so read_rows_skipping skips the row.
void read_row_members(const MemberTable& table, void* record, SQLite::Statement& q,
                      const ColumnRules& rules);

template <typename R>
R read_record_row(SQLite::Statement& q, const ColumnRules& rules) {
  R out;
  read_row_members(members_of<R>(), &out, q, rules);
  return out;
}

// The rows of one read that could not be mapped: how many, and why the first did not.
struct SkippedRows {
  uint64_t count = 0;
  std::string first_reason;
};

// The reason a row did not map, as the skipped rows keep it: SQLite's text.
struct ExceptionText {
  std::string operator()(const SQLite::Exception& e, SQLite::Statement&) const { return e.what(); }
};

// Steps through the rows of `q`, at most `max_rows` of them, mapping each with `map(q)`: a
// row whose mapping throws SQLite::Exception (a value of another storage class) is skipped
// and counted, `reason(e, q)` kept for the first; every other value goes to `visit`, and
// the read stops after the value for which `visit` answers false. A failure of the query
// itself still ends the read (it throws).
template <typename Map, typename Visit, typename Reason = ExceptionText>
SkippedRows read_rows_skipping(SQLite::Statement& q, Map&& map, Visit&& visit,
                               uint64_t max_rows = std::numeric_limits<uint64_t>::max(), Reason&& reason = {}) {
  SkippedRows skipped;
  for (uint64_t rows = 0; rows < max_rows && q.executeStep(); ++rows) {
    std::optional<std::invoke_result_t<Map&, SQLite::Statement&>> value;
    try {
      value.emplace(map(q));
    } catch (const SQLite::Exception& e) {
      if (skipped.count++ == 0) skipped.first_reason = reason(e, q);
      continue;
    }
    if constexpr (std::is_void_v<std::invoke_result_t<Visit&, decltype(std::move(*value))>>) {
      visit(std::move(*value));
    } else {
      if (!visit(std::move(*value))) break;
    }
  }
  return skipped;
}

}  // namespace quillora::history
