/*
 * Checks the conversion of the settings record from JSON and back. The reader tests add members to
 * a minimal record and compare the resulting values or the exact error text. The writer tests
 * start from a record with many members changed, write it, and compare the text or read it back.
 * Together they fix the contract: types and ranges are strict, missing members mostly have a
 * fallback, unknown names are dropped, and a number JSON cannot express is refused.
 */
#include <gtest/gtest.h>

#include "settings/app_settings.h"
#include "settings/defaults.h"

namespace quillora::settings {
namespace {

// The members the reader insists on, without braces so that more can be appended. The two flags
// must equal the default record's, because the test of absent values compares them with it without
// aligning them first.
const char* kRequired = R"("bindings": {}, "push_to_talk": true, "audio_feedback": false)";

// Takes further members as JSON text without a leading comma; an empty string gives the minimal
// record. Malformed text throws here, before the reader is reached.
Json record_with(const std::string& members) {
  return Json::parse("{" + std::string(kRequired) + (members.empty() ? "" : ", " + members) + "}");
}

TEST(AppSettingsReader, MissingMembersTakeTheirAbsentValues) {
  auto read = settings_from_json_value(record_with(""));
  ASSERT_TRUE(read) << read.error().message;
  const AppSettings& s = *read;
  EXPECT_EQ(s.settings_version, 0u);
  EXPECT_EQ(s.audio_feedback_volume, 1.0f);
  EXPECT_EQ(s.transcription_engine_mode, TranscriptionEngineMode::GroqCloud);
  EXPECT_EQ(s.recording_mode, RecordingMode::PushToTalk);
  EXPECT_EQ(s.model_unload_timeout, ModelUnloadTimeout::Min30);
  EXPECT_EQ(s.word_correction_threshold, 0.18);
  EXPECT_EQ(s.paste_delay_ms, 60u);
  EXPECT_TRUE(s.update_checks_enabled);
  EXPECT_TRUE(s.show_tray_icon);
  EXPECT_TRUE(s.app_context_enabled);
  EXPECT_EQ(s.cloud_transcription_api_keys, (std::map<std::string, std::string>{{"groq", ""}}));
  EXPECT_EQ(s.post_process_provider_id, "quillora-cloud");
  EXPECT_EQ(s.selected_language, "en");
  EXPECT_EQ(s.app_language, "en");
  EXPECT_TRUE(s.bindings.empty());

  // Apart from the version, the bindings, the three required flags and the unload
  // timeout, the absent values are the default record's.
  AppSettings defaults = build_default_settings();
  // Only the members known to differ are copied over, so comparing whole records also covers the
  // fields that have no line of their own above. A new field whose absent value differs from its
  // default fails here.
  AppSettings aligned = s;
  aligned.settings_version = defaults.settings_version;
  aligned.bindings = defaults.bindings;
  aligned.model_unload_timeout = defaults.model_unload_timeout;
  EXPECT_EQ(aligned, defaults);
}

TEST(AppSettingsReader, RequiredMembersInOrder) {
  // Each input supplies one more required member than the last, so each message shows which
  // missing one is reported first: bindings, then push_to_talk, then audio_feedback.
  EXPECT_EQ(settings_from_json_value(Json::object()).error().message, "missing field `bindings`");
  EXPECT_EQ(settings_from_json_value(Json::parse(R"({"bindings": {}})")).error().message,
            "missing field `push_to_talk`");
  EXPECT_EQ(settings_from_json_value(Json::parse(R"({"bindings": {}, "push_to_talk": true})")).error().message,
            "missing field `audio_feedback`");
  // A near-miss name is no field: the exact key still counts as missing.
  EXPECT_EQ(settings_from_json_value(Json::parse(R"({"bindings": {}, "pushToTalk": true, "audio_feedback": true})"))
                .error()
                .message,
            "missing field `push_to_talk`");
}

TEST(AppSettingsReader, MemberConversionTable) {
  struct Case {
    const char* members;
    const char* error;  // nullptr: reads
  };
  // Each row is appended to the required members. The limits are tried from both sides: 4294967295
  // is the largest u32 and reads, 4294967296 is one too many. An integer is accepted where a float
  // is expected, but 2.0 is refused for an integer although it is whole. Null reads for an
  // optional member such as selected_microphone and is an error for a plain string, boolean,
  // number or list. Errors inside lists and nested objects surface with the same wording.
  const Case cases[] = {
      {R"("settings_version": 4294967295)", nullptr},
      {R"("settings_version": 3)", nullptr},
      {R"("settings_version": -1)", "invalid value: integer `-1`, expected u32"},
      {R"("settings_version": 4294967296)", "invalid value: integer `4294967296`, expected u32"},
      {R"("settings_version": 2.0)", "invalid type: floating point `2.0`, expected u32"},
      {R"("paste_delay_ms": 0)", nullptr},
      {R"("paste_delay_ms": 18446744073709551615)", nullptr},
      {R"("paste_delay_ms": -1)", "invalid value: integer `-1`, expected u64"},
      {R"("paste_delay_ms": 1.5)", "invalid type: floating point `1.5`, expected u64"},
      {R"("audio_feedback_volume": 1)", nullptr},
      {R"("audio_feedback_volume": 1e300)", "invalid value: floating point `1e+300`, expected f32"},
      {R"("audio_feedback_volume": null)", "invalid type: null, expected f32"},
      {R"("word_correction_threshold": "0.2")", "invalid type: string \"0.2\", expected f64"},
      {R"("start_hidden": null)", "invalid type: null, expected a boolean"},
      {R"("selected_model": null)", "invalid type: null, expected a string"},
      {R"("custom_words": null)", "invalid type: null, expected a sequence"},
      {R"("custom_words": [])", nullptr},
      {R"("custom_words": ["a", 1])", "invalid type: integer `1`, expected a string"},
      {R"("speaking_rate_pauses": [1, -2])", "invalid value: integer `-2`, expected u64"},
      {R"("selected_microphone": null)", nullptr},
      {R"("selected_microphone": 3)", "invalid type: integer `3`, expected a string"},
      {R"("adaptive_machine_profile": null)", nullptr},
      {R"("adaptive_machine_profile": {})", "missing field `machine_tier`"},
      {R"("post_process_api_keys": {"a": 1})", "invalid type: integer `1`, expected a string"},
      {R"("model_unload_timeout": "min_2")",
       "unknown variant `min_2`, expected one of `never`, `immediately`, `min2`, `min5`, `min10`, `min15`, `min30`, "
       "`hour1`, `sec5`"},
      {R"("log_level": 0)", "invalid value: integer `0`, expected 1-5"},
      {R"("post_process_actions": [{"key": 1, "name": "n", "prompt": "p"}, {"key": 300, "name": "n", "prompt": "p"}])",
       "invalid value: integer `300`, expected u8"},
      {R"("unknownMember": {"anything": [null, 1.5, {"x": "y"}]})", nullptr},
      // Members are taken in ascending key order: the first bad one by name is reported.
      {R"("typing_tool": 1, "app_language": 2)", "invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    // Parsing without exceptions turns a mistyped row into a failed assertion that shows its
    // members, instead of an exception that ends the test.
    auto parsed = Json::parse("{" + std::string(kRequired) + ", " + c.members + "}", nullptr, false);
    ASSERT_FALSE(parsed.is_discarded());
    auto read = settings_from_json_value(parsed);
    if (c.error) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.error);
    } else {
      EXPECT_TRUE(read) << read.error().message;
    }
  }
  // This is a JSON string holding x, not JSON text to parse. A value that is no object is refused
  // as a whole, before any required member is missed.
  EXPECT_EQ(settings_from_json_value(Json("x")).error().message,
            "invalid type: string \"x\", expected struct AppSettings");
  EXPECT_EQ(settings_from_json_value(Json::array()).error().message,
            "invalid type: sequence, expected struct AppSettings");
}

// Starts from the default record and moves members away from it, so that one lost in writing or
// reading shows up as a difference instead of being hidden by its fallback. Several values are
// chosen to strain the text form: quotes, line breaks, non-ASCII letters and numbers at their
// limits. A new setting belongs here too, with a value unlike its default.
AppSettings every_member_changed() {
  AppSettings s = build_default_settings();
  s.settings_version = 7;
  s.bindings["custom"] = {"custom", "Custom \u00e9", "d", "", "alt+x"};
  s.push_to_talk = false;
  s.audio_feedback = true;
  s.audio_feedback_volume = 0.8f;
  s.sound_theme = SoundTheme::Custom;
  s.start_hidden = s.autostart_enabled = true;
  s.update_checks_enabled = false;
  s.selected_model = "parakeet";
  s.transcription_engine_mode = TranscriptionEngineMode::Local;
  s.cloud_transcription_provider_id = "other";
  s.groq_transcription_model = "m";
  s.cloud_transcription_api_keys = {{"groq", "gsk_1"}, {"other", ""}};
  s.always_on_microphone = s.wake_word_enabled = true;
  // UINT64_MAX survives only if the number stays an unsigned integer all the way; a double would
  // round it.
  s.speaking_rate_pauses = {0, 250, UINT64_MAX};
  s.recording_mode = RecordingMode::AlwaysOn;
  s.selected_microphone = "Mic \"1\"";
  s.selected_microphone_index = "hw:1";
  s.clamshell_microphone = "";
  s.clamshell_microphone_index = "2";
  s.selected_output_device = "Out";
  s.translate_to_english = true;
  s.selected_language = "fr";
  s.overlay_position = OverlayPosition::Top;
  s.debug_mode = true;
  s.log_level = LogLevel::Trace;
  s.custom_words = {"Quillora", "\u00e7a"};
  s.workspace_custom_words = {"w"};
  s.adaptive_vocabulary_enabled = s.adaptive_voice_profile_enabled = true;
  s.model_unload_timeout = ModelUnloadTimeout::Sec5;
  // The sum is not the double nearest to 0.3, so it needs all 17 significant digits to come back
  // equal.
  s.word_correction_threshold = 0.1 + 0.2;
  s.recording_retention_period = RecordingRetentionPeriod::Months3;
  s.save_audio_recordings = true;
  s.paste_method = PasteMethod::ExternalScript;
  s.clipboard_handling = ClipboardHandling::CopyToClipboard;
  s.auto_submit = true;
  s.auto_submit_key = AutoSubmitKey::CmdEnter;
  s.post_process_enabled = s.llm_auto_mode = true;
  s.post_process_provider_id = "local";
  s.post_process_providers.push_back({"local", "Local", "http://127.0.0.1:8788", true, "/models", true});
  s.post_process_api_keys["local"] = "sk-local";
  s.post_process_models["local"] = "qwen";
  s.post_process_prompts.push_back({"mine", "Mine", "Say ${output}\n"});
  s.post_process_selected_prompt_id = "mine";
  s.mute_while_recording = s.append_trailing_space = true;
  s.app_language = "fr";
  s.experimental_enabled = true;
  s.keyboard_implementation = KeyboardImplementation::NativeKeyboard;
  s.show_tray_icon = false;
  s.paste_delay_ms = 0;
  s.typing_tool = TypingTool::Xdotool;
  s.external_script_path = "/tmp/x.sh";
  // Relies on the default record having at least one action; indexing an empty list would be
  // undefined.
  s.post_process_actions[0].model = "m";
  s.post_process_actions[0].provider_id = "local";
  s.post_process_actions.push_back({9, "Nine", std::nullopt, "p", std::nullopt, std::nullopt});
  s.saved_processing_models = {{"1", "local", "qwen", "Qwen"}};
  s.adaptive_profile_applied = true;
  AdaptiveMachineProfile profile;
  profile.machine_tier = MachineTier::High;
  profile.cpu_brand = "cpu";
  profile.machine_score_details.npu_prebench_bonus = 0.3f;
  profile.recommended_model_id = "m";
  s.adaptive_machine_profile = profile;
  s.app_context_enabled = false;
  s.whisper_mode = true;
  s.voice_snippets = {{"s1", "sign off", "Best,\nMe"}};
  s.auto_learn_dictionary = s.auto_pause_media = s.voice_to_code_enabled = true;
  s.voice_to_code_model = "codellama";
  s.voice_to_code_onboarding_done = true;
  return s;
}

TEST(AppSettingsWriter, WholeRecordRoundTripsThroughText) {
  const AppSettings original = every_member_changed();
  auto written = settings_to_json_value(original);
  ASSERT_TRUE(written) << written.error().message;
  // The size and the loop work together: each key is present and the count is the same, so the
  // writer adds no member of its own. Matching each key back to its index also proves that no two
  // fields share a key.
  EXPECT_EQ(written->size(), kAppSettingsFieldCount);
  for (size_t i = 0; i < kAppSettingsFieldCount; ++i) {
    EXPECT_TRUE(written->contains(std::string(app_settings_field_key(i)))) << i;
    EXPECT_EQ(match_app_settings_field(app_settings_field_key(i)), i);
  }
  EXPECT_FALSE(match_app_settings_field("Push_to_talk"));
  // Going through text, not just the JSON value, also tests the escaping of strings and the digits
  // of numbers.
  auto read = settings_from_json_value(Json::parse(written->dump()));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, original);
}

