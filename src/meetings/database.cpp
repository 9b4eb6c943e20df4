/*
 * Brings the SQLite file for meetings and notes to the current schema and moves notes from an
 * older separate file into it. prepare_database creates and migrates the file, then adds the
 * indexes; it has to run before import_legacy_notes, which inserts into columns that the later
 * migrations add. Helpers ending in _or_throw let SQLite exceptions pass, and the public functions
 * built on them catch these and answer with an Error. Meetings and notes share one table and are
 * told apart by its kind column.
 */
#include "meetings/database.h"

#include <string>
#include <system_error>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "core/log.h"
#include "history/sqlite_database.h"
#include "meetings/search_index.h"

namespace quillora::meetings {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "quillora_app_lib::managers::meetings";
constexpr int kBusyTimeoutMs = 5000;
// secure_delete: a deleted row's text is overwritten in its page instead of left in free
// space, so it is gone from the file once the page is written back.
constexpr const char* kConnectionPragmas[] = {"PRAGMA foreign_keys = ON", "PRAGMA secure_delete = ON"};

// Read-write, created when missing, foreign keys enforced.
history::ConnectionOptions connection_options() {
  return {SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOMUTEX, kBusyTimeoutMs, kConnectionPragmas};
}

// Entry n takes a file from version n to n + 1, and infer_or_throw returns these same numbers, so
// a new entry goes at the end and needs a new probe there. ADD COLUMN fails on a column that
// already exists, and SQLite accepts NOT NULL there only with a non-null default.
constexpr const char* kMigrations[kSchemaVersion] = {
    "CREATE TABLE IF NOT EXISTS meetings (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    title TEXT NOT NULL DEFAULT '',\n"
    "    app_name TEXT NOT NULL DEFAULT '',\n"
    "    transcript TEXT NOT NULL DEFAULT '',\n"
    "    created_at INTEGER NOT NULL,\n"
    "    updated_at INTEGER NOT NULL\n"
    ");",
    "ALTER TABLE meetings ADD COLUMN is_pinned INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE meetings ADD COLUMN is_archived INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE meetings ADD COLUMN summary TEXT NOT NULL DEFAULT '';",
    "ALTER TABLE meetings ADD COLUMN action_items TEXT NOT NULL DEFAULT '';",
    "ALTER TABLE meetings ADD COLUMN category TEXT NOT NULL DEFAULT '';",
    "CREATE TABLE IF NOT EXISTS meeting_segments (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    meeting_id INTEGER NOT NULL,\n"
    "    timestamp_ms INTEGER NOT NULL,\n"
    "    content TEXT NOT NULL DEFAULT '',\n"
    "    FOREIGN KEY(meeting_id) REFERENCES meetings(id) ON DELETE CASCADE\n"
    ");",
    "ALTER TABLE meetings ADD COLUMN kind TEXT NOT NULL DEFAULT 'meeting';",
    "ALTER TABLE meeting_segments ADD COLUMN speaker TEXT NOT NULL DEFAULT '';",
};

tl::unexpected<Error> db_error(const std::exception& e) { return fail(e.what()); }

bool table_exists_or_throw(SQLite::Database& db, std::string_view table) {
  SQLite::Statement q(db, "SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='table' AND name = ?1");
  q.bind(1, std::string(table));
  q.executeStep();
  return q.getColumn(0).getInt() != 0;
}

bool column_exists_or_throw(SQLite::Database& db, std::string_view table, std::string_view column) {
  SQLite::Statement q(db, fmt::format("PRAGMA table_info({})", table));
  while (q.executeStep())
    if (q.getColumn(1).getString() == column) return true;
  return false;
}

// Looks for the newest trace first and stops at the first hit, which relies on migrations being
// applied in order. A file with the category column but no meeting_segments table is at 6; a bare
// meetings table is at 1.
int infer_or_throw(SQLite::Database& db) {
  if (!table_exists_or_throw(db, "meetings")) return 0;
  if (column_exists_or_throw(db, "meeting_segments", "speaker")) return 9;
  if (column_exists_or_throw(db, "meetings", "kind")) return 8;
  if (table_exists_or_throw(db, "meeting_segments")) return 7;
  if (column_exists_or_throw(db, "meetings", "category")) return 6;
  if (column_exists_or_throw(db, "meetings", "action_items")) return 5;
  if (column_exists_or_throw(db, "meetings", "summary")) return 4;
  if (column_exists_or_throw(db, "meetings", "is_archived")) return 3;
  if (column_exists_or_throw(db, "meetings", "is_pinned")) return 2;
  return 1;
}

int64_t count_kind_or_throw(SQLite::Database& db, std::string_view kind) {
  SQLite::Statement q(db, "SELECT COUNT(*) FROM meetings WHERE kind = ?1");
  q.bind(1, std::string(kind));
  q.executeStep();
  return q.getColumn(0).getInt64();
}

}  // namespace

