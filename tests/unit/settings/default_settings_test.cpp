/*
 * Pins the default settings record: its stored JSON form, the shape of its maps and lists, and the
 * exact size and ending of the built-in prompts. The stored form is checked in both directions
 * against one fixture, written and then read back, so a changed default needs a changed fixture
 * too. Tests that look at the record build it anew, so they share no state.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "settings/app_settings.h"
#include "settings/defaults.h"

namespace quillora::settings {
namespace {

// A file that can't be opened gives an empty string instead of an error, which is why the caller
// checks for emptiness before comparing. Binary mode keeps line endings as stored, as the
// comparison is byte for byte.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QUILLORA_FIXTURE_DIR) + "/settings/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DefaultSettings, StoredFormMatchesTheFixtureByteForByte) {
  auto written = settings_to_json_value(build_default_settings());
  ASSERT_TRUE(written);
  const std::string expected = fixture("default_settings.json");
  ASSERT_FALSE(expected.empty());
  // dump(2) indents by two spaces and ends without a newline, so the newline that closes the
  // fixture is added here.
  EXPECT_EQ(written->dump(2) + "\n", expected);
  // And the fixture reads back as the default record.
  auto read = settings_from_json_value(Json::parse(expected));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, build_default_settings());
}

TEST(DefaultSettings, ShapeOfTheRecord) {
  const AppSettings s = build_default_settings();
  EXPECT_EQ(s, build_default_settings());
  EXPECT_EQ(s.settings_version, 2u);
  EXPECT_EQ(s.bindings.size(), 12u);
  EXPECT_EQ(s.post_process_providers.size(), 1u);
  EXPECT_EQ(s.post_process_prompts.size(), 2u);
  ASSERT_EQ(s.post_process_actions.size(), 5u);
  EXPECT_EQ(s.post_process_api_keys, (std::map<std::string, std::string>{{"quillora-cloud", ""}}));
  EXPECT_EQ(s.post_process_models,
            (std::map<std::string, std::string>{{"quillora-cloud", "llama-3.3-70b-versatile"}}));
  EXPECT_EQ(s.cloud_transcription_api_keys, (std::map<std::string, std::string>{{"groq", ""}}));
  EXPECT_TRUE(s.custom_words.empty() && s.speaking_rate_pauses.empty() && s.saved_processing_models.empty() &&
              s.voice_snippets.empty());
  EXPECT_FALSE(s.adaptive_machine_profile);
  EXPECT_EQ(s.model_unload_timeout, ModelUnloadTimeout::Min5);
  EXPECT_FALSE(s.save_audio_recordings);
  EXPECT_FALSE(s.post_process_enabled);
  EXPECT_TRUE(s.push_to_talk);
  EXPECT_EQ(s.recording_mode, RecordingMode::PushToTalk);
  EXPECT_EQ(s.keyboard_implementation, KeyboardImplementation::Framework);

  // Collects the ids in the order the loop visits them, and the comparison below depends on that
  // order: the expected six are listed alphabetically.
  std::vector<std::string> without_shortcut;
  for (const auto& [id, b] : s.bindings) {
    EXPECT_EQ(b.id, id);
    EXPECT_EQ(b.current_binding, b.default_binding) << id;
    if (b.default_binding.empty()) without_shortcut.push_back(id);
  }
  EXPECT_EQ(without_shortcut, (std::vector<std::string>{"agent_key", "copy_latest_history", "meeting_key",
                                                        "note_key", "show_history", "toggle_language"}));
  EXPECT_EQ(s.bindings.at("toggle_language").description,
            "Cycles through transcription languages (English \xE2\x86\x94 French).");
  EXPECT_EQ(s.bindings.at("transcribe_with_post_process").default_binding, "ctrl+shift+space");
}

TEST(DefaultSettings, BuiltInTextsByteForByte) {
  const AppSettings s = build_default_settings();
  const auto& provider = s.post_process_providers[0];
  EXPECT_EQ(provider.label, "Quillora Cloud \xE2\x9A\xA1");
  // size() counts bytes: 15 for the ASCII text up to and including the space, plus 3 for the
  // escaped bytes, gives 18.
  EXPECT_EQ(provider.label.size(), 18u);
  EXPECT_TRUE(provider.base_url.ends_with("/llm/v1"));
  // Rejects a base address joined with a doubled slash, which the check above would let through.
  EXPECT_FALSE(provider.base_url.ends_with("//llm/v1"));

  struct Text {
    std::string text;
    size_t bytes;
  };
  // Sizes are in bytes. The second prompt's length follows kFrameworkProductName, so a longer name
  // raises the expected size by the same number of bytes.
  const Text texts[] = {
      {s.post_process_prompts[0].prompt, 580},
      {s.post_process_prompts[1].prompt, 787 + std::string_view(kFrameworkProductName).size()},
      {s.post_process_actions[0].prompt, 238},
      {s.post_process_actions[1].prompt, 679},
      {s.post_process_actions[2].prompt, 614},
      {s.post_process_actions[3].prompt, 449},
      {s.post_process_actions[4].prompt, 615},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.text.substr(0, 40));
    EXPECT_EQ(t.text.size(), t.bytes);
    EXPECT_TRUE(t.text.ends_with("\n${output}"));
  }
  EXPECT_NE(s.post_process_prompts[1].prompt.find("OAuth, React, GTK, useState"), std::string::npos);
  EXPECT_EQ(s.post_process_prompts[0].id, "default_improve_transcriptions");
  EXPECT_EQ(s.post_process_prompts[1].name, "Clean for LLM");

  const char* names[] = {"Correct", "CRM Note", "Follow-up Email", "Prospect Message", "Account Summary"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(s.post_process_actions[i].key, i + 1);
    EXPECT_EQ(s.post_process_actions[i].name, names[i]);
    EXPECT_FALSE(s.post_process_actions[i].model);
    EXPECT_FALSE(s.post_process_actions[i].provider_id);
  }
}

// Ids are matched exactly, so a different case is an unknown provider, and an unknown or empty id
// gives an empty model name instead of an error.
TEST(DefaultSettings, DefaultModelPerProvider) {
  EXPECT_EQ(default_post_process_model("quillora-cloud"), "llama-3.3-70b-versatile");
  EXPECT_EQ(default_post_process_model("apple_intelligence"), "Apple Intelligence");
  EXPECT_EQ(default_post_process_model("groq"), "");
  EXPECT_EQ(default_post_process_model("Quillora-Cloud"), "");
  EXPECT_EQ(default_post_process_model(""), "");
}

}  // namespace
}  // namespace quillora::settings
