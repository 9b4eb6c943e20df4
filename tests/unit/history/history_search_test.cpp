// History's search through its trigram index answers exactly what comparing every row's
// upper-cased texts answers: for any query, as entries are written (by us or by anything
// else), changed and deleted, and for entries that were there before the index.
#include <algorithm>

#include "core/utf8.h"
#include "history/history_search.h"
#include "history_fixture.h"
#include "test_support/log_capture.h"

namespace quillora::history {
namespace {

using namespace std::string_literals;

// Puts the same query to the manager and to a plain scan of the same database file. The helpers
// write and count over connections of their own, so a row can reach the table without the
// manager's code having run.
class HistorySearchTest : public HistoryFixture {
 protected:
  // Opens a new connection per call. SQLite keeps SQL functions per connection, so the
  // upper-casing function is registered here each time; without it the scan below fails as soon as
  // its statement is prepared.
  SQLite::Database raw() const {
    SQLite::Database db((dir_.path() / "history.db").string(), SQLite::OPEN_READWRITE);
    register_unicode_upper(db);
    return db;
  }

  // The ids a comparison of every row answers, newest first.
  std::vector<int64_t> scanned(const std::string& query) {
    // Kept in a named variable because the statement needs its connection alive while it is
    // stepped.
    SQLite::Database db = raw();
    SQLite::Statement q(db,
                        "SELECT id FROM transcription_history WHERE instr(quillora_upper(transcription_text), ?1) > 0 "
                        "OR instr(quillora_upper(post_processed_text), ?1) > 0 ORDER BY timestamp DESC, id DESC");
    // Both sides are upper-cased and then compared byte for byte: "strasse" is bound as STRASSE
    // and found in "Straße München", whose upper case is STRASSE MÜNCHEN. A null post-processed
    // text makes its half of the OR null, which leaves the transcription's half to decide.
    q.bind(1, to_upper(query));
    std::vector<int64_t> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).getInt64());
    return out;
  }

  // The limit is far above the number of rows these tests write, so one page holds every match.
  // The order is compared too. A failed ASSERT leaves this helper only; the test goes on with its
  // next query.
  void expect_as_scanned(HistoryManager& history, const std::string& query) {
    SCOPED_TRACE("query \"" + query + "\"");
    HistoryPageQuery page_query;
    page_query.limit = 1000;
    page_query.search = query;
    auto page = history.list_page(page_query);
    ASSERT_TRUE(page) << page.error().message;
    std::vector<int64_t> ids;
    for (const auto& e : page->entries) ids.push_back(e.id);
    // An empty query has to load without an error, but its ids are not compared.
    if (query.empty()) return;
    EXPECT_EQ(ids, scanned(query));
  }

  // Counts the entries queued for the index and not yet folded in by a search.
  int64_t stale() { return raw().execAndGet("SELECT COUNT(*) FROM history_search_stale").getInt64(); }

  // Writes the row past the manager, then takes the highest id as the new one. That needs ids that
  // grow with each insert and no other writer in between.
  int64_t add(const std::string& text, int64_t timestamp) {
    insert_row("", timestamp, false, text);
    return raw().execAndGet("SELECT MAX(id) FROM transcription_history").getInt64();
  }

  // Letters whose upper case is longer (ß, ﬁ) or of another letter (ı, ſ), other scripts,
  // the index's own syntax as plain text, "%" and "_" as plain text, a NUL.
  const std::vector<std::string> kQueries = {
      "a", "ab", "ss", "SS", "strasse", "STRASSE", "Straße", "STRAẞE", "école", "ÉCOLE", "ECOLE", "fine", "FINE",
      "ﬁne", "istanbul", "İSTANBUL", "SIT", "ſit", "σίσυφος", "ΣΊΣΥΦΟΣ", "%", "_", "0%d", "100%", "a_b", "a%b",
      "\"hello\"", "\"", "hello\" OR \"x", "NOT x*", "NEAR(a b)", "title:abc", "-minus", "x\0y"s, "repo\0xyz"s,
      "po\0x"s, "processed only", "oldest-only-word", "  two"};

  // Leaves eleven entries: the ten texts, oldest first, and "plain". The last is matched by
  // "processed only" through its post-processed text, so that column has to be searched as well.
  void fill(HistoryManager& history) {
    const std::vector<std::string> texts = {
        "the oldest-only-word is here", "Straße München", "ÉCOLE école", "ﬁne ſit ıstanbul İstanbul",
        "ΣΊΣΥΦΟΣ σίσυφος", "say \"hello\" AND NOT x* NEAR(a b) title:abc -minus", "100% done a_b", "ab",
        "repo\0xyz and x\0y"s, "  two  spaces"};
    int64_t t = kNow - 1000;
    for (const std::string& text : texts) add(text, t++);
    const int64_t id = add("plain", t++);
    ASSERT_TRUE(history.set_post_processed_text(id, "Processed Only", "prompt", 1));
  }
};

