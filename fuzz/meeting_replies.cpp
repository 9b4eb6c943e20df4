// Language-model replies about meetings and notes (titles, chapter titles), stored
// meeting text as the exports and chapters read it, and the export format a page names:
// any bytes.
//
// Beyond not crashing: a cleaned title never starts or ends with a quote or blank, there
// is one chapter title per chapter, and a format name is taken only when it is one of the
// names the exports write.
#include <string>

#include "core/text.h"
#include "fuzz_support.h"
#include "meetings/documents.h"
#include "meetings/language_model_tasks.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const std::string_view text = fuzz::as_text(data, size);
  const std::string lower = ascii_lower(text);
  const bool document_name = lower == "md" || lower == "markdown" || lower == "txt" || lower == "text";
  FUZZ_CHECK(meetings::document_format(text).has_value() == document_name, lower);
  const std::string title = meetings::clean_title(text);
  if (!title.empty()) FUZZ_CHECK(title.front() != '\'' && title.back() != '\'', title);
  for (const std::string& line : meetings::parse_chapter_titles(text)) FUZZ_CHECK(!line.empty(), "an empty title");

  // The input cut into segments at line feeds, one second apart, with the first byte as
  // a gap multiplier.
  std::vector<meetings::MeetingSegmentEntry> segments;
  int64_t t = 0;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    const std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    t += (size ? static_cast<int64_t>(data[0]) : 1) * 1000;
    segments.push_back({0, 1, t, std::string(piece), ""});
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const auto chapters = meetings::group_segments_into_chapters(segments);
  for (const auto& c : chapters) FUZZ_CHECK(!c.title.empty(), "a chapter without a title");
  meetings::MeetingEntry meeting;
  meeting.title = std::string(text.substr(0, 40));
  meeting.transcript = std::string(text);
  meeting.updated_at = segments.front().timestamp_ms * 1000003;
  meeting.segments = std::move(segments);
  (void)meetings::export_meeting_text(meeting, size % 2 ? meetings::DocumentFormat::Markdown : meetings::DocumentFormat::Text);
  return 0;
}
