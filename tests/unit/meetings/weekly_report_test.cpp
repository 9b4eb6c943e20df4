/*
 * Checks the weekly report built from a transcription history, above all which insights appear, in
 * what order and with what French text. Every report in the tests is asked for at one fixed
 * moment, so the windows and weekdays do not depend on the day of the run. The fixture writes the
 * given rows to a new database, closes it and hands its path to `build_weekly_report`. Corrections
 * and term counts are passed in directly rather than read from the database.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "meetings/weekly_report.h"
#include "test_support/temp_dir.h"

namespace quillora::meetings {
namespace {

constexpr int64_t kNow = 1760018850;  // Thursday 2025-10-09 14:07:30 UTC
// Seven days in seconds. The week is a rolling window ending at `kNow`, not a calendar week.
constexpr int64_t kWeek = 604800;
constexpr int64_t kMonday12 = 1759752000;
// The day before `kMonday12`. It belongs to the previous calendar week but still lies inside the
// seven days that end on Thursday at 14:07:30.
constexpr int64_t kSunday12 = 1759665600;
constexpr int64_t kToday0930 = 1760002200;
constexpr int64_t kToday1015 = 1760004900;

struct Row {
  int64_t ts;
  std::string text;
};

// Joins with single spaces and adds none at the ends, so the text holds exactly `n` words; zero
// gives an empty string.
std::string words(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += i ? " w" : "w";
  return out;
}

// Copies of one session. The default text counts as one word, and callers pass an empty text where
// the word average should stay at zero.
std::vector<Row> rows(int count, int64_t ts, const std::string& text = "a") { return std::vector<Row>(count, {ts, text}); }

std::vector<Row> join(std::vector<Row> a, const std::vector<Row>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The expected insights are compared as a whole list, so a surplus entry, a missing one or a
// different order fails the case. `name` only labels the failure message.
struct Case {
  const char* name;
  std::vector<Row> history;
  std::vector<uint32_t> corrections;
  uint64_t terms;
  std::vector<std::string> insights;  // "kind|message|value"
};

// A whole number held as a floating-point value prints without a decimal part here ("10"), whereas
// the JSON form writes it as 3.0.
std::string describe(const WeeklyInsight& i) {
  return i.kind + "|" + i.message + "|" + (i.value ? fmt::format("{}", *i.value) : "null");
}

class WeeklyReportTest : public testing::Test {
 protected:
  // Builds the report for one history. It can be called many times in a test, since each call
  // replaces the database file.
  Result<WeeklyReport> report(const std::vector<Row>& history, std::vector<uint32_t> corrections = {},
                              uint64_t terms = 0) {
    const auto path = dir_.path() / "history.db";
    // All the calls in a test use the same path, so the previous file has to go, or CREATE TABLE
    // would fail on the table already there.
    std::filesystem::remove(path);
    {
      // The inner block closes the database before the report opens the file by its path.
      SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      db.exec("CREATE TABLE transcription_history (id INTEGER PRIMARY KEY AUTOINCREMENT, file_name TEXT NOT NULL, "
              "timestamp INTEGER NOT NULL, saved BOOLEAN NOT NULL DEFAULT 0, title TEXT NOT NULL, transcription_text "
              "TEXT NOT NULL)");
      SQLite::Statement insert(db, "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) "
                                   "VALUES ('f', ?1, 't', ?2)");
      for (const Row& r : history) {
        // SQLite refuses new bindings on a statement that has run and has not been reset, so the
        // reset comes before the binds. On the first row it has no effect.
        insert.reset();
        insert.bind(1, r.ts);
        insert.bind(2, r.text);
        insert.exec();
      }
    }
    // The last argument is the number of dictionary entries, which the empty-history test expects
    // back as 4.
    return build_weekly_report({path, kNow, std::move(corrections), terms, 4});
  }
  test_support::TempDir dir_;
};

TEST_F(WeeklyReportTest, EmptyHistory) {
  auto r = report({}, {2, 1}, 3);
  ASSERT_TRUE(r) << r.error().message;
  // The expected text is parsed and dumped again, so both sides are formatted alike while the key
  // order still counts. The corrections 2 and 1 add up to the 3 in the total and in the message.
  OrderedJson j = to_json(*r);
  EXPECT_EQ(j.dump(),
            OrderedJson::parse(fmt::format(
                                   R"({{"period_start_ts":{},"period_end_ts":{},"sessions_this_week":0,)"
                                   R"("sessions_last_week":0,"words_this_week":0,"words_last_week":0,)"
                                   R"("avg_words_per_session":0,"daily_sessions":[0,0,0,0,0,0,0],)"
                                   R"("peak_hour_label":null,"corrections_total":3,"profile_terms":3,)"
                                   R"("dictionary_entries":4,"insights":[{{"kind":"learning",)"
                                   R"("message":"3 correction(s) enregistrée(s) cette semaine.","value":3.0}}]}})",
                                   kNow - kWeek, kNow))
                .dump());
}

// Pairs of cases sit on either side of a limit: an average of 29 words is called short and 30 is
// not, 100 is called long, and 999 words in a week earn no milestone where 1000 do. With 11 terms
// the learning line appears only when there are corrections, and its value is their number, 2, not
// the term count.
TEST_F(WeeklyReportTest, InsightsFollowTheirConditions) {
  // Ten seconds before the current window opens, so these rows count for the previous week.
  const int64_t last_week = kNow - kWeek - 10;
  // Hours fall into two-hour slots, so 9:30 belongs to 8h–10h. Change is measured against last
  // week: 11 against 10 is +10%, 3 against 4 is -25%, and equal counts give no line. On a tie the
  // later day in a week starting on Monday wins, so Sunday beats Monday although its date here is
  // the earlier one. Rows with empty text average zero words and give no habit line.
  const Case cases[] = {
      {"first week",
       rows(1, kToday0930, " hello  world\n"),
       {},
       0,
       {"milestone|Première semaine d'utilisation — bienvenue !|null",
        "peak_time|Tu dictes le plus le jeudi entre 8h et 10h.|8",
        "habit|Dictées courtes cette semaine : 2 mots en moyenne.|2"}},
      {"11 against 10",
       join(rows(11, kToday0930, ""), rows(10, last_week)),
       {},
       0,
       {"growth|+10% de sessions par rapport à la semaine dernière.|10",
        "peak_time|Tu dictes le plus le jeudi entre 8h et 10h.|8"}},
      {"9 against 10",
       join(rows(9, kToday0930, ""), rows(10, last_week)),
       {},
       0,
       {"decline|-10% de sessions de moins que la semaine dernière.|-10",
        "peak_time|Tu dictes le plus le jeudi entre 8h et 10h.|8"}},
      {"3 against 4 (a quarter down)",
       join(rows(3, kToday0930, ""), rows(4, last_week)),
       {},
       0,
       {"decline|-25% de sessions de moins que la semaine dernière.|-25",
        "peak_time|Tu dictes le plus le jeudi entre 8h et 10h.|8"}},
      {"10 against 10", join(rows(10, kToday0930, ""), rows(10, last_week)), {}, 0,
       {"peak_time|Tu dictes le plus le jeudi entre 8h et 10h.|8"}},
      {"equal slots: the later one",
       join(rows(1, kToday0930, ""), rows(1, kToday1015, "")),
       {},
       0,
       {"milestone|Première semaine d'utilisation — bienvenue !|null",
        "peak_time|Tu dictes le plus le jeudi entre 10h et 12h.|10"}},
      {"equal days: the later one",
       join(rows(1, kMonday12, ""), rows(1, kSunday12, "")),
       {},
       0,
       {"milestone|Première semaine d'utilisation — bienvenue !|null",
        "peak_time|Tu dictes le plus le dimanche entre 12h et 14h.|12"}},
      {"30 words", rows(1, kToday0930 - 3 * 86400, words(30)), {}, 0,
       {"milestone|Première semaine d'utilisation — bienvenue !|null",
        "peak_time|Tu dictes le plus le lundi entre 8h et 10h.|8",
        "habit|En moyenne 30 mots par dictée cette semaine.|30"}},
      {"100 words, 11 terms, 2 corrections", rows(1, kToday0930, words(100)), {2}, 11,
       {"milestone|Première semaine d'utilisation — bienvenue !|null",
        "peak_time|Tu dictes le plus le jeudi entre 8h et 10h.|8",
        "habit|Tes dictées sont longues — tu l'utilises vraiment.|100",
        "learning|11 termes dans ton profil — le modèle te connaît bien.|2"}},
      {"11 terms, no correction", rows(1, kToday0930, words(29)), {}, 11,
       {"milestone|Première semaine d'utilisation — bienvenue !|null",
        "peak_time|Tu dictes le plus le jeudi entre 8h et 10h.|8",
        "habit|Dictées courtes cette semaine : 29 mots en moyenne.|29"}},
      {"5 corrections", {}, {4, 1}, 10, {"learning|5 corrections enregistrées. Continue, ça accélère l'apprentissage.|5"}},
      {"999 words", join(rows(1, kToday0930, words(999)), rows(1, last_week)), {}, 0,
       {"peak_time|Tu dictes le plus le jeudi entre 8h et 10h.|8",
        "habit|Tes dictées sont longues — tu l'utilises vraiment.|999"}},
      {"1000 words", join(rows(1, kToday0930, words(1000)), rows(1, last_week)), {}, 0,
       {"peak_time|Tu dictes le plus le jeudi entre 8h et 10h.|8",
        "habit|Tes dictées sont longues — tu l'utilises vraiment.|1000",
        "milestone|1000 mots dictés cette semaine. Tu économises du temps chaque jour.|1000"}},
  };
  for (const Case& c : cases) {
    auto r = report(c.history, c.corrections, c.terms);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    std::vector<std::string> got;
    for (const auto& i : r->insights) got.push_back(describe(i));
    EXPECT_EQ(got, c.insights) << c.name;
  }
  auto r = report(join(rows(1, kToday0930, ""), rows(1, kToday1015, "")));
  EXPECT_EQ(r->peak_hour_label, "10h \u2013 12h");
  // Index 0 is Monday, so both of Thursday's sessions land at index 3.
  EXPECT_EQ(r->daily_sessions, (std::array<int64_t, 7>{0, 0, 0, 2, 0, 0, 0}));
}

TEST_F(WeeklyReportTest, AMissingHistoryIsAnError) {
  // Nothing created this file, so the answer must be an error. That keeps a missing history
  // distinct from an existing one without rows, which gives a report full of zeros.
  auto r = build_weekly_report({dir_.path() / "absent.db", kNow, {}, 0, 0});
  ASSERT_FALSE(r);
}

}  // namespace
}  // namespace quillora::meetings
