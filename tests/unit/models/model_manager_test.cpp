/*
 * These tests run the model catalog lookups, the folder validation and the model manager against
 * real files in a temporary directory. The manager tests share one pattern: write a catalog and
 * model files to disk, seed the settings, build a manager, then compare its reports, log lines and
 * settings with what was on disk. Order matters, because construction itself scans the models
 * folder, cleans up leftovers and repairs the selection. Whatever construction should see must
 * therefore exist before the manager is built. The first two tests need no manager and call free
 * functions directly.
 */
#include "models/model_manager.h"

#include <gtest/gtest.h>

#include "model_test_support.h"
#include "models/model_catalog.h"
#include "test_support/temp_dir.h"

namespace quillora::models {
namespace {

namespace fs = std::filesystem;
using testing::FakeSettings;
using testing::LogCapture;
using test_support::EventRecorder;
using testing::sparse_file;
using testing::write_text;

// Builds a catalog entry for a single-file model. The file name and asset path both derive from
// the id, so "b" gives "b.bin", which the downloaded() helper and the URL check rely on. No
// archive digest is set, and translation support is off for every entry built here.
OrderedJson file_model(const std::string& id, float accuracy = 0.5f, std::vector<std::string> languages = {"en"}) {
  return {{"id", id},
          {"name", "Name " + id},
          {"description", "d"},
          {"filename", id + ".bin"},
          {"asset_path", id + ".bin"},
          {"size_mb", 1},
          {"is_directory", false},
          {"engine_type", "Parakeet"},
          {"accuracy_score", accuracy},
          {"speed_score", 0.5},
          {"supports_translation", false},
          {"is_recommended", false},
          {"supported_languages", languages}};
}

// Each test gets its own temporary directory, settings and event recorder. No manager is built in
// advance, so a test can arrange the disk and settings first.
class ModelManagerTest : public ::testing::Test {
 protected:
  fs::path models_dir() const { return dir_.path() / "data" / "models"; }
  // Overwrites the catalog in the resource folder. Language sets are left empty, so entries must
  // list their languages inline rather than refer to a set. A test that never calls this gets the
  // built-in catalog.
  void use_catalog(const std::vector<OrderedJson>& models) {
    OrderedJson root = {{"version", 1}, {"language_sets", OrderedJson::object()}, {"models", models}};
    write_text(dir_.path() / "resources" / "model_catalog.json", root.dump());
  }
  // Five bytes are enough to count as downloaded, since single-file entries from file_model() have
  // no minimum size checked. It suits only entries whose file name is the id plus ".bin".
  void downloaded(const std::string& id) { write_text(models_dir() / (id + ".bin"), "model"); }
  // Passes on whatever settings_ points to at the time of the call, so a test that swaps the
  // settings must do so first.
  Result<std::shared_ptr<ModelManager>> make() {
    ModelManagerOptions options;
    options.app_data_dir = dir_.path() / "data";
    options.resource_dir = dir_.path() / "resources";
    options.asset_origin = "https://assets.example";
    return ModelManager::create(settings_, events_, options);
  }

