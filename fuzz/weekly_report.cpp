// history.db rows as a damaged or hostile file holds them, read by the weekly report:
// timestamps and texts of any storage class, most of the timestamps within the two weeks
// the report looks at (random ones would all fall outside).
//
// Beyond not crashing: a report that answers is consistent (every session of the week is
// on one of its days and in one of its hours, the average is the words over the
// sessions) and its JSON form has a text.
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <numeric>
#include <set>

#include "core/paths.h"
#include "fuzz_support.h"
#include "meetings/weekly_report.h"

using namespace quillora;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kNow = 1760018850;  // a Thursday afternoon, UTC

// The values of the rows, from the input: a tag byte picks the kind, then two bytes for a
// recent time (steps of 24 s back from now, up to 18 days: most tags of a timestamp),
// eight for a number, or a length byte and that many bytes for a text or a blob.
class Values {
 public:
  explicit Values(std::string_view input) : rest_(input) {}
  bool empty() const { return rest_.empty(); }

  void bind_next(SQLite::Statement& q, int index, bool timestamp) {
    const uint8_t tag = take();
    if (timestamp && tag < 160) {
      const int64_t minutes = (int64_t{take()} << 8) | take();
      q.bind(index, kNow - minutes * 24);
      return;
    }
    switch (tag % 7) {
      case 0: q.bind(index); break;
      case 1: q.bind(index, static_cast<int64_t>(take_u64())); break;
      case 2: {
        const uint64_t bits = take_u64();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        q.bind(index, value);
        break;
      }
      case 3: q.bind(index, std::string(take_bytes())); break;
      case 4: {
        const std::string_view bytes = take_bytes();
        q.bind(index, bytes.data(), static_cast<int>(bytes.size()));
        break;
      }
      case 5: q.bind(index, tag & 1 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min()); break;
      default: q.bind(index, kNow - 7 * 86400 + (tag & 1));  // the edge of the week
    }
  }

 private:
  uint8_t take() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  uint64_t take_u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | take();
    return v;
  }
  std::string_view take_bytes() {
    const size_t n = std::min<size_t>(take(), rest_.size());
    const std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }

  std::string_view rest_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  static const fs::path dir = paths::app_data_dir() / "weekly-report";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const fs::path db_path = dir / "history.db";

  Values values(fuzz::as_text(data, size));
  {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The table as the program creates it (its last migration).
    db.exec("CREATE TABLE transcription_history (id INTEGER PRIMARY KEY AUTOINCREMENT, file_name TEXT NOT NULL, "
            "timestamp INTEGER NOT NULL, saved BOOLEAN NOT NULL DEFAULT 0, title TEXT NOT NULL, transcription_text "
            "TEXT NOT NULL, post_processed_text TEXT, post_process_prompt TEXT, post_process_action_key INTEGER, "
            "model_name TEXT, confidence_payload_json TEXT)");
    SQLite::Statement row(db, "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) "
                              "VALUES ('', ?1, '', ?2)");
    for (int rows = 0; !values.empty() && rows < 32; ++rows) {
      values.bind_next(row, 1, true);
      values.bind_next(row, 2, false);
      // Values the schema refuses (NULL in NOT NULL) make no row.
      try {
        row.exec();
      } catch (const SQLite::Exception&) {
      }
      row.tryReset();
      row.clearBindings();
    }
  }

  auto report = meetings::build_weekly_report({db_path, kNow, {1, 2, 3}, 12, 4});
  if (!report) return 0;
  const meetings::WeeklyReport& r = *report;
  const int64_t days = std::accumulate(r.daily_sessions.begin(), r.daily_sessions.end(), int64_t{0});
  FUZZ_CHECK(days == r.sessions_this_week, "the days do not add up to the week's sessions");
  FUZZ_CHECK(r.sessions_this_week >= 0 && r.sessions_last_week >= 0, "a negative count of sessions");
  FUZZ_CHECK(r.words_this_week >= 0 && r.words_last_week >= 0, "a negative count of words");
  FUZZ_CHECK(r.avg_words_per_session == (r.sessions_this_week ? r.words_this_week / r.sessions_this_week : 0),
             "the average is not the words over the sessions");
  FUZZ_CHECK(r.peak_hour_label.has_value() == (r.sessions_this_week > 0), "a peak hour without sessions, or none");
  static const std::set<std::string> kinds = {"peak_time", "growth", "decline", "learning", "habit", "milestone"};
  for (const auto& insight : r.insights) FUZZ_CHECK(kinds.contains(insight.kind), insight.kind);
  FUZZ_CHECK(!meetings::to_json(r).dump().empty(), "no JSON text");
  return 0;
}
