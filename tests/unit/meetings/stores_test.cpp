/*
 * Exercises the note and meeting stores against a real SQLite file: JSON layout, list order,
 * reading rows back, damaged rows, segments, deletion and partial updates. Notes and meetings
 * share the table `meetings`, told apart by its `kind` column, and draw their ids from one
 * sequence. The fixture supplies both managers, a clock that moves only when a test advances it,
 * and raw connections. Tests use the raw connection to plant rows the managers would not write, or
 * to look at what the managers left behind.
 */
#include <fstream>

#include <fmt/format.h>

#include "meetings_fixture.h"

namespace quillora::meetings {
namespace {

// Collects the keys in iteration order, so comparing the result with a list checks the order of
// the fields as well as their presence.
std::vector<std::string> keys(const OrderedJson& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

using StoresTest = MeetingsFixture;

TEST_F(StoresTest, RecordsSerialiseTheirKeysInFieldOrder) {
  auto n = notes();
  auto m = meetings();
  auto note = n->create_note("T", "body");
  ASSERT_TRUE(note);
  // Exact equality works because nothing advances the test clock between the creation and this
  // check.
  EXPECT_EQ(note->created_at, clock_.now_ms());
  EXPECT_EQ(note->updated_at, note->created_at);
  EXPECT_EQ(keys(to_json(*note)), (std::vector<std::string>{"id", "title", "content", "category", "is_pinned",
                                                            "is_archived", "summary", "action_items", "created_at",
                                                            "updated_at"}));
  auto meeting = m->create_meeting("M", "Zoom");
  ASSERT_TRUE(meeting);
  OrderedJson mj = to_json(*meeting);
  EXPECT_EQ(keys(mj), (std::vector<std::string>{"id", "title", "app_name", "transcript", "category", "is_pinned",
                                                "is_archived", "summary", "action_items", "segments", "created_at",
                                                "updated_at"}));
  // A meeting without segments serialises an empty array, not null and not a missing key.
  EXPECT_EQ(mj["segments"], OrderedJson::array());
  auto segment = m->add_segment(meeting->id, "hi\n", 5, "");
  ASSERT_TRUE(segment);
  EXPECT_EQ(keys(to_json(*segment)),
            (std::vector<std::string>{"id", "meeting_id", "timestamp_ms", "content", "speaker"}));
}

TEST_F(StoresTest, ListsOrderArchivedLastPinnedFirstNewestFirstAndKeepTheirKind) {
  auto n = notes();
  auto m = meetings();
  // Creating a note and then a meeting in each round interleaves the ids: notes get 1, 3, 5 and 7,
  // meetings get 2, 4, 6 and 8. So ids 1 and 2 are the two "archived" entries and ids 3 and 4 the
  // two "pinned" ones.
  for (const char* title : {"archived", "pinned", "older", "newer"}) {
    ASSERT_TRUE(n->create_note(title, ""));
    ASSERT_TRUE(m->create_meeting(title, ""));
    // Separates the creation times, so that newest first has a definite answer for "older" and
    // "newer".
    clock_.advance(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(n->set_archived(1, true));
  ASSERT_TRUE(n->set_pinned(3, true));
  ASSERT_TRUE(m->set_archived(2, true));
  ASSERT_TRUE(m->set_pinned(4, true));
  std::vector<std::string> titles;
  const auto listed_notes = *n->list_notes();
  for (const auto& e : listed_notes) titles.push_back(e.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"pinned", "newer", "older", "archived"}));
  titles.clear();
  const auto listed_meetings = *m->list_meetings();
  for (const auto& e : listed_meetings) titles.push_back(e.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"pinned", "newer", "older", "archived"}));

