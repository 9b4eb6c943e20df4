/*
 * Runs the note commands by name through `call` and compares their answers with the expected JSON
 * or error text. One test follows a note through edits, copies and deletion, one pins down how a
 * search matches, and one covers the export formats and the active note. Meetings are created
 * alongside because both kinds share a table: a note command must neither find nor change a
 * meeting. The steps inside a test build on each other, so the counts and ids expected later
 * depend on the calls before.
 */
#include "commands_fixture.h"
#include "meetings/documents.h"

namespace quillora::meetings {
namespace {

using NoteCommandsTest = CommandsFixture;

// Keeps the order of the list, so comparing the result checks the sorting as well as the matches.
std::vector<std::string> titles(const Json& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e["title"]);
  return out;
}

TEST_F(NoteCommandsTest, CreateEditDuplicateAndDelete) {
  auto created = call("create_note", {{"title", "  Plan "}, {"content", "body"}});
  ASSERT_TRUE(created.first) << created.second;
  const int64_t id = created.second["id"];
  ASSERT_EQ(call("set_note_category", {{"id", id}, {"category", " work "}}), ok_null());
  ASSERT_TRUE(notes_->update_summary(id, "S", "- a"));
  ASSERT_EQ(call("set_note_pinned", {{"id", id}, {"pinned", true}}), ok_null());
  // Moves time on, so that the copy's `created_at` can be told from the original's.
  clock_.advance(std::chrono::milliseconds(7));

  auto copy = call("duplicate_note", {{"id", id}});
  ASSERT_TRUE(copy.first) << copy.second;
  EXPECT_EQ(copy.second["title"], "Plan (copie)");
  EXPECT_EQ(copy.second["content"], "body");
  EXPECT_EQ(copy.second["category"], "work");
  EXPECT_EQ(copy.second["summary"], "S");
  EXPECT_EQ(copy.second["action_items"], "- a");
  // The original is pinned; its category, summary and action items go along, the pin does not.
  EXPECT_EQ(copy.second["is_pinned"], false);
  EXPECT_EQ(copy.second["created_at"], clock_.now_ms());

  // A title of blanks counts as none, so the next copy is called "Copie" alone, without the
  // "(copie)" ending.
  ASSERT_EQ(call("update_note", {{"id", id}, {"title", " \t"}, {"content", "c"}}), ok_null());
  EXPECT_EQ(call("duplicate_note", {{"id", id}}).second["title"], "Copie");
  const int64_t meeting_id = meetings_->create_meeting("M", "")->id;
  EXPECT_EQ(call("duplicate_note", {{"id", meeting_id}}), error("Query returned no rows"));
  EXPECT_EQ(call("duplicate_note", {{"id", 999}}), error("Query returned no rows"));

  // Commands on ids that are no notes succeed and change nothing.
  for (const char* name : {"set_note_archived", "set_note_pinned"})
    EXPECT_EQ(call(name, {{"id", meeting_id}, {name == std::string("set_note_pinned") ? "pinned" : "archived", true}}),
              ok_null());
  EXPECT_EQ(call("delete_note", {{"id", meeting_id}}), ok_null());
  // The meeting is still there after the delete above answered success.
  EXPECT_TRUE(meetings_->get_meeting(meeting_id));

  auto list = call("get_notes");
  ASSERT_TRUE(list.first);
  // The note and its two copies; the two refused duplicates stored nothing.
  EXPECT_EQ(list.second.size(), 3u);
  EXPECT_EQ(list.second[0]["id"], id);  // pinned first

  // Deleting the active note clears it; another id leaves it.
  ASSERT_EQ(call("set_active_note", {{"id", id}}), ok_null());
  ASSERT_EQ(call("delete_note", {{"id", 12345}}), ok_null());
  EXPECT_EQ(get_active(active_note()), id);
  ASSERT_EQ(call("delete_note", {{"id", id}}), ok_null());
  EXPECT_EQ(get_active(active_note()), std::nullopt);
  // The two copies outlive their original.
  EXPECT_EQ(call("get_notes").second.size(), 2u);
}

TEST_F(NoteCommandsTest, SearchUsesLikeWildcardsAndAsciiCaseOnly) {
  ASSERT_TRUE(notes_->create_note("Été report", "100% done"));
  // The notes get different times, so the newest-first order expected below is fixed.
  clock_.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(notes_->create_note("plain", "a_b"));
  clock_.advance(std::chrono::milliseconds(1));
  const int64_t hidden = notes_->create_note("other", "")->id;
  // "Bob" stands only in the action items, so finding this note shows that they are searched too.
  ASSERT_TRUE(notes_->update_summary(hidden, std::nullopt, "call Bob"));
  // Has the title of the first note, and would show up as a second "Été report" if meetings were
  // searched.
  ASSERT_TRUE(meetings_->create_meeting("Été report", ""));
  struct Case {
    const char* query;
    std::vector<std::string> titles;
  };
  // Titles are expected newest first. An empty query matches every note. "0%d" finds "100% done"
  // because the wildcard spans the "% " between "0" and "d", while "a_b" misses "call Bob", where
  // more than one character lies between "a" and "B".
  const Case cases[] = {
      {"", {"other", "plain", "Été report"}},
      {"REPORT", {"Été report"}},  // ASCII letters match in either case
      {"ÉTÉ", {}},  // non-ASCII letters match only in their own case
      {"été", {}},
      {"Été", {"Été report"}},
      {"0%d", {"Été report"}},  // "%" is a wildcard
      {"a_b", {"plain"}},
      {"a%b", {"other", "plain"}},  // "call Bob" and "a_b"
      {"r%t", {"Été report"}},
      {"bob", {"other"}},
  };
  for (const Case& c : cases) {
    auto found = call("search_notes", {{"query", c.query}});
    ASSERT_TRUE(found.first) << found.second;
    EXPECT_EQ(titles(found.second), c.titles) << c.query;
  }
}

TEST_F(NoteCommandsTest, ExportAndActiveNote) {
  // 2026-03-14 09:05:07 in UTC, as both exports print it.
  clock_.set_unix_ms(1773479107000);
  const int64_t id = notes_->create_note("Plan", "body")->id;
  EXPECT_EQ(call("export_note", {{"id", id}, {"format", "md"}}),
            Answer(true, "# Plan\n\n*Derniere mise a jour : 2026-03-14 09:05:07*\n\nbody\n"));
  EXPECT_EQ(call("export_note", {{"id", id}, {"format", "txt"}}), Answer(true, "Plan\n2026-03-14 09:05:07\n\nbody\n"));
  // A format notes are not written in is refused, also for a note that does not exist.
  for (const char* format : {"json", "pdf", ""}) {
    EXPECT_EQ(call("export_note", {{"id", id}, {"format", format}}), error(std::string(kUnsupportedDocumentFormat)))
        << format;
  }
  // With both the format and the id wrong, the format's error is the one answered; only a known
  // format gets as far as the missing note.
  EXPECT_EQ(call("export_note", {{"id", id + 1}, {"format", "pdf"}}), error(std::string(kUnsupportedDocumentFormat)));
  EXPECT_EQ(call("export_note", {{"id", id + 1}, {"format", "md"}}), error("NOTE_NOT_FOUND"));

  // The id is taken as given: no note 5 was stored.
  EXPECT_EQ(call("set_active_note", {{"id", 5}}), ok_null());
  EXPECT_EQ(get_active(active_note()), 5);
  EXPECT_EQ(call("set_active_note", {{"id", nullptr}}), ok_null());
  EXPECT_EQ(get_active(active_note()), std::nullopt);
  EXPECT_EQ(call("set_active_note", {{"id", 6}}), ok_null());
  // Leaving the id out clears the active note just as null does.
  EXPECT_EQ(call("set_active_note"), ok_null());
  EXPECT_EQ(get_active(active_note()), std::nullopt);
  EXPECT_EQ(call("set_active_note", {{"id", 6}}), ok_null());
  EXPECT_EQ(call("close_note"), ok_null());
  EXPECT_EQ(get_active(active_note()), std::nullopt);
  // A number given as text is refused, not converted.
  EXPECT_FALSE(call("set_active_note", {{"id", "7"}}).first);
}

}  // namespace
}  // namespace quillora::meetings