Result<std::unique_ptr<SQLite::Database>> open_connection(const fs::path& db_path) {
  return history::open_database(db_path, connection_options());
}

Result<bool> table_exists(SQLite::Database& db, std::string_view table) {
  try {
    return table_exists_or_throw(db, table);
  } catch (const std::exception& e) {
    return db_error(e);
  }
}

Result<bool> column_exists(SQLite::Database& db, std::string_view table, std::string_view column) {
  try {
    return column_exists_or_throw(db, table, column);
  } catch (const std::exception& e) {
    return db_error(e);
  }
}

Result<int> infer_schema_version(SQLite::Database& db) {
  try {
    return infer_or_throw(db);
  } catch (const std::exception& e) {
    return db_error(e);
  }
}

Result<int64_t> count_meetings_of_kind(SQLite::Database& db, std::string_view kind) {
  try {
    return count_kind_or_throw(db, kind);
  } catch (const std::exception& e) {
    return db_error(e);
  }
}

Status prepare_database(const fs::path& db_path, StoreKind kind) {
  // The kind changes only the log wording; both kinds get the same schema and indexes.
  const bool notes = kind == StoreKind::Notes;
  if (notes)
    log::info(kLog, "Initializing unified notes database at {}", db_path.string());
  else
    log::info(kLog, "Initializing meetings database at {}", db_path.string());
  // The file holds dictated text.
  if (auto created = history::create_private_database_file(db_path); !created) return created;
  // Handles a file whose tables are ahead of its user_version. Recorded 2 with a summary column
  // present is inferred as 4, so the next step is the one adding action_items; starting from 2
  // would add is_archived again and fail. The version is never lowered.
  const auto reconcile = [notes](SQLite::Database& db, int recorded) {
    const int inferred = infer_or_throw(db);
    if (inferred <= recorded) return recorded;
    if (notes)
      log::info(kLog, "Reconciling unified notes migration version from {} to {} based on existing schema", recorded,
                inferred);
    else
      log::info(kLog, "Reconciling meetings migration version from {} to {} based on existing schema", recorded,
                inferred);
    db.exec(fmt::format("PRAGMA user_version = {}", inferred));
    return inferred;
  };
  const auto too_new = [](int recorded, int latest) {
    return fmt::format("Database migration number {} is too high for the {} known migrations", recorded, latest);
  };
  const history::Schema schema{kMigrations, reconcile, too_new};
  if (auto migrated = history::open_and_migrate(db_path, connection_options(), schema); !migrated)
    return tl::unexpected(migrated.error());
  // The lists' pages walk the first index from a key, so the last page costs what the first
  // does; a meeting's segments are read (and deleted with it) through the second; the
  // searches narrow their rows down through the third. Indexes are no schema change: the
  // file stays at its version.
  if (auto indexed = history::on_connection(open_connection(db_path), [](SQLite::Database& db) {
        // SQLite uses an index on an expression only when the query writes the same expression, so
        // is_archived = 0 and is_pinned != 0 have to match the list queries. The id at the end
        // orders rows with equal updated_at.
        db.exec(
            "CREATE INDEX IF NOT EXISTS meetings_listed ON meetings "
            "(kind, is_archived = 0, is_pinned != 0, updated_at, id)");
        db.exec(
            "CREATE INDEX IF NOT EXISTS meeting_segments_by_meeting ON meeting_segments "
            "(meeting_id, timestamp_ms, id)");
        // The searches' trigram index, like the indexes above no schema change.
        ensure_search_index(db);
      });
      !indexed)
    return indexed;
  if (notes)
    log::debug(kLog, "Unified notes database initialized");
  else
    log::debug(kLog, "Meetings database initialized");
  return ok();
}

// A failed rename is only logged. The old file then stays, and the next import_legacy_notes finds
// it again and retries.
void archive_legacy_notes_db(const fs::path& notes_path) {
  std::error_code ec;
  if (!fs::exists(notes_path, ec)) return;
  fs::path target = notes_path;
  target.replace_extension("db.imported-backup");
  fs::rename(notes_path, target, ec);
  if (ec)
    log::warn(kLog, "Failed to archive legacy notes DB {}: {}", notes_path.string(), ec.message());
  else
    log::info(kLog, "Archived legacy notes DB from {} to {}", notes_path.string(), target.string());
}

