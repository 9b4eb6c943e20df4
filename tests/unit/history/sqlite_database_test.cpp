/*
 * Exercises opening a SQLite file, migrating its schema and reporting failures as SQLite words
 * them. The migration cases build a file in a given state, run the migration on it and then
 * inspect the file over a separate connection, so what counts is what was committed. The same step
 * list serves as the migration under test and as the means of building an older file. The
 * full-disk test works in a forked child, which hands its verdict back through its exit code.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "history/sqlite_database.h"
#include "test_support/temp_dir.h"

namespace quillora::history {
namespace {

namespace fs = std::filesystem;

// The order matters: the second step alters the table the first one makes. Running the first n
// steps gives the tables of a file at version n.
constexpr const char* kSteps[] = {
    "CREATE TABLE a (x INTEGER)",
    "ALTER TABLE a ADD COLUMN y TEXT",
    "CREATE TABLE b (z INTEGER)",
};
// The last step fails (the table exists by then), after two that succeeded in the same run.
constexpr const char* kFailingSteps[] = {
    "CREATE TABLE a (x INTEGER)",
    "ALTER TABLE a ADD COLUMN y TEXT",
    "CREATE TABLE a (w)",
};

// Sorted by name, so the result can be compared with a fixed list whatever order the tables were
// made in.
std::vector<std::string> tables(SQLite::Database& db) {
  std::vector<std::string> out;
  SQLite::Statement q(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  while (q.executeStep()) out.push_back(q.getColumn(0).getString());
  return out;
}

ConnectionOptions read_write() { return {SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000, {}}; }

TEST(OpenAndMigrate, AppliesTheMissingStepsInOneTransaction) {
  // The recorded version and the steps really present are set apart, so that a case can describe a
  // file whose version does not tell the truth about its tables.
  struct Case {
    const char* name;
    std::optional<int> recorded;  // the file's user_version; none: no file yet
    int present;                  // how many steps the file's tables already have
    std::span<const char* const> steps;
    std::optional<int> reconciled;  // what `reconcile` answers, when the schema has one
    Migration expected;
    const char* error;  // the refusal, or nullptr
    int user_version_after;
    std::vector<std::string> tables_after;
  };
  // In the lagging case the file says 0 but already has table a, so the first step would fail;
  // reconcile answers 1, and only the last two steps run. Version -1 is reported as it was found,
  // yet all three steps run. A newer file is refused and keeps version 4 and its tables. The
  // failing run takes its two good steps back, leaving version 0 and no tables.
  const Case cases[] = {
      {"new file", std::nullopt, 0, kSteps, std::nullopt, {0, 3}, nullptr, 3, {"a", "b"}},
      {"middle version", 2, 2, kSteps, std::nullopt, {2, 3}, nullptr, 3, {"a", "b"}},
      {"latest", 3, 3, kSteps, std::nullopt, {3, 3}, nullptr, 3, {"a", "b"}},
      {"version lagging behind the tables", 0, 1, kSteps, 1, {1, 3}, nullptr, 3, {"a", "b"}},
      {"negative version", -1, 0, kSteps, std::nullopt, {-1, 3}, nullptr, 3, {"a", "b"}},
      {"newer than known", 4, 3, kSteps, std::nullopt, {}, "version 4 above 3", 4, {"a", "b"}},
      {"failing step", 0, 0, kFailingSteps, std::nullopt, {}, "table a already exists", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const fs::path path = dir.path() / "store.db";
    if (c.recorded) {
      SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      for (int n = 0; n < c.present; ++n) db.exec(kSteps[n]);
      db.exec(fmt::format("PRAGMA user_version = {}", *c.recorded));
    }
    int reconcile_calls = 0;
    Schema schema{c.steps, nullptr, [](int recorded, int latest) {
                    return fmt::format("version {} above {}", recorded, latest);
                  }};
    if (c.reconciled)
      schema.reconcile = [&](SQLite::Database&, int) {
        ++reconcile_calls;
        return *c.reconciled;
      };

    auto migrated = open_and_migrate(path, read_write(), schema);

    if (c.error) {
      ASSERT_FALSE(migrated);
      EXPECT_EQ(migrated.error().message, c.error);
    } else {
      ASSERT_TRUE(migrated) << migrated.error().message;
      EXPECT_EQ(migrated->before, c.expected.before);
      EXPECT_EQ(migrated->after, c.expected.after);
    }
    // A schema that can reconcile is asked exactly once per opening, even where the result is
    // simply the number of steps present.
    EXPECT_EQ(reconcile_calls, c.reconciled ? 1 : 0);
    SQLite::Database db(path.string());
    EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), c.user_version_after);
    // WAL mode is stored in the file, so a new connection sees it. It is expected after a refusal
    // too, which means the mode is switched before the version is judged or the steps run.
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
    EXPECT_EQ(tables(db), c.tables_after);
  }
}

TEST(OpenDatabase, RunsThePragmasOnEveryConnectionAndReportsSqliteFailures) {
  test_support::TempDir dir;
  const fs::path path = dir.path() / "store.db";
  // The connection below opens without OPEN_CREATE and so relies on this call having made the
  // file, readable and writable by its owner alone.
  ASSERT_TRUE(create_private_database_file(path));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  constexpr const char* kPragmas[] = {"PRAGMA foreign_keys = ON"};
  auto conn = open_database(path, {SQLite::OPEN_READWRITE, 5000, kPragmas});
  ASSERT_TRUE(conn) << conn.error().message;
  // Asked on the returned connection itself, because SQLite keeps this setting per connection and
  // not in the file.
  EXPECT_EQ((*conn)->execAndGet("PRAGMA foreign_keys").getInt(), 1);

  auto missing = open_database(dir.path() / "missing.db", {SQLite::OPEN_READONLY, 5000, {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "unable to open database file");
  auto bad_pragma = open_database(path, {SQLite::OPEN_READWRITE, 5000, std::span<const char* const>(kSteps + 1, 1)});
  ASSERT_FALSE(bad_pragma);
  EXPECT_EQ(bad_pragma.error().message, "no such table: a");
}

// A full disk is told as one, whichever way SQLite meets it: a write into a WAL that is
// open (SQLITE_FULL), or the first read of a connection that must grow the -shm file
// again, which SQLite calls "disk I/O error". Runs in a child with a small tmpfs of its
// own mount namespace (root only), so the mount goes with the child.
TEST(OnConnection, AFullDiskIsToldAsOneWhetherOrNotTheJournalWasOpen) {
  if (::geteuid() != 0) GTEST_SKIP() << "a tmpfs of the test's own needs root";
  test_support::TempDir dir;
  const fs::path folder = dir.path();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on every path. Returning would run the remaining tests a second
  // time and destroy the parent's temporary folder.
  if (child == 0) {
    // Making the mounts private comes before mounting the tmpfs; otherwise the mount could spread
    // to the parent's namespace. Code 77 tells the parent to skip.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0)
      ::_exit(77);
    const fs::path path = folder / "store.db";
    auto answer = [&](bool keep_open) {
      std::unique_ptr<SQLite::Database> holder;
      {
        auto db = open_database(path, read_write());
        if (!db) return std::string("open: ") + db.error().message;
        (*db)->exec("PRAGMA journal_mode=WAL");
        (*db)->exec("CREATE TABLE IF NOT EXISTS t (x TEXT)");
        (*db)->exec("INSERT INTO t VALUES ('before')");
        // Moving the connection out keeps it open past this block, and the -wal and -shm files
        // with it. Otherwise it closes here.
        if (keep_open) holder = std::move(*db);
      }
      // The last connection closed took the -wal and -shm files with it.
      {
        std::ofstream filler(folder / "filler", std::ios::binary);
        const std::string block(4096, '\0');
        // Flushing after each block makes a failed write show at once, so the loop ends when the
        // tmpfs takes no more.
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
      }
      // An error from opening and one from the insert come back the same way, so both kinds of
      // failure end up in one message.
      auto saved = on_connection(open_database(path, read_write()),
                                 [](SQLite::Database& db) { db.exec("INSERT INTO t VALUES ('after')"); });
      // Makes room again for the second run, which reuses the same database file.
      fs::remove(folder / "filler");
      return saved ? std::string("saved") : saved.error().message;
    };
    const std::string open_journal = answer(true);
    const std::string closed_journal = answer(false);
    const bool told = open_journal.find("database or disk is full") != std::string::npos &&
                      closed_journal.find("No space left on device") != std::string::npos;
    if (!told) std::fprintf(stderr, "journal open: %s\njournal closed: %s\n", open_journal.c_str(), closed_journal.c_str());
    ::_exit(told ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quillora::history
