/*
 * Holds the history export to documents stored as fixtures, byte for byte, and to itself: the same
 * entries must give one document whether passed as a list, added one by one or moved in. Hand-made
 * entries carry awkward texts and a raw SQL insert supplies bytes that are not UTF-8, so quoting,
 * formula guards, absent values and repair come up in each format. CSV escaping and word counting
 * are also checked alone, and the statistics on a fixed clock.
 */
#include <fstream>
#include <iterator>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "history_fixture.h"

namespace quillora::history {
namespace {

namespace fs = std::filesystem;

// Read in binary so that line ends count. A missing fixture reads as an empty string, which shows
// up as a failed comparison.
std::string golden(const std::string& name) {
  std::ifstream in(fs::path(QUILLORA_FIXTURE_DIR) / "history" / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Covers a text that starts like a formula and holds quotes and a line break, a tab in the middle
// against one at the start, and times of zero and below.
std::vector<HistoryEntry> sample_entries() {
  HistoryEntry a;
  a.id = 2;
  a.file_name = "quillora-1751749620.wav";
  a.timestamp = 1751749620;
  a.title = "July  5, 2025 -  9:07PM";
  a.transcription_text = "=SUM(A1) \"quoted\"\nnext line";
  // Present but empty, unlike the second entry, where the post-processed text is absent.
  a.post_processed_text = "";
  a.post_process_prompt = "p";
  a.post_process_action_key = 1;
  a.model_name = "Parakeet";
  a.confidence_payload = transcription::TranscriptionConfidencePayload{"parakeet-v3", 0.1f, true, {{"x", 0.7f}}};
  HistoryEntry b;
  b.id = 1;
  b.file_name = "file::memo.wav";
  b.timestamp = 0;
  b.saved = true;
  b.title = "Fichier : memo.wav";
  b.transcription_text = "\"starts with a quote\" and \t-tab";
  HistoryEntry c;
  c.id = 3;
  c.timestamp = -1;
  c.transcription_text = "\ttabbed";
  c.post_processed_text = "@mention";
  return {a, b, c};
}

class HistoryExportTest : public HistoryFixture {
 protected:
  // A row whose texts hold bytes that are not UTF-8 (a sequence cut short, a stray byte,
  // an overlong form), read back as the export command reads rows.
  HistoryEntry stored_damaged_entry() {
    // The manager is made first because it creates the database and its table; the insert below
    // opens an existing file only.
    auto manager = make_manager();
    {
      SQLite::Database db((dir_.path() / "history.db").string(), SQLite::OPEN_READWRITE);
      SQLite::Statement q(db,
                          "INSERT INTO transcription_history (id, file_name, timestamp, saved, title, "
                          "transcription_text, post_processed_text, model_name) "
                          "VALUES (4, '', 1751749680, 0, 'x', ?1, ?2, 'Parakeet')");
      // C3 lacks its second byte, E2 82 lacks its third, and FF and FE never occur in UTF-8.
      q.bind(1, std::string("caf\xC3 cut \xE2\x82 stray \xFF\xFE" " end"));
      q.bind(2, std::string("=overlong \xC0\xAF \"q\""));
      q.exec();
    }
    std::vector<HistoryEntry> read;
    EXPECT_TRUE(manager->for_each_entry([&](HistoryEntry& e) { read.push_back(std::move(e)); }));
    // A function that returns a value cannot use ASSERT, so a wrong count is recorded and a
    // default entry keeps the caller going.
    EXPECT_EQ(read.size(), 1u);
    return read.empty() ? HistoryEntry{} : read.front();
  }
};

// Every format of the export, the damaged row written with U+FFFD in place of each
// ill-formed sequence.
TEST_F(HistoryExportTest, GoldenDocumentsPerFormat) {
  auto entries = sample_entries();
  entries.push_back(stored_damaged_entry());
  struct Case {
    const char* format;
    const char* file;
  };
  const Case cases[] = {{"json", "export.json"}, {"csv", "export.csv"}, {"md", "export.md"},
                        {"txt", "export.txt"},   {"JSON", "export.json"}, {"Markdown", "export.md"}};
  for (const auto& c : cases) {
    auto format = history_export_format(c.format);
    ASSERT_TRUE(format) << c.format;
    EXPECT_EQ(export_history(entries, *format), golden(c.file)) << c.format;
    // Entries handed over whole, as the export command hands them, write the same document.
    HistoryExportWriter moved(*format);
    // Moves from a copy; moving from the list itself would leave emptied entries for the next
    // format.
    for (auto e : entries) moved.add(std::move(e));
    EXPECT_EQ(moved.finish(), golden(c.file)) << c.format;
  }
  const std::vector<HistoryEntry> none;
  EXPECT_EQ(export_history(none, HistoryExportFormat::Json), "[]");
  EXPECT_EQ(export_history(none, HistoryExportFormat::Csv), "id,timestamp,model,transcription,post_processed\n");
  EXPECT_EQ(export_history(none, HistoryExportFormat::Markdown), "# Quillora \u2014 Transcription History\n\n");
  EXPECT_EQ(export_history(none, HistoryExportFormat::Text), "");
}

// A format the history is not written in is refused: never a plain-text answer under
// another name.
TEST(HistoryExportFormat, NamesTheExportDoesNotWriteAreRefused) {
  // Near misses are refused as well: a trailing space or line end, a name one letter longer or
  // shorter than a known one.
  for (const char* name : {"pdf", "", "json ", "docx", "mdx", "tx", "csv\n", "PDF"}) {
    auto format = history_export_format(name);
    ASSERT_FALSE(format) << name;
    EXPECT_EQ(format.error().message, kUnsupportedHistoryFormat) << name;
  }
}

TEST_F(HistoryExportTest, CsvCellsAndWords) {
  // A leading =, +, -, @, tab or carriage return gets an apostrophe, so a spreadsheet shows the
  // cell as text. Only the first character counts: =x inside quotes just has its quotes doubled.
  // The enclosing quotes are not part of the result.
  const std::pair<const char*, const char*> cells[] = {
      {"=1+1", "'=1+1"}, {"+1", "'+1"}, {"-1", "'-1"},   {"@a", "'@a"},         {"\tx", "'\tx"},
      {"\rx", "'\rx"},   {"a\"b", "a\"\"b"}, {"\"=x\"", "\"\"=x\"\""}, {"", ""}, {"plain", "plain"}};
  for (const auto& [in, out] : cells) EXPECT_EQ(escape_csv_cell(in), out) << in;
  // Words end at Unicode white space, not only ASCII: the no-break and the ideographic space split
  // a, b and c into three.
  const std::pair<const char*, size_t> words[] = {
      {"", 0}, {"  \n\t ", 0}, {"one   two\nthree", 3}, {"a\u00a0b\u3000c", 3}, {"caf\u00e9 na\u00efve", 2}};
  for (const auto& [text, n] : words) EXPECT_EQ(count_words(text), n) << text;
}

class HistoryStatsTest : public HistoryFixture {};

TEST_F(HistoryStatsTest, AnExportWrittenRowByRowIsTheWholeDocument) {
  auto manager = make_manager();
  for (size_t rows = 0; rows <= 3; ++rows) {
    SCOPED_TRACE(rows);
    // The first round runs on an empty table, then each round adds one older row, so separators
    // are checked for none, one and several entries.
    if (rows > 0) insert_row("", kNow - static_cast<int64_t>(rows), false, "line\nof \"text\" " + std::to_string(rows));
    auto listed = manager->list_entries();
    ASSERT_TRUE(listed);
    // The one-element-at-a-time JSON is the array's own indented form; entries handed
    // over whole give the same array.
    EXPECT_EQ(export_history(*listed, HistoryExportFormat::Json),
              to_json(*listed).dump(2, ' ', false, OrderedJson::error_handler_t::replace));
    EXPECT_EQ(to_json(std::vector<HistoryEntry>(*listed)), to_json(*listed));
    for (HistoryExportFormat format : {HistoryExportFormat::Json, HistoryExportFormat::Csv,
                                       HistoryExportFormat::Markdown, HistoryExportFormat::Text}) {
      HistoryExportWriter writer(format);
      ASSERT_TRUE(manager->for_each_entry([&](const HistoryEntry& e) { writer.add(e); }));
      EXPECT_EQ(writer.finish(), export_history(*listed, format)) << static_cast<int>(format);
    }
  }
}

TEST_F(HistoryStatsTest, FiguresOnAnInjectedClock) {
  auto manager = make_manager();
  auto empty = manager->stats();
  ASSERT_TRUE(empty);
  EXPECT_EQ(to_json(*empty).dump(),
            R"({"total_entries":0,"total_words":0,"entries_today":0,"entries_this_week":0,"most_used_model":null})");

  // The day starts at midnight UTC here: 1750000000 / 86400 * 86400 in whole numbers is
  // 1749945600.
  const int64_t day_start = kNow / 86400 * 86400;
  insert_row("", day_start, false, "one two  three");
  insert_row("", day_start - 30, false, "four");
  // Exactly seven days back still counts for the week; the next row, one second older, does not.
  insert_row("", kNow - 604800, false, "");
  insert_row("", kNow - 604801, false, "five six");
  SavedTranscription with_model;
  with_model.transcription_text = "x";
  with_model.model_name = "B";
  ASSERT_TRUE(manager->insert_entry("", kNow, "t", with_model));
  ASSERT_TRUE(manager->insert_entry("", kNow, "t", with_model));
  with_model.model_name = "A";
  ASSERT_TRUE(manager->insert_entry("", kNow, "t", with_model));
  auto stats = manager->stats();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->total_entries, 7);
  // The first four rows give 3 + 1 + 0 + 2 words, the three with a model one each.
  EXPECT_EQ(stats->total_words, 9);
  EXPECT_EQ(stats->entries_today, 4);
  EXPECT_EQ(stats->entries_this_week, 6);
  // Four entries have no model, more than B's two, and are left out of this count.
  EXPECT_EQ(stats->most_used_model, "B");
}

}  // namespace
}  // namespace quillora::history
