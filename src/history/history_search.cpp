/*
 * Keeps a trigram index of upper-cased entry texts and builds the SQL that searches it. Triggers
 * put new and changed entries in a queue table, and folding moves them from there into the index
 * in batches, through the SQL function quillora_upper. That function must be registered on a
 * connection before anything is folded on it. A search turns its upper-cased text into a phrase,
 * may ask whether the phrase is rare enough to be worth the index, and uses a condition that also
 * lets queued entries through.
 */
#include "history/history_search.h"

#include <algorithm>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "core/log.h"
#include "core/utf8.h"

namespace quillora::history {

namespace {

constexpr std::string_view kLog = "quillora_app_lib::managers::history";
constexpr int kFoldBatch = 2000;

void sql_unicode_upper(sqlite3_context* context, int, sqlite3_value** args) {
  // NULL stays NULL, so an absent text is not indexed as an empty one.
  if (sqlite3_value_type(args[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  // The text is fetched before its length: the fetch may convert the value to UTF-8, and the byte
  // count then belongs to the converted form.
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
  const int bytes = sqlite3_value_bytes(args[0]);
  const std::string_view in(text ? text : "", static_cast<size_t>(bytes));
  std::string upper;
  if (std::all_of(in.begin(), in.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // Most dictations are ASCII: no need to decode them.
    upper.assign(in);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  } else {
    upper = to_upper(in);
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, as `upper` is gone when this returns.
  sqlite3_result_text64(context, upper.data(), upper.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The copies are upper-cased already: the tokenizer compares them as they are.
constexpr const char* kCreate[] = {
    "CREATE VIRTUAL TABLE history_search USING fts5(transcription, post_processed, "
    "tokenize='trigram case_sensitive 1')",
    "CREATE TABLE history_search_stale (id INTEGER PRIMARY KEY)",
    "CREATE TRIGGER history_search_insert AFTER INSERT ON transcription_history BEGIN "
    "INSERT OR IGNORE INTO history_search_stale (id) VALUES (new.id); END",
    "CREATE TRIGGER history_search_update AFTER UPDATE OF id, transcription_text, post_processed_text "
    "ON transcription_history BEGIN "
    "DELETE FROM history_search WHERE rowid = old.id; DELETE FROM history_search_stale WHERE id = old.id; "
    "INSERT OR IGNORE INTO history_search_stale (id) VALUES (new.id); END",
    "CREATE TRIGGER history_search_delete AFTER DELETE ON transcription_history BEGIN "
    "DELETE FROM history_search WHERE rowid = old.id; DELETE FROM history_search_stale WHERE id = old.id; END",
};

}  // namespace

void register_unicode_upper(SQLite::Database& db) {
  db.createFunction("quillora_upper", 1, true, nullptr, &sql_unicode_upper);
}

void ensure_history_search_index(SQLite::Database& db) {
  {
    // IMMEDIATE takes the write lock before the look at sqlite_master, so two connections cannot
    // both find the table missing and both create it.
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    if (db.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE name = 'history_search'").getInt() == 0) {
      for (const char* statement : kCreate) db.exec(statement);
      // Queued in the transaction that creates the triggers: no entry can be written in between
      // and miss both.
      db.exec("INSERT INTO history_search_stale (id) SELECT id FROM transcription_history");
      tx.commit();
    }
  }
  // Outside the block because the fold begins a transaction of its own and SQLite does not nest
  // them. It also runs for an existing index, to take in what was left queued.
  fold_stale_search_entries(db, true);
}

void fold_stale_search_entries(SQLite::Database& db, bool progress) {
  // Copying and dequeuing share one write transaction, so an entry cannot change between the two
  // and lose its place in the queue.
  SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
  const int64_t total = db.execAndGet("SELECT COUNT(*) FROM history_search_stale").getInt64();
  if (total == 0) return;
  if (progress) log::info(kLog, "Building the search index of {} history entries", total);
  // The highest id of the next batch. With ids 1 to 5000 queued it gives 2000, 4000 and 5000, then
  // NULL, which ends the loop.
  SQLite::Statement next(db, "SELECT MAX(id) FROM (SELECT id FROM history_search_stale ORDER BY id LIMIT ?1)");
  SQLite::Statement fold(db,
                         "INSERT INTO history_search (rowid, transcription, post_processed) "
                         "SELECT h.id, quillora_upper(h.transcription_text), quillora_upper(h.post_processed_text) "
                         "FROM history_search_stale s JOIN transcription_history h ON h.id = s.id WHERE s.id <= ?1");
  // A copy left behind by anything that bypassed the triggers never doubles an entry.
  SQLite::Statement clear(db,
                          "DELETE FROM history_search WHERE rowid IN (SELECT id FROM history_search_stale WHERE id <= ?1)");
  SQLite::Statement done(db, "DELETE FROM history_search_stale WHERE id <= ?1");
  int64_t folded = 0;
  for (;;) {
    next.reset();
    next.bind(1, kFoldBatch);
    if (!next.executeStep() || next.getColumn(0).isNull()) break;
    const int64_t upto = next.getColumn(0).getInt64();
    clear.reset();
    clear.bind(1, upto);
    clear.exec();
    fold.reset();
    fold.bind(1, upto);
    fold.exec();
    done.reset();
    done.bind(1, upto);
    // Also drops queued ids whose entry no longer exists; the join above skipped them. Each round
    // must empty its range, or the loop would not end.
    folded += done.exec();
    if (progress) log::info(kLog, "Search index: {} of {} history entries", folded, total);
  }
  tx.commit();
}

std::optional<std::string> history_search_phrase(std::string_view upper_query) {
  // The index's query text ends at a NUL: only what comes before it can be looked up.
  upper_query = upper_query.substr(0, upper_query.find('\0'));
  // Counts characters, not bytes, by skipping UTF-8 continuation bytes: "ÉA" is three bytes but
  // two characters, too short to hold a trigram.
  const auto chars = std::count_if(upper_query.begin(), upper_query.end(),
                                   [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  if (chars < 3) return std::nullopt;
  return fts5_phrase(upper_query);
}

// The outer parentheses hold the OR together when the condition is joined to others with AND.
std::string history_search_candidates(int n) {
  return fmt::format(
      "(id IN (SELECT rowid FROM history_search WHERE history_search MATCH ?{}) OR id IN (SELECT id FROM "
      "history_search_stale))",
      n);
}

bool history_search_narrows(SQLite::Database& db, const std::string& phrase) {
  // The inner LIMIT stops the count at kNarrowedRows, so a common phrase is not counted to its
  // end: 3999 matches narrow the search, 4000 or more do not.
  SQLite::Statement q(db, "SELECT COUNT(*) FROM (SELECT rowid FROM history_search WHERE history_search MATCH ?1 LIMIT ?2)");
  q.bind(1, phrase);
  q.bind(2, kNarrowedRows);
  q.executeStep();
  return q.getColumn(0).getInt() < kNarrowedRows;
}

}  // namespace quillora::history
