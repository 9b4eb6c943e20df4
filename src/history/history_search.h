#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace SQLite {
class Database;
}

// History's search through a trigram index of upper-cased copies of each entry's two
// texts (history_search, an FTS5 table). SQLite knows no full Unicode case mapping, so the
// schema cannot fold a text itself: its triggers drop a changed or deleted entry's copy
// and queue the entry (history_search_stale); the queued entries are folded in by
// `fold_stale_search_entries`, and a search reads them directly until then. Whoever
// writes the file keeps the index right that way, with SQLite's own SQL only. The index
// only narrows the rows down: each is still matched by the search's own comparison.
namespace quillora::history {

// Makes quillora_upper(text) known on `db`: the text with full Unicode upper-case
// mapping (SQLite's upper() knows ASCII only).
void register_unicode_upper(SQLite::Database& db);

// Creates the index, its queue and triggers when missing, queueing every entry there, and
// folds the queue in, logging the progress. Throws SQLite's failures.
void ensure_history_search_index(SQLite::Database& db);

// Folds the queued entries into the index (`db` knows quillora_upper); `progress` logs
// each batch. Throws SQLite's failures.
void fold_stale_search_entries(SQLite::Database& db, bool progress = false);

// `text` as one FTS5 phrase: a quoted string, where only the quote itself is special and
// is doubled inside. The FTS5 indexes of history and of the meetings store both query
// with it (inline: the meetings store's fuzz targets link no history source).
inline std::string fts5_phrase(std::string_view text) {
  std::string phrase = "\"";
  for (char c : text) {
    phrase += c;
    if (c == '"') phrase += '"';
  }
  phrase += '"';
  return phrase;
}

// The index's query for an upper-cased search text: the text as one quoted phrase, or
// none when the index cannot narrow it down (under three characters before any NUL).
std::optional<std::string> history_search_phrase(std::string_view upper_query);

// The condition that keeps the rows the index holds `phrase` (parameter ?`n`) in, and the
// queued ones.
std::string history_search_candidates(int n);

// Whether the index narrows a search for `phrase` down to few rows (under
// kNarrowedRows): a text most entries hold is found sooner by reading the entries in page
// order until the page is full than by listing every entry that holds it first. Throws
// SQLite's failures.
inline constexpr int kNarrowedRows = 4000;
bool history_search_narrows(SQLite::Database& db, const std::string& phrase);

}  // namespace quillora::history