TEST(AppSettingsWriter, TextListsMembersInByteOrderAndWidensFloats) {
  AppSettings s = every_member_changed();
  const std::string text = settings_to_json_value(s)->dump();
  EXPECT_TRUE(text.starts_with(R"({"adaptive_machine_profile":{"active_runtime_model_id":null,"app_version":"",)"))
      << text.substr(0, 120);
  EXPECT_TRUE(text.ends_with(R"("workspace_custom_words":["w"]})"));
  // A float is written as the double it equals: 0.8f is 0.800000011920929, not 0.8. Narrowing that
  // double on reading gives the same float again, so nothing drifts over repeated saves.
  EXPECT_NE(text.find(R"("audio_feedback_volume":0.800000011920929,)"), std::string::npos);
  EXPECT_NE(text.find(R"("npu_prebench_bonus":0.30000001192092896,)"), std::string::npos);
  EXPECT_NE(text.find(R"("word_correction_threshold":0.30000000000000004,)"), std::string::npos);
  // A map's members are ordered by name, whatever the order of insertion.
  EXPECT_NE(text.find(R"("post_process_api_keys":{"local":"sk-local","quillora-cloud":""})"), std::string::npos);
  // The writer itself keeps the keys it is given: only the store's saves empty them.
  EXPECT_NE(text.find(R"("cloud_transcription_api_keys":{"groq":"gsk_1","other":""})"), std::string::npos);

  // JSON has no spelling for NaN, and the library would print null, which the reader refuses for
  // this member. The writer therefore fails instead of producing a record that cannot be read
  // back.
  s.audio_feedback_volume = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(settings_to_json_value(s));
}

