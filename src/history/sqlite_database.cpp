/*
 * Opens SQLite files, brings their schema up to date and turns what SQLite throws into error
 * results. open_and_migrate builds on open_database, and both word their failures through
 * failure_text, which needs the connection still open to find the cause of an I/O error.
 * create_private_database_file is a separate step, to be run before the open so that SQLite finds
 * a file with the right mode.
 */
#include "history/sqlite_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <sqlite3.h>

namespace quillora::history {

namespace fs = std::filesystem;

namespace {
// Asks for the blocks an unprivileged process may use; when the query itself fails, the answer is
// no.
bool no_room_left(const fs::path& folder) {
  struct statvfs room {};
  return ::statvfs(folder.c_str(), &room) == 0 && room.f_bavail == 0;
}
}  // namespace

std::string failure_text(const std::exception& e, SQLite::Database* db) {
  std::string text = e.what();
  const auto* failure = dynamic_cast<const SQLite::Exception*>(&e);
  // The mask cuts an extended code down to its primary one: SQLITE_IOERR_WRITE, 778, becomes 10,
  // SQLITE_IOERR.
  if (!failure || db == nullptr || (failure->getErrorCode() & 0xff) != SQLITE_IOERR) return text;
  // The errno SQLite kept of the failing call; where another call has overwritten it, the
  // folder's free blocks tell.
  const int cause = sqlite3_system_errno(db->getHandle());
  if (cause == ENOSPC || no_room_left(fs::path(db->getFilename()).parent_path()))
    text += fmt::format(": {}", std::strerror(ENOSPC));
  return text;
}

Result<std::unique_ptr<SQLite::Database>> open_database(const fs::path& path, const ConnectionOptions& options) {
  std::unique_ptr<SQLite::Database> db;
  try {
    db = std::make_unique<SQLite::Database>(path.string(), options.flags, options.busy_timeout_ms);
    for (const char* pragma : options.pragmas) db->exec(pragma);
    return db;
  } catch (const std::exception& e) {
    return fail(failure_text(e, db.get()));
  }
}

Status create_private_database_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("Failed to create {}: {}", path.string(), std::strerror(errno)));
  // The mode given to open counts only for a new file and is cut by the umask; this sets it on an
  // existing file too. Without O_TRUNC that file keeps its contents.
  const int chmod_result = ::fchmod(fd, 0600);
  const int chmod_errno = errno;
  ::close(fd);
  if (chmod_result != 0)
    return fail(fmt::format("Failed to restrict {}: {}", path.string(), std::strerror(chmod_errno)));
  return ok();
}

Result<Migration> open_and_migrate(const fs::path& path, const ConnectionOptions& options, const Schema& schema) {
  auto conn = open_database(path, options);
  if (!conn) return tl::unexpected(conn.error());
  SQLite::Database& db = **conn;
  const int latest = static_cast<int>(schema.migrations.size());
  try {
    // Set before the transaction begins, since SQLite cannot switch to WAL inside one.
    db.execAndGet("PRAGMA journal_mode=WAL");
    int before = db.execAndGet("PRAGMA user_version").getInt();
    if (schema.reconcile) before = schema.reconcile(db, before);
    if (before > latest) return fail(schema.too_new(before, latest));
    if (before == latest) return Migration{before, before};
    SQLite::Transaction tx(db);
    // With five migrations and a file at version 3, this runs indexes 3 and 4 and then records 5.
    // A negative version starts from 0.
    for (int n = std::max(before, 0); n < latest; ++n) db.exec(schema.migrations[static_cast<size_t>(n)]);
    db.exec(fmt::format("PRAGMA user_version = {}", latest));
    tx.commit();
    return Migration{before, latest};
  } catch (const std::exception& e) {
    return fail(failure_text(e, &db));
  }
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace quillora::history
