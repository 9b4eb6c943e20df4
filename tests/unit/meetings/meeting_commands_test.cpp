/*
 * Runs the meeting commands by name through `call`, which answers a success flag with JSON, and
 * checks the answers and what they leave behind. Rows are mostly prepared straight through the
 * stores, and the effects are read back through the stores, `get_active` or raw SQL. Notes and
 * meetings lie in one table, so an id belongs to one kind only and several steps hand a command an
 * id of the other kind. Time comes from `clock_`, moved by hand where an order or a printed date
 * depends on it.
 */
#include "commands_fixture.h"
#include "meetings/documents.h"

namespace quillora::meetings {
namespace {

using MeetingCommandsTest = CommandsFixture;

TEST_F(MeetingCommandsTest, DuplicateCopiesSegmentsWithoutSpeakers) {
  auto created = call("create_meeting", {{"title", " Standup "}, {"appName", "Zoom"}});
  ASSERT_TRUE(created.first) << created.second;
  EXPECT_EQ(created.second["segments"], Json::array());
  const int64_t id = created.second["id"];
  // The later segment is added first: the transcript grows in the order of adding ("one " then
  // "two"), while the segments are listed by time, so "two" at 1000 comes before "one " at 2000.
  ASSERT_TRUE(meetings_->add_segment(id, "one ", 2000, "Speaker 1"));
  ASSERT_TRUE(meetings_->add_segment(id, "two", 1000, "Speaker 2"));
  // The action items are only a blank, which the stored copy is expected to hold as an empty text.
  ASSERT_TRUE(meetings_->update_summary(id, "S", " "));
  ASSERT_EQ(call("set_meeting_category", {{"id", id}, {"category", " team"}}), ok_null());

  auto copy = call("duplicate_meeting", {{"id", id}});
  ASSERT_TRUE(copy.first) << copy.second;
  EXPECT_EQ(copy.second["title"], "Standup (copie)");
  EXPECT_EQ(copy.second["app_name"], "Zoom");
  EXPECT_EQ(copy.second["transcript"], "one two");
  EXPECT_EQ(copy.second["category"], "team");
  EXPECT_EQ(copy.second["summary"], "S");
  ASSERT_EQ(copy.second["segments"].size(), 2u);
  EXPECT_EQ(copy.second["segments"][0]["content"], "two");
  EXPECT_EQ(copy.second["segments"][0]["timestamp_ms"], 1000);
  EXPECT_EQ(copy.second["segments"][0]["speaker"], "");
  EXPECT_EQ(copy.second["segments"][1]["speaker"], "");
  // Read back by id, so the row itself is checked and not only the command's answer.
  auto stored = meetings_->get_meeting(copy.second["id"]);
  EXPECT_EQ(stored->action_items, "");
  EXPECT_EQ(stored->transcript, "one two");

  // With an empty title there is nothing to put before "(copie)", so the copy falls back to
  // "Reunion".
  ASSERT_EQ(call("update_meeting", {{"id", id}, {"title", ""}, {"transcript", "x"}}), ok_null());
  EXPECT_EQ(call("duplicate_meeting", {{"id", id}}).second["title"], "Reunion (copie)");
  const int64_t note_id = notes_->create_note("n", "")->id;
  EXPECT_EQ(call("duplicate_meeting", {{"id", note_id}}), error("Query returned no rows"));
  // The original and its two copies; the refused duplicate of a note added no row.
  EXPECT_EQ(call("get_meetings").second.size(), 3u);

  // Delete takes the segments along and clears the active meeting.
  ASSERT_EQ(call("set_active_meeting", {{"id", id}}), ok_null());
  // Deleting a note's id as a meeting answers success, yet the note stays and the active meeting
  // is not cleared.
  ASSERT_EQ(call("delete_meeting", {{"id", note_id}}), ok_null());
  EXPECT_EQ(notes_->list_notes()->size(), 1u);
  EXPECT_EQ(get_active(active_meeting()), id);
  ASSERT_EQ(call("delete_meeting", {{"id", id}}), ok_null());
  EXPECT_EQ(get_active(active_meeting()), std::nullopt);
  auto db = raw();
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = " + std::to_string(id)).getInt(),
            0);
}

TEST_F(MeetingCommandsTest, SearchReturnsMatchesWithTheirSegments) {
  const int64_t a = meetings_->create_meeting("Alpha", "")->id;
  ASSERT_TRUE(meetings_->add_segment(a, "budget talk", 1, ""));
  // One millisecond apart, so that the newer Beta sorts first by time and not by a tie.
  clock_.advance(std::chrono::milliseconds(1));
  const int64_t b = meetings_->create_meeting("Beta", "")->id;
  ASSERT_TRUE(meetings_->update_summary(b, "Budget", std::nullopt));
  ASSERT_TRUE(notes_->create_note("budget note", ""));
  // Alpha matches by its segment's text and Beta by its summary, both in another letter case; the
  // note with the same word must not appear.
  auto found = call("search_meetings", {{"query", "BUDGET"}});
  ASSERT_TRUE(found.first) << found.second;
  ASSERT_EQ(found.second.size(), 2u);
  EXPECT_EQ(found.second[0]["id"], b);
  EXPECT_EQ(found.second[1]["segments"].size(), 1u);
  EXPECT_EQ(call("search_meetings", {{"query", "_lpha"}}).second.size(), 1u);
}

TEST_F(MeetingCommandsTest, ExportDetectionAndActiveMeeting) {
  // This is 2026-03-14 09:05:07 in UTC, the time the export below prints.
  clock_.set_unix_ms(1773479107000);
  const int64_t id = meetings_->create_meeting("Standup", "")->id;
  EXPECT_EQ(call("export_meeting", {{"id", id}, {"format", "md"}}),
            Answer(true, "# Standup\n\n*Derniere mise a jour : 2026-03-14 09:05:07*\n\n*Application : -*\n\n\n"));
  EXPECT_EQ(call("export_meeting", {{"id", id + 1}, {"format", "md"}}), error("MEETING_NOT_FOUND"));
  // "MDX" shows that a format must match as a whole, not by its beginning.
  for (const char* format : {"json", "pdf", "MDX"}) {
    EXPECT_EQ(call("export_meeting", {{"id", id}, {"format", format}}), error(std::string(kUnsupportedDocumentFormat)))
        << format;
  }

  processes_->set({"systemd", "MSTeams.exe"});
  EXPECT_EQ(call("detect_active_meeting_app"), Answer(true, "Microsoft Teams"));
  processes_->set({"google-chrome"});
  EXPECT_EQ(call("detect_active_meeting_app"), ok_null());

  // The language-model commands answer through the dispatcher too (no provider needed
  // for these answers).
  EXPECT_EQ(call("generate_meeting_chapter_titles", {{"id", id}}), Answer(true, Json::array()));
  // Nothing was said in this meeting, so the answer comes before a provider would be needed.
  EXPECT_EQ(call("summarize_meeting", {{"id", id}}), error("MEETING_EMPTY"));
  EXPECT_EQ(call("generate_note_title", {{"id", id}}), error("NOTE_NOT_FOUND"));

  // No meeting has the id 9: the command keeps the id without looking it up.
  EXPECT_EQ(call("set_active_meeting", {{"id", 9}}), ok_null());
  EXPECT_EQ(get_active(active_meeting()), 9);
  EXPECT_EQ(call("set_active_meeting", {{"id", nullptr}}), ok_null());
  EXPECT_EQ(get_active(active_meeting()), std::nullopt);
  // Set again, so that closing has something to clear.
  EXPECT_EQ(call("set_active_meeting", {{"id", 9}}), ok_null());
  EXPECT_EQ(call("close_meeting"), ok_null());
  EXPECT_EQ(get_active(active_meeting()), std::nullopt);
}

}  // namespace
}  // namespace quillora::meetings
