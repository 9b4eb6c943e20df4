/*
 * Exercises the history manager against a real SQLite file and a real recordings folder. Tests set
 * up states by raw SQL, stray files, triggers that refuse inserts or a plain file where the folder
 * should be, then call the manager and inspect rows, files and events. Making another manager over
 * the same folder plays a restart, which also sweeps leftover recordings. The tests run from
 * migrations through reading, saving, retention and browsing to threads that share one manager.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "history_fixture.h"
#include "history/history_names.h"

namespace quillora::history {
namespace {

namespace fs = std::filesystem;
using settings::RecordingRetentionPeriod;

// The history table as its first version made it, up to its closing parenthesis.
constexpr std::string_view kFirstTable =
    "CREATE TABLE transcription_history (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            file_name TEXT NOT NULL,\n"
    "            timestamp INTEGER NOT NULL,\n"
    "            saved BOOLEAN NOT NULL DEFAULT 0,\n"
    "            title TEXT NOT NULL,\n"
    "            transcription_text TEXT NOT NULL\n"
    "        ";

// A missing file reads as an empty string, so callers compare content or size and notice it there.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps only the permission bits, so 0600 means readable and writable by the owner alone. If stat
// fails, the failure is recorded and the zeroed struct gives 0.
unsigned file_mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

class HistoryManagerTest : public HistoryFixture {};

// Leaves the optional fields without a value, as for a save with no post-processing, model or
// confidence.
SavedTranscription just(std::string text) {
  SavedTranscription out;
  out.transcription_text = std::move(text);
  return out;
}

// --- migrations ------------------------------------------------------------------

struct MigrationCase {
  const char* name;
  int user_version;        // set before the start; -1: no database yet
  int legacy_max_version;  // successful legacy rows 1..n; 0: no legacy table
  bool starts;
  int columns;             // after the start
};

TEST_F(HistoryManagerTest, MigrationsBringEveryKnownVersionToSix) {
  // The third case sets the two trackers at odds: user_version 3 must win over a legacy table that
  // claims 5, since the prepared table has only the columns of version 3. The last one is a
  // database of a newer release, which must be refused and left alone.
  const MigrationCase cases[] = {
      {"fresh", -1, 0, true, 11},
      {"legacy tracking 1..3", 0, 3, true, 11},
      {"user_version already 3 beside a legacy table", 3, 5, true, 11},
      {"already current", 6, 0, true, 11},
      {"newer release", 7, 0, false, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const fs::path db_path = dir.path() / "history.db";
    if (c.user_version >= 0) {
      SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      // The version the prepared table must really have. The legacy count applies only while
      // user_version is 0, otherwise user_version does; 7 is cut to 6 because there are columns
      // for six versions only.
      const int applied = c.legacy_max_version > 0 && c.user_version == 0 ? c.legacy_max_version : std::min(c.user_version, 6);
      db.exec(std::string(kFirstTable) + ");");
      const char* added[] = {"post_processed_text TEXT", "post_process_prompt TEXT", "post_process_action_key INTEGER",
                             "model_name TEXT", "confidence_payload_json TEXT"};
      // Version 1 is the table itself and each later one adds a column: with applied at 3 the
      // first two are added, with 6 all five, which makes 6 + 5 = 11 columns.
      for (int n = 1; n < applied; ++n)
        db.exec(std::string("ALTER TABLE transcription_history ADD COLUMN ") + added[n - 1] + ";");
      if (c.legacy_max_version > 0) {
        db.exec(std::string("CREATE TABLE ") + std::string(kLegacyMigrationTable) +
                " (version INTEGER PRIMARY KEY, success BOOLEAN NOT NULL)");
        for (int v = 1; v <= c.legacy_max_version; ++v)
          db.exec(std::string("INSERT INTO ") + std::string(kLegacyMigrationTable) + " VALUES (" + std::to_string(v) +
                  ", 1)");
        // A legacy step that failed must not count; taken at face value it would put the database
        // at version 9, past the known six.
        db.exec(std::string("INSERT INTO ") + std::string(kLegacyMigrationTable) + " VALUES (9, 0)");
      }
      db.exec("PRAGMA user_version = " + std::to_string(c.user_version));
    }
    auto created = HistoryManager::create(HistoryManagerDeps{dir.path(), store_, events_, &clock_});
    ASSERT_EQ(created.has_value(), c.starts);
    SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY);
    // A refused start leaves version 7 as it was, so the newer release still finds its own number.
    EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), c.starts ? 6 : 7);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM pragma_table_info('transcription_history')").getInt(), c.columns);
    if (!c.starts) continue;
    // WAL mode is recorded in the database file, so this separate connection sees it.
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
    EXPECT_EQ(file_mode(db_path), 0600u);
    EXPECT_TRUE(fs::is_directory(dir.path() / "recordings"));
    // SQLite keeps the CREATE text, and ALTER TABLE ADD COLUMN appends to it. A fresh database
    // must therefore show the first table's text followed by the five columns, as a migrated one
    // does.
    if (c.user_version == -1) {
      EXPECT_EQ(db.execAndGet("SELECT sql FROM sqlite_master WHERE name = 'transcription_history'").getString(),
                std::string(kFirstTable) +
                    ", post_processed_text TEXT, post_process_prompt TEXT, post_process_action_key INTEGER, "
                    "model_name TEXT, confidence_payload_json TEXT)");
    }
    // A second start runs nothing and keeps the rows.
    auto again = HistoryManager::create(HistoryManagerDeps{dir.path(), store_, events_, &clock_});
    ASSERT_TRUE(again);
  }
}

// --- reading rows -----------------------------------------------------------------

TEST_F(HistoryManagerTest, RowsReadAsTheEntryRules) {
  auto manager = make_manager();
  struct RowCase {
    const char* name;
    const char* action_key;  // SQL literal
    const char* payload;     // SQL literal
    std::optional<uint8_t> key;
    bool has_payload;
  };
  // The key must fit eight bits. A value outside 0 to 255 reads as absent and is not wrapped: 300
  // would otherwise become 44 and -1 become 255. An empty JSON array is valid JSON but no object,
  // so that payload is absent while its row still reads.
  const RowCase cases[] = {
      {"key 0", "0", "NULL", uint8_t{0}, false},
      {"key 255", "255", "NULL", uint8_t{255}, false},
      {"key 300 is absent", "300", "NULL", std::nullopt, false},
      {"key -1 is absent", "-1", "NULL", std::nullopt, false},
      {"payload not an object", "NULL", "'[]'", std::nullopt, false},
      {"payload", "NULL",
       "'{\"engine\":\"e\",\"overall_confidence\":0.5,\"mapping_stable\":true,\"words\":[{\"text\":\"a\","
       "\"confidence\":0.1}]}'",
       std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      SQLite::Database db(manager->db_path().string(), SQLite::OPEN_READWRITE);
      db.exec("DELETE FROM transcription_history");
      // The mark goes in as 2, and the check below still expects it to read as true.
      db.exec(std::string("INSERT INTO transcription_history (id, file_name, timestamp, saved, title, "
                          "transcription_text, post_process_action_key, confidence_payload_json) VALUES (7, '', 5, 2, "
                          "'x', 'y', ") +
              c.action_key + ", " + c.payload + ")");
    }
    auto listed = manager->list_entries();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].post_process_action_key, c.key);
    EXPECT_EQ((*listed)[0].confidence_payload.has_value(), c.has_payload);
    EXPECT_TRUE((*listed)[0].saved);
    auto one = manager->get_entry_by_id(7);
    // The outer value says that the read worked, the inner one that the id exists.
    ASSERT_TRUE(one && *one);
    EXPECT_EQ(**one, (*listed)[0]);
  }
  // A wrong storage class costs that row only; reading it by its id is an error; a
  // missing id is no error.
  {
    SQLite::Database db(manager->db_path().string(), SQLite::OPEN_READWRITE);
    // A column of INTEGER affinity keeps text it cannot convert, so 'soon' is stored as text and
    // this row cannot be read.
    db.exec("INSERT INTO transcription_history (id, file_name, timestamp, saved, title, transcription_text) "
            "VALUES (8, '', 'soon', 0, 'x', 'y')");
  }
  uint64_t unreadable = 0;
  auto listed = manager->list_entries(&unreadable);
  ASSERT_TRUE(listed);
  // Row 7 from the last case is still in the table and is the one listed.
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_EQ(unreadable, 1u);
  EXPECT_FALSE(manager->get_entry_by_id(8));
  auto missing = manager->get_entry_by_id(12345);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(HistoryManagerTest, EntryJsonHasElevenKeysInOrder) {
  HistoryEntry e;
  e.id = 3;
  e.file_name = "quillora-1.wav";
  e.timestamp = 1;
  e.title = "T";
  e.transcription_text = "hi";
  e.post_process_action_key = 2;
  // Widened to double, 0.1f would print as 0.10000000149011612; the JSON must show the short 0.1,
  // and likewise 0.3.
  e.confidence_payload = transcription::TranscriptionConfidencePayload{"e", 0.1f, false, {{"hi", 0.3f}}};
  // Fields without a value are written as null, not left out, so a reader can count on the keys
  // being there.
  EXPECT_EQ(to_json(e).dump(),
            R"({"id":3,"file_name":"quillora-1.wav","timestamp":1,"saved":false,"title":"T","transcription_text":"hi",)"
            R"("post_processed_text":null,"post_process_prompt":null,"post_process_action_key":2,"model_name":null,)"
            R"("confidence_payload":{"engine":"e","overall_confidence":0.1,"mapping_stable":false,)"
            R"("words":[{"text":"hi","confidence":0.3}]}})");
}

TEST_F(HistoryManagerTest, UpdateReplacesTextPayloadAndModel) {
  auto manager = make_manager();
  ASSERT_TRUE(manager->insert_entry("", kNow, "t", SavedTranscription{"old", {}, {}, {}, "m", {}}));
  // Passing nullopt clears the stored model name; it does not mean keep it.
  ASSERT_TRUE(manager->update_transcription_text(1, "new", std::nullopt, std::nullopt));
  auto entry = manager->get_entry_by_id(1);
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->transcription_text, "new");
  EXPECT_FALSE((*entry)->model_name);
  // One event for the insert and the update together.
  EXPECT_EQ(updates(), 1u);
}

// --- saving -----------------------------------------------------------------------

TEST_F(HistoryManagerTest, SaveWritesTheGoldenRecordingAndTheRow) {
  set_settings(true, RecordingRetentionPeriod::Weeks2);
  auto manager = make_manager();
  // Two samples lie outside -1 to 1 and one is not a number; the golden file fixes what is written
  // for them.
  const float samples[] = {1.5f, -1.5f, 0.5f, std::numeric_limits<float>::quiet_NaN()};
  transcription::TranscriptionConfidencePayload payload{"e", 0.5f, true, {}};
  ASSERT_TRUE(manager->save_transcription(samples, SavedTranscription{"hello", "Hello.", "p", 3, "Model", payload}));
  const fs::path wav = manager->recordings_dir() / ("quillora-" + std::to_string(kNow) + ".wav");
  EXPECT_EQ(read_bytes(wav), read_bytes(fs::path(QUILLORA_FIXTURE_DIR) / "history" / "four_samples.wav"));
  EXPECT_EQ(file_mode(wav), 0600u);
  auto listed = manager->list_entries();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  const HistoryEntry& e = (*listed)[0];
  // The row holds the bare file name and not the path, so it stays valid when the data folder is
  // moved or copied.
  EXPECT_EQ(e.file_name, wav.filename().string());
  EXPECT_EQ(e.timestamp, kNow);
  EXPECT_EQ(e.title, recording_title(kNow));
  EXPECT_EQ(e.post_processed_text, "Hello.");
  EXPECT_EQ(e.post_process_action_key, uint8_t{3});
  EXPECT_EQ(e.confidence_payload, payload);
  EXPECT_EQ(updates(), 1u);

  // Same second again: the first recording stays, the second takes the next name.
  const float other[] = {0.0f};
  // The clock stands still, so these saves want the name already in use. A taken name gets -1,
  // then -2; overwriting would lose the first recording, which is compared once more below.
  ASSERT_TRUE(manager->save_transcription(other, just("again")));
  ASSERT_TRUE(manager->save_transcription(std::span<const float>(), just("empty")));
  EXPECT_EQ(read_bytes(wav), read_bytes(fs::path(QUILLORA_FIXTURE_DIR) / "history" / "four_samples.wav"));
  // A header of 44 bytes and one sample of two bytes.
  EXPECT_EQ(read_bytes(manager->recordings_dir() / ("quillora-" + std::to_string(kNow) + "-1.wav")).size(), 46u);
  const std::string empty = read_bytes(manager->recordings_dir() / ("quillora-" + std::to_string(kNow) + "-2.wav"));
  // No samples still give a file, made of the header alone. Bytes 4 to 7 hold the RIFF size, 44 -
  // 8 = 36 or 0x24, lowest byte first, and bytes 40 to 43 the data size, which is 0.
  ASSERT_EQ(empty.size(), 44u);
  // The length is passed because the literal holds zero bytes and would otherwise end at the first
  // of them.
  EXPECT_EQ(empty.substr(4, 4), std::string("\x24\0\0\0", 4));
  EXPECT_EQ(empty.substr(40, 4), std::string("\0\0\0\0", 4));

  // After a restart the rows and their files are still there.
  auto restarted = make_manager();
  auto relisted = restarted->list_entries();
  ASSERT_TRUE(relisted);
  EXPECT_EQ(relisted->size(), 3u);
}

TEST_F(HistoryManagerTest, SaveWithoutAudioOrWithAnUnwritableFolder) {
  set_settings(false, RecordingRetentionPeriod::Weeks2);
  auto manager = make_manager();
  const float samples[] = {0.25f};
  // With audio off the samples are dropped and the entry gets an empty file name.
  ASSERT_TRUE(manager->save_transcription(samples, just("a")));
  EXPECT_TRUE(fs::is_empty(manager->recordings_dir()));
  auto listed = manager->list_entries();
  ASSERT_TRUE(listed && listed->size() == 1u);
  EXPECT_EQ((*listed)[0].file_name, "");

  // Keeping audio with no recordings folder to write into: the entries are kept with
  // their text and no recording, and the user is told once.
  set_settings(true, RecordingRetentionPeriod::Weeks2);
  // The setting changed under a running manager, which has to follow it at the next save. A plain
  // file at the folder's path then makes each write fail, whatever rights the test runs with.
  fs::remove_all(manager->recordings_dir());
  write_file(manager->recordings_dir(), "not a folder");
  ASSERT_TRUE(manager->save_transcription(samples, just("b")));
  ASSERT_TRUE(manager->save_transcription(samples, just("c")));
  listed = manager->list_entries();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  for (const auto& e : *listed) EXPECT_EQ(e.file_name, "") << e.transcription_text;
  // Each save reports an update, with or without its recording.
  EXPECT_EQ(updates(), 3u);
  std::vector<OrderedJson> told;
  for (const auto& e : events_->events())
    if (e.name == "runtime-error") told.push_back(e.payload);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["code"], "recordings_unwritable");
  EXPECT_EQ(told[0]["recoverable"], true);
  // Searching backwards from position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(told[0]["message"].get<std::string>().rfind("Recordings cannot be saved: ", 0), 0u) << told[0].dump();
}

// A recording lost together with its row (a full disk refuses both) is the row's failure:
// nothing says the entry is kept without its audio until an entry really is.
TEST_F(HistoryManagerTest, ALostRecordingIsToldOnlyOnceItsEntryIsKept) {
  set_settings(true, RecordingRetentionPeriod::Weeks2);
  auto manager = make_manager();
  fs::remove_all(manager->recordings_dir());
  write_file(manager->recordings_dir(), "not a folder");
  {
    SQLite::Database db((dir_.path() / "history.db").string(), SQLite::OPEN_READWRITE);
    // Aborts each insert from inside SQLite, so now both the recording and the row fail. The
    // trigger needs the table, which is why the manager was made before it.
    db.exec("CREATE TRIGGER refuse BEFORE INSERT ON transcription_history BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  const float samples[] = {0.5f};
  // Counts over the whole test, so the 1 expected at the end also covers the two failed saves.
  const auto told = [&] {
    size_t n = 0;
    for (const auto& e : events_->events()) n += e.name == "runtime-error";
    return n;
  };
  ASSERT_FALSE(manager->save_transcription(samples, just("lost")));
  ASSERT_FALSE(manager->save_transcription(samples, just("lost again")));
  EXPECT_EQ(told(), 0u);
  {
    SQLite::Database db((dir_.path() / "history.db").string(), SQLite::OPEN_READWRITE);
    db.exec("DROP TRIGGER refuse");
  }
  // The first entry kept without its audio brings the notice: the failures before it must not have
  // used up the one time it is sent.
  ASSERT_TRUE(manager->save_transcription(samples, just("kept")));
  EXPECT_EQ(told(), 1u);
  auto listed = manager->list_entries();
  ASSERT_TRUE(listed && listed->size() == 1u);
  EXPECT_EQ((*listed)[0].file_name, "");
}

TEST_F(HistoryManagerTest, ARefusedRowLeavesNoRecordingBehind) {
  set_settings(true, RecordingRetentionPeriod::Weeks2);
  auto manager = make_manager();
  {
    SQLite::Database db((dir_.path() / "history.db").string(), SQLite::OPEN_READWRITE);
    // Here the folder is in order and only the row fails, so the recording has already been
    // written and must be taken back.
    db.exec("CREATE TRIGGER refuse BEFORE INSERT ON transcription_history BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  const float samples[] = {0.5f};
  auto saved = manager->save_transcription(samples, just("lost row"));
  ASSERT_FALSE(saved);
  // The text raised by the trigger reaches the caller inside the error message.
  EXPECT_NE(saved.error().message.find("refused"), std::string::npos) << saved.error().message;
  // No row names a recording, so none is left behind, under any name.
  EXPECT_TRUE(fs::is_empty(manager->recordings_dir()));
}

TEST_F(HistoryManagerTest, StartAndClearRemoveTheRecordingsNoRowNames) {
  auto manager = make_manager();
  const fs::path rec = manager->recordings_dir();
  const std::string named = "quillora-100.wav";
  insert_row(named, kNow);
  struct Case {
    const char* name;
    bool kept_by_start;
  };
  // Ours are the prefix with a number, with or without a counter, and the hidden partial files.
  // quillora-keep.wav has the prefix but no number, so it stays.
  const Case cases[] = {
      {"quillora-100.wav", true},               // its row names it
      {"quillora-101.wav", false},              // written, killed before its row
      {"quillora-101-1.wav", false},
      {".quillora-Ab12Cd.wav.part", false},     // killed while writing
      {"notes.wav", true},                      // not ours
      {"quillora-keep.wav", true},
  };
  for (const auto& c : cases) write_file(rec / c.name);
  fs::create_directories(rec / "quillora-102.wav");  // a folder is never ours to remove

  // The sweep runs while the new manager is created; the first one is still open on the same
  // folder.
  auto restarted = make_manager();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(rec / c.name), c.kept_by_start) << c.name;
  EXPECT_TRUE(fs::is_directory(rec / "quillora-102.wav"));
  auto listed = restarted->list_entries();
  ASSERT_TRUE(listed && listed->size() == 1u);

  // Clearing the history leaves no recording of ours, named or not.
  write_file(rec / "quillora-103.wav");
  // Clearing sweeps again: quillora-103.wav was written after the start and no row names it, yet
  // it goes together with the named one.
  ASSERT_TRUE(restarted->clear_all());
  EXPECT_FALSE(fs::exists(rec / named));
  EXPECT_FALSE(fs::exists(rec / "quillora-103.wav"));
  EXPECT_TRUE(fs::exists(rec / "notes.wav"));
  EXPECT_TRUE(fs::exists(rec / "quillora-keep.wav"));
}

// The power goes at each step of a save (a copy of the data folder taken there): the
// next start finds either no entry and no recording of it, or the entry with its whole
// recording. Never a row without its audio.
TEST_F(HistoryManagerTest, APowerCutAtEachStepOfASaveLosesNothingSaved) {
  set_settings(true, RecordingRetentionPeriod::Weeks2);
  std::vector<std::pair<SaveStep, fs::path>> cuts;
  // The data sits one level down so that the copies land beside it; inside it, each copy would
  // take the earlier ones along.
  const fs::path data = dir_.path() / "data";
  fs::create_directories(data);
  // The callback runs in the middle of the save, between two steps, so each copy holds the
  // database and the recordings just as a power cut at that point would leave them.
  auto created = HistoryManager::create(HistoryManagerDeps{data, store_, events_, &clock_, [&](SaveStep step) {
                                                             const fs::path copy =
                                                                 dir_.path() / fmt::format("cut-{}", cuts.size());
                                                             fs::copy(data, copy, fs::copy_options::recursive);
                                                             cuts.emplace_back(step, copy);
                                                           }});
  ASSERT_TRUE(created);
  const float samples[] = {0.5f, -0.25f, 0.125f};
  ASSERT_TRUE((*created)->save_transcription(samples, just("kept")));
  const std::string name = "quillora-" + std::to_string(kNow) + ".wav";
  const std::string whole = read_bytes(data / "recordings" / name);
  // Three samples of two bytes after the header: 44 + 6 = 50.
  ASSERT_EQ(whole.size(), 44u + 2 * std::size(samples));

  struct Expected {
    SaveStep step;
    bool entry;
  };
  // The recording gets its final name before the row is committed. A cut in between leaves a file
  // without a row, which the next start can remove; the other order would leave a row without
  // audio.
  const Expected expected[] = {
      {SaveStep::recording_written, false},
      {SaveStep::name_chosen, false},
      {SaveStep::recording_placed, false},  // named on disk, the row not yet committed
      {SaveStep::row_committed, true},
  };
  // Checked before the loop, which uses the index of a cut to read expected.
  ASSERT_EQ(cuts.size(), std::size(expected));
  for (size_t i = 0; i < cuts.size(); ++i) {
    const auto& [step, copy] = cuts[i];
    SCOPED_TRACE(fmt::format("cut {}", i));
    EXPECT_EQ(step, expected[i].step);
    // No step callback is given here, so the restart adds nothing to cuts while the loop walks it.
    auto restarted = HistoryManager::create(HistoryManagerDeps{copy, store_, events_, &clock_});
    ASSERT_TRUE(restarted);
    auto listed = (*restarted)->list_entries();
    ASSERT_TRUE(listed);
    std::vector<std::string> files;
    // Lists partial files as well, so a leftover one shows.
    for (const auto& entry : fs::directory_iterator(copy / "recordings")) files.push_back(entry.path().filename());
    if (expected[i].entry) {
      ASSERT_EQ(listed->size(), 1u);
      EXPECT_EQ((*listed)[0].file_name, name);
      EXPECT_EQ(files, std::vector<std::string>{name});
      EXPECT_EQ(read_bytes(copy / "recordings" / name), whole);
    } else {
      EXPECT_TRUE(listed->empty());
      EXPECT_TRUE(files.empty()) << fmt::format("{}", fmt::join(files, ", "));
    }
  }
}

// A data folder an earlier release left cut off between a row's commit and its
// recording's naming: the start gives the whole partial the row's name instead of
// removing it, and removes only what no row can claim.
TEST_F(HistoryManagerTest, StartAdoptsTheWholePartialRecordingOfARow) {
  auto manager = make_manager();
  const fs::path rec = manager->recordings_dir();
  const RecordingsFolder folder(rec);
  const float samples[] = {0.5f, 0.25f};
  // Writes a complete partial recording and dates it to the given second. The start matches
  // partials to rows by this time, and the real time of writing would fit no row of this test.
  const auto partial_at = [&](int64_t second) {
    auto written = folder.write_partial(samples);
    EXPECT_TRUE(written);
    const struct timespec times[2] = {{second, 0}, {second, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, written->c_str(), times, 0), 0);
    return *written;
  };
  insert_row("quillora-100.wav", 100);      // its whole partial written a second later
  // One second after its row is near enough to be adopted.
  const fs::path adopted = partial_at(101);
  insert_row("quillora-200.wav", 200);      // only a cut-short partial
  const fs::path cut_short = partial_at(200);
  // One byte short of what its header promises, so it is not whole, although its time fits the row
  // exactly.
  fs::resize_file(cut_short, fs::file_size(cut_short) - 1);
  insert_row("quillora-300.wav", 300);      // two partials could be its: neither is taken
  // Both times are near enough to 300, and picking one could give the row the audio of another
  // entry.
  const fs::path twin_a = partial_at(300), twin_b = partial_at(301);
  const fs::path stray = partial_at(5000);  // no row of its time
  // Read before the restart, which moves the file to its final name.
  const std::string whole = read_bytes(adopted);

  auto restarted = make_manager();
  EXPECT_EQ(read_bytes(rec / "quillora-100.wav"), whole);
  // Whether adopted or removed, none of the partial files keeps its old name.
  for (const auto& gone : {adopted, cut_short, twin_a, twin_b, stray}) EXPECT_FALSE(fs::exists(gone)) << gone;
  EXPECT_FALSE(fs::exists(rec / "quillora-200.wav"));
  EXPECT_FALSE(fs::exists(rec / "quillora-300.wav"));
  auto listed = restarted->list_entries();
  ASSERT_TRUE(listed);
  // The two rows that got no recording are still listed.
  EXPECT_EQ(listed->size(), 3u);
}

// --- retention --------------------------------------------------------------------

TEST_F(HistoryManagerTest, RetentionKeepsTheCutOffMarkedRowsAndOutsideFiles) {
  set_settings(true, RecordingRetentionPeriod::Weeks2);
  auto manager = make_manager();
  const fs::path rec = manager->recordings_dir();
  // This is 14 days. Age is compared strictly: a row exactly this old stays, one a second older
  // goes.
  const int64_t two_weeks = 1209600;
  insert_row("at-cutoff.wav", kNow - two_weeks);
  insert_row("old.wav", kNow - two_weeks - 1);
  // Past the limit as well, but marked as saved, which exempts it from retention.
  insert_row("marked.wav", kNow - two_weeks - 100, true);
  insert_row("gone-by-hand.wav", kNow - two_weeks - 5);
  // This row and the next two are past the limit, but their names are not accepted as recordings
  // to delete: the rows go and the files they point to stay.
  insert_row("../outside.wav", kNow - two_weeks - 6);
  insert_row("sub/inner.wav", kNow - two_weeks - 7);
  insert_row("file::old.wav", kNow - two_weeks - 8);
  for (const char* name : {"at-cutoff.wav", "old.wav", "marked.wav", "sub/inner.wav", "old.wav"}) write_file(rec / name);
  write_file(dir_.path() / "outside.wav");
  write_file(rec / "file::old.wav");

  auto removed = manager->cleanup_old_entries(RecordingRetentionPeriod::Weeks2);
  ASSERT_TRUE(removed);
  // These are old, gone-by-hand, ../outside, sub/inner and file::old; a recording that is already
  // missing does not stop the removal of its row.
  EXPECT_EQ(*removed, 5u);
  EXPECT_TRUE(fs::exists(rec / "at-cutoff.wav"));
  EXPECT_FALSE(fs::exists(rec / "old.wav"));
  EXPECT_TRUE(fs::exists(rec / "marked.wav"));
  EXPECT_TRUE(fs::exists(dir_.path() / "outside.wav"));
  EXPECT_TRUE(fs::exists(rec / "sub" / "inner.wav"));
  EXPECT_TRUE(fs::exists(rec / "file::old.wav"));
  auto left = manager->list_entries();
  ASSERT_TRUE(left);
  std::vector<std::string> names;
  for (const auto& e : *left) names.push_back(e.file_name);
  EXPECT_EQ(names, (std::vector<std::string>{"at-cutoff.wav", "marked.wav"}));
}

TEST_F(HistoryManagerTest, RetentionPeriodsAndPreserveLimit) {
  struct Case {
    RecordingRetentionPeriod stored;
    int64_t kept_age;  // exactly the period: stays
  };
  // The ages are 3, 14, 90 and again 90 days: PreserveLimit keeps entries as long as Months3 does.
  const Case cases[] = {{RecordingRetentionPeriod::Days3, 259200},
                        {RecordingRetentionPeriod::Weeks2, 1209600},
                        {RecordingRetentionPeriod::Months3, 7776000},
                        {RecordingRetentionPeriod::PreserveLimit, 7776000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.stored));
    set_settings(false, c.stored);
    auto manager = make_manager();
    // The rounds share one folder, so the rows of the round before are cleared away first.
    ASSERT_TRUE(manager->clear_all());
    insert_row("", kNow - c.kept_age, false, "kept");
    insert_row("", kNow - c.kept_age - 1, false, "dropped");
    // A save runs the stored period's rule.
    ASSERT_TRUE(manager->save_transcription({}, just("new")));
    auto left = manager->list_entries();
    ASSERT_TRUE(left);
    // The new entry and the kept one are left; the list is newest first, so the kept one comes
    // second.
    ASSERT_EQ(left->size(), 2u);
    EXPECT_EQ((*left)[1].transcription_text, "kept");
  }
}

// --- browsing and deleting ---------------------------------------------------------

TEST_F(HistoryManagerTest, PagesOfTheHistory) {
  auto manager = make_manager();
  // Texts run from 0 for the oldest to 30 for the newest.
  for (int i = 0; i < 31; ++i) insert_row("", kNow - 31 + i, false, std::to_string(i));
  constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();
  struct Case {
    uint64_t limit, offset;
    size_t count;
    bool more;
    const char* first;
  };
  // A limit of 0 returns nothing but still says that more follows. With the largest number as
  // limit or offset, neither their sum nor a look one row ahead may wrap around. Limit 5 at offset
  // 29 leaves two of the 31 rows, with the texts 1 and 0.
  const Case cases[] = {{30, 0, 30, true, "30"},     {30, 30, 1, false, "0"},  {31, 0, 31, false, "30"},
                        {0, 0, 0, true, nullptr},    {0, 31, 0, false, nullptr}, {kHuge, 0, 31, false, "30"},
                        {kHuge, kHuge, 0, false, nullptr}, {5, 29, 2, false, "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.limit << " " << c.offset);
    auto page = manager->list_page(c.limit, c.offset);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->entries.size(), c.count);
    EXPECT_EQ(page->more, c.more);
    // An empty page has no front entry to compare.
    if (c.first) {
      EXPECT_EQ(page->entries.front().transcription_text, c.first);
    }
  }
}

// Each value of another storage class among good rows: the good rows are listed, paged,
// searched and exported, the bad one is counted once.
TEST_F(HistoryManagerTest, UnreadableRowsAreSkippedAndCounted) {
  auto manager = make_manager();
  // SQLite keeps a value's own storage class when the column's affinity cannot convert it, so a
  // word, a fraction or a blob stays what it is. An empty blob is not NULL either, so it makes its
  // row unreadable instead of reading as absent.
  const struct {
    const char* column;
    const char* value;
  } cases[] = {
      {"timestamp", "'soon'"},          {"timestamp", "1750000000.5"},     {"timestamp", "X'00'"},
      {"saved", "'yes'"},               {"saved", "X'01'"},                {"file_name", "X'61'"},
      {"title", "X'61'"},               {"transcription_text", "X'776f7264'"}, {"post_processed_text", "X'61'"},
      {"post_process_prompt", "X'61'"}, {"post_process_action_key", "'k'"}, {"post_process_action_key", "2.5"},
      {"model_name", "X'61'"},          {"confidence_payload_json", "X'7b7d'"}, {"post_process_prompt", "X''"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.column << " = " << c.value);
    {
      SQLite::Database db(manager->db_path().string(), SQLite::OPEN_READWRITE);
      db.exec("DELETE FROM transcription_history");
    }
    // Five good rows around the bad one (the third newest).
    for (int i = 0; i < 6; ++i) insert_row("", kNow - 10 + i, false, "word " + std::to_string(i));
    {
      SQLite::Database db(manager->db_path().string(), SQLite::OPEN_READWRITE);
      // The literal is placed in the statement as SQL because its form decides the storage class,
      // and a column name cannot be bound.
      db.exec(fmt::format("UPDATE transcription_history SET {} = {} WHERE transcription_text = 'word 3'", c.column,
                          c.value));
    }
    const std::vector<std::string> good = {"word 5", "word 4", "word 2", "word 1", "word 0"};
    const auto texts = [](const std::vector<HistoryEntry>& entries) {
      std::vector<std::string> out;
      for (const auto& e : entries) out.push_back(e.transcription_text);
      return out;
    };

    uint64_t unreadable = 0;
    auto listed = manager->list_entries(&unreadable);
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(texts(*listed), good);
    EXPECT_EQ(unreadable, 1u);

    // Pages of two by key: every good row once, the bad one counted once.
    std::vector<HistoryEntry> paged;
    uint64_t counted = 0;
    HistoryPageQuery query{2, 0, std::nullopt, {}, false};
    // The bound on rounds ends the test should more never turn false.
    for (int guard = 0; guard < 10; ++guard) {
      auto page = manager->list_page(query);
      ASSERT_TRUE(page) << page.error().message;
      paged.insert(paged.end(), page->entries.begin(), page->entries.end());
      counted += page->unreadable;
      if (!page->more) break;
      // The key is taken from the last entry that was read, so the bad row never becomes one. A
      // page without entries leaves the key as it was.
      if (!page->entries.empty()) query.before = HistoryCursor{paged.back().timestamp, paged.back().id};
    }
    EXPECT_EQ(texts(paged), good);
    EXPECT_EQ(counted, 1u);
    // Pages by offset count rows: they never overlap, whatever the bad row.
    std::vector<HistoryEntry> by_offset;
    uint64_t offset_counted = 0;
    // The bad row keeps its place in the count: the pages hold words 5 and 4, then only 2, then 1
    // and 0.
    for (uint64_t offset = 0; offset < 10; offset += 2) {
      auto page = manager->list_page(2, offset);
      ASSERT_TRUE(page) << page.error().message;
      by_offset.insert(by_offset.end(), page->entries.begin(), page->entries.end());
      offset_counted += page->unreadable;
      if (!page->more) break;
    }
    EXPECT_EQ(texts(by_offset), good);
    EXPECT_EQ(offset_counted, 1u);

    // Search ignores case, so WORD finds the rows that say word.
    auto found = manager->list_page(HistoryPageQuery{30, 0, std::nullopt, "WORD", false});
    ASSERT_TRUE(found);
    EXPECT_EQ(texts(found->entries), good);

    HistoryExportWriter writer(HistoryExportFormat::Csv);
    uint64_t skipped = 0;
    // The export goes on past the bad row and reports it through the second argument.
    ASSERT_TRUE(manager->for_each_entry([&](const HistoryEntry& e) { writer.add(e); }, &skipped));
    const std::string csv = writer.finish();
    EXPECT_EQ(skipped, 1u);
    for (const auto& text : good) EXPECT_NE(csv.find(text), std::string::npos) << text;
    // The newest entry that reads stands for the latest.
    auto latest = manager->latest_entry();
    ASSERT_TRUE(latest && *latest);
    EXPECT_EQ((*latest)->transcription_text, "word 5");
  }
}

TEST_F(HistoryManagerTest, DamagedTextIsListedRepaired) {
  auto manager = make_manager();
  insert_row("", kNow, false, "ok");
  {
    SQLite::Database db(manager->db_path().string(), SQLite::OPEN_READWRITE);
    // The cast gives the value the storage class text although its last byte is not UTF-8. Such a
    // row is read and repaired, where a blob would make it unreadable.
    db.exec("UPDATE transcription_history SET transcription_text = CAST(X'6869ff' AS TEXT)");
  }
  // Starts at 1, so the 0 expected below shows that the call sets the count itself.
  uint64_t unreadable = 1;
  auto listed = manager->list_entries(&unreadable);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(unreadable, 0u);
  // The three bytes at the end are U+FFFD, standing for the one stray byte.
  EXPECT_EQ((*listed)[0].transcription_text, "hi\xEF\xBF\xBD");
}

// Search reads the database, not a page: the oldest of 1,000 entries is found, and the
// pages by key walk every entry once, newest first, also across entries of one second.
TEST_F(HistoryManagerTest, SearchAndKeyedPagesCoverEveryEntry) {
  auto manager = make_manager();
  {
    SQLite::Database db(manager->db_path().string(), SQLite::OPEN_READWRITE);
    // A single commit covers the thousand inserts; one commit for each row would be far slower.
    SQLite::Transaction tx(db);
    SQLite::Statement q(db, "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, "
                            "post_processed_text) VALUES ('', ?1, 0, 'x', ?2, ?3)");
    for (int i = 0; i < 1000; ++i) {
      q.reset();
      q.bind(1, static_cast<int64_t>(kNow - 1000 + i / 3));  // three entries a second
      q.bind(2, i == 0 ? std::string("the oldest says Périgord") : "entry " + std::to_string(i));
      // Bindings survive a reset, so the column is bound to NULL for the other rows; otherwise
      // those after 500 would repeat its text.
      if (i == 500) q.bind(3, std::string("processed PÉRIGORD"));
      else q.bind(3);
      q.exec();
    }
    tx.commit();
  }
  // Upper and lower case match beyond ASCII, which SQLite's built-in LIKE does not do, and both
  // the original and the post-processed text are searched.
  auto found = manager->list_page(HistoryPageQuery{30, 0, std::nullopt, "périgord", false});
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_EQ(found->entries.size(), 2u);
  EXPECT_EQ(found->entries[0].transcription_text, "entry 500");
  EXPECT_EQ(found->entries[1].transcription_text, "the oldest says Périgord");
  EXPECT_FALSE(found->more);
  auto none = manager->list_page(HistoryPageQuery{30, 0, std::nullopt, "100%_", false});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->entries.empty());

  std::vector<int64_t> ids;
  HistoryPageQuery query{30, 0, std::nullopt, {}, false};
  for (int guard = 0; guard < 100; ++guard) {
    auto page = manager->list_page(query);
    ASSERT_TRUE(page);
    for (const auto& e : page->entries) ids.push_back(e.id);
    if (!page->more) break;
    // The key needs the id besides the time. The newest second holds one entry and the seconds
    // before it three, so the first page of 30 ends two entries into a second; by time alone the
    // third would be skipped or the two repeated.
    query.before = HistoryCursor{page->entries.back().timestamp, page->entries.back().id};
  }
  ASSERT_EQ(ids.size(), 1000u);
  // Ids run from 1000 down to 1, with no gap and no repeat.
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], static_cast<int64_t>(1000 - i)) << i;
}

// List and page answers carry a bounded text; the entry read by its id is whole.
TEST_F(HistoryManagerTest, ListedTextsAreBounded) {
  auto manager = make_manager();
  std::string long_text;
  // Each character takes two bytes, so a bound counted in bytes instead of characters would give
  // half the expected length.
  for (int i = 0; i < kListedTextChars + 10; ++i) long_text += "é";
  insert_row("", kNow, false, long_text + " needle");
  // The word lies beyond the cut, so the search has to read the stored text and not the shortened
  // one.
  auto page = manager->list_page(HistoryPageQuery{30, 0, std::nullopt, "needle", false});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->entries.size(), 1u);
  EXPECT_EQ(page->entries[0].transcription_text, long_text.substr(0, 2 * kListedTextChars));
  auto listed = manager->list_entries(nullptr, kListedTextChars);
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0].transcription_text.size(), static_cast<size_t>(2 * kListedTextChars));
  auto whole = manager->get_entry_by_id(page->entries[0].id);
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ((*whole)->transcription_text, long_text + " needle");
}

// A listed payload is whole or absent: one longer than kListedPayloadBytes is left out of
// the lists and pages (a cut one would no longer read) and still read whole by its id.
TEST_F(HistoryManagerTest, ListedPayloadsAreWholeOrLeftOut) {
  auto manager = make_manager();
  const std::string head = R"({"engine":")";
  const std::string tail = R"(","overall_confidence":0.5,"mapping_stable":true,"words":[]})";
  const struct {
    const char* name;
    int64_t bytes;
    bool listed;
  } cases[] = {{"at the bound", kListedPayloadBytes, true}, {"one byte over", kListedPayloadBytes + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The engine name is padded until head, name and tail together are exactly c.bytes long.
    const std::string engine(static_cast<size_t>(c.bytes) - head.size() - tail.size(), 'e');
    {
      SQLite::Database db(manager->db_path().string(), SQLite::OPEN_READWRITE);
      db.exec("DELETE FROM transcription_history");
      SQLite::Statement q(db, "INSERT INTO transcription_history (id, file_name, timestamp, saved, title, "
                              "transcription_text, confidence_payload_json) VALUES (1, '', ?1, 0, 'x', 'y', ?2)");
      q.bind(1, kNow);
      q.bind(2, head + engine + tail);
      q.exec();
    }
    auto page = manager->list_page(HistoryPageQuery{30, 0, std::nullopt, {}, false});
    ASSERT_TRUE(page);
    ASSERT_EQ(page->entries.size(), 1u);
    // The entry is listed in both cases; only its payload is missing when it is too long.
    EXPECT_EQ(page->entries[0].confidence_payload.has_value(), c.listed);
    auto listed = manager->list_entries(nullptr, kListedTextChars);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].confidence_payload.has_value(), c.listed);
    if (c.listed) {
      EXPECT_EQ((*listed)[0].confidence_payload->engine, engine);
    }
    auto whole = manager->get_entry_by_id(1);
    ASSERT_TRUE(whole && *whole && (*whole)->confidence_payload);
    EXPECT_EQ((*whole)->confidence_payload->engine, engine);
  }
}

TEST_F(HistoryManagerTest, ToggleDeleteAndClear) {
  auto manager = make_manager();
  const fs::path rec = manager->recordings_dir();
  // Ids follow the order of insertion, so these rows are 1 to 4.
  insert_row("a.wav", kNow);
  insert_row("../victim.wav", kNow);
  insert_row("file::import.wav", kNow, true);
  insert_row("gone.wav", kNow);
  write_file(rec / "a.wav");
  write_file(dir_.path() / "victim.wav");
  write_file(rec / "file::import.wav");
  write_file(rec / "unnamed.wav");

  ASSERT_TRUE(manager->toggle_saved(1));
  EXPECT_TRUE((*manager->get_entry_by_id(1))->saved);
  ASSERT_TRUE(manager->toggle_saved(1));
  EXPECT_FALSE((*manager->get_entry_by_id(1))->saved);
  auto missing = manager->toggle_saved(99);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Query returned no rows");
  // Two flips of entry 1; the refused toggle of 99 reports nothing.
  EXPECT_EQ(updates(), 2u);

  ASSERT_TRUE(manager->delete_entry(1));
  EXPECT_FALSE(fs::exists(rec / "a.wav"));
  ASSERT_TRUE(manager->delete_entry(2));  // refused name: the row goes, the target stays
  EXPECT_TRUE(fs::exists(dir_.path() / "victim.wav"));
  ASSERT_TRUE(manager->delete_entry(4));  // recording already removed by hand
  // An id no entry has is no deletion: the page hears of it, and nothing was updated.
  auto gone = manager->delete_entry(99);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "Query returned no rows");
  // Two toggles and three deletions, among them the ones that removed no file.
  EXPECT_EQ(updates(), 5u);

  insert_row("b.wav", kNow);
  write_file(rec / "b.wav");
  // Clearing takes marked entries too: row 3 is marked and still goes, though its file:: recording
  // stays. One event is sent however many rows there were.
  ASSERT_TRUE(manager->clear_all());
  EXPECT_TRUE(manager->list_entries()->empty());
  EXPECT_FALSE(fs::exists(rec / "b.wav"));
  EXPECT_TRUE(fs::exists(rec / "file::import.wav"));
  EXPECT_TRUE(fs::exists(rec / "unnamed.wav"));
  EXPECT_EQ(updates(), 6u);

  // No such file exists; the name alone decides whether a path is given.
  auto path = manager->recording_path("quillora-1.wav");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, rec / "quillora-1.wav");
  EXPECT_FALSE(manager->recording_path("../x.wav"));
}

TEST_F(HistoryManagerTest, ConcurrentTogglesLoseNoFlip) {
  auto manager = make_manager();
  insert_row("", kNow);
  // The threads only count failures, and the main thread checks the number after the joins.
  std::atomic<int> failures{0};
  std::vector<std::thread> togglers;
  for (int t = 0; t < 4; ++t)
    togglers.emplace_back([&] {
      // Reading the mark and writing it back as separate steps would let two threads flip from the
      // same value and lose a flip. 4 * 25 = 100 flips are an even number, so the mark must end
      // where it began.
      for (int i = 0; i < 25; ++i)
        if (!manager->toggle_saved(1)) ++failures;
    });
  for (auto& t : togglers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE((*manager->get_entry_by_id(1))->saved) << "100 flips leave the mark as it was";
}

TEST_F(HistoryManagerTest, SavesWhileOtherThreadsListAndDelete) {
  set_settings(true, RecordingRetentionPeriod::Weeks2);
  auto manager = make_manager();
  std::atomic<int> failures{0};
  std::atomic<bool> saving{true};
  std::vector<std::thread> savers;
  for (int t = 0; t < 3; ++t)
    savers.emplace_back([&] {
      // The clock stands still, so the 3 * 20 = 60 saves compete for file names of one and the
      // same second.
      const float samples[] = {0.1f, 0.2f};
      for (int i = 0; i < 20; ++i)
        if (!manager->save_transcription(samples, just("x"))) ++failures;
    });
  std::thread reader([&] {
    // Reads have to succeed throughout; being refused because another thread is writing counts as
    // a failure.
    while (saving)
      if (!manager->list_page(10, 0) || !manager->list_entries()) ++failures;
  });
  std::thread deleter([&] {
    // The 60 saves get ids from 1 to 60 and the loop circles through them, so it keeps meeting
    // entries that are new, already deleted or not yet there.
    for (int64_t id = 1; saving; id = id % 60 + 1) {
      // An id already gone answers "no rows", to a deletion as to a toggle.
      auto deleted = manager->delete_entry(id);
      if (!deleted && deleted.error().message != "Query returned no rows") ++failures;
      auto toggled = manager->toggle_saved(id + 1);
      if (!toggled && toggled.error().message != "Query returned no rows") ++failures;
    }
  });
  for (auto& s : savers) s.join();
  // Lowered before the two joins, since the reader and the deleter run until it is false.
  saving = false;
  reader.join();
  deleter.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace quillora::history
