#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "settings/enums.h"

namespace quillora::history {

inline constexpr std::string_view kEmptyRecordingName = "Recording file name cannot be empty";
inline constexpr std::string_view kInvalidRecordingName = "Recording file name contains invalid path components";
// Rows made from imported files carry this prefix and have no recording.
inline constexpr std::string_view kImportedFilePrefix = "file::";

// A recording file name is one plain component inside the recordings folder: no
// separator of either kind, no drive prefix, not "." or "..", no NUL.
Status validate_recording_file_name(std::string_view name);

// "quillora-<secs>.wav", then "quillora-<secs>-1.wav", "-2"... for attempt 0, 1, 2...
std::string recording_file_name(int64_t timestamp, unsigned attempt);
// Whether `name` has the form recording_file_name gives.
bool is_recording_file_name(std::string_view name);

// A recording is written under a hidden name of this form ("<prefix>XXXXXX<suffix>") and
// takes its own name just before the row that names it is committed.
inline constexpr std::string_view kPartialRecordingPrefix = ".quillora-";
inline constexpr std::string_view kPartialRecordingSuffix = ".wav.part";
bool is_partial_recording_name(std::string_view name);

// The title of an entry saved at `timestamp`, in the local time zone, as
// "%B %e, %Y - %l:%M%p" with English month names whatever the locale; "Recording <secs>"
// when the time cannot be converted.
std::string recording_title(int64_t timestamp);

// preserve_limit reads as months3.
settings::RecordingRetentionPeriod effective_retention_period(settings::RecordingRetentionPeriod period);
// Seconds an unmarked entry may age under an effective period.
int64_t retention_seconds(settings::RecordingRetentionPeriod period);
// The page's period names ("never" is preserve_limit); nothing for any other text.
std::optional<settings::RecordingRetentionPeriod> parse_retention_period(std::string_view name);

}  // namespace quillora::history
