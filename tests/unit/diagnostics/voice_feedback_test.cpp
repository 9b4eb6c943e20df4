/*
 * Follows a piece of voice feedback from the submitted JSON to the stored line and the summary. A
 * submission is read, normalised together with a snapshot of the runtime state, written as one
 * JSON line, appended to a log and read back strictly. The tests take these stages in that order,
 * and the later ones get their entries from entry_at, so they rely on normalisation working. Much
 * of the checking concerns damaged input: broken or torn lines, excessive nesting, huge member
 * counts and appends from several threads.
 */
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/utf8.h"
#include "diagnostics/voice_feedback.h"
#include "test_support/temp_dir.h"

namespace quillora::diagnostics {
namespace {

using testing::ElementsAre;

using Pairs = std::vector<std::pair<std::string, uint64_t>>;

// A snapshot with some of everything a line can carry.
RuntimeDiagnostics busy_snapshot() {
  // The reader table edits element 0 of the errors, the profiles and the profile's steps, so these
  // lists must not be empty.
  RuntimeDiagnostics d;
  d.captured_at_ms = 7;
  d.app_version = "0.7.25";
  d.lifecycle_state = TranscriptionLifecycleState::recording;
  d.last_lifecycle_event.detail = "startup";
  d.recent_errors.push_back({"E1", RuntimeErrorStage::paste, "boom", true, 3, std::nullopt, "m", 9});
  d.selected_language = "de";
  d.input_level_state = AudioInputLevelState::weak;
  d.input_energy_ema = 0.25f;
  d.current_app_context = OrderedJson::parse(
      R"({"process_name":"code","window_title":null,"category":"code","code_language":null,"detected_at_ms":5})");
  PipelineProfileEvent profile;
  profile.binding_id = "transcribe";
  profile.steps.push_back({"record", 1, 0, 1, std::nullopt});
  d.recent_pipeline_profiles.push_back(profile);
  ParakeetSessionDiagnostics session;
  // Differs from the snapshot's own "de" and is in upper case, so the summary test can tell which
  // language was counted and that its case was folded.
  session.selected_language = "FR";
  session.estimated_issue = ParakeetFailureMode::LowAudioDensity;
  d.parakeet_diagnostics.recent_sessions.push_back(session);
  return d;
}

// The text must not be blank: normalisation would refuse it, and the result is dereferenced
// unchecked. The id is made from the time, so two entries with the same ms share one.
VoiceFeedbackEntry entry_at(uint64_t ms, std::string expected) {
  VoiceFeedbackInput input;
  input.expected_text = std::move(expected);
  return *normalize_voice_feedback(input, ms, [] { return busy_snapshot(); });
}

std::string line_of(const VoiceFeedbackEntry& e) { return *voice_feedback_line(e); }

TEST(VoiceFeedbackInput, ObjectAndArrayFormsAndTheirErrors) {
  struct Case {
    std::string json;
    bool readable;
  };
  // An array gives the fields by position: the two texts, notes, language, tags and the audio
  // flag. The two texts are required, and a seventh value is refused. Null stands for an absent
  // value in the notes and the language, but not in the tags or the flag, which may be left out
  // instead.
  const std::vector<Case> cases = {
      {R"({"expected_text":"a","actual_text":"b","other":1})", true},
      {R"({"expected_text":"a","actual_text":"b","notes":null,"selected_language":null})", true},
      {R"(["a","b"])", true},
      {R"(["a","b",null,"de",["x"],true])", true},
      {R"({"expected_text":"a"})", false},
      {R"({"expected_text":null,"actual_text":"b"})", false},
      {R"({"expected_text":"a","actual_text":"b","tags":null})", false},
      {R"({"expected_text":"a","actual_text":"b","keep_audio_reference":null})", false},
      {R"({"expected_text":"a","actual_text":"b","tags":[1]})", false},
      {R"(["a"])", false},
      {R"(["a","b",null,null,[],false,1])", false},
      {R"("a")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_voice_feedback_input(Json::parse(c.json)).has_value(), c.readable) << c.json;
}

TEST(VoiceFeedbackInput, ErrorsAreWordedAsThePagesSeeThem) {
  // The messages are compared in full, so a change of wording fails here. Those about a single
  // field put its name first, while those about the whole value or an array position do not.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"expected_text":1,"actual_text":"b"})", "expected_text: expected a string"},
      {R"({"expected_text":"a"})", "missing field `actual_text`"},
      {R"({"expected_text":"a","actual_text":"b","notes":5})", "notes: expected a string"},
      {R"({"expected_text":"a","actual_text":"b","tags":null})", "tags: invalid type: null"},
      {R"({"expected_text":"a","actual_text":"b","tags":"x"})", "tags: invalid type: expected a sequence"},
      {R"({"expected_text":"a","actual_text":"b","tags":[1]})", "tags: invalid type: expected a string"},
      {R"({"expected_text":"a","actual_text":"b","keep_audio_reference":1})",
       "keep_audio_reference: expected a boolean"},
      {R"(["a"])", "invalid length 1, expected 2 to 6 values"},
      {R"(["a",null])", "invalid type: null"},
      {R"("a")", "invalid type: expected struct VoiceFeedbackInput"},
  };
  for (const auto& [json, message] : cases) {
    auto read = read_voice_feedback_input(Json::parse(json));
    // Stops before error() is called on a value that was read successfully.
    ASSERT_FALSE(read) << json;
    EXPECT_EQ(read.error().message, message) << json;
  }
}

TEST(VoiceFeedbackNormalisation, TextsNotesLanguageAndTags) {
  VoiceFeedbackInput input;
  std::string long_text;
  // Three characters take 6 bytes here, so a limit counted in bytes would keep far fewer than the
  // 8000 characters expected below.
  for (int i = 0; i < 3000; ++i) long_text += "é€a";  // 9000 characters, most not ASCII
  input.expected_text = "  " + long_text;
  input.actual_text = " \n";
  input.notes = " \t ";
  input.selected_language = "  FR ";
  // Tags are trimmed, lower-cased and then filtered. " Foo " becomes "foo" and the second "foo" is
  // a duplicate. "a" is too short, "café" is not ASCII, and the empty tag goes too. The upper
  // limit is 48 characters, so the tag of 49 is dropped whole rather than shortened.
  input.tags = {" Foo ", "foo", "a", "x/y_z-1", "café", "", std::string(49, 'b'), std::string(48, 'c')};
  input.keep_audio_reference = true;
  int captures = 0;
  auto entry = normalize_voice_feedback(input, 1234, [&] {
    ++captures;
    return RuntimeDiagnostics{};
  });
  ASSERT_TRUE(entry);
  EXPECT_EQ(utf8_code_points(entry->expected_text).size(), 8000u);
  EXPECT_EQ(entry->actual_text, "");
  EXPECT_FALSE(entry->notes);
  // The language is trimmed but keeps its case. Folding is left to the summary.
  EXPECT_EQ(entry->selected_language, "FR");
  EXPECT_THAT(entry->tags, ElementsAre("foo", "x/y_z-1", std::string(48, 'c')));
  EXPECT_EQ(entry->id, "voice-feedback-1234");
  EXPECT_TRUE(entry->keep_audio_reference);
  EXPECT_EQ(captures, 1);

  // The actual text is still only white space, so now both texts are blank and the submission has
  // nothing to keep.
  input.expected_text = " ";
  auto empty = normalize_voice_feedback(input, 1, [&] {
    ++captures;
    return RuntimeDiagnostics{};
  });
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "Voice feedback requires expected_text or actual_text");
  EXPECT_EQ(captures, 1);  // no snapshot for a refused submission
}

TEST(VoiceFeedbackLine, RoundTripsThroughTheStrictReader) {
  const auto e = entry_at(10, "hello");
  const std::string line = line_of(e);
  // The log separates entries by line feeds, so an entry must not contain one.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  auto back = parse_voice_feedback_line(line);
  ASSERT_TRUE(back);
  // Writing the entry that was read must give the same bytes, which covers all written fields
  // without comparing them one by one.
  EXPECT_EQ(line_of(*back), line);
  EXPECT_EQ(back->runtime.recent_errors, e.runtime.recent_errors);
}

TEST(VoiceFeedbackLine, ReaderTable) {
  const std::string good = line_of(entry_at(10, "hello"));
  // Starts from the good line each time, so a refused case differs from an accepted one by a
  // single edit.
  auto edited = [&](const std::function<void(Json&)>& edit) {
    Json j = Json::parse(good);
    edit(j);
    return j.dump();
  };
  struct Case {
    std::string name, line;
    bool readable;
  };
  // Optional members may be missing or null, required ones neither. Cutting the last character
  // removes the closing brace, so that another member can be added by hand. The level 3.4028235e38
  // lies just above the largest float, 3.4028234663852886e38, and a plain conversion would round
  // it down to that, so the check has to be made before narrowing. In the case of 257 levels, the
  // object itself counts as one on top of the 256 brackets.
  const std::vector<Case> cases = {
      {"good", good, true},
      {"white space around", "  " + good + " ", true},
      {"trailing text", good + " x", false},
      {"repeated key", good.substr(0, good.size() - 1) + R"(,"id":"again"})", false},
      {"notes missing", edited([](Json& j) { j.erase("notes"); }), true},
      {"id missing", edited([](Json& j) { j.erase("id"); }), false},
      {"negative time", edited([](Json& j) { j["created_at_ms"] = -1; }), false},
      {"fractional time", edited([](Json& j) { j["created_at_ms"] = 1.5; }), false},
      {"unknown lifecycle state", edited([](Json& j) { j["runtime"]["lifecycle_state"] = "dancing"; }), false},
      {"captured_at_ms missing", edited([](Json& j) { j["runtime"].erase("captured_at_ms"); }), false},
      {"null where required", edited([](Json& j) { j["runtime"]["partial_result"] = nullptr; }), false},
      {"optional member null", edited([](Json& j) { j["runtime"]["input_energy_ema"] = nullptr; }), true},
      {"unknown error stage", edited([](Json& j) { j["runtime"]["recent_errors"][0]["stage"] = "x"; }), false},
      {"unknown input level", edited([](Json& j) { j["runtime"]["input_level_state"] = "loud"; }), false},
      {"bad context", edited([](Json& j) { j["runtime"]["current_app_context"]["category"] = "x"; }), false},
      {"nested optional member missing", edited([](Json& j) { j["runtime"]["recent_errors"][0].erase("device_name"); }),
       true},
      {"nested required member missing", edited([](Json& j) { j["runtime"]["recent_errors"][0].erase("code"); }), false},
      {"nested optional member null", edited([](Json& j) { j["runtime"]["last_lifecycle_event"]["detail"] = nullptr; }),
       true},
      {"nested event as an array", edited([](Json& j) {
         // A step may also be an array of its members in order. The fifth is optional and may be
         // left off the end.
         j["runtime"]["recent_pipeline_profiles"][0]["steps"][0] = Json::array({"record", 1, 0, 1});
       }),
       true},
      {"nested event array too long", edited([](Json& j) {
         // Six values are one more than a step has members.
         j["runtime"]["recent_pipeline_profiles"][0]["steps"][0] = Json::array({"record", 1, 0, 1, nullptr, 2});
       }),
       false},
      {"time written as -0", [&] {
         // Edited as text, because an integer in a Json value has no negative zero to dump.
         std::string line = good;
         const std::string key = R"("created_at_ms":10)";
         return line.replace(line.find(key), key.size(), R"("created_at_ms":-0)");
       }(),
       false},
      {"level that rounds to the largest float", edited([](Json& j) { j["runtime"]["input_energy_ema"] = 3.4028235e38; }),
       false},
      {"level at the largest float", edited([](Json& j) { j["runtime"]["input_energy_ema"] = 3.4028234663852886e38; }),
       true},
      {"voice profile not an object", edited([](Json& j) { j["runtime"]["adaptive_voice_profile"] = 1; }), false},
      {"array form", edited([](Json& j) {
         Json a = Json::array();
         // The order of these names is the order in which the array form is read.
         for (const char* k : {"id", "created_at_ms", "expected_text", "actual_text", "notes", "selected_language",
                               "tags", "keep_audio_reference", "runtime"})
           a.push_back(j[k]);
         // Assigned last, since the loop still reads the members from j.
         j = a;
       }),
       true},
      {"invalid UTF-8", "{\"id\":\"\xff\"}", false},
      // Deeper than the one JSON depth bound: refused as it is read, whatever its depth.
      {"257 levels in a member", good.substr(0, good.size() - 1) + R"(,"x":)" + std::string(256, '[') +
                                     std::string(256, ']') + "}",
       false},
      {"20,000 levels", std::string(20000, '[') + std::string(20000, ']'), false},
  };
  // Only the name is printed on failure, as some of these lines run to tens of thousands of
  // characters.
  for (const auto& c : cases) EXPECT_EQ(parse_voice_feedback_line(c.line).has_value(), c.readable) << c.name;
}

TEST(VoiceFeedbackLog, ReadsAFixtureOfGoodAndBrokenLines) {
  test_support::TempDir dir;
  VoiceFeedbackLog log(dir.path() / "voice-feedback");
  // A log that was never written reads as an empty list, not as an error.
  EXPECT_TRUE(log.read(20)->empty());  // no file yet
  std::filesystem::create_directories(dir.path() / "voice-feedback");
  {
    // The file mixes good lines with a carriage return, a blank line, text that is not JSON,
    // invalid UTF-8, extreme nesting and an entry cut after 40 bytes. One bad line must not hide
    // the good ones after it.
    std::ofstream out(log.file(), std::ios::binary);
    out << line_of(entry_at(5, "first")) << "\r\n"
        << "   \n"
        << "not json\n"
        << "{\"id\":\"\xfe\xff\"}\n"
        << std::string(100000, '[') << "\n"
        << line_of(entry_at(9, "second")) << "\n"
        << line_of(entry_at(5, "third")) << "\n"
        << line_of(entry_at(7, "torn")).substr(0, 40);
  }
  auto all = log.read(20);
  ASSERT_TRUE(all);
  std::vector<std::string> texts;
  for (const auto& e : *all) texts.push_back(e.expected_text);
  // The newest entry comes first, so time 9 precedes the two with time 5. The torn entry with time
  // 7 is missing.
  EXPECT_THAT(texts, ElementsAre("second", "first", "third"));  // equal times keep file order
  // A limit of 0 is treated as 1.
  EXPECT_EQ(log.read(0)->size(), 1u);

  // The torn line is cut off before an append: never kept, never glued to the new line.
  ASSERT_TRUE(log.append(entry_at(11, "after")));
  auto after = log.read(20);

  ASSERT_EQ(after->size(), 4u);
  EXPECT_EQ((*after)[0].expected_text, "after");
  const std::string text = *read_file(log.file());
  // The new line directly follows the third entry, with nothing of the torn one between them.
  EXPECT_TRUE(text.ends_with(line_of(entry_at(5, "third")) + "\n" + line_of(entry_at(11, "after")) + "\n"));
  // The test created this file itself with default permissions, so the append must have limited it
  // to its owner.
  EXPECT_EQ(std::filesystem::status(log.file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(VoiceFeedbackLog, AnAppendKeepsAWholeLastEntryAndCutsOnlyWhatIsTorn) {
  struct Case {
    const char* name;
    std::string before;
    std::string kept;  // what stays of `before`
  };
  const std::string whole = line_of(entry_at(3, "whole"));
  // An entry that is complete but lacks its line feed is kept and gets one. Without its last
  // character, the closing brace, it counts as torn and is removed. The 9000 bytes are more than a
  // common page of 4096, so the search for the previous line feed has to go back further than one
  // such block.
  const Case cases[] = {
      {"empty", "", ""},
      {"whole lines", whole + "\n", whole + "\n"},
      {"whole entry without its line feed", whole, whole + "\n"},
      {"torn with no line feed at all", whole.substr(0, 30), ""},
      {"torn after a whole line", whole + "\n" + whole.substr(0, whole.size() - 1), whole + "\n"},
      {"torn past a page", whole + "\n" + std::string(9000, 'x'), whole + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    VoiceFeedbackLog log(dir.path());
    std::ofstream(log.file(), std::ios::binary) << c.before;
    ASSERT_TRUE(log.append(entry_at(4, "new")));
    EXPECT_EQ(*read_file(log.file()), c.kept + line_of(entry_at(4, "new")) + "\n");
  }
}

TEST(VoiceFeedbackReaders, ManyMembersAreRefusedNotWalked) {
  // A whole line with extra members: a few are ignored, a great many refuse the line.
  const std::string line = line_of(entry_at(3, "x"));
  auto with_members = [&](size_t count) {
    std::string extra;
    for (size_t i = 0; i < count; ++i) extra += fmt::format(",\"m{}\":0", i);
    // The closing brace is taken off, the members are added, each with its leading comma, and the
    // brace is put back.
    return line.substr(0, line.size() - 1) + extra + "}";
  };
  EXPECT_TRUE(parse_voice_feedback_line(with_members(10)));
  EXPECT_FALSE(parse_voice_feedback_line(with_members(100'000)));

  Json input = Json::parse(R"({"expected_text":"a","actual_text":"b"})");
  for (int i = 0; i < 10; ++i) input["m" + std::to_string(i)] = 0;
  EXPECT_TRUE(read_voice_feedback_input(input));
  // Continues from the 10 members already there up to 100,000. With the two texts that makes the
  // 100,002 named in the message.
  for (int i = 10; i < 100'000; ++i) input["m" + std::to_string(i)] = 0;
  auto refused = read_voice_feedback_input(input);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid length 100002, expected at most 1024 members");
}

TEST(VoiceFeedbackLog, ConcurrentAppendsGiveWholeLines) {
  test_support::TempDir dir;
  // The test does not create this subdirectory, so the log has to do so, even with eight threads
  // starting at once.
  VoiceFeedbackLog log(dir.path() / "voice-feedback");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // A failed ASSERT leaves only this lambda, so the other threads go on and the missing lines
      // show up in the count below. The times do not overlap: thread 0 uses 0 to 24, thread 7 uses
      // 700 to 724.
      for (int i = 0; i < 25; ++i) ASSERT_TRUE(log.append(entry_at(static_cast<uint64_t>(t * 100 + i), "x")));
    });
  for (auto& thread : threads) thread.join();
  const std::string text = *read_file(log.file());
  size_t lines = 0, start = 0;
  // Each round takes the text up to the next line feed. When none is left, start is just past the
  // last one.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
    EXPECT_TRUE(parse_voice_feedback_line(std::string_view(text).substr(start, end - start)))
        << std::string_view(text).substr(start, std::min<size_t>(end - start, 80));
  EXPECT_EQ(lines, 200u);
  // Equal only if the file ends with a line feed, so no partial line is left over after the 200
  // counted.
  EXPECT_EQ(start, text.size());
}

TEST(VoiceFeedbackSummary, TalliesAndLimits) {
  std::vector<VoiceFeedbackEntry> entries;
  for (int i = 0; i < 3; ++i) {
    auto e = entry_at(static_cast<uint64_t>(i), "x");
    // Set directly, past normalisation, so the upper case reaches the summary and has to be folded
    // there.
    e.tags = {"Bug", "audio"};
    entries.push_back(e);
  }
  // The entry's own language takes precedence over the "FR" of its session record.
  entries[0].selected_language = "DE";
  entries[1].runtime.parakeet_diagnostics.recent_sessions.clear();  // no quality record: no language, no issue
  entries[2].runtime.input_level_state = AudioInputLevelState::hot;
  const auto s = summarize_voice_feedback(entries);
  EXPECT_EQ(s.total_entries, 3u);
  // Entry 0 counts as "de", entry 2 as "fr" from its session, and entry 1 as nothing: the
  // snapshot's own "de" is not used as a fallback. Equal counts are ordered by name.
  EXPECT_EQ(s.top_languages, (Pairs{{"de", 1}, {"fr", 1}}));
  EXPECT_EQ(s.top_tags, (Pairs{{"audio", 3}, {"bug", 3}}));
  // The higher count comes first, which puts "weak" before "hot" despite the alphabet.
  EXPECT_EQ(s.top_input_levels, (Pairs{{"weak", 2}, {"hot", 1}}));
  EXPECT_EQ(s.top_issues, (Pairs{{"lowaudiodensity", 2}}));
  EXPECT_EQ(to_json(summarize_voice_feedback({})).dump(),
            R"({"total_entries":0,"top_languages":[],"top_tags":[],"top_input_levels":[],"top_issues":[]})");

  // A missing or small limit is raised to 1000, and larger ones pass unchanged, so a summary is
  // not drawn from just a handful of entries when more exist.
  const std::vector<std::pair<std::optional<uint64_t>, uint64_t>> limits = {
      {std::nullopt, 1000}, {10, 1000}, {1000, 1000}, {1001, 1001}, {5000, 5000}};
  for (const auto& [limit, count] : limits) EXPECT_EQ(feedback_summary_count(limit), count);
}

}  // namespace
}  // namespace quillora::diagnostics
