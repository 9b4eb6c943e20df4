/*
 * Pins down the text rules for recordings in the history: which file names are accepted, which
 * count as the program's own, how a timestamp becomes a title, and how a stored retention name
 * becomes a number of seconds. Each test walks a table of inputs and expected results, then adds
 * checks that don't fit the table. The tests share no fixture, but the title test changes the
 * process-wide TZ variable and has to put it back before it ends.
 */
#include <cstdlib>
#include <ctime>

#include <limits>

#include <gtest/gtest.h>

#include "history/history_names.h"

namespace quillora::history {
namespace {

using settings::RecordingRetentionPeriod;

TEST(RecordingFileNameTest, OnePlainComponentOnly) {
  struct Case {
    const char* name;
    const char* error;  // nullptr: valid
  };
  // A colon by itself is allowed, as in "file::x.wav", but a drive prefix such as "C:" is not.
  // Both slash styles are refused, and a leading dot is fine unless the whole name is "." or "..".
  const Case cases[] = {
      {"", "Recording file name cannot be empty"},
      {"quillora-1.wav", nullptr},
      {".hidden.wav", nullptr},
      {"file::x.wav", nullptr},
      {"../x.wav", "Recording file name contains invalid path components"},
      {"..", "Recording file name contains invalid path components"},
      {".", "Recording file name contains invalid path components"},
      {"C:x.wav", "Recording file name contains invalid path components"},
      {"\\x.wav", "Recording file name contains invalid path components"},
      {"/etc/passwd", "Recording file name contains invalid path components"},
      {"sub/x.wav", "Recording file name contains invalid path components"},
      {"sub\\x.wav", "Recording file name contains invalid path components"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto valid = validate_recording_file_name(c.name);
    if (!c.error) {
      EXPECT_TRUE(valid);
    } else {
      // Stops the test here if the name was accepted, since there would be no error to read on the
      // next line.
      ASSERT_FALSE(valid);
      EXPECT_EQ(valid.error().message, c.error);
    }
  }
  // The explicit length of 7 keeps the embedded NUL in the string; built from a plain literal, it
  // would end after "a".
  EXPECT_FALSE(validate_recording_file_name(std::string("a\0b.wav", 7)));
  // Attempt 0 adds no suffix; a later attempt is appended after a second hyphen.
  EXPECT_EQ(recording_file_name(17, 0), "quillora-17.wav");
  EXPECT_EQ(recording_file_name(17, 2), "quillora-17-2.wav");
}

TEST(RecordingFileNameTest, OurOwnNamesAreTold) {
  struct Case {
    const char* name;
    bool ours, partial;
  };
  // In "quillora--5.wav" the second hyphen is the minus sign of a negative id. A partial name
  // needs the leading dot, the ".part" ending and something between prefix and extension.
  const Case cases[] = {
      {"quillora-17.wav", true, false},       {"quillora-17-2.wav", true, false},
      {"quillora--5.wav", true, false},       {"quillora-.wav", false, false},
      {"quillora-17-.wav", false, false},     {"quillora-1x.wav", false, false},
      {"quillora-17.wav.bak", false, false},  {"notes.wav", false, false},
      {"quillora-1-2-3.wav", false, false},   {".quillora-Ab3xYz.wav.part", false, true},
      {".quillora-.wav.part", false, false},  {"quillora-Ab3xYz.wav.part", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_recording_file_name(c.name), c.ours);
    EXPECT_EQ(is_partial_recording_name(c.name), c.partial);
  }
  // Round trip: whatever the builder produces must be recognised, here "quillora--3.wav",
  // "quillora--3-1.wav" and "quillora--3-999.wav".
  for (unsigned attempt : {0u, 1u, 999u}) EXPECT_TRUE(is_recording_file_name(recording_file_name(-3, attempt)));
}

TEST(RecordingTitleTest, LocalTimeWithEnglishNamesAndTwelveHourClock) {
  const char* saved_tz = std::getenv("TZ");
  // Copied because the setenv call below may invalidate the pointer getenv returned.
  const std::string old_tz = saved_tz ? saved_tz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  struct Case {
    int64_t timestamp;
    const char* title;
  };
  // 1751673600 is midnight UTC on July 5 and 1751716800 is noon that day. Days and hours are
  // padded with a space to two columns. The largest int64_t gives a year too big for struct tm, so
  // the title falls back to the raw number.
  const Case cases[] = {
      {1751749620, "July  5, 2025 -  9:07PM"},       // one-digit day and hour
      {1751673600 - 300, "July  4, 2025 - 11:55PM"},  // just before midnight
      {1751673600 + 300, "July  5, 2025 - 12:05AM"},  // just after midnight
      {1751716800 + 1800, "July  5, 2025 - 12:30PM"}, // half past noon
      {1751716800 - 60, "July  5, 2025 - 11:59AM"},
      {1735689600, "January  1, 2025 - 12:00AM"},
      {1765497600 + 36000, "December 12, 2025 - 10:00AM"},
      {std::numeric_limits<int64_t>::max(), "Recording 9223372036854775807"},
  };
  for (const auto& c : cases) EXPECT_EQ(recording_title(c.timestamp), c.title) << c.timestamp;
  ::setenv("TZ", "Asia/Kolkata", 1);  // +05:30 at that instant
  ::tzset();
  // 19800 seconds is the 5:30 offset, so this instant is 18:35 UTC on July 4 but already 12:05AM
  // on July 5 locally.
  EXPECT_EQ(recording_title(1751673600 - 19800 + 300), "July  5, 2025 - 12:05AM");
  // An unset TZ is removed again, not set to empty, because the two can select different zones.
  if (saved_tz) ::setenv("TZ", old_tz.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(RetentionPeriodTest, NamesAndCutOffs) {
  struct Case {
    const char* name;
    std::optional<RecordingRetentionPeriod> stored;
    int64_t seconds;
  };
  // Seconds are whole days times 86400, with three months taken as 90 days. Names are
  // case-sensitive, and "never" is a second spelling of PreserveLimit.
  const Case cases[] = {
      {"preserve_limit", RecordingRetentionPeriod::PreserveLimit, 7776000},
      {"never", RecordingRetentionPeriod::PreserveLimit, 7776000},
      {"days3", RecordingRetentionPeriod::Days3, 259200},
      {"weeks2", RecordingRetentionPeriod::Weeks2, 1209600},
      {"months3", RecordingRetentionPeriod::Months3, 7776000},
      {"Weeks2", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_retention_period(c.name), c.stored);
    // Rows without a period skip this check, so their 0 is only filler.
    if (c.stored) {
      EXPECT_EQ(retention_seconds(*c.stored), c.seconds);
    }
  }
  // PreserveLimit is the one shown to map to another period, which matches its 90-day figure
  // above.
  EXPECT_EQ(effective_retention_period(RecordingRetentionPeriod::PreserveLimit), RecordingRetentionPeriod::Months3);
  EXPECT_EQ(effective_retention_period(RecordingRetentionPeriod::Days3), RecordingRetentionPeriod::Days3);
}

}  // namespace
}  // namespace quillora::history
