/*
 * Builds and checks the names recordings are stored under, formats an entry's local-time title,
 * and turns retention periods into seconds. The functions share no state and touch no file, so
 * they need no order of calls. The validity check is wider than the form check: it accepts plain
 * names that recording_file_name could not have made, so passing it does not show that a file is
 * one of ours.
 */
#include "history/history_names.h"

#include <ctime>

#include <fmt/format.h>

namespace quillora::history {

using settings::RecordingRetentionPeriod;

Status validate_recording_file_name(std::string_view name) {
  if (name.empty()) return fail(std::string(kEmptyRecordingName));
  // Only the first two characters count: "c:take.wav" is refused, while "1:take.wav" passes
  // because '1' is no letter.
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
  // The length 3 is given by hand so that the NUL belongs to the searched set; taken as a C
  // string, the literal would end after the backslash.
  if (drive || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return fail(std::string(kInvalidRecordingName));
  return ok();
}

std::string recording_file_name(int64_t timestamp, unsigned attempt) {
  if (attempt == 0) return fmt::format("quillora-{}.wav", timestamp);
  return fmt::format("quillora-{}-{}.wav", timestamp, attempt);
}

namespace {

// One or more ASCII digits, nothing else.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool is_recording_file_name(std::string_view name) {
  constexpr std::string_view prefix = "quillora-", suffix = ".wav";
  // The size test leaves at least one character between prefix and suffix, so front() below never
  // reads an empty view; "quillora-.wav" stops here.
  if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size())
    return false;
  std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (rest.front() == '-') rest.remove_prefix(1);  // a time before 1970
  // "quillora-1700000000-2.wav" splits into "1700000000" and "2". A further dash stays in the
  // second part, where all_digits refuses it.
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return all_digits(rest);
  return all_digits(rest.substr(0, dash)) && all_digits(rest.substr(dash + 1));
}

bool is_partial_recording_name(std::string_view name) {
  // The strict size test demands a character in between and keeps prefix and suffix from
  // overlapping.
  return name.size() > kPartialRecordingPrefix.size() + kPartialRecordingSuffix.size() &&
         name.starts_with(kPartialRecordingPrefix) && name.ends_with(kPartialRecordingSuffix);
}

std::string recording_title(int64_t timestamp) {
  // Our own month names and AM/PM: strftime's %B and %p follow the locale.
  static constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
  const std::time_t t = static_cast<std::time_t>(timestamp);
  std::tm local{};
  // The comparison after the cast catches a time_t too narrow for the timestamp, and the month
  // check guards the index into kMonths.
  if (static_cast<int64_t>(t) != timestamp || localtime_r(&t, &local) == nullptr || local.tm_mon < 0 ||
      local.tm_mon > 11 || local.tm_year + 1900LL > 9999 || local.tm_year + 1900LL < 0)
    return fmt::format("Recording {}", timestamp);
  // Hour 0 gives 12 (AM), 12 gives 12 (PM) and 13 gives 1.
  const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  return fmt::format("{} {:>2}, {} - {:>2}:{:02}{}", kMonths[local.tm_mon], local.tm_mday, local.tm_year + 1900,
                     hour12, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
}

RecordingRetentionPeriod effective_retention_period(RecordingRetentionPeriod period) {
  return period == RecordingRetentionPeriod::PreserveLimit ? RecordingRetentionPeriod::Months3 : period;
}

int64_t retention_seconds(RecordingRetentionPeriod period) {
  switch (effective_retention_period(period)) {
    case RecordingRetentionPeriod::Days3:
      return 259200;
    case RecordingRetentionPeriod::Weeks2:
      return 1209600;
    default:
      // 90 days of 86400 seconds. PreserveLimit has already become Months3 above, so both end
      // here.
      return 7776000;
  }
}

std::optional<RecordingRetentionPeriod> parse_retention_period(std::string_view name) {
  if (name == "preserve_limit" || name == "never") return RecordingRetentionPeriod::PreserveLimit;
  if (name == "days3") return RecordingRetentionPeriod::Days3;
  if (name == "weeks2") return RecordingRetentionPeriod::Weeks2;
  if (name == "months3") return RecordingRetentionPeriod::Months3;
  return std::nullopt;
}

}  // namespace quillora::history