  test_support::TempDir dir_;
  std::shared_ptr<FakeSettings> settings_ = std::make_shared<FakeSettings>();
  std::shared_ptr<EventRecorder> events_ = std::make_shared<EventRecorder>();
};

TEST(ModelIds, CanonicalIdsAndLookups) {
  EXPECT_EQ(canonical_model_id(" parakeet-tdt-0.6b-v3-int8\t"), "parakeet-tdt-0.6b-v3-multilingual");
  EXPECT_EQ(canonical_model_id("parakeet-tdt-0.6b-v3-english"), "parakeet-tdt-0.6b-v3-multilingual");
  EXPECT_EQ(canonical_model_id("parakeet-tdt-0.6b-v3"), "parakeet-tdt-0.6b-v3-multilingual");
  // The no-break space is two bytes in UTF-8, so trimming has to handle more than ASCII blanks. An
  // id with no mapping comes back otherwise unchanged.
  EXPECT_EQ(canonical_model_id("\u00a0other "), "other");

  auto builtin = parse_model_catalog(builtin_model_catalog_text(), "https://a/models");
  ASSERT_TRUE(builtin.has_value());
  ModelMap map = *builtin;
  // Starting from a real entry keeps every other field valid; only the id and file name differ, so
  // those alone decide the lookups below.
  ModelInfo legacy = map.front();
  legacy.id = "legacy-listed";
  legacy.filename = "legacy.bin";
  map.push_back(legacy);
  // This string is both an old id and the built-in entry's file name, and either reading leads to
  // the same entry.
  EXPECT_EQ(find_model_entry(map, "parakeet-tdt-0.6b-v3-int8")->id, "parakeet-tdt-0.6b-v3-multilingual");
  EXPECT_EQ(find_model_entry(map, " legacy-listed ")->id, "legacy-listed");
  EXPECT_EQ(find_model_entry(map, "parakeet-tdt-0.6b-v3-int8")->filename, "parakeet-tdt-0.6b-v3-int8");
  // No id matches here, so the entry is found by its file name.
  EXPECT_EQ(find_model_entry(map, "legacy.bin")->id, "legacy-listed");
  EXPECT_EQ(find_model_entry(map, "nothing"), nullptr);
  EXPECT_EQ(find_model_entry(ModelMap{}, "parakeet-tdt-0.6b-v3"), nullptr);
}

TEST(ModelDirectory, RequiredFilesAndMinimumSizes) {
  const std::string id = "parakeet-tdt-0.6b-v3-multilingual";
  test_support::TempDir dir;
  const fs::path m = dir.path() / "model";
  // Wipes the folder first so damage from one case can't leak into the next. The encoder and
  // config files sit exactly on their minimum sizes, which shows that the limit itself is
  // accepted.
  auto make_valid = [&] {
    fs::remove_all(m);
    sparse_file(m / "encoder-model.int8.onnx", 100'000'000);
    sparse_file(m / "decoder_joint-model.int8.onnx", 1'000'000);
    sparse_file(m / "nemo128.onnx", 10'000);
    sparse_file(m / "vocab.txt", 10'000);
    sparse_file(m / "config.json", 10);
  };
  make_valid();
  EXPECT_TRUE(validate_model_directory(id, m).has_value());

  struct Case {
    std::function<void()> damage;
    std::string error;
  };
  // Each case breaks one thing in a valid folder and expects the exact message. The two resize
  // cases go one byte under the limit: 99,999,999 against 100,000,000, and 9 against 10.
  const std::vector<Case> cases = {
      {[&] { fs::resize_file(m / "encoder-model.int8.onnx", 99'999'999); },
       "file 'encoder-model.int8.onnx' is too small (99999999 bytes, expected at least 100000000 bytes)"},
      {[&] { fs::resize_file(m / "config.json", 9); }, "file 'config.json' is too small (9 bytes, expected at least 10 bytes)"},
      {[&] { fs::remove(m / "nemo128.onnx"); }, "missing required file 'nemo128.onnx' in " + m.string()},
      {[&] {
         // The name still exists but is now a folder, so the error differs from the one for a
         // missing file.
         fs::remove(m / "vocab.txt");
         fs::create_directory(m / "vocab.txt");
       },
       "required path 'vocab.txt' is not a file in " + m.string()},
      {[&] {
         // The link points to a regular file well over the 10-byte minimum, yet it is rejected, so
         // links are not followed when checking the file type.
         fs::remove(m / "config.json");
         fs::create_symlink(m / "nemo128.onnx", m / "config.json");
       },
       "required path 'config.json' is not a file in " + m.string()},
      {[&] { fs::remove_all(m); }, "model directory does not exist: " + m.string()},
  };
  for (const auto& c : cases) {
    make_valid();
    c.damage();
    auto result = validate_model_directory(id, m);
    ASSERT_FALSE(result.has_value()) << c.error;
    EXPECT_EQ(result.error().message, c.error);
  }
  // Other ids only need the folder; the int8 legacy id is not checked either.
  fs::remove_all(m);
  fs::create_directories(m);
  EXPECT_TRUE(validate_model_directory("parakeet-tdt-0.6b-v3-int8", m).has_value());
  EXPECT_TRUE(validate_model_directory("custom", m).has_value());
  // The same empty folder fails under this older id, so it does get the file checks.
  EXPECT_FALSE(validate_model_directory("parakeet-tdt-0.6b-v3-english", m).has_value());
}

TEST_F(ModelManagerTest, CreatesFoldersAndReportsDownloadState) {
  // The third entry is present in the catalog but hidden from list_models(), which is why two
  // models are expected below.
  use_catalog({file_model("a"), file_model("b"), file_model("parakeet-tdt-0.6b-v3")});
  downloaded("a");
  // A partial file doesn't count as a download, but its size is reported so progress is known.
  sparse_file(models_dir() / "b.bin.partial", 12345);
  // An earlier build's optimised models in the data folder go: they belong in the cache.
  fs::create_directories(dir_.path() / "data" / "model-runtime-cache" / "a");
  auto manager = make();
  ASSERT_TRUE(manager.has_value()) << manager.error().message;
  EXPECT_EQ((*manager)->model_runtime_cache_dir(), dir_.path() / "data" / "cache" / "model-runtime-cache");
  EXPECT_TRUE(fs::is_directory((*manager)->model_runtime_cache_dir()));
  EXPECT_FALSE(fs::exists(dir_.path() / "data" / "model-runtime-cache"));
  auto a = (*manager)->get_model_info("a");
  auto b = (*manager)->get_model_info("b");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->is_downloaded);
  EXPECT_FALSE(b->is_downloaded);
  EXPECT_EQ(b->partial_size, 12345u);
  // The address is the asset origin, then "/models/", then the entry's asset path.
  EXPECT_EQ(b->url, "https://assets.example/models/b.bin");

  auto listed = (*manager)->list_models();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "a");
  EXPECT_EQ(listed[1].id, "b");
}

// The shipped catalog has no archive digest: nothing is fetched, the user is told where
// the files go (the model named as the README names it), and a folder completed by hand
// counts at the next look.
TEST_F(ModelManagerTest, ShippedCatalogModelIsInstalledByHand) {
  auto manager = make();  // no catalog file: the built-in one
  ASSERT_TRUE(manager.has_value()) << manager.error().message;
  const std::string id = "parakeet-tdt-0.6b-v3-multilingual";
  auto entry = (*manager)->get_model_info(id);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(can_download(*entry));
  // The folder is named after the entry's file name, not its id.
  const fs::path folder = models_dir() / "parakeet-tdt-0.6b-v3-int8";
  const std::string text = (*manager)->missing_model_text();
  EXPECT_EQ(text, "No speech model is installed. Put the files of Parakeet TDT 0.6B v3 int8 in " + folder.string() +
                      " (see \"Installing the speech model by hand\" in the README), then dictate again.");
  EXPECT_EQ((*manager)->speech_model_folder(), folder) << "the folder the text names";
  auto refused = (*manager)->download_model(id);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "This build cannot download the model. " + text);
  // The refusal comes before any download state is set or progress event is sent.
  EXPECT_FALSE((*manager)->get_model_info(id)->is_downloading);
  EXPECT_TRUE(events_->named("model-download-progress").empty());

