/*
 * Checks the functions that turn meetings and notes into readable text: grouping segments into
 * chapters, writing millisecond times as UTC dates, reading format names and exporting whole
 * documents. They work on values built in memory, so no store or fixture is needed, and most
 * results are compared in full. The meeting export groups its segments by the same chapter rules,
 * so a change to those rules shows up in the export texts as well.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "meetings/documents.h"

namespace quillora::meetings {
namespace {

// Segments differ only in time and content; all share the same ids and an empty speaker, so
// grouping cannot lean on those.
MeetingSegmentEntry seg(int64_t t, std::string content) { return {0, 1, t, std::move(content), ""}; }

// Reduces chapters to their first and last times, which is enough to see where the splits fell.
std::vector<std::pair<int64_t, int64_t>> spans(const std::vector<MeetingChapter>& chapters) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const auto& c : chapters) out.emplace_back(c.start_ms, c.end_ms);
  return out;
}

TEST(Chapters, SplitOnGapsCountAndSize) {
  using Spans = std::vector<std::pair<int64_t, int64_t>>;
  const std::string s300(300, 'x');
  struct Case {
    const char* name;
    std::vector<MeetingSegmentEntry> segments;
    Spans expected;
  };
  // A chapter closes when it holds four segments, when the next one starts more than 90000 ms
  // later, or when its text has passed 260 bytes. Six segments 10 s apart thus give one chapter of
  // four, 0 to 30000, and one of two. The end is the time of the last segment and not the highest
  // time, so 100000 followed by 0 gives an end below its start.
  const Case cases[] = {
      {"none", {}, {}},
      {"four per chapter",
       {seg(0, "a"), seg(10000, "b"), seg(20000, "c"), seg(30000, "d"), seg(40000, "e"), seg(50000, "f")},
       {{0, 30000}, {40000, 50000}}},
      {"gap of exactly 90 s stays", {seg(0, "a"), seg(90000, "b")}, {{0, 90000}}},
      {"gap of 90001 ms splits", {seg(0, "a"), seg(90001, "b")}, {{0, 0}, {90001, 90001}}},
      {"going back in time never splits", {seg(100000, "a"), seg(0, "b")}, {{100000, 0}}},
      {"over 260 bytes closes before the next", {seg(0, s300), seg(1, "b"), seg(2, "c")}, {{0, 0}, {1, 2}}},
      {"exactly 260 bytes does not", {seg(0, std::string(260, 'y')), seg(1, "b")}, {{0, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(spans(group_segments_into_chapters(c.segments)), c.expected) << c.name;
}

TEST(Chapters, TextAndDefaultTitle) {
  // Blank segments add nothing to the text but still belong to the chapter, here filling it to
  // exactly four. The other parts are trimmed and joined by one space, and the title takes the
  // first six words.
  auto chapters = group_segments_into_chapters(
      {seg(0, "  one two three "), seg(1, " \n"), seg(2, "four five six seven"), seg(3, "")});
  ASSERT_EQ(chapters.size(), 1u);
  EXPECT_EQ(chapters[0].text, "one two three four five six seven");
  EXPECT_EQ(chapters[0].title, "one two three four five six");
  // With no words to build a title from, the fixed default is used.
  auto blank = group_segments_into_chapters({seg(5, "  "), seg(6, "")});
  ASSERT_EQ(blank.size(), 1u);
  EXPECT_EQ(blank[0].text, "");
  EXPECT_EQ(blank[0].title, "Chapitre");
}

TEST(Dates, UtcFormsAndOutOfRange) {
  EXPECT_EQ(utc_date_time(1773479107000), "2026-03-14 09:05:07");
  // One millisecond before the epoch must round down to the previous second; cutting toward zero
  // would give 1970-01-01 00:00:00.
  EXPECT_EQ(utc_date_time(-1), "1969-12-31 23:59:59");
  // A time too far away for a date gives an empty string and no error.
  EXPECT_EQ(utc_date_time(INT64_MAX), "");
  EXPECT_EQ(utc_day_month_time(1778162700000), "07 May 14:05");
}

// Title and content both carry extra blanks, because they are treated differently: the title is
// trimmed, the content is written exactly as stored.
NoteEntry note() {
  NoteEntry n;
  n.title = "  Plan ";
  n.content = "  body\n";
  n.updated_at = 1773479107000;
  return n;
}

TEST(Exports, NoteGoldens) {
  NoteEntry n = note();
  // Category, summary and actions are empty here, and their headings are left out along with them.
  EXPECT_EQ(export_note_text(n, DocumentFormat::Markdown), "# Plan\n\n*Derniere mise a jour : 2026-03-14 09:05:07*\n\n  body\n\n");
  // A title of blanks alone counts as missing and is replaced by the default.
  n.title = " ";
  n.category = " work ";
  n.summary = "\nS\n";
  n.action_items = "- a ";
  EXPECT_EQ(export_note_text(n, DocumentFormat::Text),
            "Sans titre\n2026-03-14 09:05:07\n\nCategorie: work\n\nRESUME\nS\n\nACTIONS\n- a\n\n  body\n\n");
  EXPECT_EQ(export_note_text(n, DocumentFormat::Markdown),
            "# Sans titre\n\n*Derniere mise a jour : 2026-03-14 09:05:07*\n\n*Categorie : work*\n\n## Resume\n\nS\n\n"
            "## Actions\n\n- a\n\n  body\n\n");
}

// The names a page gives: Markdown and text in any case; anything else is refused, never
// answered as text.
TEST(Exports, FormatNames) {
  // Case is ignored but blanks are not: " md" is refused.
  const std::pair<const char*, std::optional<DocumentFormat>> cases[] = {
      {"md", DocumentFormat::Markdown}, {"MD", DocumentFormat::Markdown}, {"markdown", DocumentFormat::Markdown},
      {"txt", DocumentFormat::Text},    {"Text", DocumentFormat::Text},   {"json", std::nullopt},
      {"pdf", std::nullopt},            {"", std::nullopt},               {" md", std::nullopt},
      {"csv", std::nullopt}};
  for (const auto& [name, expected] : cases) {
    auto format = document_format(name);
    if (expected) {
      ASSERT_TRUE(format) << name;
      EXPECT_EQ(*format, *expected) << name;
    } else {
      // Checked before the error is read, as an accepted format carries none.
      ASSERT_FALSE(format) << name;
      EXPECT_EQ(format.error().message, kUnsupportedDocumentFormat);
    }
  }
}

TEST(Exports, MeetingGoldensWithChapterStamps) {
  MeetingEntry m;
  m.title = "Standup";
  m.transcript = "t";
  m.updated_at = 1773479107000;
  // A missing application is shown as a dash, while a meeting without segments gets no chapter
  // section at all.
  EXPECT_EQ(export_meeting_text(m, DocumentFormat::Markdown),
            "# Standup\n\n*Derniere mise a jour : 2026-03-14 09:05:07*\n\n*Application : -*\n\nt\n");
  // A start other than zero shows that stamps count from the first segment: 187000 ms later is 187
  // s, or 03:07. Minutes do not roll over into hours, so 7540000 ms gives 125:40.
  const int64_t base = 1'000'000;
  m.app_name = " Zoom ";
  m.summary = "S";
  // The pauses are longer than 90 s, so each segment becomes its own chapter with its own stamp.
  m.segments = {seg(base, "hello there"), seg(base + 187000, "second part"), seg(base + 7540000, "late")};
  EXPECT_EQ(export_meeting_text(m, DocumentFormat::Markdown),
            "# Standup\n\n*Derniere mise a jour : 2026-03-14 09:05:07*\n\n*Application : Zoom*\n\n"
            "## Chapitres\n\n- **00:00** hello there  \n  hello there\n- **03:07** second part  \n  second part\n"
            "- **125:40** late  \n  late\n\n## Resume\n\nS\n\nt\n");
  EXPECT_EQ(export_meeting_text(m, DocumentFormat::Text),
            "Standup\n2026-03-14 09:05:07\nZoom\n\nCHAPITRES\n[00:00] hello there\nhello there\n\n"
            "[03:07] second part\nsecond part\n\n[125:40] late\nlate\n\n\nRESUME\nS\n\nt\n");
  // Times from a damaged file, as far apart as they can be: the stamp saturates.
  constexpr auto kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
  // The first three differences do not fit in 64 bits and stop at the largest value,
  // 9223372036854775807 ms, which is 153722867280912 minutes and 55 seconds. The last two fit:
  // 90001 ms is just enough to split the chapters, and its stamp drops the odd millisecond to give
  // 01:30.
  for (const auto& [first, later, stamp] : std::vector<std::tuple<int64_t, int64_t, std::string>>{
           {kMin, kMax, "[153722867280912:55] b"}, {kMin, 0, "[153722867280912:55] b"},
           {-1, kMax, "[153722867280912:55] b"}, {kMin, kMin + 90001, "[01:30] b"}, {kMax - 90001, kMax, "[01:30] b"}}) {
    m.segments = {seg(first, "a"), seg(later, "b")};
    const auto text = export_meeting_text(m, DocumentFormat::Text);
    EXPECT_NE(text.find(stamp), std::string::npos) << first << " " << later << "\n" << text;
  }
  m.title = "";
  m.segments = {seg(5, "only")};
  EXPECT_EQ(export_meeting_text(m, DocumentFormat::Text).substr(0, 8), "Reunion\n");
  EXPECT_NE(export_meeting_text(m, DocumentFormat::Text).find("[00:00] only\nonly\n\n"), std::string::npos);
}

}  // namespace
}  // namespace quillora::meetings
