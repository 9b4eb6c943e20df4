/*
 * Builds a weekly summary of dictation activity from the transcription history database and the
 * counts passed in by the caller, and turns it into JSON. One pass opens the database read-only,
 * fills the totals and the day and hour histograms, then derives the average, the peak slot and
 * the French insight messages from them. The insights read those totals, so they come after the
 * queries. The JSON writer and the type description list the same fields in the same order, and a
 * change to one needs the same change in the other.
 */
#include "meetings/weekly_report.h"

#include <cmath>
#include <limits>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "history/sqlite_database.h"
#include "text/unicode_text.h"

namespace quillora::meetings {

namespace {

constexpr int64_t kWeek = 604800;
constexpr const char* kDays[7] = {"lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche"};

// COUNT(*) without GROUP BY yields exactly one row, so the result of the step needs no check. A
// database error is thrown and caught in build_weekly_report.
int64_t count(SQLite::Statement& q) {
  q.executeStep();
  return q.getColumn(0).getInt64();
}

int64_t words_of(SQLite::Column c) {
  if (c.isNull()) return 0;
  return static_cast<int64_t>(text::split_white_space(c.getString()).size());
}

// Words are counted here rather than in SQL, so the statement must select the text as column 0. A
// NULL text adds zero.
int64_t sum_words(SQLite::Statement& q) {
  int64_t words = 0;
  while (q.executeStep()) words += words_of(q.getColumn(0));
  return words;
}

// Index of the highest value; the later one among equals.
template <size_t N>
size_t last_max(const std::array<int64_t, N>& values) {
  size_t best = 0;
  // The >= lets a later equal value win: {2, 5, 5} gives 2. An all-zero array gives its last
  // index, so callers must check that the value found is above zero.
  for (size_t i = 1; i < N; ++i)
    if (values[i] >= values[best]) best = i;
  return best;
}

void add(WeeklyReport& r, const char* kind, std::string message, std::optional<float> value) {
  r.insights.push_back({kind, std::move(message), value});
}

}  // namespace

OrderedJson to_json(const WeeklyInsight& i) {
  OrderedJson j = OrderedJson::object();
  j["kind"] = i.kind;
  j["message"] = i.message;
  // A default-constructed OrderedJson is null, so the key is present even when there is no number.
  j["value"] = i.value ? ordered_json_f32(*i.value) : OrderedJson();
  return j;
}

OrderedJson to_json(const WeeklyReport& r) {
  OrderedJson j = OrderedJson::object();
  j["period_start_ts"] = r.period_start_ts;
  j["period_end_ts"] = r.period_end_ts;
  j["sessions_this_week"] = r.sessions_this_week;
  j["sessions_last_week"] = r.sessions_last_week;
  j["words_this_week"] = r.words_this_week;
  j["words_last_week"] = r.words_last_week;
  j["avg_words_per_session"] = r.avg_words_per_session;
  j["daily_sessions"] = r.daily_sessions;
  j["peak_hour_label"] = r.peak_hour_label ? OrderedJson(*r.peak_hour_label) : OrderedJson();
  j["corrections_total"] = r.corrections_total;
  j["profile_terms"] = r.profile_terms;
  j["dictionary_entries"] = r.dictionary_entries;
  OrderedJson insights = OrderedJson::array();
  for (const auto& i : r.insights) insights.push_back(to_json(i));
  j["insights"] = std::move(insights);
  return j;
}

Result<WeeklyReport> build_weekly_report(const WeeklyReportInputs& in) {
  WeeklyReport r;
  r.period_end_ts = in.now_secs;
  // The weeks are half-open and meet at this instant. With now_secs 2000000, this week starts at
  // 1395200 and last week at 790400; a row stamped exactly 1395200 counts only for this week.
  r.period_start_ts = in.now_secs - kWeek;
  const int64_t last_start = in.now_secs - 2 * kWeek;
  std::array<int64_t, 12> slots{};
  // SQLITE_OPEN_NOMUTEX drops SQLite's per-connection locking, which fits because the connection
  // is local to this call and stays on one thread.
  auto conn = history::open_database(in.history_db, {SQLite::OPEN_READONLY | SQLITE_OPEN_NOMUTEX, 5000, {}});
  if (!conn) return tl::unexpected(conn.error());
  SQLite::Database& db = **conn;
  try {
    SQLite::Statement q1(db, "SELECT COUNT(*) FROM transcription_history WHERE timestamp >= ?1");
    q1.bind(1, r.period_start_ts);
    r.sessions_this_week = count(q1);
    SQLite::Statement q2(db, "SELECT transcription_text FROM transcription_history WHERE timestamp >= ?1");
    q2.bind(1, r.period_start_ts);
    r.words_this_week = sum_words(q2);
    SQLite::Statement q3(db,
                         "SELECT COUNT(*) FROM transcription_history WHERE timestamp >= ?1 AND timestamp < ?2");
    q3.bind(1, last_start);
    q3.bind(2, r.period_start_ts);
    r.sessions_last_week = count(q3);
    SQLite::Statement q4(
        db, "SELECT transcription_text FROM transcription_history WHERE timestamp >= ?1 AND timestamp < ?2");
    q4.bind(1, last_start);
    q4.bind(2, r.period_start_ts);
    r.words_last_week = sum_words(q4);
    SQLite::Statement q5(db, "SELECT timestamp, transcription_text FROM transcription_history WHERE timestamp >= ?1");
    q5.bind(1, r.period_start_ts);
    while (q5.executeStep()) {
      const int64_t ts = q5.getColumn(0).getInt64();
      // Floor arithmetic keeps every weekday index in 0..6.
      const int64_t day = ts >= 0 ? ts / 86400 : -((-(ts + 1)) / 86400) - 1;
      // Day 0 of the Unix epoch was a Thursday, so adding 3 puts Monday at index 0, in step with
      // kDays. Day 4 gives 7 % 7 = 0, a Monday; ts -1 is day -1 and gives 2, a Wednesday. The
      // second modulo lifts negative remainders.
      r.daily_sessions[static_cast<size_t>(((day + 3) % 7 + 7) % 7)] += 1;
    }
    SQLite::Statement q6(db, "SELECT timestamp FROM transcription_history WHERE timestamp >= ?1");
    q6.bind(1, r.period_start_ts);
    while (q6.executeStep()) {
      const int64_t ts = q6.getColumn(0).getInt64();
      // Adding 86400 before the second modulo keeps the hour in 0..23 for negative times too: ts
      // -1 gives 86399 / 3600 = 23, which falls in slot 11. No time zone is applied.
      const int64_t hour = ((ts % 86400) + 86400) % 86400 / 3600;
      slots[static_cast<size_t>(std::min<int64_t>(hour / 2, 11))] += 1;
    }
  } catch (const std::exception& e) {
    // A failed query discards everything gathered so far; the caller gets the error, not a partial
    // report.
    return fail(e.what());
  }
  // Integer division drops the fraction, so 100 words in 3 sessions give 33. The test avoids
  // dividing by zero in a week without sessions.
  r.avg_words_per_session = r.sessions_this_week >= 1 ? r.words_this_week / r.sessions_this_week : 0;

  uint64_t corrections = 0;
  // Summed in 64 bits and then capped, so a large total stays at the 32-bit maximum instead of
  // wrapping round.
  for (uint32_t c : in.correction_counts) corrections += c;
  r.corrections_total = static_cast<uint32_t>(std::min<uint64_t>(corrections, std::numeric_limits<uint32_t>::max()));
  r.profile_terms = in.profile_terms;
  r.dictionary_entries = in.dictionary_entries;

  const size_t peak = last_max(slots);
  const int64_t from = static_cast<int64_t>(peak) * 2, to = from + 2;
  // Without sessions the peak index is 11, which means nothing, so the label stays absent.
  // Otherwise slot 7 reads as 14h to 16h, and slot 11 ends at 24h.
  if (slots[peak] > 0) r.peak_hour_label = fmt::format("{}h \u2013 {}h", from, to);

  // 1: sessions against last week.
  if (r.sessions_last_week == 0 && r.sessions_this_week > 0) {
    // There is no earlier week to divide by, so this case carries no value. Each of the five
    // numbered steps adds at most one insight, in this order.
    add(r, "milestone", "Première semaine d'utilisation \u2014 bienvenue !", std::nullopt);
  } else if (r.sessions_last_week > 0) {
    // The branch guarantees a divisor above zero. Going from 8 sessions to 9 gives 12.5.
    const float change = static_cast<float>(r.sessions_this_week - r.sessions_last_week) /
                         static_cast<float>(r.sessions_last_week) * 100.0f;
    // No decimals, halves to the even neighbour.
    const std::string percent = fmt::format("{}", static_cast<int64_t>(std::nearbyint(change)));
    // The thresholds test the unrounded change: 9.6 adds nothing although it would round to 10.
    // For 12.5 the text says 12 while the value stays 12.5. The plus sign is written out in the
    // growth text, whereas the decline text gets its minus from the number itself.
    if (change >= 10.0f)
      add(r, "growth", fmt::format("+{}% de sessions par rapport à la semaine dernière.", percent), change);
    else if (change <= -10.0f)
      add(r, "decline", fmt::format("{}% de sessions de moins que la semaine dernière.", percent), change);
  }
  // 2: the peak time.
  if (slots[peak] > 0) {
    // Day and slot are separate maxima: the busiest day over all its hours, and the busiest slot
    // over all days. On a tie the day nearer Sunday wins.
    const size_t day = last_max(r.daily_sessions);
    if (r.daily_sessions[day] > 0)
      add(r, "peak_time", fmt::format("Tu dictes le plus le {} entre {}h et {}h.", kDays[day], from, to),
          static_cast<float>(from));
    else
      add(r, "peak_time", fmt::format("Ton heure de pointe : {}h \u2013 {}h.", from, to), static_cast<float>(from));
  }
  // 3: dictation length.
  const int64_t avg = r.avg_words_per_session;
  // The three ranges, 1 to 29, 30 to 99 and 100 upwards, leave no gap for whole numbers. An
  // average of 0 adds no insight.
  if (avg > 0 && avg <= 29)
    add(r, "habit", fmt::format("Dictées courtes cette semaine : {} mots en moyenne.", avg), static_cast<float>(avg));
  else if (avg >= 30 && avg <= 99)
    add(r, "habit", fmt::format("En moyenne {} mots par dictée cette semaine.", avg), static_cast<float>(avg));
  else if (avg >= 100)
    add(r, "habit", "Tes dictées sont longues \u2014 tu l'utilises vraiment.", static_cast<float>(avg));
  // 4: learning.
  const uint32_t total = r.corrections_total;
  // More than 10 profile terms take precedence over the size of the corrections total, which then
  // splits at 5. The value is the corrections total in all three cases, even here where the text
  // shows the term count. No corrections means no insight.
  if (total != 0 && r.profile_terms > 10)
    add(r, "learning", fmt::format("{} termes dans ton profil \u2014 le modèle te connaît bien.", r.profile_terms),
        static_cast<float>(total));
  else if (total >= 5 && r.profile_terms <= 10)
    add(r, "learning", fmt::format("{} corrections enregistrées. Continue, ça accélère l'apprentissage.", total),
        static_cast<float>(total));
  else if (total >= 1 && total <= 4 && r.profile_terms <= 10)
    add(r, "learning", fmt::format("{} correction(s) enregistrée(s) cette semaine.", total), static_cast<float>(total));
  // 5: words.
  if (r.words_this_week > 999)
    add(r, "milestone", fmt::format("{} mots dictés cette semaine. Tu économises du temps chaque jour.", r.words_this_week),
        static_cast<float>(r.words_this_week));
  // The list may be empty, and it can hold two entries of kind "milestone", from the first step
  // and the last, so a kind does not identify an entry.
  return r;
}

TypeRef weekly_report_type_info(TypeCollection& types) {
  using namespace type_builders;
  return describe_type(
      types, {"WeeklyReport", "quillora::meetings::WeeklyReport"}, {"src/meetings/weekly_report.h", 31, 8},
      [&types] {
        // WeeklyInsight is described first because the report's insights field needs its
        // reference. The inner callback uses nothing from outside, while the outer one needs the
        // collection for this nested call.
        const TypeRef insight = describe_type(
            types, {"WeeklyInsight", "quillora::meetings::WeeklyInsight"}, {"src/meetings/weekly_report.h", 25, 8},
            [] {
              return RecordDescription{
                  {field("kind", str(),
                         " Machine-readable category: \"peak_time\" | \"growth\" | \"decline\" | \"learning\" | "
                         "\"habit\" | \"milestone\""),
                   field("message", str(), " Human-readable message in French, shown by the frontend as-is."),
                   field("value", nullable(prim(Kind::F32)), " The number behind the message, where there is one.")}};
            },
            " A single actionable insight derived from the weekly data.");
        // Hides the count() helper within this callback. Fields that to_json may write as null are
        // marked nullable below.
        const DataType count = prim(Kind::I64);
        return record_of({{"period_start_ts", count},
                                    {"period_end_ts", count},
                                    {"sessions_this_week", count},
                                    {"sessions_last_week", count},
                                    {"words_this_week", count},
                                    {"words_last_week", count},
                                    {"avg_words_per_session", count},
                                    {"daily_sessions", list(count)},
                                    {"peak_hour_label", nullable(str())},
                                    {"corrections_total", prim(Kind::U32)},
                                    {"profile_terms", prim(Kind::Usize)},
                                    {"dictionary_entries", prim(Kind::Usize)},
                                    {"insights", list(named(insight))}});
      },
      " Full weekly report returned to the frontend.");
}

}  // namespace quillora::meetings
