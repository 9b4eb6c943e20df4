/*
 * Turns stored notes and meetings into Markdown or plain text for export, with French headings and
 * UTC dates. A meeting's segments are first grouped into chapters, which are then stamped with
 * their offset from the first segment. Both exporters write a heading and date, let a shared
 * helper add the optional blocks, and end with the full body. Everything works on the values
 * passed in and keeps no state between calls.
 */
#include "meetings/documents.h"

#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "core/text.h"
#include "text/unicode_text.h"

namespace quillora::meetings {

namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Fills tm and returns false when the time cannot be converted or its year is out of range;
// callers then produce an empty string. Adding 1 before negating keeps the smallest int64_t from
// overflowing: -1 gives second -1, -1000 gives -1 and -1001 gives -2.
bool utc_tm(int64_t unix_ms, std::tm& tm) {
  // Floor division: times before the epoch belong to the previous second.
  const int64_t secs = unix_ms >= 0 ? unix_ms / 1000 : -((-(unix_ms + 1)) / 1000) - 1;
  const std::time_t t = static_cast<std::time_t>(secs);
  if (!::gmtime_r(&t, &tm)) return false;
  const int64_t year = static_cast<int64_t>(tm.tm_year) + 1900;
  return year >= -262143 && year <= 262142;
}

// Appends category, chapters, summary and actions in that order, skipping blank ones. The chapters
// text goes in unchanged, so it must bring its own heading and closing blank line, or be empty.
void optional_blocks(std::string& out, bool md, std::string_view category, std::string_view summary,
                     std::string_view actions, const std::string& chapters) {
  if (auto v = trim_unicode_whitespace(category); !v.empty())
    out += md ? fmt::format("*Categorie : {}*\n\n", v) : fmt::format("Categorie: {}\n\n", v);
  out += chapters;
  if (auto v = trim_unicode_whitespace(summary); !v.empty())
    out += md ? fmt::format("## Resume\n\n{}\n\n", v) : fmt::format("RESUME\n{}\n\n", v);
  if (auto v = trim_unicode_whitespace(actions); !v.empty())
    out += md ? fmt::format("## Actions\n\n{}\n\n", v) : fmt::format("ACTIONS\n{}\n\n", v);
}

// Minutes are not carried into hours: 3,725,000 ms becomes "62:05".
std::string stamp(int64_t offset_ms) {
  if (offset_ms < 0) offset_ms = 0;
  return fmt::format("{:02}:{:02}", offset_ms / 60000, (offset_ms / 1000) % 60);
}

// How far `t` lies after `base`, saturating: 0 when it lies before, the largest value
// when the distance does not fit (times read back from a damaged file).
int64_t offset_after(int64_t t, int64_t base) {
  if (t <= base) return 0;
  // Unsigned subtraction stays defined even when the two times lie at opposite ends of the int64_t
  // range, where a signed difference would overflow.
  const uint64_t distance = static_cast<uint64_t>(t) - static_cast<uint64_t>(base);
  return distance > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                              : static_cast<int64_t>(distance);
}

std::string chapters_block(const std::vector<MeetingSegmentEntry>& segments, bool md) {
  if (segments.empty()) return "";
  const int64_t base = segments.front().timestamp_ms;
  std::string joined;
  for (const MeetingChapter& c : group_segments_into_chapters(segments)) {
    const int64_t offset = offset_after(c.start_ms, base);
    if (!joined.empty()) joined += '\n';
    // In Markdown the two spaces before the newline force a line break inside the list item. In
    // plain text each chapter ends with its own newline, so the joining one leaves a blank line
    // between chapters.
    joined += md ? fmt::format("- **{}** {}  \n  {}", stamp(offset), c.title, c.text)
                 : fmt::format("[{}] {}\n{}\n", stamp(offset), c.title, c.text);
  }
  return md ? fmt::format("## Chapitres\n\n{}\n\n", joined) : fmt::format("CHAPITRES\n{}\n\n", joined);
}

}  // namespace

