#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "meetings/records.h"

namespace quillora::meetings {

// A run of a meeting's segments, held in memory only.
struct MeetingChapter {
  std::string title;  // the first six words of `text`, or "Chapitre"
  std::string text;   // the trimmed non-blank contents joined by single spaces
  int64_t start_ms = 0;
  int64_t end_ms = 0;
};

// A new chapter starts after a gap above 90 s, after four segments, or once the
// chapter's trimmed contents pass 260 bytes.
std::vector<MeetingChapter> group_segments_into_chapters(const std::vector<MeetingSegmentEntry>& segments);

// "2026-03-14 09:05:07" in UTC; empty outside the calendar's range.
std::string utc_date_time(int64_t unix_ms);
// "07 Mar 14:05" in UTC.
std::string utc_day_month_time(int64_t unix_ms);

// What a note or a meeting is exported as.
enum class DocumentFormat { Markdown, Text };
// The format a page names: "md" or "markdown", "txt" or "text", in any case. Any other
// name is refused (kUnsupportedDocumentFormat), never answered in another format.
Result<DocumentFormat> document_format(std::string_view name);
inline constexpr std::string_view kUnsupportedDocumentFormat =
    "unsupported export format: notes and meetings are exported as md or txt";

std::string export_note_text(const NoteEntry& note, DocumentFormat format);
std::string export_meeting_text(const MeetingEntry& meeting, DocumentFormat format);

}  // namespace quillora::meetings
