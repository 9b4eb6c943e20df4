/*
 * Pins the text that the settings export produces, down to indentation, member order and number
 * format. Most tests build a record, pass it through the exported helper and search the result for
 * exact fragments, while the default record is compared with a stored fixture as a whole. The last
 * test covers the step before writing, in which settings_for_export makes a copy without API keys
 * and script path.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "forms_test_support.h"
#include "settings/settings_export.h"

namespace quillora::settings {
namespace {

using forms_test::fixture;
using forms_test::rich_record;

// Uses EXPECT because an ASSERT needs a function returning void. A failed write is recorded and
// yields an empty string, so the caller's own checks still run.
std::string exported(const AppSettings& settings) {
  auto text = write_public_settings_json(settings);
  EXPECT_TRUE(text) << text.error().message;
  return text ? *text : std::string();
}

TEST(SettingsExport, DefaultRecordMatchesTheGoldenText) {
  const std::string expected = fixture("default_export.json");
  // Stops on an empty fixture, which would leave nothing to compare the export with.
  ASSERT_FALSE(expected.empty());
  const std::string text = exported(build_default_settings());
  EXPECT_EQ(text, expected);
  // The 22 characters are the brace, the line break, two blanks and the 18 characters of the
  // quoted key. The next check rules out a line break after the closing brace.
  EXPECT_EQ(text.substr(0, 22), "{\n  \"settings_version\"");
  EXPECT_EQ(text.back(), '}');
}

TEST(SettingsExport, MembersInDeclarationOrderAtEveryLevel) {
  const auto document = OrderedJson::parse(exported(rich_record()));
  // Must hold before the loop, which asks for a field key at each position up to the document's
  // size.
  ASSERT_EQ(document.size(), kAppSettingsFieldCount);
  size_t i = 0;
  for (const auto& [key, value] : document.items()) EXPECT_EQ(key, app_settings_field_key(i++));

  auto keys_of = [](const OrderedJson& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
  };
  auto shape_keys = [](const json_read::RecordShape& shape) {
    return std::vector<std::string>(shape.keys.begin(), shape.keys.end());
  };
  // The lookups below go through a const document and can't create what is absent. The rich record
  // therefore has to hold a binding under x, an entry in each of these lists and a profile.
  EXPECT_EQ(keys_of(document["bindings"]["x"]), shape_keys(shortcut_binding_shape()));
  EXPECT_EQ(keys_of(document["post_process_providers"][0]), shape_keys(post_process_provider_shape()));
  EXPECT_EQ(keys_of(document["post_process_prompts"][0]), shape_keys(llm_prompt_shape()));
  EXPECT_EQ(keys_of(document["post_process_actions"][0]), shape_keys(post_process_action_shape()));
  EXPECT_EQ(keys_of(document["saved_processing_models"][0]), shape_keys(saved_processing_model_shape()));
  EXPECT_EQ(keys_of(document["voice_snippets"][0]), shape_keys(voice_snippet_shape()));
  EXPECT_EQ(keys_of(document["adaptive_machine_profile"]), shape_keys(adaptive_machine_profile_shape()));
  EXPECT_EQ(keys_of(document["adaptive_machine_profile"]["machine_score_details"]),
            shape_keys(machine_score_details_shape()));
}

TEST(SettingsExport, ValueForms) {
  AppSettings s = build_default_settings();
  s.custom_words = {"one", "two"};
  s.audio_feedback_volume = 0.7f;
  s.selected_model = "tab\there \"quoted\" caf\u00e9 \x1f \x7f/";
  const std::string text = exported(s);
  // The leading line break and two blanks tie the match to a top-level member. The value must be
  // the short text 0.7, not the digits that the float shows once widened to double, about
  // 0.69999999.
  EXPECT_NE(text.find("\n  \"audio_feedback_volume\": 0.7,\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"word_correction_threshold\": 0.18,\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"custom_words\": [\n    \"one\",\n    \"two\"\n  ],\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"workspace_custom_words\": [],\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"external_script_path\": null,\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"selected_microphone\": null,\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"adaptive_machine_profile\": null,\n"), std::string::npos);
  EXPECT_NE(text.find("\"selected_model\": \"tab\\there \\\"quoted\\\" caf\u00e9 \\u001f \x7f/\""), std::string::npos);

  // A whole number keeps its .0, and NaN, which JSON can't express, becomes null.
  s.audio_feedback_volume = 1.0f;
  EXPECT_NE(exported(s).find("\"audio_feedback_volume\": 1.0,"), std::string::npos);
  s.audio_feedback_volume = std::nanf("");
  EXPECT_NE(exported(s).find("\"audio_feedback_volume\": null,"), std::string::npos);
}

TEST(SettingsExport, ProfileMemberIsIndentedAtTheDocumentsDepth) {
  AppSettings s = build_default_settings();
  s.adaptive_machine_profile = forms_test::sample_profile();
  const std::string text = exported(s);
  // Each level adds two blanks: four for the profile's members, six for those of its score
  // details.
  EXPECT_NE(text.find("\n  \"adaptive_machine_profile\": {\n    \"profile_schema_version\": 4,\n"
                      "    \"app_version\": \"1.2.3\",\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n      \"gpu_prebench_bonus\": 0.5,\n      \"npu_prebench_bonus\": 0.1,\n"), std::string::npos);
  EXPECT_NE(text.find("\n    \"secondary_model_id\": null,\n"), std::string::npos);
}

TEST(SettingsExport, ExportCarriesNoSecretAndNoScriptPath) {
  AppSettings s = rich_record();
  // One value is only blanks, to show that the keys are emptied whatever they contain.
  s.post_process_api_keys = {{"quillora-cloud", "sk-secret-one"}, {"custom", "   "}};
  s.cloud_transcription_api_keys = {{"groq", "gsk-secret-two"}};
  const AppSettings prepared = settings_for_export(s);
  // The provider ids stay, each with an empty value; only the keys themselves go.
  EXPECT_EQ(prepared.post_process_api_keys, (std::map<std::string, std::string>{{"custom", ""}, {"quillora-cloud", ""}}));
  EXPECT_EQ(prepared.cloud_transcription_api_keys, (std::map<std::string, std::string>{{"groq", ""}}));
  EXPECT_FALSE(prepared.external_script_path);
  EXPECT_EQ(prepared.post_process_models, s.post_process_models);
  EXPECT_EQ(prepared.adaptive_machine_profile, s.adaptive_machine_profile);
  const std::string text = exported(prepared);
  // Both sample keys contain this word, so a single search covers the two maps.
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_NE(text.find("\"external_script_path\": null"), std::string::npos);
}

}  // namespace
}  // namespace quillora::settings
