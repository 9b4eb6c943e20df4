#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <exception>

#include "core/result.h"

namespace SQLite {
class Database;
}

// Every SQLite file of the program is opened here: history.db and meetings.db are created
// and migrated by `open_and_migrate`, and every connection, read-only ones included (the
// weekly report, the history probe, the notes.db import), comes from `open_database`.
// SQLite's own failure texts come back as the error messages.
namespace quillora::history {

namespace detail {
// What on_connection gives for what its work answers.
template <typename T>
struct AsResult {
  using type = Result<T>;
};
template <>
struct AsResult<void> {
  using type = Status;
};
template <typename T>
struct AsResult<Result<T>> {
  using type = Result<T>;
};
}  // namespace detail

// What a failure thrown on `db` says: SQLite's text, with "No space left on device" added
// where SQLite says only "disk I/O error" of a write the file system refused for want of
// room (a connection's first read grows the -shm file, and a full disk refuses that as an
// I/O error, not as SQLITE_FULL).
std::string failure_text(const std::exception& e, SQLite::Database* db);

// Runs `work` on the connection: a connection that did not open, and anything SQLite
// throws (its text, as failure_text gives it), are the operation's error. `work` answers the value, a Result, or
// nothing; the caller includes SQLiteCpp.
template <typename Work>
auto on_connection(Result<std::unique_ptr<SQLite::Database>> conn, Work&& work) {
  using Out = std::invoke_result_t<Work&, SQLite::Database&>;
  using R = typename detail::AsResult<Out>::type;
  if (!conn) return R(tl::unexpected(conn.error()));
  try {
    if constexpr (std::is_void_v<Out>) {
      work(**conn);
      return R();
    } else {
      return R(work(**conn));
    }
  } catch (const std::exception& e) {
    return R(fail(failure_text(e, conn->get())));
  }
}

// How a connection is opened: SQLite open flags, the busy timeout, and the statements
// every connection runs right after the open ("PRAGMA foreign_keys = ON").
struct ConnectionOptions {
  int flags = 0;
  int busy_timeout_ms = 5000;
  std::span<const char* const> pragmas;
};

Result<std::unique_ptr<SQLite::Database>> open_database(const std::filesystem::path& path,
                                                        const ConnectionOptions& options);

// Creates `path` when missing and makes it mode 0600 before SQLite opens it (its -wal and
// -shm files take the main file's mode): "Failed to create <path>: <reason>", "Failed to
// restrict <path>: <reason>".
Status create_private_database_file(const std::filesystem::path& path);

// A store's schema: migration n takes the file from version n to n + 1, so the latest
// version is migrations.size().
struct Schema {
  std::span<const char* const> migrations;
  // Optional: the version to migrate from, given the recorded user_version (a file of an
  // older release may keep its version elsewhere, or lag behind its tables). It may write
  // to the file and log; a SQLite failure it throws is the open's error.
  std::function<int(SQLite::Database&, int recorded)> reconcile;
  // The error text for a file newer than this release knows.
  std::function<std::string(int recorded, int latest)> too_new;
};

struct Migration {
  int before = 0;  // the version the file had (after `reconcile`)
  int after = 0;   // the version it has now
};

// Opens the file, sets the WAL journal, reads user_version, reconciles it and applies the
// missing migrations together with the new user_version in one transaction: a failing
// migration leaves the file as it was. A newer file is refused and left untouched.
Result<Migration> open_and_migrate(const std::filesystem::path& path, const ConnectionOptions& options,
                                   const Schema& schema);

// SQLite's storage class (SQLITE_INTEGER …) as a column error names it: "Integer", "Real",
// "Text", "Blob", "Null".
const char* storage_class_name(int type);

}  // namespace quillora::history
