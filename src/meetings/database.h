#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/result.h"

namespace SQLite {
class Database;
}

namespace quillora::meetings {

inline constexpr int kSchemaVersion = 9;
inline constexpr std::string_view kDatabaseFileName = "meetings.db";
inline constexpr std::string_view kLegacyNotesFileName = "notes.db";
// Set in meetings.db's header (application_id) by the transaction that imported notes.db:
// an import never runs twice, whatever the note counts say later.
inline constexpr int32_t kLegacyImportMarker = 0x514C4E49;

// Which store is opening the file: only the log texts differ.
enum class StoreKind { Notes, Meetings };

// A connection to meetings.db: read-write, created when missing, busy timeout 5000 ms,
// foreign keys enforced.
Result<std::unique_ptr<SQLite::Database>> open_connection(const std::filesystem::path& db_path);

Result<bool> table_exists(SQLite::Database& db, std::string_view table);
// `table` is written into the statement: pass only the schema's own table names.
Result<bool> column_exists(SQLite::Database& db, std::string_view table, std::string_view column);
// The schema actually present, 0 to 9.
Result<int> infer_schema_version(SQLite::Database& db);
Result<int64_t> count_meetings_of_kind(SQLite::Database& db, std::string_view kind);

// Creates the file (mode 0600, WAL journal), reconciles a recorded version that lags
// behind the tables present and applies the missing migrations in one transaction.
Status prepare_database(const std::filesystem::path& db_path, StoreKind kind);

// The one-time copy of notes.db's notes into meetings.db, then the move of notes.db to
// notes.db.imported-backup. A failure leaves meetings.db as it was and notes.db in place.
Status import_legacy_notes(const std::filesystem::path& db_path, const std::filesystem::path& notes_path);
void archive_legacy_notes_db(const std::filesystem::path& notes_path);

}  // namespace quillora::meetings
