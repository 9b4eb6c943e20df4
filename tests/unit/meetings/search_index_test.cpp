// The searches of notes and meetings through their trigram index answer exactly what a
// scan of every row with LIKE answers: for any query, as the rows change, and for rows
// that were there before the index.
#include <algorithm>

#include <fmt/format.h>

#include "meetings/rows.h"
#include "meetings/search_index.h"
#include "meetings_fixture.h"

namespace quillora::meetings {
namespace {

using namespace std::string_literals;

class SearchIndexTest : public MeetingsFixture {
 protected:
  // What a scan answers for `query` over the rows of `kind`, titles in list order.
  std::vector<std::string> scanned(const char* kind, const std::string& query) {
    SQLite::Database db = raw();
    SQLite::Statement q(db, fmt::format("SELECT title FROM meetings WHERE kind = ?1 AND (title LIKE ?2 OR transcript "
                                        "LIKE ?2 OR category LIKE ?2 OR summary LIKE ?2 OR action_items LIKE ?2) {}",
                                        kListOrder));
    q.bind(1, kind);
    std::string pattern = "%";
    pattern.append(query).append("%");
    q.bind(2, pattern);
    std::vector<std::string> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
  }

  // Every search of `query`, whole and by pages, against the scan.
  void expect_as_scanned(NoteManager& n, MeetingManager& m, const std::string& query) {
    SCOPED_TRACE("query \"" + query + "\"");
    const auto titles = [](const auto& entries) {
      std::vector<std::string> out;
      for (const auto& e : entries) out.push_back(e.title);
      return out;
    };
    const std::vector<std::string> notes = scanned("note", query), meetings = scanned("meeting", query);
    auto found_notes = n.search_notes(query);
    ASSERT_TRUE(found_notes) << found_notes.error().message;
    EXPECT_EQ(titles(*found_notes), notes);
    auto found_meetings = m.search_meetings(query);
    ASSERT_TRUE(found_meetings) << found_meetings.error().message;
    EXPECT_EQ(titles(*found_meetings), meetings);
    if (query.empty()) return;  // an empty search is no search for the pages
    auto note_page = n.list_notes_page({1000, std::nullopt, query});
    ASSERT_TRUE(note_page) << note_page.error().message;
    EXPECT_EQ(titles(note_page->entries), notes);
    auto meeting_page = m.list_meetings_page({1000, std::nullopt, query});
    ASSERT_TRUE(meeting_page) << meeting_page.error().message;
    EXPECT_EQ(titles(meeting_page->entries), meetings);
  }

  // Queries of every kind: short ones, wildcards, case in and out of ASCII, the index's
  // own syntax (which must stay plain text), a NUL (LIKE stops at it).
  const std::vector<std::string> kQueries = {
      "", "a", "ab", "é", "Ét", "report", "REPORT", "Été", "ÉTÉ", "été", "école", "ÉCOLE", "COLE", "münchen",
      "MÜNCHEN", "strasse", "0%d", "a_b", "a%b", "r%t", "%", "_", "%%%", "__", "re_ort", "rep%", "%ort", "\"hello\"",
      "\"", "\"\"", "hello\" OR \"x", "AND", "NOT x*", "x*", "NEAR(a b)", "title:abc", "^start", "{a b}:c", "-minus",
      "(par", "repo\0xyz"s, "oldest-only-word", "ldest-only", "  two  spaces", "Bob", "cal"};

  void fill(NoteManager& n, MeetingManager& m) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"oldest", "the oldest-only-word is here"},
        {"Été report", "100% done"},
        {"plain", "a_b"},
        {"school", "ÉCOLE école Straße München"},
        {"quoted", "say \"hello\" AND NOT x* NEAR(a b) title:abc ^start {a b}:c -minus (par"},
        {"short", "ab"},
        {"nul", "repo\0xyz and more"s},
        {"spaces", "  two  spaces"},
    };
    for (const auto& [title, body] : rows) {
      clock_.advance(std::chrono::milliseconds(1));
      ASSERT_TRUE(n.create_note(title, body));
      auto meeting = m.create_meeting(title, "");
      ASSERT_TRUE(meeting);
      ASSERT_TRUE(m.update_meeting(meeting->id, title, body));
    }
    const int64_t id = n.create_note("summary", "")->id;
    ASSERT_TRUE(n.update_summary(id, std::nullopt, "call Bob"));
    ASSERT_TRUE(n.set_category(id, "work report"));
  }
};

