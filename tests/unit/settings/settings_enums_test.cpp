/*
 * Checks the conversions between the settings enumerations and their JSON spellings in both
 * directions, along with the exact wording of refusals. A shared template walks the name table of
 * one enumeration and requires position, enumerator value and spelling to agree. Two table-driven
 * tests then cover readers that take more than a plain string: RecordingMode also as a single-key
 * map, LogLevel in other letter case or as a number. The remaining tests pin the name lists in
 * error messages, the exact-match parsers and the debug names.
 */
#include <gtest/gtest.h>

#include "settings/enums.h"

namespace quillora::settings {
namespace {

template <typename E>
std::vector<std::string> spellings() {
  std::vector<std::string> out;
  for (auto name : EnumNames<E>::names) out.emplace_back(name);
  return out;
}

// The index into expected doubles as the enumerator's numeric value, so E has to be numbered from
// zero without gaps. For ClipboardHandling, value 1 must be written as copy_to_clipboard, and that
// text must read back as value 1. A failed ASSERT leaves only this helper; the calling test goes
// on to its next enumeration.
template <typename E>
void expect_round_trip(const std::vector<std::string>& expected) {
  SCOPED_TRACE(std::string(EnumNames<E>::type_name));
  // Comparing the whole table first also fixes its length. The loop below runs over expected alone
  // and would not notice an extra name.
  ASSERT_EQ(spellings<E>(), expected);
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto value = static_cast<E>(i);
    EXPECT_EQ(enum_to_json(value), Json(expected[i]));
    auto read = read_enum<E>(Json(expected[i]));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, value);
  }
}

TEST(SettingsEnums, EverySpellingReadsAndWritesInValueOrder) {
  expect_round_trip<SoundTheme>({"marimba", "pop", "custom"});
  expect_round_trip<TranscriptionEngineMode>({"local", "groq_cloud"});
  expect_round_trip<RecordingMode>({"toggle", "push_to_talk", "always_on"});
  expect_round_trip<OverlayPosition>({"none", "top", "bottom"});
  expect_round_trip<LogLevel>({"trace", "debug", "info", "warn", "error"});
  // Value order is what counts: sec5 comes last and so must have the value 8, right after hour1
  // with 7.
  expect_round_trip<ModelUnloadTimeout>(
      {"never", "immediately", "min2", "min5", "min10", "min15", "min30", "hour1", "sec5"});
  // The reader also takes `never` for this enumeration, but the table holds only the spellings
  // that get written, so it is absent here.
  expect_round_trip<RecordingRetentionPeriod>({"preserve_limit", "days3", "weeks2", "months3"});
  expect_round_trip<PasteMethod>({"ctrl_v", "direct", "none", "shift_insert", "ctrl_shift_v", "external_script"});
  expect_round_trip<ClipboardHandling>({"dont_modify", "copy_to_clipboard"});
  expect_round_trip<AutoSubmitKey>({"enter", "ctrl_enter", "cmd_enter"});
  expect_round_trip<KeyboardImplementation>({"gtk", "native_keyboard"});
  expect_round_trip<TypingTool>({"auto", "wtype", "kwtype", "dotool", "ydotool", "xdotool"});
  expect_round_trip<MachineTier>({"low", "medium", "high"});
  expect_round_trip<GpuKind>({"none", "integrated", "dedicated", "unknown"});
  expect_round_trip<NpuKind>({"none", "qualcomm", "intel", "amd", "unknown"});
  expect_round_trip<PowerMode>({"normal", "saver", "unknown"});
}

// One input and its outcome. An error that ends in a comma and a space is a prefix, completed with
// the list of names before the comparison; other errors are compared as they stand.
struct ReadCase {
  const char* json;
  const char* error;  // nullptr: reads
};