TEST(AppSettingsWriter, ANonFiniteFloatIsRefusedByItsName) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Lambdas without captures convert to plain function pointers; they can still use kNan and kInf
  // because those are constexpr. For a nested field the message names only the object directly
  // around it, not the whole path.
  const std::pair<void (*)(AppSettings&), std::string_view> cases[] = {
      {[](AppSettings& s) { s.audio_feedback_volume = kInf; }, "audio_feedback_volume is not a finite number"},
      {[](AppSettings& s) { s.word_correction_threshold = kNan; }, "word_correction_threshold is not a finite number"},
      {[](AppSettings& s) { s.adaptive_machine_profile->machine_score_details.final_score = -kInf; },
       "machine_score_details.final_score is not a finite number"},
      // The first in declaration order is named.
      {[](AppSettings& s) {
         s.word_correction_threshold = kNan;
         s.audio_feedback_volume = kNan;
       },
       "audio_feedback_volume is not a finite number"},
  };
  for (const auto& [spoil, message] : cases) {
    // A fresh record for each case keeps one spoiled field from deciding the next message. The
    // profile must be present because one case writes through it.
    AppSettings s = every_member_changed();
    ASSERT_TRUE(s.adaptive_machine_profile);
    spoil(s);
    auto written = settings_to_json_value(s);
    ASSERT_FALSE(written) << message;
    EXPECT_EQ(written.error().message, message);
  }
  // The values are given by position, and the NaN is the eighth. Reordering the struct's fields
  // would move it to another name and change the expected message.
  auto details = machine_score_details_to_json({1, 2, 3, 0.5f, 0.5f, 0.5f, 0.5f, kNan, 0.5f, "r"});
  ASSERT_FALSE(details);
  EXPECT_EQ(details.error().message, "machine_score_details.thermal_penalty is not a finite number");
}

TEST(AppSettingsReader, UnknownMembersDisappearAtTheNextWrite) {
  // The 3 would be a type error for the real push_to_talk, so a successful read shows that the
  // misspelt key is ignored, not matched loosely. Neither name is kept in the record, so the next
  // write leaves both out.
  auto read = settings_from_json_value(record_with(R"("retired_switch": true, "push_To_Talk": 3)"));
  ASSERT_TRUE(read);
  auto written = settings_to_json_value(*read);
  EXPECT_FALSE(written->contains("retired_switch"));
  EXPECT_FALSE(written->contains("push_To_Talk"));
  EXPECT_EQ(written->size(), kAppSettingsFieldCount);
}

}  // namespace
}  // namespace quillora::settings
