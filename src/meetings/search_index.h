#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace SQLite {
class Database;
}

// The searches of notes and meetings through a trigram index of their five texts
// (meetings_search, an FTS5 table over the rows of `meetings`). The index only narrows the
// rows down: each candidate is still matched with the searches' own LIKE, so the answers
// are those of a full scan. The schema keeps the index in step (triggers on insert,
// change and delete), whoever writes the file.
namespace quillora::meetings {

// Creates the index and its triggers when missing and fills it from the rows there, in
// one transaction, logging the progress. Throws SQLite's failures.
void ensure_search_index(SQLite::Database& db);

// The index's query for a LIKE pattern "%" + query + "%" (its "%" and "_" wildcards): the
// longest literal run of the query as one quoted phrase, or none when no run is three
// characters long (a trigram index cannot narrow those: the search scans).
std::optional<std::string> search_index_phrase(std::string_view query);

// `phrase` when the index narrows a search for it down to few rows (under
// kNarrowedRows), none otherwise: a text most rows hold is found sooner by reading the
// rows in list order than by listing every row that holds it first. Throws SQLite's
// failures.
inline constexpr int kNarrowedRows = 4000;
std::optional<std::string> narrowing_phrase(SQLite::Database& db, std::optional<std::string> phrase);

}  // namespace quillora::meetings