  sparse_file(folder / "encoder-model.int8.onnx", 100'000'000);
  sparse_file(folder / "decoder_joint-model.int8.onnx", 1'000'000);
  sparse_file(folder / "nemo128.onnx", 10'000);
  sparse_file(folder / "vocab.txt", 10'000);
  (*manager)->refresh_installed_models();
  EXPECT_FALSE((*manager)->get_model_info(id)->is_downloaded) << "four files of five";
  // Asked to download the folder the user is filling: refused, and nothing of theirs goes.
  ASSERT_FALSE((*manager)->download_model(id).has_value());
  EXPECT_TRUE(fs::exists(folder / "encoder-model.int8.onnx"));
  EXPECT_TRUE(fs::exists(folder / "vocab.txt"));
  sparse_file(folder / "config.json", 10);
  (*manager)->refresh_installed_models();
  EXPECT_TRUE((*manager)->get_model_info(id)->is_downloaded);

  // A download needs both a digest and a URL: with the digest filled in it is allowed, and
  // removing the URL blocks it again.
  entry->expected_sha256 = std::string(64, 'a');
  EXPECT_TRUE(can_download(*entry));
  entry->url.reset();
  EXPECT_FALSE(can_download(*entry));
}

TEST_F(ModelManagerTest, RecommendationComesFromTheMachineProfile) {
  auto a = file_model("a");
  // The catalog's own flag is set to show that it is ignored: without a machine profile, nothing
  // is recommended.
  a["is_recommended"] = true;
  use_catalog({a, file_model("b"), file_model("c")});
  auto manager = make();
  ASSERT_TRUE(manager.has_value());
  for (const auto& m : (*manager)->list_models()) EXPECT_FALSE(m.is_recommended) << m.id;

  settings_->update([](ModelSettings& s) {
    // Both the recommended and the secondary model get flagged. The change shows in the next
    // listing without a refresh or a new manager.
    s.adaptive_machine_profile = ModelProfileSettings{"b", "c", std::nullopt};
    return true;
  });
  auto listed = (*manager)->list_models();
  EXPECT_FALSE(listed[0].is_recommended);
  EXPECT_TRUE(listed[1].is_recommended);
  EXPECT_TRUE(listed[2].is_recommended);
}

TEST_F(ModelManagerTest, InterruptedExtractionIsCleanedUp) {
  auto dir_model = file_model("d");
  dir_model["is_directory"] = true;
  dir_model["filename"] = "d-dir";
  use_catalog({dir_model});
  // The leftover folder is named after the file name "d-dir", not the id "d". The nested folder
  // makes sure that removal is recursive.
  fs::create_directories(models_dir() / "d-dir.extracting" / "inner");
  // Must exist before the manager is built, because the warning is logged during construction.
  LogCapture logs;
  auto manager = make();
  ASSERT_TRUE(manager.has_value());
  EXPECT_FALSE(fs::exists(models_dir() / "d-dir.extracting"));
  EXPECT_TRUE(logs.contains(log::Level::warn, "Cleaning up interrupted extraction for model: d"));
}

TEST_F(ModelManagerTest, FallbackModelForALanguage) {
  // "absent" has the best score but is never downloaded, so it must not win any of the choices
  // below.
  use_catalog({file_model("low", 0.5f, {"en", "fr"}), file_model("tie1", 0.8f, {"en"}), file_model("tie2", 0.8f, {"en"}),
               file_model("zh", 0.9f, {"zh"}), file_model("absent", 0.99f, {"en"})});
  for (auto id : {"low", "tie1", "tie2", "zh"}) downloaded(id);
  auto manager = make();
  ASSERT_TRUE(manager.has_value());
  auto& m = **manager;
  // Both ties score 0.8, and the later one in the catalog wins. The last argument excludes a
  // model, so naming "tie2" next gives "tie1".
  EXPECT_EQ(select_fallback_model_for_language(m, "en", false, "")->id, "tie2");
  EXPECT_EQ(select_fallback_model_for_language(m, "en", false, "tie2")->id, "tie1");
  EXPECT_EQ(select_fallback_model_for_language(m, "fr", false, "")->id, "low");
  EXPECT_FALSE(select_fallback_model_for_language(m, "fr", false, "low").has_value());
  // A regional tag matches a model that lists only the base language. "auto" then accepts any
  // language, so the highest downloaded score, 0.9, wins.
  EXPECT_EQ(select_fallback_model_for_language(m, "zh-Hant", false, "")->id, "zh");
  EXPECT_EQ(select_fallback_model_for_language(m, "auto", false, "")->id, "zh");
  // Asking for translation leaves no candidate, since every entry has it switched off.
  EXPECT_FALSE(select_fallback_model_for_language(m, "en", true, "").has_value());
}

TEST_F(ModelManagerTest, SelectionRepairAndAutoSelection) {
  struct Case {
    std::string name;
    ModelSettings before;
    std::vector<std::string> downloaded;
    std::string selected_after;
    int writes;  // how many settings writes construction made
  };
  auto profile = [](std::string recommended, std::optional<std::string> secondary) {
    return ModelProfileSettings{std::move(recommended), std::move(secondary), std::nullopt};
  };
  auto with = [](std::string selected, std::optional<ModelProfileSettings> p = std::nullopt) {
    ModelSettings s;
    s.selected_model = std::move(selected);
    s.adaptive_machine_profile = std::move(p);
    return s;
  };
  ModelSettings cloud = with("gone");
  cloud.transcription_engine_mode = TranscriptionEngineMode::GroqCloud;

  // Clearing an unknown id and choosing a replacement are separate writes, hence 2 for "gone" with
  // "b" on disk. A recommended model that is in the catalog but not downloaded drops the whole
  // profile, so "b" is chosen and not the secondary "c". Only a recommended id missing from the
  // catalog leads to the secondary. The last case must stay last, because the check after the loop
  // reads its settings.
  const std::vector<Case> cases = {
      {"legacy id rewritten and kept", with("parakeet-tdt-0.6b-v3-english"), {},
       "parakeet-tdt-0.6b-v3-multilingual", 1},
      {"blanks trimmed", with(" parakeet-tdt-0.6b-v3-multilingual "), {},
       "parakeet-tdt-0.6b-v3-multilingual", 1},
      {"unknown cleared, then a downloaded model chosen", with("gone"), {"b"}, "b", 2},
      {"unknown cleared, nothing downloaded", with("gone"), {}, "", 1},
      {"cloud mode leaves the selection alone", cloud, {"b"}, "gone", 0},
      {"nothing downloaded, nothing written", with(""), {}, "", 0},
      {"general rule skips the hidden legacy id", with(""), {"parakeet-tdt-0.6b-v3", "c"}, "c", 1},
      {"recommended not downloaded: profile abandoned", with("", profile("a", "c")), {"b", "c"}, "b", 1},
      {"recommended not in catalog: secondary tried", with("", profile("zzz", "c")), {"b", "c"}, "c", 1},
      {"recommended downloaded", with("", profile("c", std::nullopt)), {"b", "c"}, "c", 1},
      {"legacy profile ids rewritten", with("", profile("parakeet-tdt-0.6b-v3-int8", std::nullopt)),
       {}, "", 1},
  };
  for (const auto& c : cases) {
    OrderedJson native = OrderedJson::parse(builtin_model_catalog_text())["models"][0];
    // The reference would point into the language sets, which use_catalog() writes empty.
    native.erase("supported_languages_ref");
    use_catalog({native, file_model("parakeet-tdt-0.6b-v3"),
                 file_model("a"), file_model("b"), file_model("c")});
    // All cases share one temporary directory, so models from the previous case have to go first.
    fs::remove_all(models_dir());
    for (const auto& id : c.downloaded) downloaded(id);
    // Fresh settings also restart the write count for each case.
    settings_ = std::make_shared<FakeSettings>(c.before);
    auto manager = make();
    ASSERT_TRUE(manager.has_value()) << c.name << ": " << manager.error().message;
    EXPECT_EQ(settings_->read().selected_model, c.selected_after) << c.name;
    EXPECT_EQ(settings_->writes(), c.writes) << c.name;
  }
  // The legacy profile id was canonicalised.
  EXPECT_EQ(settings_->read().adaptive_machine_profile->recommended_model_id, "parakeet-tdt-0.6b-v3-multilingual");
}

TEST_F(ModelManagerTest, BundledModelMovesToTheModelsFolder) {
  use_catalog({file_model("a")});
  // This file has no entry in the catalog above, so the transfer does not depend on one.
  write_text(dir_.path() / "resources" / "models" / "ggml-small.bin", "weights");
  auto manager = make();
  ASSERT_TRUE(manager.has_value());
  EXPECT_EQ(testing::read_text(models_dir() / "ggml-small.bin"), "weights");
}

TEST_F(ModelManagerTest, ConstructionFailures) {
  write_text(dir_.path() / "resources" / "model_catalog.json", R"({"version": 3, "language_sets": {}, "models": []})");
  auto bad_catalog = make();
  ASSERT_FALSE(bad_catalog.has_value());
  EXPECT_EQ(bad_catalog.error().message, "Unsupported model catalog version: 3");

  // A valid catalog replaces the bad one, so the next failure can only come from the origin.
  use_catalog({file_model("a")});
  // Filled in by hand because make() always uses an HTTPS origin.
  ModelManagerOptions options;
  options.app_data_dir = dir_.path() / "data";
  options.resource_dir = dir_.path() / "resources";
  options.asset_origin = "http://assets.example";
  auto plain_http = ModelManager::create(settings_, events_, options);
  ASSERT_FALSE(plain_http.has_value());
  EXPECT_EQ(plain_http.error().message, "Model asset origin must be an HTTPS address: http://assets.example");
}

}  // namespace
}  // namespace quillora::models
