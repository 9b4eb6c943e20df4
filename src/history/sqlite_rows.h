#pragma once

// Reading the rows of a query one at a time, a damaged row skipped rather than ending the
// read; for the stores that include SQLiteCpp (history and meetings).
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include <SQLiteCpp/SQLiteCpp.h>

namespace quillora::history {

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