TEST_F(HistorySearchTest, AnswersWhatComparingEveryRowAnswers) {
  auto history = make_manager();
  fill(*history);
  for (const std::string& query : kQueries) expect_as_scanned(*history, query);
  EXPECT_EQ(stale(), 0) << "a search folds the queued entries in";
  // The rules the index must keep: full case mapping, "%" as plain text.
  EXPECT_EQ(scanned("strasse").size(), 1u);
  // The match comes from "ıstanbul", whose dotless ı has the upper case I. "İstanbul" keeps its
  // dotted İ and would not match.
  EXPECT_EQ(scanned("istanbul").size(), 1u);
  // With "%" as a wildcard this would find "100% done"; as plain text it does not, because a space
  // stands between "%" and "d".
  EXPECT_EQ(scanned("0%d").size(), 0u);
  EXPECT_EQ(scanned("100%").size(), 1u);
}

TEST_F(HistorySearchTest, FollowsEveryChangeWhoeverWritesIt) {
  auto history = make_manager();
  fill(*history);
  const std::vector<std::string> queries = {"first", "second", "third", "oldest", "processed", "MÜNCHEN"};
  // Asks for old and new words alike after each change, so a text the index failed to forget shows
  // up as an extra id.
  const auto check = [&] {
    for (const std::string& q : queries) expect_as_scanned(*history, q);
  };
  // Folds the entries of fill in first, so that the count of 1 below is the new row alone.
  check();
  const int64_t id = add("first words", kNow);
  // Not folded in yet (written without our function): found all the same.
  EXPECT_EQ(stale(), 1);
  check();
  ASSERT_TRUE(history->update_transcription_text(id, "second words", std::nullopt, std::nullopt));
  check();
  ASSERT_TRUE(history->set_post_processed_text(id, "third", "p", 1));
  check();
  ASSERT_TRUE(history->clear_post_processed_text(id));
  check();
  // Changed behind the index's back, by another program: the triggers queue it.
  raw().exec("UPDATE transcription_history SET transcription_text = 'first again' WHERE transcription_text = 'ab'");
  check();
  ASSERT_TRUE(history->delete_entry(id));
  raw().exec("DELETE FROM transcription_history WHERE transcription_text LIKE 'Straße%'");
  check();
  // Of twelve rows two are deleted, one through the manager and one by raw SQL, which leaves ten
  // on both sides. The count catches an index row left behind even if no query here would find it.
  EXPECT_EQ(raw().execAndGet("SELECT COUNT(*) FROM history_search").getInt64(),
            raw().execAndGet("SELECT COUNT(*) FROM transcription_history").getInt64());
  ASSERT_TRUE(history->clear_all());
  EXPECT_EQ(raw().execAndGet("SELECT COUNT(*) FROM history_search").getInt64(), 0);
}

TEST_F(HistorySearchTest, AFileWithoutTheIndexGetsItBuiltFromItsRows) {
  {
    // The block closes the manager and the raw connection before the file is opened anew.
    auto history = make_manager();
    fill(*history);
    SQLite::Database db = raw();
    for (const char* drop : {"DROP TRIGGER history_search_insert", "DROP TRIGGER history_search_update",
                             "DROP TRIGGER history_search_delete", "DROP TABLE history_search",
                             "DROP TABLE history_search_stale"})
      db.exec(drop);
  }
  // Written while there are no triggers to queue it, so the build has to read it from the table.
  // With the eleven of fill it makes the twelve entries expected below.
  add("later oldest-only-word", kNow);
  // Has to exist before the manager is made, since the index is built and logged during its
  // creation.
  test_support::LogCapture log("quillora_app_lib::managers::history");
  auto history = make_manager();
  const std::vector<std::string> logged = log.messages();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "Building the search index of 12 history entries"),
            logged.end());
  EXPECT_NE(std::find(logged.begin(), logged.end(), "Search index: 12 of 12 history entries"), logged.end());
  EXPECT_EQ(stale(), 0);
  EXPECT_EQ(raw().execAndGet("SELECT COUNT(*) FROM history_search").getInt64(), 12);
  for (const std::string& query : kQueries) expect_as_scanned(*history, query);
}

TEST(HistorySearchPhrase, IsTheTextQuotedWhenTheIndexCanLookItUp) {
  struct Case {
    std::string query;
    std::optional<std::string> phrase;
  };
  // A phrase needs three characters, counted as characters and not bytes: "AB" has none, "ÉTÉ" has
  // one. The text ends at a NUL, so "AB\0CDEF" is left with two characters and gets none, while
  // "ABC\0D" is looked up as ABC. Quotes inside are doubled.
  const Case cases[] = {
      {"", std::nullopt},      {"AB", std::nullopt},          {"ÉTÉ", "\"ÉTÉ\""},
      {"A%B_C", "\"A%B_C\""},  {"SAY \"HI\"", "\"SAY \"\"HI\"\"\""},
      {"AB\0CDEF"s, std::nullopt}, {"ABC\0D"s, "\"ABC\""},
  };
  for (const Case& c : cases) EXPECT_EQ(history_search_phrase(c.query), c.phrase) << c.query;
}

}  // namespace
}  // namespace quillora::history