TEST_F(SearchIndexTest, AnswersWhatAScanAnswers) {
  auto n = notes();
  auto m = meetings();
  fill(*n, *m);
  for (const std::string& query : kQueries) expect_as_scanned(*n, *m, query);
  // The cases that show the rules the index must keep: LIKE's wildcards and its ASCII-only
  // folding, the index's syntax as plain text.
  EXPECT_EQ(scanned("note", "0%d"), std::vector<std::string>{"Été report"});
  EXPECT_TRUE(scanned("note", "ÉTÉ").empty());
  EXPECT_EQ(scanned("note", "REPORT"), (std::vector<std::string>{"summary", "Été report"}));
  EXPECT_EQ(scanned("note", "NOT x*"), std::vector<std::string>{"quoted"});
}

TEST_F(SearchIndexTest, FollowsEveryChangeOfTheRows) {
  auto n = notes();
  auto m = meetings();
  fill(*n, *m);
  const int64_t note = n->create_note("changing", "first words")->id;
  const int64_t meeting = m->create_meeting("changing", "")->id;
  const std::vector<std::string> queries = {"first", "second", "third", "fourth", "copie", "changing", "oldest"};
  const auto check = [&] {
    for (const std::string& q : queries) expect_as_scanned(*n, *m, q);
  };
  ASSERT_TRUE(n->update_note(note, "changing", "second words"));
  ASSERT_TRUE(m->add_segment(meeting, "second words ", 1, ""));
  check();
  ASSERT_TRUE(n->append(note, " third"));
  ASSERT_TRUE(m->add_segment(meeting, "third", 2, ""));
  ASSERT_TRUE(n->update_title(note, "fourth title"));
  ASSERT_TRUE(m->set_category(meeting, "fourth"));
  check();
  ASSERT_TRUE(n->duplicate_note(note));
  ASSERT_TRUE(m->duplicate_meeting(meeting));
  check();
  ASSERT_TRUE(n->delete_note(note));
  ASSERT_TRUE(m->delete_meeting(meeting));
  ASSERT_TRUE(n->delete_note(1));
  check();
  // Rows written by another program go through the same triggers.
  raw().exec("UPDATE meetings SET summary = 'first again' WHERE title = 'plain'");
  raw().exec("DELETE FROM meetings WHERE title = 'short'");
  check();
}

TEST_F(SearchIndexTest, AFileWithoutTheIndexGetsItBuiltFromItsRows) {
  {
    auto n = notes();
    auto m = meetings();
    fill(*n, *m);
  }
  // A file of an earlier release: the rows, no index.
  {
    SQLite::Database db = raw();
    for (const char* drop : {"DROP TRIGGER meetings_search_insert", "DROP TRIGGER meetings_search_delete",
                             "DROP TRIGGER meetings_search_update", "DROP TABLE meetings_search"})
      db.exec(drop);
    db.exec("INSERT INTO meetings (title, transcript, created_at, updated_at, kind) VALUES ('later', 'oldest-only-word "
            "too', 1, 1, 'note')");
  }
  LogCapture log(kMeetingLogTargets);
  auto n = notes();
  auto m = meetings();
  const std::vector<std::string> logged = log.messages();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "Building the search index of 18 notes and meetings"),
            logged.end());
  EXPECT_NE(std::find(logged.begin(), logged.end(), "Search index: 18 of 18 notes and meetings"), logged.end());
  EXPECT_EQ(raw().execAndGet("SELECT COUNT(*) FROM meetings_search").getInt(), 18);
  for (const std::string& query : kQueries) expect_as_scanned(*n, *m, query);
  // Built once: the next start finds it there.
  LogCapture again(kMeetingLogTargets);
  ASSERT_TRUE(notes());
  for (const std::string& message : again.messages()) EXPECT_EQ(message.find("search index"), std::string::npos);
}

TEST(SearchIndexPhrase, IsTheLongestLiteralRunQuotedOrNone) {
  struct Case {
    std::string query;
    std::optional<std::string> phrase;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"ab", std::nullopt},
      {"été", "\"été\""},
      {"a%bc_de", std::nullopt},        // no run of three
      {"ab%cdef_gh", "\"cdef\""},       // the longest run
      {"say \"hi\"", "\"say \"\"hi\"\"\""},  // a quote stays text
      {"abc\0def"s, "\"abc\""},         // LIKE stops at a NUL
      {"NOT x*", "\"NOT x*\""},
  };
  for (const Case& c : cases) EXPECT_EQ(search_index_phrase(c.query), c.phrase) << c.query;
}

}  // namespace
}  // namespace quillora::meetings