namespace {

// The members stand in the order of the SELECT in import_legacy_notes, as each row fills them by
// position.
struct LegacyNote {
  std::string title, content, category;
  int64_t is_pinned, is_archived;
  std::string summary, action_items;
  int64_t created_at, updated_at;
};

// application_id is an integer in the database header that SQLite leaves at 0 until it is set.
bool import_marked(SQLite::Database& db) { return db.execAndGet("PRAGMA application_id").getInt() == kLegacyImportMarker; }

}  // namespace

Status import_legacy_notes(const fs::path& db_path, const fs::path& notes_path) {
  std::error_code ec;
  if (!fs::exists(notes_path, ec)) return ok();
  try {
    {
      auto conn = open_connection(db_path);
      if (!conn) return tl::unexpected(conn.error());
      // The marker catches a run that committed but did not get to rename the old file. The count
      // further down could not: with 10 notes imported and 3 deleted since, 7 < 10 would import
      // them all again.
      if (import_marked(**conn)) {
        log::info(kLog, "Legacy notes already imported; archiving legacy notes DB");
        archive_legacy_notes_db(notes_path);
        return ok();
      }
    }
    std::vector<LegacyNote> rows;
    int64_t legacy = 0;
    {
      auto legacy_conn =
          history::open_database(notes_path, {SQLite::OPEN_READONLY | SQLITE_OPEN_NOMUTEX, kBusyTimeoutMs, {}});
      if (!legacy_conn) return tl::unexpected(legacy_conn.error());
      SQLite::Database& legacy_db = **legacy_conn;
      if (!table_exists_or_throw(legacy_db, "notes")) {
        archive_legacy_notes_db(notes_path);
        return ok();
      }
      legacy = legacy_db.execAndGet("SELECT COUNT(*) FROM notes").getInt64();
      if (legacy == 0) {
        archive_legacy_notes_db(notes_path);
        return ok();
      }
      auto conn = open_connection(db_path);
      if (!conn) return tl::unexpected(conn.error());
      // Covers a file that holds the notes without the marker: 12 existing against 10 legacy
      // counts as done.
      const int64_t existing = count_kind_or_throw(**conn, "note");
      if (existing >= legacy) {
        log::info(kLog, "Legacy notes appear already imported (existing={}, legacy={}); archiving legacy notes DB",
                  existing, legacy);
        archive_legacy_notes_db(notes_path);
        return ok();
      }
      log::info(kLog, "Importing {} legacy notes from {} into {}", legacy, notes_path.string(), db_path.string());
      // Older files may hold NULLs: they read as empty texts and zeros.
      SQLite::Statement q(legacy_db,
                          "SELECT COALESCE(title, ''), COALESCE(content, ''), COALESCE(category, ''), "
                          "COALESCE(is_pinned, 0), COALESCE(is_archived, 0), COALESCE(summary, ''), "
                          "COALESCE(action_items, ''), COALESCE(created_at, 0), COALESCE(updated_at, 0) "
                          "FROM notes ORDER BY created_at ASC, id ASC");
      while (q.executeStep()) {
        rows.push_back(LegacyNote{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                                  q.getColumn(3).getInt64(), q.getColumn(4).getInt64(), q.getColumn(5).getString(),
                                  q.getColumn(6).getString(), q.getColumn(7).getInt64(), q.getColumn(8).getInt64()});
      }
    }
    auto conn = open_connection(db_path);
    if (!conn) return tl::unexpected(conn.error());
    SQLite::Database& db = **conn;
    // Rolls back in its destructor unless committed, so an exception part way leaves neither notes
    // nor marker behind.
    SQLite::Transaction tx(db);
    SQLite::Statement insert(db,
                             "INSERT INTO meetings (title, app_name, transcript, category, is_pinned, is_archived, "
                             "summary, action_items, created_at, updated_at, kind) "
                             "VALUES (?1, '', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    for (const LegacyNote& n : rows) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      insert.reset();
      insert.bind(1, n.title);
      insert.bind(2, n.content);
      insert.bind(3, n.category);
      insert.bind(4, n.is_pinned);
      insert.bind(5, n.is_archived);
      insert.bind(6, n.summary);
      insert.bind(7, n.action_items);
      insert.bind(8, n.created_at);
      insert.bind(9, n.updated_at);
      insert.bind(10, "note");
      insert.exec();
    }
    // The marker is stored in the same database, so it commits together with the rows; written
    // apart, a crash between the two could bring the notes in twice.
    db.exec(fmt::format("PRAGMA application_id = {}", kLegacyImportMarker));
    tx.commit();
  } catch (const std::exception& e) {
    return db_error(e);
  }
  // Only after the commit: were the file renamed first and the commit then failed, the next run
  // would find no old file and the notes would not be imported.
  archive_legacy_notes_db(notes_path);
  return ok();
}

}  // namespace quillora::meetings
