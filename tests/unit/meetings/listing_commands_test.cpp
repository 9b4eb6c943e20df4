// What the note and meeting commands answer over stored rows the program did not write:
// damaged text, and texts far longer than a list should carry.
#include <fmt/format.h>

#include "commands_fixture.h"

namespace quillora::meetings {
namespace {

using ListingCommandsTest = CommandsFixture;

std::vector<std::string> titles_of(const Json& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e["title"]);
  return out;
}

std::string repeated(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Bytes that are not UTF-8 in any one text column cost nothing but themselves: the row
// is listed, searched, read and exported with U+FFFD in their place, among good rows.
TEST_F(ListingCommandsTest, DamagedTextReadsWithReplacementCharacters) {
  const struct {
    const char* name;
    const char* hex;       // the damaged bytes, between "word" and "end"
    const char* replaced;  // what reads in their place
  } damage[] = {
      {"FF", "FF", "\uFFFD"},
      {"overlong C0 AF", "C0AF", "\uFFFD\uFFFD"},
      {"lone surrogate", "EDA080", "\uFFFD\uFFFD\uFFFD"},
  };
  // (table, column, JSON key of the damaged value); segments are those of the bad meeting.
  const struct {
    const char* table;
    const char* column;
    const char* key;
  } columns[] = {
      {"note", "title", "title"},           {"note", "transcript", "content"},
      {"note", "category", "category"},     {"note", "action_items", "action_items"},
      {"meeting", "title", "title"},        {"meeting", "app_name", "app_name"},
      {"meeting", "transcript", "transcript"}, {"meeting", "summary", "summary"},
      {"segment", "content", "content"},    {"segment", "speaker", "speaker"},
  };
  for (const auto& d : damage) {
    for (const auto& c : columns) {
      SCOPED_TRACE(testing::Message() << d.name << " in " << c.table << "." << c.column);
      {
        auto db = raw();
        db.exec("DELETE FROM meeting_segments");
        db.exec("DELETE FROM meetings");
      }
      int64_t bad_note = 0, bad_meeting = 0;
      for (const char* name : {"one", "bad", "two"}) {
        const int64_t note = notes_->create_note(name, "word")->id;
        const int64_t meeting = meetings_->create_meeting(name, "app")->id;
        ASSERT_TRUE(meetings_->add_segment(meeting, "word", 1, "Speaker 1"));
        if (std::string_view(name) == "bad") bad_note = note, bad_meeting = meeting;
        clock_.advance(std::chrono::milliseconds(10));
      }
      const std::string value = fmt::format("CAST(X'776F7264{}656E64' AS TEXT)", d.hex);
      const std::string table = c.table;
      {
        auto db = raw();
        if (table == "segment")
          db.exec(fmt::format("UPDATE meeting_segments SET {} = {} WHERE meeting_id = {}", c.column, value, bad_meeting));
        else
          db.exec(fmt::format("UPDATE meetings SET {} = {} WHERE id = {}", c.column, value,
                              table == "note" ? bad_note : bad_meeting));
      }
      const std::string expected = std::string("word") + d.replaced + "end";
      const auto damaged_of = [&](const Json& entry) -> Json {
        return table == "segment" ? entry["segments"][0][c.key] : entry[c.key];
      };
      const bool notes_damaged = table == "note";
      // The list order is two, bad, one.
      for (const char* list : {"get_notes", "get_meetings"}) {
        const bool of_notes = std::string_view(list) == "get_notes";
        auto listed = call(list);
        ASSERT_TRUE(listed.first) << list << ": " << listed.second;
        ASSERT_EQ(listed.second.size(), 3u) << list;
        if (of_notes == notes_damaged) {
          EXPECT_EQ(damaged_of(listed.second[1]), expected) << list;
        }
        auto found = call(of_notes ? "search_notes" : "search_meetings", {{"query", "wor"}});
        ASSERT_TRUE(found.first) << found.second;
        EXPECT_EQ(found.second.size(), 3u);
        const int64_t id = of_notes ? bad_note : bad_meeting;
        auto one = call(of_notes ? "get_note" : "get_meeting", {{"id", id}});
        ASSERT_TRUE(one.first) << one.second;
        if (of_notes == notes_damaged) {
          EXPECT_EQ(damaged_of(one.second), expected);
        }
        auto exported = call(of_notes ? "export_note" : "export_meeting", {{"id", id}, {"format", "md"}});
        ASSERT_TRUE(exported.first) << exported.second;
        if (of_notes == notes_damaged && std::string_view(c.column) != "speaker") {
          EXPECT_NE(exported.second.get<std::string>().find(expected), std::string::npos) << exported.second;
        }
        auto copy = call(of_notes ? "duplicate_note" : "duplicate_meeting", {{"id", id}});
        ASSERT_TRUE(copy.first) << copy.second;
      }
    }
  }
}

// Lists and searches carry at most 16,384 characters of each text, and of a meeting's
// segments together; the entry read by its id, its export and its summary take it whole.
TEST_F(ListingCommandsTest, ListsCutLongTextsAndOneEntryIsWhole) {
  constexpr size_t kBound = 16384;
  const std::string long_text = repeated("é", kBound + 500);  // two bytes a character
  const std::string cut = repeated("é", kBound);
  const int64_t note = notes_->create_note(long_text, long_text)->id;
  const int64_t meeting = meetings_->create_meeting("m", "app")->id;
  ASSERT_TRUE(meetings_->update_meeting(meeting, "m", long_text));
  const std::string first = repeated("a", 10000), second = repeated("b", 10000);
  ASSERT_TRUE(meetings_->add_segment(meeting, first, 1, ""));
  ASSERT_TRUE(meetings_->add_segment(meeting, second, 2, ""));
  ASSERT_TRUE(meetings_->add_segment(meeting, "c", 3, ""));
  const std::string transcript = long_text + first + second + "c";  // segments append to it

  for (const auto& [name, body] : {std::pair<const char*, Json>{"get_notes", Json::object()},
                                   {"search_notes", {{"query", "é"}}}}) {
    auto listed = call(name, body);
    ASSERT_TRUE(listed.first) << name << ": " << listed.second.dump().substr(0, 300);
    ASSERT_EQ(listed.second.size(), 1u) << name;
    EXPECT_TRUE(listed.second[0]["title"] == cut) << name;
    EXPECT_TRUE(listed.second[0]["content"] == cut) << name;
  }
  for (const auto& [name, body] : {std::pair<const char*, Json>{"get_meetings", Json::object()},
                                   {"search_meetings", {{"query", "é"}}}}) {
    auto listed = call(name, body);
    ASSERT_TRUE(listed.first) << name << ": " << listed.second.dump().substr(0, 300);
    ASSERT_EQ(listed.second.size(), 1u) << name;
    EXPECT_TRUE(listed.second[0]["transcript"] == cut) << name;
    // The first segment whole, the second up to the meeting's share, the third left out.
    const Json& segments = listed.second[0]["segments"];
    ASSERT_EQ(segments.size(), 2u) << name;
    EXPECT_TRUE(segments[0]["content"] == first);
    EXPECT_TRUE(segments[1]["content"] == second.substr(0, kBound - first.size()));
  }

  auto whole_note = call("get_note", {{"id", note}});
  ASSERT_TRUE(whole_note.first) << whole_note.second.dump().substr(0, 300);
  EXPECT_TRUE(whole_note.second["content"] == long_text);
  EXPECT_TRUE(whole_note.second["title"] == long_text);
  auto whole_meeting = call("get_meeting", {{"id", meeting}});
  ASSERT_TRUE(whole_meeting.first) << whole_meeting.second.dump().substr(0, 300);
  EXPECT_TRUE(whole_meeting.second["transcript"] == transcript);
  ASSERT_EQ(whole_meeting.second["segments"].size(), 3u);
  EXPECT_TRUE(whole_meeting.second["segments"][1]["content"] == second);

  auto note_export = call("export_note", {{"id", note}, {"format", "txt"}});
  ASSERT_TRUE(note_export.first) << note_export.second.dump().substr(0, 300);
  EXPECT_NE(note_export.second.get<std::string>().find(long_text + "\n"), std::string::npos);
  auto meeting_export = call("export_meeting", {{"id", meeting}, {"format", "txt"}});
  ASSERT_TRUE(meeting_export.first) << meeting_export.second.dump().substr(0, 300);
  EXPECT_NE(meeting_export.second.get<std::string>().find(transcript + "\n"), std::string::npos);

  // An id of no entry of the kind.
  EXPECT_EQ(call("get_note", {{"id", meeting}}), error("NOTE_NOT_FOUND"));
  EXPECT_EQ(call("get_meeting", {{"id", note}}), error("MEETING_NOT_FOUND"));
}

// The paged lists answer [entries, more, unreadable]; the page after an entry is asked
// with its four list keys, and a cursor given in part reads from the first.
TEST_F(ListingCommandsTest, PagedListsAnswerEntriesMoreAndUnreadable) {
  int64_t bad_note = 0, bad_meeting = 0;
  for (const char* name : {"one", "two", "bad", "four"}) {
    const int64_t note = notes_->create_note(name, "word")->id;
    const int64_t meeting = meetings_->create_meeting(name, "app")->id;
    ASSERT_TRUE(meetings_->add_segment(meeting, "word", 1, "Speaker 1"));
    if (std::string_view(name) == "bad") bad_note = note, bad_meeting = meeting;
    clock_.advance(std::chrono::milliseconds(10));
  }
  raw().exec(fmt::format("UPDATE meetings SET title = X'61' WHERE id IN ({}, {})", bad_note, bad_meeting));
  for (const char* command : {"get_notes_paginated", "get_meetings_paginated"}) {
    SCOPED_TRACE(command);
    const bool of_meetings = std::string_view(command) == "get_meetings_paginated";
    auto first = call(command, {{"limit", 1}});
    ASSERT_TRUE(first.first) << first.second;
    ASSERT_TRUE(first.second.is_array());
    ASSERT_EQ(first.second.size(), 3u);
    ASSERT_EQ(first.second[0].size(), 1u);
    const Json& four = first.second[0][0];
    EXPECT_EQ(four["title"], "four");
    EXPECT_EQ(four.contains("segments"), of_meetings);
    if (of_meetings) {
      EXPECT_EQ(four["segments"][0]["content"], "word");
    }
    EXPECT_EQ(first.second[1], true);
    EXPECT_EQ(first.second[2], 0);

    const Json after_four = {{"limit", 5},
                             {"afterArchived", four["is_archived"]},
                             {"afterPinned", four["is_pinned"]},
                             {"afterUpdatedAt", four["updated_at"]},
                             {"afterId", four["id"]}};
    auto rest = call(command, after_four);
    ASSERT_TRUE(rest.first) << rest.second;
    EXPECT_EQ(titles_of(rest.second[0]), (std::vector<std::string>{"two", "one"}));
    EXPECT_EQ(rest.second[1], false);
    EXPECT_EQ(rest.second[2], 1);  // the bad one, passed on this page

    Json partial = {{"limit", 5}, {"afterId", four["id"]}, {"afterUpdatedAt", four["updated_at"]},
                    {"afterArchived", nullptr}, {"afterPinned", nullptr}};
    EXPECT_EQ(titles_of(call(command, partial).second[0]), (std::vector<std::string>{"four", "two", "one"}));

    auto found = call(command, {{"limit", 5}, {"search", "T_O"}});
    ASSERT_TRUE(found.first) << found.second;
    EXPECT_EQ(titles_of(found.second[0]), (std::vector<std::string>{"two"}));
    EXPECT_FALSE(call(command, {{"afterId", 1}}).first);  // the limit is required
  }
}

}  // namespace
}  // namespace quillora::meetings
