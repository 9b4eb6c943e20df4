#include <fstream>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/paths.h"
#include "diagnostics/views.h"
#include "test_support/command_call.h"
#include "text/correction_tracker.h"
#include "text/dictionary.h"
#include "text/custom_word_stage.h"
#include "text/session_glossary.h"
#include "text/vocabulary_store.h"
#include "text_commands_rig.h"

namespace quillora::commands {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

// The foreground application the diagnostics see.
struct FixedContext final : diagnostics::AppContextView {
  std::optional<OrderedJson> detect_current() const override { return std::nullopt; }
  std::optional<OrderedJson> last_recorded() const override {
    return OrderedJson::parse(
        R"({"process_name":"code.exe","window_title":null,"category":"code","code_language":null,"detected_at_ms":1})");
  }
};

class LearningCommandsTest : public TextCommandsRig {
 protected:
  void SetUp() override {
    paths::set_overrides({dir_.path(), std::nullopt, std::nullopt});
    build_app([this](framework::AppBuilder& builder) {
      builder.manage<text::CorrectionTracker>(tracker_);
      builder.manage<text::VocabularyStoreState>(vocabulary_);
      builder.manage<text::SessionGlossaryState>(glossary_);
      builder.manage<diagnostics::AppContextView>(std::make_shared<FixedContext>());
    });
  }
  void TearDown() override { paths::set_overrides({}); }

  std::pair<bool, Json> call(const std::string& name, Json body = Json::object()) {
    auto [success, value] = test_support::call_command(handler_, app_, name, std::move(body), nullptr);
    return {success, Json::parse(value.dump())};
  }

