/*
 * Runs the local speech path end to end with a small generated model: the folder is placed on
 * disk, the model manager finds and selects it, and the transcription manager loads it and returns
 * text, segments and words. One settings store is shared by both managers, which is how the
 * selection made by the first reaches the second. The folder must be in place before the model
 * manager is created, since the test asks for no later rescan.
 */
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "models/store_model_settings.h"
#include "platform/fake/fake_credential_store.h"
#include "test_support/event_recorder.h"
#include "test_support/temp_dir.h"
#include "transcription/transcription_manager.h"

namespace quillora::transcription {
namespace {

namespace fs = std::filesystem;

// Puts the generated model folder where a user installing it by hand would: under the
// data folder's models/, named as the catalog's file name.
void install_by_hand(const fs::path& models_dir) {
  const fs::path target = models_dir / "parakeet-tdt-0.6b-v3-int8";
  fs::create_directories(target);
  for (const auto& entry : fs::directory_iterator(SIZED_SPEECH_MODEL)) {
    if (entry.path().filename() == "stamp") continue;
    std::error_code ec;
    // A hard link avoids copying the data but fails across file systems, so the error is caught in
    // `ec` and a copy made instead. The copy has no error code and throws if it fails too.
    fs::create_hard_link(entry.path(), target / entry.path().filename(), ec);
    if (ec) fs::copy_file(entry.path(), target / entry.path().filename());
  }
}

TEST(GeneratedModel, AHandInstalledFolderIsFoundSelectedLoadedAndTranscribes) {
  test_support::TempDir dir;
  const fs::path data = dir.path() / "com.quillora.desktop";
  install_by_hand(data / "models");
  auto store = std::make_shared<settings::SettingsStore>(data / "settings_store.json",
                                                         std::make_shared<platform::FakeCredentialStore>());
  ASSERT_TRUE(store->update_settings([](settings::AppSettings& s) {
    // Cleared so that the selection checked below can only have been made by the model manager.
    s.selected_model = "";
    s.transcription_engine_mode = settings::TranscriptionEngineMode::Local;
  }));
  models::ModelManagerOptions options;
  options.app_data_dir = data;
  options.resource_dir = fs::path(QUILLORA_SOURCE_DIR) / "resources";
  auto models = models::ModelManager::create(std::make_shared<models::StoreModelSettings>(store), nullptr, options);
  ASSERT_TRUE(models) << models.error().message;

  // The catalog id differs from the folder name on disk, which ends in "int8".
  const auto info = (*models)->get_model_info("parakeet-tdt-0.6b-v3-multilingual");
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->is_downloaded) << "found by the status refresh";
  EXPECT_EQ(store->get_settings().selected_model, "parakeet-tdt-0.6b-v3-multilingual") << "selected at start";

  auto events = std::make_shared<test_support::EventRecorder>();
  TranscriptionManagerDeps deps;
  deps.models = *models;
  deps.settings = store;
  deps.events = events;
  deps.start_watcher = false;
  auto manager = TranscriptionManager::create(std::move(deps));
  // Five seconds of silence: the expected words come from the generated model, not from the sound,
  // while the length sets the last segment's end at 5.0.
  auto out = manager->recognize_in_turn(std::vector<float>(5 * 16000, 0.0f));
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->text, "Hello world. This is Quillora!");
  EXPECT_EQ(manager->current_model_id(), "parakeet-tdt-0.6b-v3-multilingual");
  ASSERT_TRUE(out->segments);
  ASSERT_EQ(out->segments->size(), 2u);
  EXPECT_EQ((*out->segments)[0].text, "Hello world.");
  EXPECT_FLOAT_EQ((*out->segments)[1].end, 5.0f);
  // Compared exactly, because the segments must meet without a gap or an overlap.
  EXPECT_EQ((*out->segments)[0].end, (*out->segments)[1].start);
  ASSERT_TRUE(out->words);
  EXPECT_EQ(out->words->size(), 5u);
  EXPECT_LT((*out->words)[0].start_secs, (*out->words)[1].start_secs);
  EXPECT_TRUE(fs::exists(data / "cache" / "model-runtime-cache" / "parakeet-tdt-0.6b-v3-int8"))
      << "optimised models are cached per model";
  // Only the number of events is fixed here, so emitting one more on this path fails the test.
  EXPECT_EQ(events->events().size(), 2u);
}

}  // namespace
}  // namespace quillora::transcription
