/*
 * Exercises the reader that turns settings text straight into an AppSettings record, reporting the
 * first problem with a line and column. Small helpers wrap single members in an otherwise complete
 * record and reduce the result to its message, which the table tests compare. Other tests check
 * the values given to absent members, the accepted spellings, the nesting bound and truncated
 * input. The last ones link this reader to its neighbours: exported text must read back to the
 * same record, and accepted text must give the same record through settings_from_json_value.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "forms_test_support.h"
#include "settings/settings_export.h"
#include "settings/settings_import.h"

namespace quillora::settings {
namespace {

using forms_test::rich_record;

// The three members without which no record reads. It is 61 characters long, and several expected
// columns below depend on that, so rewording it shifts them.
const std::string kRequired = R"("bindings": {}, "push_to_talk": true, "audio_feedback": false)";

// Puts the required members first, so the outcome depends on the added members alone. They must
// not repeat a required one, or the read ends with a duplicate field.
std::string record_with(const std::string& members) { return "{" + kRequired + ", " + members + "}"; }

// A text that reads by mistake gives "(read)", which shows up as an ordinary mismatch in the
// tables.
std::string message_of(const std::string& text) {
  auto read = deserialize_app_settings(text);
  return read ? std::string("(read)") : read.error().message;
}

// The message without its position suffix.
std::string bare_message_of(const std::string& text) {
  // Searches from the end, because the message may quote input that contains the same words.
  std::string message = message_of(text);
  const size_t at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

// Many of these texts lack required members and still report another problem. Values are checked
// as they are met, while a missing field can only be known at the closing brace, as in {} at
// column 2.
TEST(SettingsImportReader, DocumentLevelMessagesWithPositions) {
  // Lines count from 1, and the column is the number of bytes of the line read so far, including
  // the one at fault. Empty input therefore gives column 0. In the repeated push_to_talk case, two
  // blanks and the 14 characters of the quoted key put the error at column 16, on the closing
  // quote.
  struct Case {
    std::string text;
    std::string message;
  };
  // A malformed number fails at the first byte that can't continue it: in 01 the zero is at column
  // 20 and the 1 at column 21. A plus sign can't start a value at all, hence the different
  // message. An overflow such as 1e400 is known only after its last digit, at column 35. A high
  // surrogate fails on the byte after it, a lone low one on its own last digit.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{}", "missing field `bindings` at line 1 column 2"},
      {"{\n  \"push_to_talk\": true,\n  \"push_to_talk\": false\n}", "duplicate field `push_to_talk` at line 3 column 16"},
      // The second occurrence fails before its value is looked at, null included.
      {R"({"audio_feedback": 1, "audio_feedback": null})", "invalid type: integer `1`, expected a boolean at line 1 column 20"},
      {R"({"bindings": {}, "bindings": null})", "duplicate field `bindings` at line 1 column 27"},
      {R"("text")", "invalid type: string \"text\", expected struct AppSettings at line 1 column 6"},
      {"{" + kRequired + ",}", "trailing comma at line 1 column 64"},
      {"{" + kRequired + "} {}", "trailing characters at line 1 column 65"},
      {"{" + kRequired + "} // note", "trailing characters at line 1 column 65"},
      {"{" + kRequired, "EOF while parsing an object at line 1 column 62"},
      {R"({"bindings" {}})", "expected `:` at line 1 column 13"},
      {R"({"bindings": {} "push_to_talk": true})", "expected `,` or `}` at line 1 column 17"},
      {R"({bindings: {}})", "key must be a string at line 1 column 2"},
      {"{\"bindings\":", "EOF while parsing a value at line 1 column 12"},
      {"{\"bindings\": {}, \"push_to_talk\": tru}", "expected ident at line 1 column 37"},
      {"{\"selected_model\": \"abc", "EOF while parsing a string at line 1 column 23"},
      {"{\"selected_model\": \"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 22"},
      {R"({"selected_model": "a\qb"})", "invalid escape at line 1 column 23"},
      {R"({"selected_model": "\u12G4"})", "invalid escape at line 1 column 26"},
      {R"({"selected_model": "\ud800x"})", "unexpected end of hex escape at line 1 column 27"},
      {R"({"selected_model": "\udc00"})", "lone leading surrogate in hex escape at line 1 column 26"},
      {R"({"selected_model": "\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 32"},
      {R"({"paste_delay_ms": 01})", "invalid number at line 1 column 21"},
      {R"({"paste_delay_ms": -})", "invalid number at line 1 column 21"},
      {R"({"paste_delay_ms": 1.})", "invalid number at line 1 column 22"},
      {R"({"paste_delay_ms": 1e})", "invalid number at line 1 column 22"},
      {R"({"paste_delay_ms": +1})", "expected value at line 1 column 20"},
      {R"({"word_correction_threshold": 1e400})", "number out of range at line 1 column 35"},
      {R"({"custom_words": ["a" "b"]})", "expected `,` or `]` at line 1 column 23"},
      {R"({"custom_words": ["a",]})", "trailing comma at line 1 column 23"},
      {"{\"custom_words\": [\"a\"", "EOF while parsing a list at line 1 column 21"},
      // A CR is an ordinary byte of its line.
      {"{\r\n\"push_to_talk\": 5}", "invalid type: integer `5`, expected a boolean at line 2 column 17"},
      // The enumeration value 1 fails at the column of the digit.
      {R"({"transcription_engine_mode": 1})", "expected value at line 1 column 31"},
      {R"({"sound_theme": "Pop"})",
       "unknown variant `Pop`, expected one of `marimba`, `pop`, `custom` at line 1 column 21"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the input is printed because the rows
  // have no names.
  for (const auto& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;
}

// Covers what a well-formed value of the wrong kind or size reports. Positions are left out, since
// they would only reflect the length of the required members placed in front.
TEST(SettingsImportReader, ValueMessages) {
  struct Case {
    std::string member;
    std::string message;
  };
  // Integer fields refuse a fraction even when it is zero, as in 60.0. 100000000000000000000
  // exceeds 64 bits and is reported as the floating point 1e20, and -0 likewise as -0.0.
  // 4294967296 and 256 are each one past the largest u32 and u8, and 1e39 is beyond the range of a
  // float.
  const Case cases[] = {
      {R"("paste_delay_ms": 60.0)", "invalid type: floating point `60.0`, expected u64"},
      {R"("paste_delay_ms": -1)", "invalid value: integer `-1`, expected u64"},
      {R"("paste_delay_ms": null)", "invalid type: null, expected u64"},
      {R"("paste_delay_ms": 100000000000000000000)", "invalid type: floating point `1e20`, expected u64"},
      {R"("paste_delay_ms": -0)", "invalid type: floating point `-0.0`, expected u64"},
      {R"("settings_version": 4294967296)", "invalid value: integer `4294967296`, expected u32"},
      {R"("settings_version": 2.0)", "invalid type: floating point `2.0`, expected u32"},
      {R"("audio_feedback_volume": null)", "invalid type: null, expected f32"},
      {R"("audio_feedback_volume": "1")", "invalid type: string \"1\", expected f32"},
      {R"("audio_feedback_volume": 1e39)", "invalid value: floating point `1e39`, expected f32"},
      {R"("word_correction_threshold": true)", "invalid type: boolean `true`, expected f64"},
      {R"("log_level": 0)", "invalid value: integer `0`, expected 1-5"},
      {R"("log_level": -1)", "invalid type: integer `-1`, expected a string or integer representing log level"},
      {R"("log_level": 2.5)", "invalid type: floating point `2.5`, expected a string or integer representing log level"},
      {R"("log_level": null)", "invalid type: null, expected a string or integer representing log level"},
      {R"("log_level": "verbose")",
       "unknown variant `verbose`, expected one of `trace`, `debug`, `info`, `warn`, `error`"},
      {R"("sound_theme": "Pop")", "unknown variant `Pop`, expected one of `marimba`, `pop`, `custom`"},
      {R"("transcription_engine_mode": "cloud")", "unknown variant `cloud`, expected `local` or `groq_cloud`"},
      {R"("recording_retention_period": "forever")",
       "unknown variant `forever`, expected one of `never`, `preserve_limit`, `days3`, `weeks2`, `months3`"},
      {R"("model_unload_timeout": "min_2")",
       "unknown variant `min_2`, expected one of `never`, `immediately`, `min2`, `min5`, `min10`, `min15`, `min30`, "
       "`hour1`, `sec5`"},
      {R"("transcription_engine_mode": 1)", "expected value"},
      {R"("transcription_engine_mode": null)", "expected value"},
      {R"("recording_mode": {"push_to_talk": 1})", "invalid type: integer `1`, expected unit"},
      {R"("start_hidden": "yes")", "invalid type: string \"yes\", expected a boolean"},
      {R"("start_hidden": null)", "invalid type: null, expected a boolean"},
      {R"("selected_model": null)", "invalid type: null, expected a string"},
      {R"("selected_microphone": 5)", "invalid type: integer `5`, expected a string"},
      {R"("custom_words": null)", "invalid type: null, expected a sequence"},
      {R"("custom_words": [1])", "invalid type: integer `1`, expected a string"},
      {R"("speaking_rate_pauses": [1, -2])", "invalid value: integer `-2`, expected u64"},
      {R"("post_process_models": [])", "invalid type: sequence, expected a map"},
      {R"("post_process_providers": [null])", "invalid type: null, expected struct PostProcessProvider"},
      {R"("post_process_providers": [{"id": "a", "label": "b"}])", "missing field `base_url`"},
      {R"("post_process_providers": [{"id": "a", "label": "b", "base_url": "c", "allow_base_url_edit": null}])",
       "invalid type: null, expected a boolean"},
      {R"("post_process_actions": [{"key": 256, "name": "n", "prompt": "p"}])",
       "invalid value: integer `256`, expected u8"},
      {R"("post_process_actions": [{"key": 1.0, "name": "n", "prompt": "p"}])",
       "invalid type: floating point `1.0`, expected u8"},
      {R"("voice_snippets": [{"trigger": "t", "expansion": "e"}])", "missing field `id`"},
      {R"("saved_processing_models": [{"id": "a", "id": "b"}])", "duplicate field `id`"},
      {R"("adaptive_machine_profile": {})", "missing field `machine_tier`"},
      {R"("adaptive_machine_profile": [])", "invalid type: sequence, expected struct AdaptiveMachineProfile"},
      {R"("adaptive_machine_profile": {"machine_tier": "low", "cpu_brand": "c", "logical_cores": 4,
          "total_memory_gb": 8, "low_power_cpu": false})",
       "missing field `recommended_model_id`"},
      // A known member with a deeply nested value fails on its kind at once.
      {R"("start_hidden": [[[[[]]]]])", "invalid type: sequence, expected a boolean"},
  };
  // A number or null for transcription_engine_mode gives just "expected value" here, whereas
  // read_enum on parsed JSON names the type it found. The log level messages are worded alike in
  // both.
  for (const auto& c : cases) EXPECT_EQ(bare_message_of(record_with(c.member)), c.message) << c.member;
}

TEST(SettingsImportReader, BindingMessages) {
  // Every member of a binding but current_binding, so that each case can leave it out or add it.
  const std::string full = R"("id": "t", "name": "n", "description": "d", "default_binding": "a")";
  EXPECT_EQ(bare_message_of(R"({"push_to_talk": true, "audio_feedback": true, "bindings": {"t": {)" + full + "}}}"),
            "missing field `current_binding`");
  // The binding is complete before name comes again, so the repetition alone makes it fail.
  EXPECT_EQ(bare_message_of(R"({"push_to_talk": true, "audio_feedback": true, "bindings": {"t": {)" + full +
                            R"(, "current_binding": "b", "name": "again"}}})"),
            "duplicate field `name`");
  EXPECT_EQ(bare_message_of(R"({"push_to_talk": true, "audio_feedback": true, "bindings": null})"),
            "invalid type: null, expected a map");
  // A binding with an extra member reads; the map keeps its own key whatever the id says.
  auto read = deserialize_app_settings(R"({"push_to_talk": true, "audio_feedback": true, "bindings": {"x": {)" +
                                       full + R"(, "current_binding": "b", "note": [1, {"deep": null}]}}})");
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->bindings.size(), 1u);
  EXPECT_EQ(read->bindings.at("x").id, "t");
  EXPECT_EQ(read->bindings.at("x").current_binding, "b");
}

TEST(SettingsImportReader, SmallestFileGivesTheAbsentMemberValues) {
  // Blanks and line breaks after the closing brace are accepted, CRLF included.
  auto read = deserialize_app_settings("{" + kRequired + "}\n  \r\n");
  ASSERT_TRUE(read) << read.error().message;
  AppSettings expected;  // the absent-member values
  // Of the required members only this one differs from a fresh AppSettings; the empty bindings and
  // the false audio_feedback already match.
  expected.push_to_talk = true;
  EXPECT_EQ(*read, expected);
  // The comparison above would still pass if the reader and the struct changed together. These
  // literal values catch such a change.
  EXPECT_EQ(read->settings_version, 0u);
  EXPECT_EQ(read->paste_delay_ms, 60u);
  EXPECT_EQ(read->word_correction_threshold, 0.18);
  EXPECT_EQ(read->audio_feedback_volume, 1.0f);
  EXPECT_EQ(read->cloud_transcription_provider_id, "groq");
  EXPECT_EQ(read->groq_transcription_model, "whisper-large-v3");
  EXPECT_EQ(read->model_unload_timeout, ModelUnloadTimeout::Min30);
  EXPECT_TRUE(read->bindings.empty());
}

TEST(SettingsImportReader, AcceptedForms) {
  // Repetition is treated in two ways. A repeated key inside a map field replaces the earlier
  // entry, so p ends as "second", and an unknown member may occur twice; only a known member is
  // refused as a duplicate.
  auto read = deserialize_app_settings(record_with(
      R"("log_level": "DEBUG", "audio_feedback_volume": 1, "selected_microphone": null, "selected_output_device": "\u00e9\ud83d\ude00\/",
         "post_process_models": {"p": "first", "p": "second"}, "Push_To_Talk": 1, "Push_To_Talk": 2,
         "recording_mode": {"always_on": null}, "recording_retention_period": "never", "settings_version": 4294967295,
         "paste_delay_ms": 0, "word_correction_threshold": 2.5e-1, "typing_tool": "xdotool",
         "keyboard_implementation": "gtk", "adaptive_machine_profile": null)"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->log_level, LogLevel::Debug);
  // A float field takes an integer, although an integer field takes no floating point number.
  EXPECT_EQ(read->audio_feedback_volume, 1.0f);
  EXPECT_FALSE(read->selected_microphone);
  // The surrogates d83d and de00 combine to 0x10000 + 0x3d * 0x400 + 0x200, which is U+1F600. The
  // escaped slash reads as a plain one.
  EXPECT_EQ(read->selected_output_device, "\u00e9\U0001F600/");
  EXPECT_EQ(read->post_process_models, (std::map<std::string, std::string>{{"p", "second"}}));
  // Keys are compared with their letter case, so the numbers under Push_To_Talk neither change
  // this field nor fail as non-booleans.
  EXPECT_TRUE(read->push_to_talk);
  EXPECT_EQ(read->recording_mode, RecordingMode::AlwaysOn);
  EXPECT_EQ(read->recording_retention_period, RecordingRetentionPeriod::PreserveLimit);
  // The largest u32, accepted where one more is refused.
  EXPECT_EQ(read->settings_version, 4294967295u);
  EXPECT_EQ(read->paste_delay_ms, 0u);
  // 0.25 is exact in binary, so plain equality is enough.
  EXPECT_EQ(read->word_correction_threshold, 0.25);
  EXPECT_EQ(read->typing_tool, TypingTool::Xdotool);
  EXPECT_EQ(read->keyboard_implementation, KeyboardImplementation::Framework);
  EXPECT_FALSE(read->adaptive_machine_profile);

  read = deserialize_app_settings(record_with(R"("log_level": 3)"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->log_level, LogLevel::Info);
}

TEST(SettingsImportReader, MisspelledRequiredKeyIsSkippedAndStillMissing) {
  // The misspelled member counts as unknown, and the error names the field that is still absent.
  EXPECT_EQ(bare_message_of(R"({"bindings": {}, "Push_To_Talk": true, "audio_feedback": true})"),
            "missing field `push_to_talk`");
}

// An unknown member is skipped however it nests up to the depth every JSON read takes
// (256 levels with the record's own), and refused past it as parse_json refuses it.
TEST(SettingsImportReader, UnknownMemberNestsUpToTheJsonDepthBound) {
  // Gives that many opening brackets and as many closing ones: nested(2) is [[]].
  const auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // 255 levels and the record's own make 256, the deepest that reads. The member after it shows
  // that skipping stops at the right place, and it holds an escaped NUL and an empty map to be
  // skipped as well.
  auto read = deserialize_app_settings(record_with(R"("future": )" + nested(255) + R"(, "other": {"a": [1, "x\u0000", {}]})"));
  ASSERT_TRUE(read) << read.error().message;
  // 256 is the first count past the bound; 20000 shows that far deeper text gets the same answer.
  for (size_t levels : {256, 20000})
    EXPECT_EQ(bare_message_of(record_with(R"("future": )" + nested(levels))), "JSON nested deeper than 256 levels")
        << levels;
  const std::string deep = nested(10000);
  // The depth plays no part for a known member: the second bracket is already a sequence where a
  // string belongs, so the read ends there.
  EXPECT_EQ(bare_message_of(record_with(R"("custom_words": )" + deep)), "invalid type: sequence, expected a string");
  // The skipped value's syntax is still checked.
  EXPECT_EQ(bare_message_of(record_with(R"("future": [1 2])")), "expected `,` or `]`");
  EXPECT_EQ(bare_message_of(record_with(R"("future": {"a" 1})")), "expected `:`");
  // Nothing is closed here, so the text ends inside a list. In the next case record_with appends
  // its brace, and the innermost list meets that where a value should start.
  EXPECT_EQ(bare_message_of("{" + kRequired + R"(, "future": )" + std::string(50, '[')), "EOF while parsing a list");
  EXPECT_EQ(bare_message_of(record_with(R"("future": [)" + std::string(50, '['))), "expected value");
}

TEST(SettingsImportReader, ExportedDocumentReadsBackToTheSameRecord) {
  // The default record brings nulls and empty lists, the rich one filled lists, bindings and a
  // profile.
  for (const AppSettings& record : {build_default_settings(), rich_record()}) {
    auto text = write_public_settings_json(record);
    ASSERT_TRUE(text);
    auto read = deserialize_app_settings(*text);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, record);
    // The compact text reads back too.
    auto compact = deserialize_app_settings(public_settings_document(record).dump());
    ASSERT_TRUE(compact) << compact.error().message;
    EXPECT_EQ(*compact, record);
  }
}

TEST(SettingsImportReader, EveryCutOfADocumentFailsAtItsEnd) {
  // Each strict prefix of a valid document ends inside the record: the read fails with
  // an end-of-text message placed at the last byte.
  const std::string text = *write_public_settings_json(rich_record());
  // Relies on the export ending in its closing brace. With a line break after it, the longest cut
  // would be a complete document and would read. Cuts inside a word such as true count as end of
  // text too, unlike a word broken by another character.
  for (size_t length = 0; length < text.size(); ++length) {
    const std::string cut = text.substr(0, length);
    auto read = deserialize_app_settings(cut);
    ASSERT_FALSE(read) << length;
    const std::string& message = read.error().message;
    // A search from the end limited to position 0 matches only at the start of the message.
    EXPECT_EQ(message.rfind("EOF while parsing ", 0), 0u) << length << ": " << message;
    const size_t line_start = cut.rfind('\n') == std::string::npos ? 0 : cut.rfind('\n') + 1;
    const size_t line = 1 + static_cast<size_t>(std::count(cut.begin(), cut.end(), '\n'));
    EXPECT_EQ(message.substr(message.rfind(" at line ")),
              " at line " + std::to_string(line) + " column " + std::to_string(cut.size() - line_start))
        << length;
  }
}

TEST(SettingsImportReader, LargestFloatsReadBackFromTheirExport) {
  // The export writes a float's shortest text; for the largest floats that text lies a
  // little beyond them, yet it still rounds to them and must import.
  constexpr float kMax = std::numeric_limits<float>::max();
  // The largest float is about 3.40282347e38 and is written as 3.4028235e38, slightly more. The
  // text still lies below about 3.40282357e38, the midpoint from which rounding goes to infinity,
  // so a plain comparison with the maximum would refuse it wrongly.
  for (float value : {kMax, -kMax}) {
    AppSettings record = rich_record();
    record.audio_feedback_volume = value;
    // Puts the value in a nested record as well, so that floats below the top level are covered.
    record.adaptive_machine_profile->machine_score_details.final_score = value;
    auto text = write_public_settings_json(record);
    ASSERT_TRUE(text);
    auto read = deserialize_app_settings(*text);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, record);
    // The same text goes through the reader for parsed JSON, which has to apply the same limit.
    auto stored = settings_from_json_value(Json::parse(*text));
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(*stored, record);
  }
  // A number that would round to an infinity stays refused by both readers.
  for (const std::string number : {"3.4028236e38", "-3.4028236e38", "1e39"}) {
    // 3.4028236e38 lies just past that midpoint, so it is the near miss; 1e39 is far outside.
    const std::string text = record_with(R"("audio_feedback_volume": )" + number);
    EXPECT_EQ(bare_message_of(text), "invalid value: floating point `" + number + "`, expected f32");
    // Only the refusal is required of the second reader, not its wording.
    EXPECT_FALSE(settings_from_json_value(Json::parse(text))) << number;
  }
}

TEST(SettingsImportReader, AgreesWithTheStoredFormReader) {
  // Texts this reader accepts read the same through the stored-form reader once parsed.
  const std::string texts[] = {
      record_with(R"("sound_theme": {"pop": null}, "log_level": 5, "x": [1, 2])"),
      record_with(R"("post_process_actions": [{"key": 9, "name": "n", "prompt": "p"}], "adaptive_profile_applied": true)"),
      *write_public_settings_json(rich_record()),
  };
  // The agreement is checked for accepted texts only, since the two readers word some refusals
  // differently. The rows include the map form of an enumeration, a numeric log level, an unknown
  // member and a list entry that leaves out optional members.
  for (const auto& text : texts) {
    auto ours = deserialize_app_settings(text);
    ASSERT_TRUE(ours) << ours.error().message;
    auto stored = settings_from_json_value(Json::parse(text));
    ASSERT_TRUE(stored) << stored.error().message;
    // Compares whole records, so a field that only one reader fills, or that gets a different
    // absent value, shows up here.
    EXPECT_EQ(*ours, *stored) << text;
  }
}

}  // namespace
}  // namespace quillora::settings
