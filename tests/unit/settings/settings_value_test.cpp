/*
 * Checks the compact JSON text that pages get for the settings: its member order, its numbers and
 * its spellings. A record goes through serialize_app_settings directly or, when keys are set,
 * through mask_configured_api_keys first, so that the text shows a marker in place of the key. The
 * writers of single elements are compared with exact texts.
 */
#include <gtest/gtest.h>

#include "forms_test_support.h"
#include "settings/settings_value.h"

namespace quillora::settings {
namespace {

using forms_test::rich_record;

TEST(SettingsValueForPages, DefaultRecord) {
  const std::string text = serialize_app_settings(build_default_settings());
  const auto value = OrderedJson::parse(text);
  EXPECT_EQ(text, value.dump());  // compact: no white space outside texts
  ASSERT_EQ(value.size(), kAppSettingsFieldCount);
  size_t i = 0;
  // The order must be that of app_settings_field_key. OrderedJson keeps members as they stand in
  // the text, where a parser that sorts them would hide a wrong order.
  for (const auto& [key, member] : value.items()) EXPECT_EQ(key, app_settings_field_key(i++));
  EXPECT_EQ(value["bindings"].size(), 12u);
  EXPECT_EQ(value["post_process_api_keys"], OrderedJson({{"quillora-cloud", ""}}));
  EXPECT_EQ(value["voice_snippets"], OrderedJson::array());
  EXPECT_TRUE(value["adaptive_machine_profile"].is_null());
  EXPECT_NE(text.find(R"("model_unload_timeout":"min5")"), std::string::npos);
}

TEST(SettingsValueForPages, ValuesAtTheirOwnWidthAndStoredSpellings) {
  AppSettings s = build_default_settings();
  s.audio_feedback_volume = 0.7f;
  s.model_unload_timeout = ModelUnloadTimeout::Min2;
  s.recording_retention_period = RecordingRetentionPeriod::Days3;
  const std::string text = serialize_app_settings(s);
  // The volume is printed at float width; widened to double, the same value would read
  // 0.699999988079071. The comma in the pattern rules out further digits after the 7.
  EXPECT_NE(text.find(R"("audio_feedback_volume":0.7,)"), std::string::npos);
  EXPECT_NE(text.find(R"("model_unload_timeout":"min2")"), std::string::npos);
  EXPECT_NE(text.find(R"("recording_retention_period":"days3")"), std::string::npos);

  // Everything the document holds is in the page value, compactly.
  const std::string rich = serialize_app_settings(rich_record());
  EXPECT_EQ(rich.find('\n'), std::string::npos);
  EXPECT_NE(rich.find(R"("adaptive_machine_profile":{"profile_schema_version":4,)"), std::string::npos);
}

TEST(SettingsValueForPages, SetKeysShowAsConfigured) {
  AppSettings s = build_default_settings();
  // Covers what counts as a set key: blanks, an empty text and the no-break space U+00A0 stay as
  // they are, while a key with spaces around it is masked whole.
  s.post_process_api_keys = {{"quillora-cloud", "sk-live-123"}, {"blank", "  \t"}, {"empty", ""}, {"nbsp", "\u00a0"}};
  s.cloud_transcription_api_keys = {{"groq", " gsk-456 "}};
  const AppSettings masked = mask_configured_api_keys(s);
  EXPECT_EQ(masked.post_process_api_keys,
            (std::map<std::string, std::string>{
                {"quillora-cloud", "__configured__"}, {"blank", "  \t"}, {"empty", ""}, {"nbsp", "\u00a0"}}));
  EXPECT_EQ(masked.cloud_transcription_api_keys, (std::map<std::string, std::string>{{"groq", "__configured__"}}));
  const std::string text = serialize_app_settings(masked);
  EXPECT_EQ(text.find("sk-live"), std::string::npos);
  EXPECT_EQ(text.find("gsk-456"), std::string::npos);
  EXPECT_NE(text.find(R"("cloud_transcription_api_keys":{"groq":"__configured__"})"), std::string::npos);
}

TEST(SettingsValueForPages, CommandResultPassesErrorsOn) {
  // The overload for a Result passes a failure through with its message untouched, and on success
  // gives the same text as the plain one.
  auto failed = serialize_app_settings(Result<AppSettings>(tl::unexpected(Error("store unavailable"))));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "store unavailable");
  auto written = serialize_app_settings(Result<AppSettings>(build_default_settings()));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, serialize_app_settings(build_default_settings()));
}

TEST(SettingsValueForPages, ElementWriters) {
  EXPECT_EQ(serialize_shortcut_binding({"a", "b", "c", "d", "e"}).dump(),
            R"({"id":"a","name":"b","description":"c","default_binding":"d","current_binding":"e"})");
  EXPECT_EQ(serialize_llm_prompt({"i", "n", "p"}).dump(), R"({"id":"i","name":"n","prompt":"p"})");
  // Unset optionals become null, and the members keep the record's own order here, while to_json
  // of the same record sorts them by name.
  EXPECT_EQ(serialize_post_process_action({3, "n", std::nullopt, "p", "m", std::nullopt}).dump(),
            R"({"key":3,"name":"n","description":null,"prompt":"p","model":"m","provider_id":null})");
  EXPECT_EQ(serialize_saved_processing_model({"i", "p", "m", "l"}).dump(),
            R"({"id":"i","provider_id":"p","model_id":"m","label":"l"})");
}

}  // namespace
}  // namespace quillora::settings
