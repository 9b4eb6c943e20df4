#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/type_collection.h"

namespace quillora::meetings {

// The correction counts the report sums: filled at start-up from the correction tracker
// (a copy of its counts taken under its lock).
class CorrectionCountsPort {
 public:
  virtual ~CorrectionCountsPort() = default;
  virtual std::vector<uint32_t> correction_counts() const = 0;
};

struct WeeklyInsight {
  std::string kind;
  std::string message;
  std::optional<float> value;
};

struct WeeklyReport {
  int64_t period_start_ts = 0;
  int64_t period_end_ts = 0;
  int64_t sessions_this_week = 0;
  int64_t sessions_last_week = 0;
  int64_t words_this_week = 0;
  int64_t words_last_week = 0;
  int64_t avg_words_per_session = 0;
  std::array<int64_t, 7> daily_sessions{};  // Monday first, UTC days
  std::optional<std::string> peak_hour_label;
  uint32_t corrections_total = 0;
  uint64_t profile_terms = 0;
  uint64_t dictionary_entries = 0;
  std::vector<WeeklyInsight> insights;
};

OrderedJson to_json(const WeeklyInsight& insight);
OrderedJson to_json(const WeeklyReport& report);
// Its type description for the pages, with the insight's (see core/type_collection.h).
TypeRef weekly_report_type_info(TypeCollection& types);

struct WeeklyReportInputs {
  std::filesystem::path history_db;
  int64_t now_secs = 0;
  std::vector<uint32_t> correction_counts;
  uint64_t profile_terms = 0;
  uint64_t dictionary_entries = 0;
};

// The last seven days of dictation against the week before, from history.db (opened
// read-only), with the insights in their fixed order.
Result<WeeklyReport> build_weekly_report(const WeeklyReportInputs& inputs);

}  // namespace quillora::meetings