TEST(SettingsEnums, RecordingModeReaderFormsAndMessages) {
  const char* expected_names = "expected one of `toggle`, `push_to_talk`, `always_on`";
  // A plain string and a one-key map with a null value mean the same. Neither different letter
  // case nor a leading blank is forgiven, and a map with no key gets the same message as one with
  // two.
  const ReadCase cases[] = {
      {R"("push_to_talk")", nullptr},
      {R"({"push_to_talk": null})", nullptr},
      {R"("Push_To_Talk")", "unknown variant `Push_To_Talk`, "},
      {R"("pushToTalk")", "unknown variant `pushToTalk`, "},
      {R"(" push_to_talk")", "unknown variant ` push_to_talk`, "},
      {R"({"push_to_talk": 1})", "invalid type: integer `1`, expected unit"},
      {R"({"push_to_talk": "x"})", "invalid type: string \"x\", expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"toggle": null, "push_to_talk": null})", "invalid value: map, expected map with a single key"},
      {R"({"pushToTalk": null})", "unknown variant `pushToTalk`, "},
      {R"(1)", "invalid type: integer `1`, expected string or map"},
      {R"(null)", "invalid type: null, expected string or map"},
      {R"(true)", "invalid type: boolean `true`, expected string or map"},
      {R"(2.5)", "invalid type: floating point `2.5`, expected string or map"},
      {R"(["toggle"])", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = read_enum<RecordingMode>(Json::parse(c.json));
    if (!c.error) {
      ASSERT_TRUE(read) << read.error().message;
      // Both accepting rows spell push_to_talk, so the expected value is fixed here. A row that
      // reads as another mode would need a field for it.
      EXPECT_EQ(*read, RecordingMode::PushToTalk);
      continue;
    }
    ASSERT_FALSE(read);
    std::string want = c.error;
    if (want.ends_with(", ")) want += expected_names;
    EXPECT_EQ(read.error().message, want);
  }
}

TEST(SettingsEnums, UnknownNameListsTheAllowedNames) {
  // Goes straight to the error without checking for one, so it is meant for reads that must fail.
  auto msg = [](auto read) { return read.error().message; };
  // Two names are joined by "or"; longer lists switch to "one of" with commas.
  EXPECT_EQ(msg(read_enum<ClipboardHandling>(Json("x"))),
            "unknown variant `x`, expected `dont_modify` or `copy_to_clipboard`");
  EXPECT_EQ(msg(read_enum<ModelUnloadTimeout>(Json("min_2"))),
            "unknown variant `min_2`, expected one of `never`, `immediately`, `min2`, `min5`, `min10`, `min15`, "
            "`min30`, `hour1`, `sec5`");
  // The first 26 characters run through the quoted name to the "ex" of "expected", enough to show
  // that the input is quoted in its own letter case.
  EXPECT_EQ(msg(read_enum<ModelUnloadTimeout>(Json("Min2"))).substr(0, 26), "unknown variant `Min2`, ex");
  // "never" is taken for preserve_limit and leads the list.
  EXPECT_EQ(msg(read_enum<RecordingRetentionPeriod>(Json("forever"))),
            "unknown variant `forever`, expected one of `never`, `preserve_limit`, `days3`, `weeks2`, `months3`");
  EXPECT_EQ(*read_enum<RecordingRetentionPeriod>(Json("never")), RecordingRetentionPeriod::PreserveLimit);
  // The alias does not survive a round trip: it is read as PreserveLimit and written back under
  // that value's own spelling.
  EXPECT_EQ(enum_to_json(*read_enum<RecordingRetentionPeriod>(Json("never"))), Json("preserve_limit"));
  EXPECT_EQ(*read_enum<ModelUnloadTimeout>(Json("min2")), ModelUnloadTimeout::Min2);
}

TEST(SettingsEnums, LogLevelReaderTable) {
  struct Case {
    const char* json;
    // Empty means the read must fail, and then error has to be set, because a std::string is built
    // from it below.
    std::optional<LogLevel> level;
    const char* error;
  };
  const char* kind = "expected a string or integer representing log level";
  // A number n selects the level with value n - 1, so 1 gives Trace and 5 gives Error. 0 and 6
  // fail on their range, while -1 and 2.0 fail on their type, even though 2.0 is whole. The
  // one-key map that RecordingMode accepts is refused here.
  const Case cases[] = {
      {R"("DEBUG")", LogLevel::Debug, nullptr},
      {R"("Debug")", LogLevel::Debug, nullptr},
      {R"("warn")", LogLevel::Warn, nullptr},
      {"1", LogLevel::Trace, nullptr},
      {"2", LogLevel::Debug, nullptr},
      {"5", LogLevel::Error, nullptr},
      {"0", std::nullopt, "invalid value: integer `0`, expected 1-5"},
      {"6", std::nullopt, "invalid value: integer `6`, expected 1-5"},
      {"-1", std::nullopt, "invalid type: integer `-1`, "},
      {"2.5", std::nullopt, "invalid type: floating point `2.5`, "},
      {"2.0", std::nullopt, "invalid type: floating point `2.0`, "},
      {"true", std::nullopt, "invalid type: boolean `true`, "},
      {"null", std::nullopt, "invalid type: null, "},
      {R"({"debug": null})", std::nullopt, "invalid type: map, "},
      {R"("Verbose")", std::nullopt,
       "unknown variant `Verbose`, expected one of `trace`, `debug`, `info`, `warn`, `error`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = read_enum<LogLevel>(Json::parse(c.json));
    if (c.level) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, *c.level);
      continue;
    }
    ASSERT_FALSE(read);
    std::string want = c.error;
    if (want.ends_with(", ")) want += kind;
    EXPECT_EQ(read.error().message, want);
  }
  // Lower-casing is Unicode's (U+0130 lowers to "i" plus a combining dot, so no level
  // matches), and the message quotes the text as given.
  EXPECT_EQ(parse_log_level("\u0130NFO").error().message,
            "unknown variant `\u0130NFO`, expected one of `trace`, `debug`, `info`, `warn`, `error`");
  EXPECT_EQ(*parse_log_level("TRACE"), LogLevel::Trace);
}

// Unlike the log level parser, these two neither fold letter case nor trim blanks.
TEST(SettingsEnums, ByNameParsersCompareExactly) {
  EXPECT_EQ(*parse_model_unload_timeout("sec5"), ModelUnloadTimeout::Sec5);
  EXPECT_FALSE(parse_model_unload_timeout("SEC5"));
  EXPECT_FALSE(parse_model_unload_timeout(" sec5"));
  EXPECT_EQ(*parse_recording_mode("always_on"), RecordingMode::AlwaysOn);
  EXPECT_EQ(parse_recording_mode("AlwaysOn").error().message,
            "unknown variant `AlwaysOn`, expected one of `toggle`, `push_to_talk`, `always_on`");
}

TEST(SettingsEnums, DebugNames) {
  EXPECT_EQ(debug_name(ClipboardHandling::DontModify), "DontModify");
  EXPECT_EQ(debug_name(ClipboardHandling::CopyToClipboard), "CopyToClipboard");
  // The debug name follows the JSON spelling gtk here and not the enumerator's identifier, unlike
  // the other values in this test.
  EXPECT_EQ(debug_name(KeyboardImplementation::Framework), "Gtk");
  EXPECT_EQ(debug_name(KeyboardImplementation::NativeKeyboard), "NativeKeyboard");
  EXPECT_EQ(debug_name(RecordingMode::PushToTalk), "PushToTalk");
}

}  // namespace
}  // namespace quillora::settings
