// The history's rows in history.db: the schema, the reads (lists, pages, search), the
// saving of an entry with its recording and the retention rule, and the changes the
// history commands make. The recordings folder is in recordings_folder.cpp.

#include "history/history_manager.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <type_traits>
#include <unordered_set>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <fmt/format.h>

#include "core/log.h"
#include "core/member_table.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "core/event_sink.h"
#include "diagnostics/record_values.h"
#include "diagnostics/observability_records.h"
#include "history/history_names.h"
#include "history/history_search.h"
#include "history/sqlite_database.h"
#include "history/sqlite_rows.h"
#include "settings/settings_store.h"

namespace quillora::history {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "quillora_app_lib::managers::history";
constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kMigrations[kSchemaVersion] = {
    "CREATE TABLE IF NOT EXISTS transcription_history (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            file_name TEXT NOT NULL,\n"
    "            timestamp INTEGER NOT NULL,\n"
    "            saved BOOLEAN NOT NULL DEFAULT 0,\n"
    "            title TEXT NOT NULL,\n"
    "            transcription_text TEXT NOT NULL\n"
    "        );",
    "ALTER TABLE transcription_history ADD COLUMN post_processed_text TEXT;",
    "ALTER TABLE transcription_history ADD COLUMN post_process_prompt TEXT;",
    "ALTER TABLE transcription_history ADD COLUMN post_process_action_key INTEGER;",
    "ALTER TABLE transcription_history ADD COLUMN model_name TEXT;",
    "ALTER TABLE transcription_history ADD COLUMN confidence_payload_json TEXT;",
};

constexpr const char* kNoRows = "Query returned no rows";


// Text columns keep the user's words even when a byte was damaged: what is not UTF-8
// reads as U+FFFD (a page answer could not carry it otherwise). An action key out of
// 0..255 is no key.
constexpr ColumnRules kRowRules{
    .repair_text = true,
    .out_of_range_as_none = true,
    .wrong_class = [](SQLite::Statement&, int, const Member& m) {
      return fmt::format("column {} is not {}", m.column_name(),
                         m.column_kind == ColumnKind::text ? "text" : "an integer");
    },
};

HistoryEntry read_entry(SQLite::Statement& q) { return read_record_row<HistoryEntry>(q, kRowRules); }

// The select list of an entry: its columns in member order.
const std::string& all_columns() {
  static const std::string columns = "SELECT " + column_list(members_of<HistoryEntry>());
  return columns;
}

// Reads the rows of `q` one at a time: a row that does not read is skipped and counted,
// every other one handed to `visit`. Stops after the row for which `visit` answers false.
// A failure of the query itself (a damaged file) still ends the read.
template <typename Visit>
uint64_t read_rows(SQLite::Statement& q, Visit&& visit) {
  const auto row_failure = [](const SQLite::Exception& e, SQLite::Statement& row) {
    SQLite::Column id = row.getColumn(0);
    return fmt::format("{} (row {})", e.what(), id.isInteger() ? std::to_string(id.getInt64()) : "?");
  };
  const SkippedRows skipped =
      read_rows_skipping(q, read_entry, visit, std::numeric_limits<uint64_t>::max(), row_failure);
  if (skipped.count > 0)
    log::warn(kLog, "Skipped {} history entries that could not be read; the first: {}", skipped.count,
              skipped.first_reason);
  return skipped.count;
}

// The select list, with every text column cut to `text_chars` characters when given and a
// payload longer than kListedPayloadBytes left out. A value of another storage class is
// never cut, so such a row reads as unreadable here as everywhere.
std::string select_columns(std::optional<int64_t> text_chars) {
  if (!text_chars) return all_columns();
  std::string out = "SELECT ";
  bool first = true;
  for (const Member& m : members_of<HistoryEntry>().members()) {
    if (m.column_kind == ColumnKind::none) continue;
    if (!first) out += ", ";
    first = false;
    const std::string_view column = m.column_name();
    if (m.column_kind != ColumnKind::text) {
      out += column;
    } else if (m.from_text) {
      // A text read back as a whole (the payload) is never cut: it is there or it is not.
      out += fmt::format("CASE WHEN length(CAST({0} AS BLOB)) > {1} THEN NULL ELSE {0} END AS {0}", column,
                         kListedPayloadBytes);
    } else {
      // Only a text is cut: a value of any other class goes through as it is stored.
      out += fmt::format("CASE WHEN typeof({0}) = 'text' THEN substr({0}, 1, {1}) ELSE {0} END AS {0}", column,
                         *text_chars);
    }
  }
  return out;
}

// The first row of the query, if any.
std::optional<HistoryEntry> first_entry(SQLite::Statement& q) {
  if (!q.executeStep()) return std::nullopt;
  return read_entry(q);
}

std::optional<HistoryEntry> entry_by_id(SQLite::Database& db, int64_t id) {
  SQLite::Statement q(db, fmt::format("{}\n             FROM transcription_history WHERE id = ?1", all_columns()));
  q.bind(1, id);
  return first_entry(q);
}

void bind_optional(SQLite::Statement& q, int index, const std::optional<std::string>& value) {
  if (value) q.bind(index, *value);
  else q.bind(index);
}

// Inserts one row on `db`; its id.
int64_t insert_row(SQLite::Database& db, std::string_view file_name, int64_t timestamp, std::string_view title,
                   const SavedTranscription& saved) {
  SQLite::Statement q(db,
                      "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, "
                      "post_processed_text, post_process_prompt, post_process_action_key, model_name, "
                      "confidence_payload_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  q.bind(1, std::string(file_name));
  q.bind(2, timestamp);
  q.bind(3, 0);
  q.bind(4, std::string(title));
  q.bind(5, saved.transcription_text);
  bind_optional(q, 6, saved.post_processed_text);
  bind_optional(q, 7, saved.post_process_prompt);
  if (saved.post_process_action_key) q.bind(8, static_cast<int>(*saved.post_process_action_key));
  else q.bind(8);
  bind_optional(q, 9, saved.model_name);
  bind_optional(q, 10, saved.confidence_payload ? std::optional<std::string>(saved.confidence_payload->serialize())
                                                : std::nullopt);
  q.exec();
  return db.getLastInsertRowid();
}

ConnectionOptions connection_options() {
  int flags = SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
#ifdef SQLITE_OPEN_EXRESCODE
  flags |= SQLITE_OPEN_EXRESCODE;
#endif
  return {flags, kBusyTimeoutMs, {}};
}

// Databases of earlier releases tracked their migrations in a table of their own: its
// highest successful version stands for a user_version still 0.
int reconcile_legacy_tracking(SQLite::Database& db, int recorded) {
  bool legacy = false;
  try {
    legacy = db.execAndGet(fmt::format("SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='table' AND name='{}'",
                                       kLegacyMigrationTable))
                 .getInt() != 0;
  } catch (const std::exception&) {
  }
  if (legacy && recorded == 0) {
    int legacy_version = 0;
    try {
      legacy_version = db.execAndGet(fmt::format("SELECT COALESCE(MAX(version), 0) FROM {} WHERE success = 1",
                                                 kLegacyMigrationTable))
                           .getInt();
    } catch (const std::exception&) {
    }
    if (legacy_version > 0) {
      log::info(kLog, "Converting legacy migration tracking (version {}) to user_version tracking", legacy_version);
      db.exec(fmt::format("PRAGMA user_version = {}", legacy_version));
      log::info(kLog, "Migration tracking converted: user_version set to {}", legacy_version);
      recorded = legacy_version;
    }
  }
  log::debug(kLog, "Database version before migration: {}", recorded);
  return recorded;
}

// How many rows went (0 or 1).
int delete_row(SQLite::Database& db, int64_t id) {
  SQLite::Statement del(db, "DELETE FROM transcription_history WHERE id = ?1");
  del.bind(1, id);
  return del.exec();
}

// Rows read before anything is changed: (id, file name).
std::vector<std::pair<int64_t, std::string>> read_names(SQLite::Statement& q) {
  std::vector<std::pair<int64_t, std::string>> out;
  // A name of another storage class names no recording of ours: the row goes alone.
  while (q.executeStep()) {
    SQLite::Column id = q.getColumn("id");
    if (!id.isInteger()) throw SQLite::Exception("column id is not an integer");
    SQLite::Column name = q.getColumn("file_name");
    out.emplace_back(id.getInt64(), name.isText() ? name.getString() : std::string());
  }
  return out;
}

}  // namespace

HistoryManager::HistoryManager(HistoryManagerDeps deps, RecordingsFolder recordings, fs::path db)
    : deps_(std::move(deps)), recordings_(std::move(recordings)), db_path_(std::move(db)) {}

Result<std::shared_ptr<HistoryManager>> HistoryManager::create(std::shared_ptr<settings::SettingsStore> settings,
                                                               std::shared_ptr<EventSink> events) {
  return create(HistoryManagerDeps{paths::app_data_dir(), std::move(settings), std::move(events), nullptr});
}

Result<std::shared_ptr<HistoryManager>> HistoryManager::create(HistoryManagerDeps deps) {
  if (deps.data_dir.empty()) return fail("Failed to resolve app data directory");
  RecordingsFolder recordings(deps.data_dir / "recordings");
  fs::path db = deps.data_dir / "history.db";
  if (Status made = recordings.create(); !made) return tl::unexpected(made.error());
  // The database holds dictated text.
  if (auto created = create_private_database_file(db); !created) return tl::unexpected(created.error());

  std::shared_ptr<HistoryManager> manager(new HistoryManager(std::move(deps), std::move(recordings), std::move(db)));
  if (auto init = manager->init_database(); !init) return tl::unexpected(init.error());
  manager->adopt_partial_recordings();
  manager->sweep_unnamed_recordings(true);
  return manager;
}

Result<std::unique_ptr<SQLite::Database>> HistoryManager::open_connection() const {
  return open_database(db_path_, connection_options());
}

template <typename Work>
Status HistoryManager::change(Work&& work) const {
  Status done = on_connection(open_connection(), std::forward<Work>(work));
  if (done) notify_updated();
  return done;
}

Status HistoryManager::init_database() const {
  log::info(kLog, "Initializing database at \"{}\"", db_path_.string());
  Schema schema{kMigrations, &reconcile_legacy_tracking, [](int recorded, int latest) {
                  return fmt::format("database schema version {} is newer than this release supports ({})",
                                     recorded, latest);
                }};
  auto migrated = open_and_migrate(db_path_, connection_options(), schema);
  if (!migrated) return tl::unexpected(migrated.error());
  // Pages are read by (timestamp, id): without this index every page would sort the table.
  // An index is no schema change, so the file stays at its version.
  // The search's trigram index is no schema change either.
  Status indexed = on_connection(open_connection(), [](SQLite::Database& db) {
    db.exec("CREATE INDEX IF NOT EXISTS transcription_history_by_time ON transcription_history (timestamp, id)");
    register_unicode_upper(db);
    ensure_history_search_index(db);
  });
  if (!indexed) return tl::unexpected(indexed.error());
  if (migrated->after > migrated->before)
    log::info(kLog, "Database migrated from version {} to {}", migrated->before, migrated->after);
  else
    log::debug(kLog, "Database already at latest version {}", migrated->after);
  return ok();
}

Result<std::vector<HistoryEntry>> HistoryManager::list_entries(uint64_t* unreadable,
                                                               std::optional<int64_t> text_chars) const {
  return on_connection(open_connection(), [&](SQLite::Database& db) {
    SQLite::Statement q(db, fmt::format("{} FROM transcription_history ORDER BY timestamp DESC, id DESC",
                                        select_columns(text_chars)));
    std::vector<HistoryEntry> out;
    const uint64_t skipped = read_rows(q, [&](HistoryEntry&& e) {
      out.push_back(std::move(e));
      return true;
    });
    if (unreadable) *unreadable = skipped;
    return out;
  });
}

Status HistoryManager::for_each_entry(const std::function<void(HistoryEntry&)>& visit,
                                      uint64_t* unreadable) const {
  return on_connection(open_connection(), [&](SQLite::Database& db) {
    SQLite::Statement q(
        db, fmt::format("{} FROM transcription_history ORDER BY timestamp DESC, id DESC", all_columns()));
    const uint64_t skipped = read_rows(q, [&](HistoryEntry&& e) {
      visit(e);
      return true;
    });
    if (unreadable) *unreadable = skipped;
  });
}

Result<HistoryPage> HistoryManager::list_page(uint64_t limit, uint64_t offset) const {
  return list_page(HistoryPageQuery{limit, offset, std::nullopt, {}, true});
}

Result<HistoryPage> HistoryManager::list_page(const HistoryPageQuery& query) const {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const int64_t skip = static_cast<int64_t>(std::min(query.offset, kMax));
  return on_connection(open_connection(), [&](SQLite::Database& db) {
    std::string where;
    const auto add = [&where](std::string_view condition) {
      where += where.empty() ? " WHERE " : " AND ";
      where += condition;
    };
    // Row values walk the (timestamp, id) index from the cursor on: the last page costs
    // what the first does. A timestamp of another storage class sorts above every
    // integer, so such rows come (and are counted) with the first page only.
    if (query.before) add("(timestamp, id) < (?1, ?2)");
    const std::string upper_search = query.search.empty() ? std::string() : to_upper(query.search);
    std::optional<std::string> phrase = query.search.empty() ? std::nullopt : history_search_phrase(upper_search);
    if (!query.search.empty()) {
      register_unicode_upper(db);
      add("(instr(quillora_upper(transcription_text), ?3) > 0 OR instr(quillora_upper(post_processed_text), ?3) > 0)");
    }
    if (phrase) {
      // The index narrows the rows down; entries it has not folded in yet are read as they
      // are, so a fold that cannot run now changes nothing in the answer.
      try {
        fold_stale_search_entries(db);
      } catch (const std::exception& e) {
        log::debug(kLog, "The search index was not brought up to date: {}", e.what());
      }
      if (history_search_narrows(db, *phrase))
        add(history_search_candidates(5));
      else
        phrase.reset();
    }
    SQLite::Statement q(db, fmt::format("{} FROM transcription_history{} ORDER BY timestamp DESC, id DESC LIMIT -1 "
                                        "OFFSET ?4",
                                        select_columns(kListedTextChars), where));
    if (query.before) {
      q.bind(1, query.before->timestamp);
      q.bind(2, query.before->id);
    }
    if (!query.search.empty()) q.bind(3, upper_search);
    if (phrase) q.bind(5, *phrase);
    q.bind(4, skip);
    HistoryPage page;
    // Rows are read until the page is full; one more row (of any kind) means more follow.
    if (query.by_rows) {
      // Each row counts towards the page, so that the next offset starts right after it.
      const auto keep = [&](HistoryEntry&& e) { page.entries.push_back(std::move(e)); };
      page.unreadable = read_rows_skipping(q, read_entry, keep, query.limit).count;
      if (page.unreadable > 0) log::warn(kLog, "Skipped {} history entries that could not be read", page.unreadable);
    } else if (query.limit > 0) {
      page.unreadable = read_rows(q, [&](HistoryEntry&& e) {
        page.entries.push_back(std::move(e));
        return page.entries.size() < query.limit;
      });
    }
    page.more = !q.isDone() && q.executeStep();
    return page;
  });
}

Result<std::optional<HistoryEntry>> HistoryManager::get_entry_by_id(int64_t id) const {
  return on_connection(open_connection(), [&](SQLite::Database& db) { return entry_by_id(db, id); });
}

Result<std::optional<HistoryEntry>> HistoryManager::latest_entry() const {
  return on_connection(open_connection(), [&](SQLite::Database& db) {
    // Timestamps are whole seconds: the id tells two entries of one second apart.
    // The newest entry that reads: a damaged row never stands in for it.
    SQLite::Statement q(
        db, fmt::format("{} FROM transcription_history ORDER BY timestamp DESC, id DESC", all_columns()));
    std::optional<HistoryEntry> newest;
    read_rows(q, [&](HistoryEntry&& e) {
      newest = std::move(e);
      return false;
    });
    return newest;
  });
}

Status HistoryManager::update_transcription_text(
    int64_t id, std::string_view text, const std::optional<transcription::TranscriptionConfidencePayload>& payload,
    const std::optional<std::string>& model_name) const {
  return change([&](SQLite::Database& db) {
    SQLite::Statement q(db,
                        "UPDATE transcription_history SET transcription_text = ?1, confidence_payload_json = ?2, "
                        "model_name = ?3 WHERE id = ?4");
    q.bind(1, std::string(text));
    bind_optional(q, 2, payload ? std::optional<std::string>(payload->serialize()) : std::nullopt);
    bind_optional(q, 3, model_name);
    q.bind(4, id);
    q.exec();
  });
}

Status HistoryManager::set_post_processed_text(int64_t id, std::string_view text, std::string_view prompt,
                                               uint8_t action_key) const {
  return change([&](SQLite::Database& db) {
    SQLite::Statement q(db,
                        "UPDATE transcription_history SET post_processed_text = ?1, post_process_prompt = ?2, "
                        "post_process_action_key = ?3 WHERE id = ?4");
    q.bind(1, std::string(text));
    q.bind(2, std::string(prompt));
    q.bind(3, static_cast<int>(action_key));
    q.bind(4, id);
    q.exec();
    log::debug(kLog, "Updated post-processed text for entry {}", id);
  });
}

Status HistoryManager::clear_post_processed_text(int64_t id) const {
  return change([&](SQLite::Database& db) {
    SQLite::Statement q(db,
                        "UPDATE transcription_history SET post_processed_text = NULL, post_process_prompt = NULL, "
                        "post_process_action_key = NULL WHERE id = ?1");
    q.bind(1, id);
    q.exec();
    log::debug(kLog, "Cleared post-processed text for entry {}", id);
  });
}

Result<HistoryStats> HistoryManager::stats() const {
  return on_connection(open_connection(), [&](SQLite::Database& db) {
    HistoryStats out;
    out.total_entries = db.execAndGet("SELECT COUNT(*) FROM transcription_history").getInt64();
    SQLite::Statement texts(db, "SELECT transcription_text FROM transcription_history");
    while (texts.executeStep()) out.total_words += static_cast<int64_t>(count_words(texts.getColumn(0).getString()));
    const int64_t now = now_secs();
    // Floor division: the start of the UTC day also for times before 1970.
    const int64_t today = (now >= 0 ? now / 86400 : -((-now + 86399) / 86400)) * 86400;
    SQLite::Statement since(db, "SELECT COUNT(*) FROM transcription_history WHERE timestamp >= ?1");
    since.bind(1, today);
    since.executeStep();
    out.entries_today = since.getColumn(0).getInt64();
    since.reset();
    since.bind(1, now - 604800);
    since.executeStep();
    out.entries_this_week = since.getColumn(0).getInt64();
    SQLite::Statement model(db,
                            "SELECT model_name FROM transcription_history WHERE model_name IS NOT NULL GROUP BY "
                            "model_name ORDER BY COUNT(*) DESC LIMIT 1");
    if (model.executeStep()) out.most_used_model = model.getColumn(0).getString();
    return out;
  });
}

int64_t HistoryManager::now_secs() const {
  const Clock& clock = deps_.clock ? *deps_.clock : system_clock();
  const int64_t ms = clock.now_ms();
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

void HistoryManager::notify_updated() const {
  if (deps_.events) deps_.events->emit(page_events::kHistoryUpdated, {});
}

Result<std::string> HistoryManager::insert_named_entry(int64_t timestamp, std::string_view title,
                                                       const SavedTranscription& saved,
                                                       const fs::path& partial,
                                                       std::optional<std::string>& lost) const {
  return on_connection(open_connection(), [&](SQLite::Database& db) -> Result<std::string> {
    // The write lock is held from the choice of the name to the commit: two saves of one
    // second never pick the same name, a name a row holds is never taken again, and a
    // sweep (which takes the same lock) never sees a recording whose row is on its way.
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement taken(db, "SELECT 1 FROM transcription_history WHERE file_name = ?1 LIMIT 1");
    std::string name;
    for (unsigned attempt = 0;; ++attempt) {
      if (attempt > 1000) return fail("Failed to name the recording: every name of this second is taken");
      name = recording_file_name(timestamp, attempt);
      if (recordings_.holds(name)) continue;
      taken.reset();
      taken.bind(1, name);
      if (taken.executeStep()) continue;
      break;
    }
    // The recording is in its place, on disk, before the row that names it is committed:
    // a power cut at any moment leaves either no row (and a recording the next start
    // removes) or the row with its whole recording.
    save_step(SaveStep::name_chosen);
    std::string kept = name;
    if (Status placed = recordings_.place(partial, name); !placed) {
      RecordingsFolder::discard(partial);
      lost = placed.error().message;
      kept.clear();
    } else {
      save_step(SaveStep::recording_placed);
    }
    try {
      insert_row(db, kept, timestamp, title, saved);
      tx.commit();
    } catch (...) {
      // No row names it: the recording goes with the entry that failed.
      if (!kept.empty()) recordings_.remove(kept, RecordingRemoval::deletion);
      throw;
    }
    return kept;
  });
}

void HistoryManager::save_step(SaveStep step) const {
  if (deps_.save_step) deps_.save_step(step);
}

void HistoryManager::recording_not_saved(std::string_view reason) const {
  log::error(kLog, "Recording not saved, the entry is kept without it: {}", reason);
  if (told_unwritable_.exchange(true) || !deps_.events) return;
  diagnostics::RuntimeErrorEvent event;
  event.code = std::string(kRecordingsUnwritableCode);
  event.stage = diagnostics::RuntimeErrorStage::system;
  event.message = fmt::format("Recordings cannot be saved: {}", reason);
  event.recoverable = true;
  event.timestamp_ms = diagnostics::unix_ms(deps_.clock ? *deps_.clock : system_clock());
  deps_.events->emit(page_events::kRuntimeError, event);
}

void HistoryManager::sweep_unnamed_recordings(bool partial_too) const {
  Status swept = on_connection(open_connection(), [&](SQLite::Database& db) {
    // The write lock keeps out a save between the naming of its recording and the commit
    // of its row: the folder and the names are read as one moment.
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    const std::vector<std::string> candidates = recordings_.list(partial_too);
    if (candidates.empty()) return;
    std::unordered_set<std::string> named;
    SQLite::Statement q(db, "SELECT file_name FROM transcription_history");
    while (q.executeStep()) named.insert(q.getColumn(0).getString());
    recordings_.remove_unnamed(candidates, named);
  });
  if (!swept) log::error(kLog, "Recordings not swept: {}", swept.error().message);
}

void HistoryManager::adopt_partial_recordings() const {
  // A release that committed the row before naming its recording could be cut off in
  // between: the row names a recording that is missing, and the whole recording lies
  // under its hidden name, written at the row's second or just after. A partial is given
  // the row's name only when that pairing is unambiguous on both sides.
  constexpr int64_t kWrittenWithin = 60;
  std::vector<std::pair<std::string, int64_t>> partials;
  for (const auto& name : recordings_.list(true))
    if (auto written = recordings_.complete_partial(name)) partials.emplace_back(name, *written);
  if (partials.empty()) return;
  std::vector<std::pair<std::string, int64_t>> missing;
  Status read = on_connection(open_connection(), [&](SQLite::Database& db) {
    SQLite::Statement q(db, "SELECT file_name, timestamp FROM transcription_history");
    while (q.executeStep()) {
      SQLite::Column name = q.getColumn(0);
      SQLite::Column at = q.getColumn(1);
      if (!name.isText() || !at.isInteger()) continue;
      std::string file = name.getString();
      if (is_recording_file_name(file) && !recordings_.holds(file)) missing.emplace_back(std::move(file), at.getInt64());
    }
  });
  if (!read) {
    log::error(kLog, "Recordings not recovered: {}", read.error().message);
    return;
  }
  const auto pairs = [&](const std::pair<std::string, int64_t>& row, const std::pair<std::string, int64_t>& part) {
    return part.second >= row.second && part.second - row.second <= kWrittenWithin;
  };
  for (const auto& row : missing) {
    const std::pair<std::string, int64_t>* match = nullptr;
    size_t matches = 0;
    for (const auto& part : partials) {
      if (!pairs(row, part)) continue;
      ++matches;
      match = &part;
    }
    if (matches != 1) continue;
    size_t rows = 0;
    for (const auto& other : missing) rows += pairs(other, *match);
    if (rows != 1) continue;
    if (Status placed = recordings_.place(recordings_.path() / match->first, row.first); placed)
      log::info(kLog, "Recovered the recording of {} from its partial file", row.first);
    else
      log::error(kLog, "Recording {} not recovered: {}", row.first, placed.error().message);
  }
}

Status HistoryManager::save_transcription(std::span<const float> audio_samples, const SavedTranscription& saved) const {
  const int64_t timestamp = now_secs();
  const std::string title = recording_title(timestamp);
  const bool keep_audio = deps_.settings ? deps_.settings->get_settings().save_audio_recordings : false;
  std::optional<fs::path> partial;
  // Why the recording could not be kept. The user hears of it only once the entry is in:
  // a full disk that refuses both is the entry's failure, told by whoever saved it.
  std::optional<std::string> lost;
  if (keep_audio) {
    if (auto written = recordings_.write_partial(audio_samples)) partial = std::move(*written);
    else lost = written.error().message;
  }
  if (!partial) {
    if (auto inserted = insert_entry("", timestamp, title, saved); !inserted) {
      if (lost) log::error(kLog, "Recording not saved: {}", *lost);
      return inserted;
    }
    if (lost) recording_not_saved(*lost);
  } else {
    save_step(SaveStep::recording_written);
    auto named = insert_named_entry(timestamp, title, saved, *partial, lost);
    if (!named) {
      RecordingsFolder::discard(*partial);
      if (lost) log::error(kLog, "Recording not saved: {}", *lost);
      return tl::unexpected(named.error());
    }
    save_step(SaveStep::row_committed);
    if (lost) recording_not_saved(*lost);
    if (!named->empty()) log::debug(kLog, "Saved WAV file: \"{}\"", (recordings_.path() / *named).string());
  }
  // The entry is in: a retention pass that fails (a full disk refuses its deletions too)
  // leaves it there, and the save is no failure.
  if (auto cleaned = apply_stored_retention(); !cleaned)
    log::error(kLog, "Old entries not removed: {}", cleaned.error().message);
  notify_updated();
  return ok();
}

Status HistoryManager::save_file_transcription(
    std::string_view file_name, std::string_view text,
    const std::optional<transcription::TranscriptionConfidencePayload>& payload) const {
  SavedTranscription saved;
  saved.transcription_text = std::string(text);
  saved.confidence_payload = payload;
  const std::string name(file_name);
  if (auto inserted = insert_entry(std::string(kImportedFilePrefix) + name, now_secs(), "Fichier : " + name, saved);
      !inserted)
    return inserted;
  if (auto cleaned = apply_stored_retention(); !cleaned) return tl::unexpected(cleaned.error());
  notify_updated();
  return ok();
}

Status HistoryManager::insert_entry(std::string_view file_name, int64_t timestamp, std::string_view title,
                                    const SavedTranscription& saved) const {
  return on_connection(open_connection(), [&](SQLite::Database& db) {
    insert_row(db, file_name, timestamp, title, saved);
    log::debug(kLog, "Saved transcription to database");
  });
}

Result<size_t> HistoryManager::apply_stored_retention() const {
  const auto period = deps_.settings ? deps_.settings->get_settings().recording_retention_period
                                     : settings::RecordingRetentionPeriod::Weeks2;
  return cleanup_old_entries(effective_retention_period(period));
}

Result<size_t> HistoryManager::cleanup_old_entries(settings::RecordingRetentionPeriod period) const {
  return on_connection(open_connection(), [&](SQLite::Database& db) {
    std::vector<std::pair<int64_t, std::string>> doomed;
    {
      SQLite::Statement q(db, "SELECT id, file_name FROM transcription_history WHERE saved = 0 AND timestamp < ?1");
      q.bind(1, now_secs() - retention_seconds(period));
      doomed = read_names(q);
    }
    size_t count = 0;
    for (const auto& [id, name] : doomed) {
      delete_row(db, id);
      ++count;
      recordings_.remove(name, RecordingRemoval::retention);
    }
    if (count > 0) log::debug(kLog, "Cleaned up {} old history entries based on retention period", count);
    return count;
  });
}

Status HistoryManager::toggle_saved(int64_t id) const {
  return change([&](SQLite::Database& db) -> Status {
    // Read and write in one write transaction: two toggles never both read the old mark.
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement read(db, "SELECT saved FROM transcription_history WHERE id = ?1");
    read.bind(1, id);
    if (!read.executeStep()) return fail(kNoRows);
    const bool now_saved = read.getColumn(0).getInt64() == 0;
    SQLite::Statement write(db, "UPDATE transcription_history SET saved = ?1 WHERE id = ?2");
    write.bind(1, now_saved ? 1 : 0);
    write.bind(2, id);
    write.exec();
    tx.commit();
    log::debug(kLog, "Toggled saved status for entry {}: {}", id, now_saved);
    return ok();
  });
}

Status HistoryManager::delete_entry(int64_t id) const {
  return change([&](SQLite::Database& db) -> Status {
    if (const auto entry = entry_by_id(db, id)) recordings_.remove(entry->file_name, RecordingRemoval::deletion);
    // An entry that is not there (deleted meanwhile, or never was) is no deletion.
    if (delete_row(db, id) == 0) return fail(kNoRows);
    log::debug(kLog, "Deleted history entry with id: {}", id);
    return ok();
  });
}

Status HistoryManager::clear_all() const {
  return change([&](SQLite::Database& db) {
    SQLite::Statement q(db, "SELECT id, file_name FROM transcription_history");
    const auto rows = read_names(q);
    for (const auto& [id, name] : rows) recordings_.remove(name, RecordingRemoval::clearing);
    db.exec("DELETE FROM transcription_history");
    log::info(kLog, "Cleared all history ({} entries)", rows.size());
    // Recordings no row named (an earlier release wrote them before their rows) go too.
    sweep_unnamed_recordings(false);
  });
}

Result<fs::path> HistoryManager::recording_path(std::string_view file_name) const {
  return recordings_.path_of(file_name);
}

}  // namespace quillora::history
