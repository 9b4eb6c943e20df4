/*
 * Builds the full-text index over the meetings table and decides, per search, whether it is worth
 * using. ensure_search_index has to have run on the database before narrowing_phrase, which
 * queries meetings_search. A search gets its phrase from search_index_phrase and passes it through
 * narrowing_phrase; an empty result at either step means the search runs on LIKE alone. The index
 * keeps no copy of the texts (content='meetings'), which is why the delete and update triggers
 * hand it the old values to take out.
 */
#include "meetings/search_index.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <limits>

#include "core/log.h"
#include "history/history_search.h"

namespace quillora::meetings {

namespace {

constexpr std::string_view kLog = "quillora_app_lib::managers::meetings";
constexpr int64_t kBuildBatch = 2000;

// The trigram tokenizer folds case (every script) on both sides, which matches at least
// what LIKE's ASCII-only folding matches: a superset, narrowed by LIKE afterwards.
constexpr const char* kCreate[] = {
    "CREATE VIRTUAL TABLE meetings_search USING fts5(title, transcript, category, summary, action_items, "
    "content='meetings', content_rowid='id', tokenize='trigram')",
    "CREATE TRIGGER meetings_search_insert AFTER INSERT ON meetings BEGIN "
    "INSERT INTO meetings_search (rowid, title, transcript, category, summary, action_items) "
    "VALUES (new.id, new.title, new.transcript, new.category, new.summary, new.action_items); END",
    "CREATE TRIGGER meetings_search_delete AFTER DELETE ON meetings BEGIN "
    "INSERT INTO meetings_search (meetings_search, rowid, title, transcript, category, summary, action_items) "
    "VALUES ('delete', old.id, old.title, old.transcript, old.category, old.summary, old.action_items); END",
    "CREATE TRIGGER meetings_search_update AFTER UPDATE OF id, title, transcript, category, summary, action_items "
    "ON meetings BEGIN "
    "INSERT INTO meetings_search (meetings_search, rowid, title, transcript, category, summary, action_items) "
    "VALUES ('delete', old.id, old.title, old.transcript, old.category, old.summary, old.action_items); "
    "INSERT INTO meetings_search (rowid, title, transcript, category, summary, action_items) "
    "VALUES (new.id, new.title, new.transcript, new.category, new.summary, new.action_items); END",
};

// Counts characters by leaving out continuation bytes: "é" is two bytes, the second of the form
// 10xxxxxx, and counts one.
size_t utf8_chars(std::string_view text) {
  size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

void ensure_search_index(SQLite::Database& db) {
  // The write lock is taken before the check, so two connections starting together cannot both
  // find the table missing and create it.
  SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
  if (db.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE name = 'meetings_search'").getInt() > 0) return;
  for (const char* statement : kCreate) db.exec(statement);
  const int64_t total = db.execAndGet("SELECT COUNT(*) FROM meetings").getInt64();
  if (total > 0) log::info(kLog, "Building the search index of {} notes and meetings", total);
  SQLite::Statement fill(db,
                         "INSERT INTO meetings_search (rowid, title, transcript, category, summary, action_items) "
                         "SELECT id, title, transcript, category, summary, action_items FROM meetings WHERE id > ?1 "
                         "ORDER BY id LIMIT ?2");
  // Finds the last id of the batch that fill is about to copy; both use the same condition, order
  // and limit, so they have to change together.
  SQLite::Statement last(db, "SELECT MAX(id) FROM (SELECT id FROM meetings WHERE id > ?1 ORDER BY id LIMIT ?2)");
  // Starting at the lowest integer takes in negative ids as well. With ids 1 to 4500 the batches
  // end at 2000, 4000 and 4500, then MAX gives NULL and the loop ends.
  int64_t after = std::numeric_limits<int64_t>::min(), done = 0;
  for (;;) {
    last.reset();
    last.bind(1, after);
    last.bind(2, kBuildBatch);
    if (!last.executeStep() || last.getColumn(0).isNull()) break;
    const int64_t upto = last.getColumn(0).getInt64();
    fill.reset();
    fill.bind(1, after);
    fill.bind(2, kBuildBatch);
    done += fill.exec();
    after = upto;
    log::info(kLog, "Search index: {} of {} notes and meetings", done, total);
  }
  tx.commit();
}

std::optional<std::string> search_index_phrase(std::string_view query) {
  // LIKE reads its pattern up to a NUL: what follows is no part of the search.
  query = query.substr(0, query.find('\0'));
  std::string_view best;
  size_t best_chars = 0, start = 0;
  // The loop goes one step past the end to close the last run. "ab%budget_x" gives the runs "ab",
  // "budget" and "x", and "budget" wins; of two equally long runs the first stays.
  for (size_t i = 0; i <= query.size(); ++i) {
    if (i < query.size() && query[i] != '%' && query[i] != '_') continue;
    const std::string_view run = query.substr(start, i - start);
    if (const size_t chars = utf8_chars(run); chars > best_chars) {
      best = run;
      best_chars = chars;
    }
    start = i + 1;
  }
  if (best_chars < 3) return std::nullopt;
  return history::fts5_phrase(best);
}

std::optional<std::string> narrowing_phrase(SQLite::Database& db, std::optional<std::string> phrase) {
  if (!phrase) return phrase;
  SQLite::Statement q(db, "SELECT COUNT(*) FROM (SELECT rowid FROM meetings_search WHERE meetings_search MATCH ?1 LIMIT ?2)");
  q.bind(1, *phrase);
  q.bind(2, kNarrowedRows);
  q.executeStep();
  // The LIMIT stops the count at 4000, so a common phrase costs no full count: 3999 matches keep
  // the phrase, 4000 drop it.
  if (q.getColumn(0).getInt() >= kNarrowedRows) return std::nullopt;
  return phrase;
}

}  // namespace quillora::meetings