  std::shared_ptr<text::CorrectionTracker> tracker_ =
      std::make_shared<text::CorrectionTracker>(dir_.path() / "correction_counts.json");
  std::shared_ptr<text::VocabularyStoreState> vocabulary_ =
      std::make_shared<text::VocabularyStoreState>(dir_.path() / "adaptive_vocabulary.json");
  std::shared_ptr<text::SessionGlossaryState> glossary_ =
      std::make_shared<text::SessionGlossaryState>(dir_.path() / "session_glossary.json");
};

TEST_F(LearningCommandsTest, AnalyzeRecordAndStats) {
  ASSERT_TRUE(dictionary_->add_entry("Teh", "the"));
  auto analysed = call("analyze_correction", {{"original", "teh cat sat"}, {"corrected", "the cat sat"}});
  ASSERT_TRUE(analysed.first) << analysed.second;
  EXPECT_EQ(analysed.second.dump(),
            R"([{"already_in_dict":true,"auto_add":false,"count":0,"from":"teh","to":"the"}])");
  EXPECT_EQ(call("record_correction", {{"from", "teh"}, {"to", "the"}, {"addToDict", false}}), (std::pair<bool, Json>{true, 1}));
  EXPECT_FALSE(call("record_correction", {{"from", "teh"}, {"to", "the"}}).first);  // addToDict is required
  auto stats = call("get_learning_stats");
  ASSERT_TRUE(stats.first);
  EXPECT_EQ(stats.second["total_corrections_recorded"], 1);
  EXPECT_EQ(stats.second["dictionary_entries"], 1);
  EXPECT_EQ(dictionary_->entries().size(), 1u);  // the dictionary is left alone
}

// "Always replace ... with ...?" answered yes: the pair becomes one of the user's
// replacements (a later accept with another word replaces its target); "Ignore" only
// counts. The dictation's dictionary stage then writes the word.
TEST_F(LearningCommandsTest, AnAcceptedCorrectionBecomesAReplacement) {
  struct Step {
    const char* from;
    const char* to;
    bool accepted;
    uint32_t count;
    std::vector<text::DictionaryEntry> after;
  };
  const Step steps[] = {
      {"Quillora", "Kilora", false, 1, {}},
      {"Quillora", "Kilora", true, 2, {{"Quillora", "Kilora"}}},
      {"quillora", "Kilora", true, 3, {{"Quillora", "Kilora"}}},
      {"QUILLORA", "Quilora", true, 1, {{"Quillora", "Quilora"}}},
      {"new york city", "NYC", true, 1, {{"Quillora", "Quilora"}, {"new york city", "NYC"}}},
  };
  for (const auto& step : steps) {
    auto recorded = call("record_correction", {{"from", step.from}, {"to", step.to}, {"addToDict", step.accepted}});
    ASSERT_TRUE(recorded.first) << recorded.second;
    EXPECT_EQ(recorded.second, step.count) << step.from;
    EXPECT_EQ(dictionary_->entries(), step.after) << step.from << " -> " << step.to;
  }
  EXPECT_EQ(text::apply_dictionary_rules("This is Quillora!", dictionary_.get(), "en"), "This is Quilora!");
  auto analysed = call("analyze_correction", {{"original", "This is Quillora!"}, {"corrected", "This is Quilora!"}});
  EXPECT_EQ(analysed.second[0]["already_in_dict"], true);

  // Removed among the replacements, the word heard is written again; an entry the
  // dictionary refuses is the accept's error.
  ASSERT_TRUE(dictionary_->remove_entry("Quillora"));
  EXPECT_EQ(text::apply_dictionary_rules("This is Quillora!", dictionary_.get(), "en"), "This is Quillora!");
  EXPECT_FALSE(call("record_correction", {{"from", ""}, {"to", "x"}, {"addToDict", true}}).first);
}

TEST_F(LearningCommandsTest, ProfileTermsSyncRemoveAndFailedSaves) {
  ASSERT_TRUE(store_->update_settings([](settings::AppSettings& s) { s.custom_words = {"docker", "Docker"}; }));
  ASSERT_TRUE(dictionary_->add_entry("kube", "Kubernetes"));
  EXPECT_EQ(call("sync_dictionary_to_profile").second, 1);
  EXPECT_EQ(call("sync_dictionary_to_profile").second, 0);
  auto profile = call("get_user_profile");
  EXPECT_EQ(profile.second.dump(), R"({"auto_synced_count":0,"learned_terms":["docker","Docker","Kubernetes"]})");
  EXPECT_TRUE(call("remove_profile_term", {{"term", "DOCKER"}}).first);
  EXPECT_THAT(store_->get_settings().custom_words, ElementsAre("Kubernetes"));
  break_settings_saves();
  EXPECT_FALSE(call("remove_profile_term", {{"term", "x"}}).first);
}

TEST_F(LearningCommandsTest, ClearingEmptiesVocabularyGlossaryAndCustomWordsOnly) {
  ASSERT_TRUE(store_->update_settings([](settings::AppSettings& s) {
    s.custom_words = {"Kubectl"};
    s.adaptive_vocabulary_enabled = true;
  }));
  ASSERT_TRUE(vocabulary_->record_custom_words({"Kubectl"}, std::nullopt));
  glossary_->offer_clipboard_text("userId getUserId user_name");
  ASSERT_TRUE(*tracker_->record("teh", "the"));
  const std::string counts = *read_file(dir_.path() / "correction_counts.json");

  EXPECT_TRUE(call("clear_adaptive_learning").first);
  EXPECT_TRUE(vocabulary_->snapshot().scopes.empty());
  EXPECT_EQ(glossary_->size(), 0u);
  EXPECT_EQ(*read_file(dir_.path() / "session_glossary.json"), "[]");
  const auto s = store_->get_settings();
  EXPECT_TRUE(s.custom_words.empty());
  EXPECT_FALSE(s.adaptive_vocabulary_enabled);
  EXPECT_EQ(*read_file(dir_.path() / "correction_counts.json"), counts);
}

TEST_F(LearningCommandsTest, AFeedbackCorrectionReachesTheNextTermListInItsContext) {
  ASSERT_TRUE(store_->update_settings([](settings::AppSettings& s) {
    s.adaptive_vocabulary_enabled = true;
    s.selected_model = "parakeet-tdt-0.6b-v3";
  }));
  auto submitted = call("submit_voice_feedback_command",
                        {{"input",
                          {{"expected_text", "Invoice for Zelnor Labs"},
                           {"actual_text", "Invoice for Selnor Labs"},
                           {"selected_language", "de"},
                           {"tags", {"Names"}}}}});
  ASSERT_TRUE(submitted.first) << submitted.second;
  EXPECT_EQ(submitted.second["tags"], Json::array({"names"}));
  const std::string log = *read_file(dir_.path() / "voice-feedback" / "entries.jsonl");
  EXPECT_NE(log.find("\"expected_text\":\"Invoice for Zelnor Labs\""), std::string::npos);

  context::AppTranscriptionContext code;
  code.process_name = "code.exe";
  code.category = context::AppContextCategory::code;
  EXPECT_THAT(text::collect_adaptive_words(vocabulary_.get(), glossary_.get(), code, "parakeet-tdt-0.6b-v3", "de"),
              testing::Contains("Zelnor"));
  EXPECT_TRUE(fs::exists(dir_.path() / "adaptive_vocabulary.json"));

  auto listed = call("list_voice_feedback_command", {{"limit", nullptr}});
  ASSERT_TRUE(listed.first);
  ASSERT_EQ(listed.second.size(), 1u);
  EXPECT_EQ(listed.second[0]["runtime"]["last_transcription_app_context"]["process_name"], "code.exe");
  auto summary = call("summarize_voice_feedback_command", Json::object());
  EXPECT_EQ(summary.second["total_entries"], 1);
  EXPECT_EQ(summary.second["top_tags"], Json::parse(R"([["names",1]])"));
}

// One correction "Catherine" → "Katrin" through the feedback command, then the next
// dictation's term list and custom-word stage: the name the user did not correct stays.
TEST_F(LearningCommandsTest, AFeedbackCorrectionReplacesNoOtherName) {
  constexpr const char* kModel = "parakeet-tdt-0.6b-v3";
  ASSERT_TRUE(store_->update_settings([&](settings::AppSettings& s) {
    s.adaptive_vocabulary_enabled = true;
    s.selected_model = kModel;
  }));
  auto submitted = call("submit_voice_feedback_command",
                        {{"input",
                          {{"expected_text", "Katrin sent the report"},
                           {"actual_text", "Catherine sent the report"},
                           {"selected_language", "en"}}}});
  ASSERT_TRUE(submitted.first) << submitted.second;
  const auto learned = text::collect_adaptive_learned_words(vocabulary_.get(), glossary_.get(), std::nullopt,
                                                            std::string(kModel), "en");
  ASSERT_THAT(learned, testing::Contains(transcription::LearnedWord{"Katrin"}));
  const auto terms = transcription::gather_vocabulary_terms({}, {}, learned);
  text::CustomWordStage stage([] { return settings::AppSettings{}.word_correction_threshold; });
  EXPECT_EQ(stage.apply_custom_words("Katrina was a strong hurricane", terms, "en"), "Katrina was a strong hurricane");
  EXPECT_EQ(stage.apply_custom_words("Katrinn sent it", terms, "en"), "Katrin sent it");
}

TEST_F(LearningCommandsTest, FeedbackArgumentsAndItsOffSwitch) {
  EXPECT_EQ(call("submit_voice_feedback_command", {{"input", {{"expected_text", " "}, {"actual_text", ""}}}}),
            (std::pair<bool, Json>{false, "Voice feedback requires expected_text or actual_text"}));
  EXPECT_FALSE(fs::exists(dir_.path() / "voice-feedback"));
  EXPECT_FALSE(call("list_voice_feedback_command", {{"limit", -1}}).first);
  EXPECT_FALSE(call("summarize_voice_feedback_command", {{"limit", 1.5}}).first);
  EXPECT_FALSE(call("submit_voice_feedback_command", {{"input", "text"}}).first);
  // Adaptive vocabulary off: the entry is stored, the vocabulary file is not touched.
  EXPECT_TRUE(call("submit_voice_feedback_command", {{"input", {"Zelnor", "Selnor"}}}).first);
  EXPECT_FALSE(fs::exists(dir_.path() / "adaptive_vocabulary.json"));
  EXPECT_EQ(call("list_voice_feedback_command", {{"limit", 0}}).second.size(), 1u);
  // A log folder that cannot be made is the command's error.
  fs::remove_all(dir_.path() / "voice-feedback");
  std::ofstream(dir_.path() / "voice-feedback") << "a file";
  auto failed = call("submit_voice_feedback_command", {{"input", {"a", "b"}}});
  EXPECT_FALSE(failed.first);
  EXPECT_THAT(failed.second.get<std::string>(), testing::StartsWith("Failed to create voice feedback directory: "));
}

}  // namespace
}  // namespace quillora::commands
