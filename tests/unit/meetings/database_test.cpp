/*
 * Checks how the meetings SQLite file is created, migrated and refused, and how an older notes.db
 * beside it is imported once. The schema tests put a file in some state, call prepare_database on
 * it, then read version, columns and rows back over separate plain connections. The import tests
 * write notes.db first and then open a note store, because opening the store is what runs the
 * import; rows, log lines and the place of notes.db tell the outcome. Most setup connections live
 * in inner blocks, so that they are closed before the tested code opens the same file.
 */
#include <fstream>

#include "meetings/database.h"
#include "meetings_fixture.h"

namespace quillora::meetings {
namespace {

namespace fs = std::filesystem;

// Opens its own connection, which SQLiteCpp makes read-only by default, so the file must already
// exist. The connection closes on return and holds no lock on later steps.
int user_version(const fs::path& path) {
  SQLite::Database db(path.string());
  return db.execAndGet("PRAGMA user_version").getInt();
}

std::vector<std::string> columns(SQLite::Database& db, const std::string& table) {
  std::vector<std::string> out;
  SQLite::Statement q(db, "PRAGMA table_info(" + table + ")");
  while (q.executeStep()) out.push_back(q.getColumn(1).getString());
  return out;
}

using DatabaseTest = MeetingsFixture;

TEST_F(DatabaseTest, ANewFileGetsTheWholeSchemaInFieldOrder) {
  ASSERT_TRUE(prepare_database(db_path(), StoreKind::Notes));
  EXPECT_EQ(user_version(db_path()), 9);
  auto db = raw();
  // Vectors compare by position, so a column that is present but in another place fails here too.
  EXPECT_EQ(columns(db, "meetings"),
            (std::vector<std::string>{"id", "title", "app_name", "transcript", "created_at", "updated_at", "is_pinned",
                                      "is_archived", "summary", "action_items", "category", "kind"}));
  EXPECT_EQ(columns(db, "meeting_segments"),
            (std::vector<std::string>{"id", "meeting_id", "timestamp_ms", "content", "speaker"}));
  // WAL mode is stored in the file itself, so a different connection sees it. Foreign key
  // enforcement belongs to one connection, which is why the checks below go through
  // open_connection instead of this one.
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
  // The mask drops the set-uid, set-gid and sticky bits and leaves the nine access bits: owner
  // read and write, 0600, nothing for group or others.
  EXPECT_EQ(fs::status(db_path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Foreign keys are enforced on every store connection: a segment needs its meeting,
  // and a deleted meeting takes its segments along.
  auto conn = open_connection(db_path());
  ASSERT_TRUE(conn);
  // No meeting exists yet, so 42 has no parent row. The same insert with meeting 1 succeeds below,
  // which shows that the missing parent causes the throw and not the columns left out.
  EXPECT_THROW((*conn)->exec("INSERT INTO meeting_segments (meeting_id, timestamp_ms) VALUES (42, 1)"),
               SQLite::Exception);
  (*conn)->exec("INSERT INTO meetings (created_at, updated_at) VALUES (1, 1)");
  (*conn)->exec("INSERT INTO meeting_segments (meeting_id, timestamp_ms) VALUES (1, 1)");
  (*conn)->exec("DELETE FROM meetings");
  EXPECT_EQ((*conn)->execAndGet("SELECT COUNT(*) FROM meeting_segments").getInt(), 0);
}

// Partial schemas recorded at version 0: the schema present decides.
TEST_F(DatabaseTest, InferredVersionFollowsTheTablesPresent) {
  // The sql text is a tail for the base statement, which leaves its column list open; a tail that
  // is not empty must therefore close the parenthesis itself and may add further statements.
  struct Case {
    const char* sql;
    int inferred;
  };
  const char* base = "CREATE TABLE meetings (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, app_name TEXT, "
                     "transcript TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL";
  // The most recent feature found decides, even when earlier ones are absent. The last row has a
  // segment table with a speaker column but neither is_pinned nor kind, and still gives 9; the
  // same table without speaker gives 7. A bare six-column table gives 1, and one with is_pinned as
  // well gives 2.
  const Case cases[] = {
      {"", 0},
      {")", 1},
      {", is_pinned INTEGER)", 2},
      {", is_pinned INTEGER, is_archived INTEGER, summary TEXT, action_items TEXT, category TEXT)", 6},
      {", category TEXT); CREATE TABLE meeting_segments (id INTEGER)", 7},
      {", kind TEXT)", 8},
      {"); CREATE TABLE meeting_segments (id INTEGER, speaker TEXT)", 9},
  };
  for (const Case& c : cases) {
    // A new directory for each case, since nearly all of them create the same table name.
    test_support::TempDir dir;
    SQLite::Database db((dir.path() / "m.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // An empty tail skips the base statement too, so the first case is a database without tables,
    // which must infer 0.
    if (*c.sql) db.exec(std::string(base) + c.sql);
    auto inferred = infer_schema_version(db);
    ASSERT_TRUE(inferred);
    EXPECT_EQ(*inferred, c.inferred) << c.sql;
  }
}

TEST_F(DatabaseTest, ALaggingRecordedVersionIsReconciledThenMigrated) {
  {
    auto db = raw();
    // The columns reach up to category, which matches version 6, but plain SQL does not touch
    // user_version and it stays 0. This is the gap that has to be reconciled.
    db.exec("CREATE TABLE meetings (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL DEFAULT '', app_name "
            "TEXT NOT NULL DEFAULT '', transcript TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL, updated_at "
            "INTEGER NOT NULL, is_pinned INTEGER NOT NULL DEFAULT 0, is_archived INTEGER NOT NULL DEFAULT 0, summary "
            "TEXT NOT NULL DEFAULT '', action_items TEXT NOT NULL DEFAULT '', category TEXT NOT NULL DEFAULT '')");
    // This row is older than the kind column, so the check on kind below shows what the migration
    // fills in for existing data.
    db.exec("INSERT INTO meetings (title, created_at, updated_at) VALUES ('old', 1, 1)");
  }
  // Capturing starts before the call, as the lines to be checked are written during it.
  LogCapture logs{kMeetingLogTargets};
  ASSERT_TRUE(prepare_database(db_path(), StoreKind::Meetings));
  EXPECT_TRUE(logs.has_line(log::Level::info,
                            "Reconciling meetings migration version from 0 to 6 based on existing schema"));
  // After 0 is raised to 6, the steps 7, 8 and 9 still run.
  EXPECT_EQ(user_version(db_path()), 9);
  auto db = raw();
  EXPECT_EQ(db.execAndGet("SELECT kind FROM meetings").getString(), "meeting");
  // A second store on the same file changes nothing and logs no reconciliation.
  LogCapture again{kMeetingLogTargets};
  ASSERT_TRUE(prepare_database(db_path(), StoreKind::Notes));
  EXPECT_FALSE(again.has_prefix(log::Level::info, "Reconciling"));
}

TEST_F(DatabaseTest, ANewerVersionIsRefusedAndAFailingStepRollsBack) {
  {
    auto db = raw();
    // One more than the 9 known migrations, the smallest version that must be refused.
    db.exec("PRAGMA user_version = 10");
  }
  auto refused = prepare_database(db_path(), StoreKind::Notes);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Database migration number 10 is too high for the 9 known migrations");

  // Recorded 7 without the segment table: migration 8 runs, 9 fails; neither stays.
  test_support::TempDir dir;
  const fs::path path = dir.path() / "meetings.db";
  {
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE meetings (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, app_name TEXT, transcript TEXT, "
            "created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)");
    // The six columns alone would infer 1, as in the table of cases above, yet the recorded 7
    // stands: the schema does not lower a recorded version.
    db.exec("PRAGMA user_version = 7");
  }
  auto failed = prepare_database(path, StoreKind::Notes);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no such table: meeting_segments");
  EXPECT_EQ(user_version(path), 7);
  SQLite::Database db(path.string());
  // Six is the count the table was created with. A seventh column would mean that the work of
  // migration 8 outlived the failure of 9.
  EXPECT_EQ(columns(db, "meetings").size(), 6u);
}

// --- the notes.db import ---------------------------------------------------------------

class LegacyImportTest : public MeetingsFixture {
 protected:
  fs::path legacy() const { return dir_.path() / "notes.db"; }
  fs::path backup() const { return dir_.path() / "notes.db.imported-backup"; }
  // Creates the file when it is absent. Callers keep the connection in an inner block so that it
  // is closed before a store opens.
  SQLite::Database legacy_db() const {
    return SQLite::Database(legacy().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  }
  // Apart from the key, all columns accept NULL, which the copy has to cope with.
  void make_legacy_table(SQLite::Database& db) {
    db.exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT, content TEXT, category TEXT, is_pinned INTEGER, "
            "is_archived INTEGER, summary TEXT, action_items TEXT, created_at INTEGER, updated_at INTEGER)");
  }
  // Ids grow with insertion, so this order is the order in which the notes were written or
  // imported.
  std::vector<std::string> note_titles() {
    std::vector<std::string> out;
    auto db = raw();
    SQLite::Statement q(db, "SELECT title FROM meetings WHERE kind = 'note' ORDER BY id");
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
  }
};

TEST_F(LegacyImportTest, NoTableOrNoRowsIsArchivedWithoutImport) {
  // Both passes use the same directory, so the second one starts with the backup left by the
  // first.
  for (bool with_table : {false, true}) {
    {
      auto db = legacy_db();
      if (with_table) make_legacy_table(db);
      else db.exec("CREATE TABLE other (x INTEGER)");
    }
    auto store = notes();
    ASSERT_TRUE(store);
    EXPECT_FALSE(fs::exists(legacy()));
    EXPECT_TRUE(fs::exists(backup()));  // an earlier backup is replaced
    EXPECT_TRUE(note_titles().empty());
  }
}

TEST_F(LegacyImportTest, RowsAreCopiedInCreationOrderWithNullsAsEmptyOnce) {
  {
    // This store opens before notes.db exists, so nothing is imported yet and the two own notes
    // come first. Two notes against five old rows is too few to count as already imported.
    auto store = notes();
    ASSERT_TRUE(store->create_note("mine 1", ""));
    ASSERT_TRUE(store->create_note("mine 2", ""));
    auto db = legacy_db();
    make_legacy_table(db);
    // (id, created_at): ties on created_at go by id.
    db.exec("INSERT INTO notes VALUES (5, 'e', 'ce', 'cat', 1, 0, 's', 'a', 300, 310)");
    db.exec("INSERT INTO notes VALUES (2, 'b', 'cb', '', 0, 1, '', '', 100, 100)");
    db.exec("INSERT INTO notes VALUES (1, 'a', 'ca', '', 0, 0, '', '', 200, 200)");
    db.exec("INSERT INTO notes VALUES (4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 200, NULL)");
    db.exec("INSERT INTO notes VALUES (3, 'c', 'cc', '', 0, 0, '', '', 200, 200)");
  }
  LogCapture logs{kMeetingLogTargets};
  auto store = notes();
  ASSERT_TRUE(store);
  EXPECT_TRUE(logs.has_prefix(log::Level::info, "Importing 5 legacy notes from "));
  // Sorted by created_at and then id: b at 100, then ids 1, 3 and 4 at 200 (a, c and the row
  // without a title), then e at 300. The notes already there keep their place in front.
  EXPECT_EQ(note_titles(), (std::vector<std::string>{"mine 1", "mine 2", "b", "a", "c", "", "e"}));
  auto db = raw();
  SQLite::Statement q(db,
                      "SELECT app_name, transcript, category, is_pinned, is_archived, summary, action_items, "
                      "created_at, updated_at FROM meetings WHERE title = 'e'");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(), "");
  EXPECT_EQ(q.getColumn(1).getString(), "ce");
  EXPECT_EQ(q.getColumn(2).getString(), "cat");
  EXPECT_EQ(q.getColumn(3).getInt(), 1);
  EXPECT_EQ(q.getColumn(6).getString(), "a");
  EXPECT_EQ(q.getColumn(8).getInt64(), 310);
  // Finds the row with id 4, whose NULL text became empty strings and whose NULL updated_at became
  // 0.
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM meetings WHERE title = '' AND transcript = '' AND updated_at = 0 "
                          "AND kind = 'note'")
                .getInt(),
            1);
  EXPECT_TRUE(fs::exists(backup()));
  EXPECT_FALSE(fs::exists(legacy()));

  // The notes are deleted and the old file comes back (a move that failed): the counts
  // would say "import", the marker says it was done.
  const auto all_notes = *store->list_notes();
  for (const auto& n : all_notes) ASSERT_TRUE(store->delete_note(n.id));
  // A copy, not a move, so the backup from the first import is still present when the old file is
  // archived again.
  fs::copy_file(backup(), legacy());
  LogCapture second{kMeetingLogTargets};
  ASSERT_TRUE(notes());
  EXPECT_TRUE(store->list_notes()->empty());
  EXPECT_FALSE(second.has_prefix(log::Level::info, "Importing"));
  EXPECT_FALSE(fs::exists(legacy()));
}

TEST_F(LegacyImportTest, EnoughNotesAlreadyMeansArchivedAsImported) {
  {
    auto store = notes();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(store->create_note("n", ""));
    auto db = legacy_db();
    make_legacy_table(db);
    // The titles differ from those of the stored notes, so only the counts, 3 against 3, can lead
    // to the verdict below.
    for (int i = 0; i < 3; ++i) db.exec("INSERT INTO notes (title, created_at) VALUES ('old', 1)");
  }
  LogCapture logs{kMeetingLogTargets};
  ASSERT_TRUE(notes());
  EXPECT_TRUE(logs.has_line(log::Level::info,
                            "Legacy notes appear already imported (existing=3, legacy=3); archiving legacy notes DB"));
  // Still three: the old rows were archived and not added.
  EXPECT_EQ(note_titles().size(), 3u);
  EXPECT_TRUE(fs::exists(backup()));
}

TEST_F(LegacyImportTest, AFailingImportIsAWarningAndLeavesBothFilesAsTheyWere) {
  {
    auto db = legacy_db();
    db.exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT, created_at INTEGER)");  // columns missing
    db.exec("INSERT INTO notes (title, created_at) VALUES ('x', 1)");
  }
  LogCapture logs{kMeetingLogTargets};
  auto store = notes();
  ASSERT_TRUE(store);  // start-up goes on
  EXPECT_TRUE(logs.has_prefix(log::Level::warn, "Failed to import legacy notes from "));
  // No partial rows remain, and notes.db keeps its name instead of moving to the backup.
  EXPECT_TRUE(note_titles().empty());
  EXPECT_TRUE(fs::exists(legacy()));
  EXPECT_FALSE(fs::exists(backup()));

  // A file that is no database at all: the same.
  fs::remove(legacy());
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // store opens.
  std::ofstream(legacy()) << "not a database, just some text that is long enough to have a header";
  ASSERT_TRUE(notes());
  EXPECT_TRUE(fs::exists(legacy()));
}

}  // namespace
}  // namespace quillora::meetings