// Collects pointers to consecutive segments and turns each finished run into a chapter. The
// pointers refer to the caller's vector and are dropped before returning; the chapters own their
// strings.
std::vector<MeetingChapter> group_segments_into_chapters(const std::vector<MeetingSegmentEntry>& segments) {
  std::vector<MeetingChapter> chapters;
  std::vector<const MeetingSegmentEntry*> current;
  size_t current_bytes = 0;
  // Needs a non-empty run, because it reads the first and last segment; both call sites check
  // this. It also resets the run and its byte count for the next chapter.
  auto close = [&] {
    MeetingChapter c;
    for (const MeetingSegmentEntry* s : current) {
      std::string_view t = trim_unicode_whitespace(s->content);
      // A blank segment adds no text, but it still counts towards the segment limit and its time
      // can become the chapter's start or end.
      if (t.empty()) continue;
      if (!c.text.empty()) c.text += ' ';
      c.text += t;
    }
    // The words are views into c.text, so the title must be built before c is moved into the
    // result.
    std::vector<std::string_view> words = text::split_white_space(c.text);
    if (words.empty()) {
      c.title = "Chapitre";
    } else {
      for (size_t i = 0; i < words.size() && i < 6; ++i) {
        if (i) c.title += ' ';
        c.title += words[i];
      }
    }
    c.start_ms = current.front()->timestamp_ms;
    c.end_ms = current.back()->timestamp_ms;
    chapters.push_back(std::move(c));
    current.clear();
    current_bytes = 0;
  };
  for (const MeetingSegmentEntry& s : segments) {
    if (!current.empty()) {
      const int64_t last = current.back()->timestamp_ms;
      // Compared without overflow: a gap above 90 s.
      const bool gap = s.timestamp_ms > last && static_cast<uint64_t>(s.timestamp_ms) - static_cast<uint64_t>(last) >
                                                    90000u;
      // The limits are tested before a segment joins, so the one that crosses the byte limit stays
      // in its chapter. With contents of 200, 100 and 10 bytes, the first two reach 300 and the
      // third opens a new chapter. Likewise a fifth segment always starts one. A segment timed
      // earlier than its predecessor never counts as a gap.
      if (gap || current.size() > 3 || current_bytes > 260) close();
    }
    current.push_back(&s);
    current_bytes += trim_unicode_whitespace(s.content).size();
  }
  // The loop closes a run only when another segment arrives, so the last run is closed here.
  if (!current.empty()) close();
  return chapters;
}

std::string utc_date_time(int64_t unix_ms) {
  std::tm tm{};
  if (!utc_tm(unix_ms, tm)) return "";
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int64_t>(tm.tm_year) + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string utc_day_month_time(int64_t unix_ms) {
  std::tm tm{};
  if (!utc_tm(unix_ms, tm)) return "";
  return fmt::format("{:02} {} {:02}:{:02}", tm.tm_mday, kMonths[tm.tm_mon], tm.tm_hour, tm.tm_min);
}

Result<DocumentFormat> document_format(std::string_view name) {
  if (ascii_iequal(name, "md") || ascii_iequal(name, "markdown")) return DocumentFormat::Markdown;
  if (ascii_iequal(name, "txt") || ascii_iequal(name, "text")) return DocumentFormat::Text;
  return fail(std::string(kUnsupportedDocumentFormat));
}

// A blank title becomes "Sans titre". The content is written untrimmed with one newline added, so
// its own leading and trailing whitespace survives.
std::string export_note_text(const NoteEntry& note, DocumentFormat format) {
  const bool md = format == DocumentFormat::Markdown;
  std::string_view title = trim_unicode_whitespace(note.title);
  const std::string heading = title.empty() ? std::string("Sans titre") : std::string(title);
  const std::string date = utc_date_time(note.updated_at);
  std::string out = md ? fmt::format("# {}\n\n*Derniere mise a jour : {}*\n\n", heading, date)
                       : fmt::format("{}\n{}\n\n", heading, date);
  optional_blocks(out, md, note.category, note.summary, note.action_items, "");
  out += note.content;
  out += '\n';
  return out;
}

std::string export_meeting_text(const MeetingEntry& meeting, DocumentFormat format) {
  const bool md = format == DocumentFormat::Markdown;
  std::string_view title = trim_unicode_whitespace(meeting.title);
  const std::string heading = title.empty() ? std::string("Reunion") : std::string(title);
  const std::string date = utc_date_time(meeting.updated_at);
  std::string_view app_name = trim_unicode_whitespace(meeting.app_name);
  // The dash keeps the application line present when no name is stored, so the header has the same
  // shape for every meeting.
  const std::string application = app_name.empty() ? std::string("-") : std::string(app_name);
  std::string out = md ? fmt::format("# {}\n\n*Derniere mise a jour : {}*\n\n*Application : {}*\n\n", heading, date,
                                     application)
                       : fmt::format("{}\n{}\n{}\n\n", heading, date, application);
  optional_blocks(out, md, meeting.category, meeting.summary, meeting.action_items,
                  chapters_block(meeting.segments, md));
  out += meeting.transcript;
  out += '\n';
  return out;
}

}  // namespace quillora::meetings