  // A note id given to the meeting store (and the reverse) matches nothing.
  ASSERT_TRUE(n->update_note(2, "x", "y"));
  // Updating note 2 reported success although that id belongs to a meeting, so success does not
  // prove that a row changed. The title still reading "archived" shows that the update did not
  // reach the meeting.
  EXPECT_EQ(m->get_meeting(2)->title, "archived");
  EXPECT_FALSE(m->get_meeting(1));
  EXPECT_EQ(m->get_meeting(1).error().message, "Query returned no rows");
}

// Each record reads from its row column by column: a row written with a value of its own in
// every column reads back as the record holding those values.
TEST_F(StoresTest, RecordsReadBackFromTheirRows) {
  auto n = notes();
  auto m = meetings();
  // The two flags differ within each record and are reversed between the note and the meeting, and
  // the two timestamps differ too, so columns read in the wrong order would show up.
  const NoteEntry note{41, "note title", "note body", "work", true, false, "note summary", "note items", 5, 6};
  MeetingEntry meeting{42, "meeting title", "Zoom", "meeting transcript", "team", false, true, "meeting summary",
                       "meeting items", {}, 7, 8};
  // Given in ascending time, the order in which the store returns segments, because the JSON
  // comparison below also depends on array order.
  meeting.segments = {{51, 42, 100, "first", "Ann"}, {52, 42, 200, "second", ""}};
  {
    auto db = raw();
    // The values are pasted between single quotes without escaping, so the sample texts must not
    // contain a quote character.
    db.exec(fmt::format(
        "INSERT INTO meetings (id, kind, title, app_name, transcript, category, is_pinned, is_archived, summary, "
        "action_items, created_at, updated_at) VALUES ({}, 'note', '{}', '', '{}', '{}', {}, {}, '{}', '{}', {}, {})",
        note.id, note.title, note.content, note.category, note.is_pinned ? 1 : 0, note.is_archived ? 1 : 0,
        note.summary, note.action_items, note.created_at, note.updated_at));
    db.exec(fmt::format(
        "INSERT INTO meetings (id, kind, title, app_name, transcript, category, is_pinned, is_archived, summary, "
        "action_items, created_at, updated_at) VALUES ({}, 'meeting', '{}', '{}', '{}', '{}', {}, {}, '{}', '{}', {}, "
        "{})",
        meeting.id, meeting.title, meeting.app_name, meeting.transcript, meeting.category, meeting.is_pinned ? 1 : 0,
        meeting.is_archived ? 1 : 0, meeting.summary, meeting.action_items, meeting.created_at, meeting.updated_at));
    for (const auto& s : meeting.segments) {
      db.exec(fmt::format("INSERT INTO meeting_segments (id, meeting_id, timestamp_ms, content, speaker) VALUES ({}, "
                          "{}, {}, '{}', '{}')",
                          s.id, s.meeting_id, s.timestamp_ms, s.content, s.speaker));
    }
  }
  auto listed_notes = n->list_notes();
  ASSERT_TRUE(listed_notes) << listed_notes.error().message;
  ASSERT_EQ(listed_notes->size(), 1u);
  // Comparing the JSON forms covers every serialised field in one check.
  EXPECT_EQ(to_json(listed_notes->front()), to_json(note));
  auto listed = m->list_meetings();
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(to_json(listed->front()), to_json(meeting));
  auto one = m->get_meeting(meeting.id);
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ(to_json(*one), to_json(meeting));
}

// A value of another storage class costs its own row only: the notes, meetings and
// segments around it are listed and searched, and the log says how many were skipped.
TEST_F(StoresTest, AnUnreadableRowIsSkippedAndTheOthersListed) {
  LogCapture logs{kMeetingLogTargets};
  auto n = notes();
  auto m = meetings();
  // Both members are pieces of SQL text put into the UPDATE as they stand, so a string value
  // brings its own quotes. SQLite keeps a blob as a blob in any column, and an integer column
  // cannot turn 'soon' or 1.5 into an integer without loss, so those stay text and real.
  const struct {
    const char* column;
    const char* value;
  } cases[] = {{"title", "X'61'"}, {"transcript", "X'61'"}, {"created_at", "'soon'"}, {"is_pinned", "1.5"},
               {"summary", "X'00'"}, {"updated_at", "X'00'"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.column << " = " << c.value);
    {
      auto db = raw();
      // Notes and meetings both live in `meetings`, so these two deletions empty both stores and
      // each case starts from nothing. The segments go first because they refer to meetings.
      db.exec("DELETE FROM meeting_segments");
      db.exec("DELETE FROM meetings");
    }
    for (const char* title : {"one", "bad", "two"}) {
      ASSERT_TRUE(n->create_note(title, "word"));
      auto meeting = m->create_meeting(title, "");
      ASSERT_TRUE(meeting);
      ASSERT_TRUE(m->add_segment(meeting->id, "word", 1, ""));
      clock_.advance(std::chrono::milliseconds(10));
    }
    {
      auto db = raw();
      // Matching on the title damages two rows, the note and the meeting called "bad".
      db.exec(fmt::format("UPDATE meetings SET {} = {} WHERE title = 'bad'", c.column, c.value));
      // The lowest segment id belongs to the meeting "one", created first. It is looked up rather
      // than written as a number, so the test does not depend on whether ids start again after the
      // rows are deleted.
      db.exec("UPDATE meeting_segments SET content = X'00' WHERE id = (SELECT MIN(id) FROM meeting_segments)");
    }
    const auto titles = [](const auto& entries) {
      std::vector<std::string> out;
      for (const auto& e : entries) out.push_back(e.title);
      return out;
    };
    // Newest first: "two" was created 20 ms after "one", and "bad" between them is left out.
    const std::vector<std::string> good = {"two", "one"};
    // Counted: the bad note; the bad meeting and the first one's damaged segment.
    uint64_t unreadable = 99;
    auto listed_notes = n->list_notes(&unreadable);
    ASSERT_TRUE(listed_notes) << listed_notes.error().message;
    EXPECT_EQ(titles(*listed_notes), good);
    EXPECT_EQ(unreadable, 1u);
    auto found_notes = n->search_notes("word");
    ASSERT_TRUE(found_notes);
    EXPECT_EQ(titles(*found_notes), good);
    auto listed = m->list_meetings(&unreadable);
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(titles(*listed), good);
    // The counter still held 1 from the notes, so a result of 2 and not 3 shows that the call sets
    // the value instead of adding to it.
    EXPECT_EQ(unreadable, 2u);
    auto found = m->search_meetings("word");
    ASSERT_TRUE(found);
    EXPECT_EQ(titles(*found), good);
    // The first meeting's segment is damaged: its meeting lists without it.
    EXPECT_TRUE(listed->back().segments.empty());
    // The front entry is "two", whose own segment is intact: the damage to one meeting's segment
    // does not spread to another's.
    EXPECT_EQ(listed->front().segments.size(), 1u);
    EXPECT_TRUE(m->get_meeting(listed->back().id)->segments.empty());
  }
  // The capture covers all the cases together, so these checks do not tie a warning to a
  // particular one.
  EXPECT_TRUE(logs.has_prefix(log::Level::warn, "Skipped 1 notes that could not be read"));
  EXPECT_TRUE(logs.has_prefix(log::Level::warn, "Skipped 1 meetings that could not be read"));
  EXPECT_TRUE(logs.has_prefix(log::Level::warn, "Skipped 1 meeting segments that could not be read"));
}

// Two orders are at work. The transcript grows in the order of the calls, giving "b\n" + "a" +
// "c", while the segments are sorted by time and then by id: "a" at 10 comes first, then "b\n" and
// "c", which tie at 20 and keep their order of insertion.
TEST_F(StoresTest, SegmentsAppendInOneTransactionAndComeInTimeThenIdOrder) {
  auto m = meetings();
  auto n = notes();
  const int64_t id = m->create_meeting("M", "")->id;
  ASSERT_TRUE(m->add_segment(id, "b\n", 20, "Speaker 1"));
  ASSERT_TRUE(m->add_segment(id, "a", 10, ""));
  ASSERT_TRUE(m->add_segment(id, "c", 20, ""));
  auto meeting = m->get_meeting(id);
  ASSERT_TRUE(meeting) << meeting.error().message;
  EXPECT_EQ(meeting->transcript, "b\nac");
  std::vector<std::string> contents;
  for (const auto& s : meeting->segments) contents.push_back(s.content + "|" + s.speaker);
  EXPECT_EQ(contents, (std::vector<std::string>{"a|", "b\n|Speaker 1", "c|"}));
  // The list reads the same segments in the same order.
  contents.clear();
  const auto listed = m->list_meetings();
  ASSERT_TRUE(listed && !listed->empty());
  for (const auto& s : listed->at(0).segments) contents.push_back(s.content + "|" + s.speaker);
  EXPECT_EQ(contents, (std::vector<std::string>{"a|", "b\n|Speaker 1", "c|"}));

  // A meeting that is gone, or a note's id: refused as a whole, nothing written.
  const int64_t note_id = n->create_note("N", "body")->id;
  // Id 99 has no row at all, while the note's id does exist in the shared table but with the other
  // kind. Both must give the same error.
  for (int64_t missing : {int64_t{99}, note_id}) {
    auto refused = m->add_segment(missing, "lost", 1, "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "MEETING_NOT_FOUND");
  }
  auto db = raw();
  // Only the three accepted segments remain, so a refused call leaves no orphan row.
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM meeting_segments").getInt(), 3);
  // A note's content sits in the same column as a meeting's transcript, so an append that ignored
  // the kind would show up here as "bodylost".
  EXPECT_EQ(n->list_notes()->at(0).content, "body");
}

// The bytes of meetings.db and its -wal and -shm files, as one string.
std::string database_bytes(const std::filesystem::path& db) {
  // Reads the files directly instead of through SQL, so text left in free pages or old log frames
  // is found too. A file that does not exist adds nothing.
  std::string all;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::ifstream in(db.string() + suffix, std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

// A deleted note or meeting leaves its text nowhere in the database files, while another
// connection keeps the write-ahead log from going away with the last writer; the text kept
// stays readable, which shows the search sees what is there.
TEST_F(StoresTest, DeletedTextIsGoneFromTheDatabaseFiles) {
  auto m = meetings();
  auto n = notes();
  const std::string kept = "kept-note-body-71c3";
  const std::string short_note = "short-note-body-5e2a";
  const std::string long_note = "long-note-body-9f04-" + std::string(20000, 'q');  // overflow pages
  const std::string segment = "segment-text-b3d8";
  ASSERT_TRUE(n->create_note("keep", kept));
  auto holder = raw();  // an idle second connection, as a page reading the list holds
  // SQLite touches the file only when a statement needs it, so this query is what makes the second
  // connection a real reader before the later writes.
  EXPECT_EQ(holder.execAndGet("SELECT COUNT(*) FROM meetings").getInt(), 1);
  const int64_t a = n->create_note("title-a-61d7", short_note)->id;
  const int64_t b = n->create_note("b", long_note)->id;
  const int64_t c = m->create_meeting("meeting-title-24ce", "app")->id;
  ASSERT_TRUE(m->add_segment(c, segment, 1, "Speaker 1"));
  ASSERT_TRUE(m->add_segment(c, segment + "-two", 2, "Speaker 2"));
  // Proves that the search can find these texts while they exist; without it, the absence checked
  // after the deletion could mean merely that they were never on disk in this form.
  const std::string before = database_bytes(db_path());
  for (const std::string& text : {short_note, segment})
    ASSERT_NE(before.find(text), std::string::npos) << text << " is on disk before the deletion";

  ASSERT_TRUE(n->delete_note(a));
  ASSERT_TRUE(n->delete_note(b));
  ASSERT_TRUE(m->delete_meeting(c));
  EXPECT_EQ(holder.execAndGet("SELECT COUNT(*) FROM meetings").getInt(), 1);
  EXPECT_EQ(holder.execAndGet("SELECT COUNT(*) FROM meeting_segments").getInt(), 0);
  const std::string after = database_bytes(db_path());
  // For the long note only the marker at its head is searched. The full text is spread over
  // several pages and would not be found as one run of bytes even if it were still there.
  for (const std::string& text : {std::string("title-a-61d7"), short_note, std::string("long-note-body-9f04"),
                                  std::string("meeting-title-24ce"), segment})
    EXPECT_EQ(after.find(text), std::string::npos) << text << " is still on disk";
  EXPECT_NE(after.find(kept), std::string::npos);
}

// In `update_summary` an absent value leaves the column alone and an empty string overwrites it:
// the meeting's action items go from "x" to "", while both summaries stay "S".
TEST_F(StoresTest, UpdatesKeepAbsentValuesTrimCategoriesAndMoveUpdatedAt) {
  auto n = notes();
  auto m = meetings();
  const int64_t nid = n->create_note("T", "c")->id;
  const int64_t mid = m->create_meeting("M", "")->id;
  ASSERT_TRUE(n->update_summary(nid, "S", std::nullopt));
  ASSERT_TRUE(m->update_summary(mid, "S", "x"));
  clock_.advance(std::chrono::milliseconds(5));
  ASSERT_TRUE(n->update_summary(nid, std::nullopt, "- one"));
  ASSERT_TRUE(m->update_summary(mid, std::nullopt, ""));
  ASSERT_TRUE(n->set_category(nid, "  work \n"));
  // The leading character is a no-break space, two bytes in UTF-8, so the trimming has to know
  // Unicode white space and not only the ASCII kind.
  ASSERT_TRUE(m->set_category(mid, "\u00a0team "));
  auto note = n->list_notes()->at(0);
  EXPECT_EQ(note.summary, "S");
  EXPECT_EQ(note.action_items, "- one");
  EXPECT_EQ(note.category, "work");
  EXPECT_EQ(note.updated_at, clock_.now_ms());
  auto meeting = m->get_meeting(mid);
  EXPECT_EQ(meeting->summary, "S");
  EXPECT_EQ(meeting->action_items, "");
  EXPECT_EQ(meeting->category, "team");

  // Pinning leaves updated_at alone.
  clock_.advance(std::chrono::milliseconds(5));
  ASSERT_TRUE(n->set_pinned(nid, true));
  // The clock has moved 5 ms since the last edit, so a time 5 ms back is that of the earlier
  // changes and not of the pinning.
  EXPECT_EQ(n->list_notes()->at(0).updated_at, clock_.now_ms() - 5);
}

}  // namespace
}  // namespace quillora::meetings
