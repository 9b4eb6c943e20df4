/*
 * Checks how catalog text becomes a list of ModelInfo, how one of them is written back as JSON,
 * and which catalog is used when the file on disk cannot be read. Most inputs come from
 * catalog_with, which patches one valid entry so that a case differs from a good catalog only in
 * the field it is about. The parser tests work on strings alone; the loading test at the end
 * writes model_catalog.json into a temporary folder and changes it step by step.
 */
#include "models/model_catalog.h"

#include <gtest/gtest.h>

#include "model_test_support.h"
#include "test_support/temp_dir.h"

namespace quillora::models {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::write_text;

constexpr std::string_view kBase = "https://assets.example/models";

// A catalog with one entry whose fields are replaced or added by `entry_extra`
// (a JSON object text merged over the defaults).
std::string catalog_with(const std::string& entry_patch, const std::string& root_patch = "{}") {
  // These defaults form a valid entry on their own, so catalog_with("{}") must parse. A test that
  // expects a failure can therefore blame its patch.
  OrderedJson entry = OrderedJson::parse(R"({
    "id": "m1", "name": "Model", "description": "d", "filename": "m1.bin", "asset_path": "m1.bin",
    "expected_sha256": null, "size_mb": 5, "is_directory": false, "engine_type": "Parakeet",
    "accuracy_score": 0.5, "speed_score": 0.5, "supports_translation": false, "is_recommended": false,
    "supported_languages": ["en"]})");
  // Merge patch rules apply: a null deletes the field, so {"name": null} yields an entry without a
  // name, not one whose name is null. Objects are merged key by key, while an array such as
  // supported_languages replaces the old one whole.
  entry.merge_patch(OrderedJson::parse(entry_patch));
  OrderedJson root = OrderedJson::object();
  root["version"] = 1;
  root["language_sets"] = {{"eu", {"en", "fr"}}};
  // The explicit array() makes this a list with one entry; with bare braces around a single value,
  // the JSON library may copy the value instead of wrapping it.
  root["models"] = OrderedJson::array({entry});
  root.merge_patch(OrderedJson::parse(root_patch));
  return root.dump();
}

TEST(ModelCatalog, BuiltInCatalogOffersTheNativeModel) {
  auto models = parse_model_catalog(builtin_model_catalog_text(), kBase);
  ASSERT_TRUE(models.has_value()) << models.error().message;
  ASSERT_EQ(models->size(), 1u);
  const ModelInfo& m = models->front();
  EXPECT_EQ(m.id, "parakeet-tdt-0.6b-v3-multilingual");
  EXPECT_EQ(m.name, "Quillora Native");
  EXPECT_EQ(m.filename, "parakeet-tdt-0.6b-v3-int8");
  // The address is the base, a slash and the entry's asset path; the file name on disk is a
  // separate field and has no archive suffix.
  EXPECT_EQ(m.url, "https://assets.example/models/parakeet-v3-int8.tar.gz");
  EXPECT_EQ(m.size_mb, 478u);
  EXPECT_TRUE(m.is_directory);
  EXPECT_EQ(m.supported_languages.size(), 25u);
  EXPECT_EQ(m.supported_languages.front(), "bg");
  EXPECT_EQ(m.supported_languages.back(), "uk");
  ASSERT_TRUE(m.expected_sha256.has_value());
  EXPECT_EQ(m.expected_sha256->size(), 64u);
  EXPECT_FALSE(m.expected_etag.has_value());
  // Download state belongs to the running program, so a freshly parsed entry starts with none of
  // it.
  EXPECT_FALSE(m.is_downloaded || m.is_downloading || m.partial_size != 0);
}

TEST(ModelCatalog, CompiledInCopyIsTheShippedResource) {
  // The comparison is byte for byte. Even a change of white space in the resource fails here until
  // the compiled-in text matches it again.
  EXPECT_EQ(builtin_model_catalog_text(), testing::read_text(fs::path(QUILLORA_SOURCE_DIR) / "resources" / "model_catalog.json"));
}

TEST(ModelCatalog, JsonFormKeepsFieldOrderAndShortestFloats) {
  auto models = parse_model_catalog(builtin_model_catalog_text(), kBase);
  ASSERT_TRUE(models.has_value());
  ModelInfo m = models->front();
  // JSON has no way to write a NaN, so the score has to come out as null, as checked below.
  m.speed_score = std::numeric_limits<float>::quiet_NaN();
  const OrderedJson json = to_json(m);
  std::vector<std::string> keys;
  // The keys are gathered in the order they are stored, so moving a field in to_json fails the
  // comparison even when its value is right.
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "filename", "url", "expected_etag",
                                            "expected_sha256", "size_mb", "is_downloaded", "is_downloading",
                                            "partial_size", "is_directory", "engine_type", "accuracy_score",
                                            "speed_score", "supports_translation", "is_recommended",
                                            "supported_languages", "is_custom"}));
  const std::string text = json.dump();
  // A float 0.89 widened to double would print as 0.88999998 and more digits. The comma after 0.89
  // shows that the number ends there.
  EXPECT_NE(text.find("\"accuracy_score\":0.89,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"speed_score\":null"), std::string::npos);
  EXPECT_NE(text.find("\"expected_etag\":null"), std::string::npos);
  EXPECT_NE(text.find("\"engine_type\":\"Parakeet\""), std::string::npos);
}

TEST(ModelCatalog, BadCatalogsFailWithTheirExactError) {
  const std::string parse = "Failed to parse model catalog JSON: ";
  struct Case {
    std::string name;
    std::string text;
    std::string error;     // exact, or a prefix when `contains` is set
    std::string contains;  // also required inside the message
  };
  const std::vector<Case> cases = {
      {"not json", "{ nope", parse, "line 1"},
      {"trailing text", catalog_with("{}") + " x", parse, "line 1"},
      {"no models", R"({"version": 1, "language_sets": {}})", parse, "missing field `models`"},
      {"root key twice", R"({"version": 1, "version": 1, "language_sets": {}, "models": []})", parse,
       "duplicate field `version` at line 1"},
      {"entry key twice", R"({"version": 1, "language_sets": {}, "models": [
         {"id": "a", "id": "b"}]})", parse, "duplicate field `id` at line 2"},
      // Keys the catalog does not know are refused twice as well, but only in the root and the entries.
      {"unknown root key twice", R"({"x": 1, "version": 1, "x": 2, "language_sets": {}, "models": []})", parse,
       "duplicate field `x` at line 1"},
      {"unknown entry key twice", R"({"version": 1, "language_sets": {}, "models": [{"x": 1, "x": {}}]})", parse,
       "duplicate field `x` at line 1"},
      {"not UTF-8", "{\"version\": 1, \"x\": \"\xff\"}", parse, "UTF-8"},
      {"entry without name", catalog_with(R"({"name": null})"), parse, "missing field `name` at line 1"},
      {"name not a text", catalog_with(R"({"name": 5})"), parse, "invalid type: integer `5`, expected a string"},
      // A text found is quoted as it stands, with no escapes.
      {"size as a text", catalog_with(R"({"size_mb": "5\"mb"})"), parse, R"(invalid type: string "5"mb", expected u64)"},
      {"negative size", catalog_with(R"({"size_mb": -1})"), parse, "expected u64"},
      {"fractional size", catalog_with(R"({"size_mb": 1.5})"), parse, "floating point `1.5`, expected u64"},
      {"unknown engine", catalog_with(R"({"engine_type": "Whisper"})"), parse, "unknown variant `Whisper`"},
      // A score beyond the single-precision range would become an infinity.
      {"score beyond f32", catalog_with(R"({"accuracy_score": 1e39})"), parse,
       "invalid value: floating point `1e+39`, expected f32 at line 1"},
      {"negative score beyond f32", catalog_with(R"({"speed_score": -3.5e38})"), parse, "expected f32 at line 1"},
      {"version not a number", catalog_with("{}", R"({"version": "1"})"), parse, "expected u32"},
      {"version 2", catalog_with("{}", R"({"version": 2})"), "Unsupported model catalog version: 2", ""},
      {"both language keys", catalog_with(R"({"supported_languages_ref": "eu", "supported_languages": ["en", "fr"]})"),
       "Model 'm1' must define either supported_languages or supported_languages_ref, not both", ""},
      {"unknown set", catalog_with(R"({"supported_languages": null, "supported_languages_ref": "asia"})"),
       "Unknown language set 'asia' for model 'm1'", ""},
      {"no asset path", catalog_with(R"({"asset_path": null})"), "Model 'm1' is missing an asset_path", ""},
      {"file name leaves the folder", catalog_with(R"({"filename": ".."})"), "Model 'm1' has an invalid filename '..'", ""},
      {"file name with a folder", catalog_with(R"({"filename": "a/b"})"), "Model 'm1' has an invalid filename 'a/b'", ""},
  };
  for (const auto& c : cases) {
    auto result = parse_model_catalog(c.text, kBase);
    ASSERT_FALSE(result.has_value()) << c.name;
    const std::string& message = result.error().message;
    // An empty `contains` asks for the whole message to match. Syntax errors take the other
    // branch, where the fixed prefix and one telling fragment are enough and the rest of the
    // wording stays open.
    if (c.contains.empty()) {
      EXPECT_EQ(message, c.error) << c.name;
    } else {
      EXPECT_TRUE(message.starts_with(c.error)) << c.name << ": " << message;
      EXPECT_NE(message.find(c.contains), std::string::npos) << c.name << ": " << message;
    }
  }

  OrderedJson twice = OrderedJson::parse(catalog_with("{}"));
  // The entry is copied whole, so its id appears twice. The id is what must be unique; two entries
  // may share a file name, as the cancel test of the downloads relies on.
  twice["models"].push_back(twice["models"][0]);
  auto duplicate = parse_model_catalog(twice.dump(), kBase);
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().message, "Duplicate model id found in catalog: m1");
}

TEST(ModelCatalog, AcceptedShapes) {
  // Leading slashes are dropped to exactly one between base and path.
  auto slashes = parse_model_catalog(catalog_with(R"({"asset_path": "///dir/m1.bin"})"), kBase);
  ASSERT_TRUE(slashes.has_value()) << slashes.error().message;
  EXPECT_EQ(slashes->front().url, "https://assets.example/models/dir/m1.bin");

  auto custom = parse_model_catalog(catalog_with(R"({"asset_path": null, "is_custom": true})"), kBase);
  ASSERT_TRUE(custom.has_value());
  // Only a custom model may lack an asset path; it then has no address at all. Without is_custom
  // the same entry is refused, as the table above shows.
  EXPECT_FALSE(custom->front().url.has_value());
  EXPECT_TRUE(custom->front().is_custom);

  auto no_languages =
      parse_model_catalog(catalog_with(R"({"supported_languages": null, "unknown_key": {"a": 1, "a": 2}})",
                                       R"({"language_sets": {}, "extra": true})"),
                          kBase);
  ASSERT_TRUE(no_languages.has_value()) << no_languages.error().message;
  EXPECT_TRUE(no_languages->front().supported_languages.empty());
  // "auto" is accepted even by an empty list, whereas a real language code has to be listed.
  EXPECT_TRUE(is_language_in_list(no_languages->front().supported_languages, "auto"));
  EXPECT_FALSE(is_language_in_list(no_languages->front().supported_languages, "en"));

  // A set name given twice keeps the list given last.
  std::string sets_twice = catalog_with(R"({"supported_languages": null, "supported_languages_ref": "eu"})");
  // The 17 characters replaced are "language_sets":{ with its quotes, colon and brace. The text
  // then holds "eu" twice, first with xx and then with en and fr. This is done on the string
  // because a JSON object would merge the two keys.
  sets_twice.replace(sets_twice.find("\"language_sets\":{"), 17,
                     R"("language_sets":{"eu":["xx"],)");
  auto reference = parse_model_catalog(sets_twice, kBase);
  ASSERT_TRUE(reference.has_value()) << reference.error().message;
  EXPECT_EQ(reference->front().supported_languages, (std::vector<std::string>{"en", "fr"}));

  // The largest float's shortest text (which the pages' form of a model writes) is a score.
  auto largest = parse_model_catalog(catalog_with(R"({"accuracy_score": 3.4028235e38})"), kBase);
  ASSERT_TRUE(largest.has_value()) << largest.error().message;
  // As a double, 3.4028235e38 is slightly larger than the largest float, about 3.40282347e38, yet
  // it rounds to it. A range check made on the double before rounding would wrongly refuse this
  // score.
  EXPECT_EQ(largest->front().accuracy_score, std::numeric_limits<float>::max());

  // A byte order mark may stand before the document.
  auto marked = parse_model_catalog("\xEF\xBB\xBF" + catalog_with("{}"), kBase);
  ASSERT_TRUE(marked.has_value()) << marked.error().message;

  auto etag_null = parse_model_catalog(catalog_with(R"({"expected_etag": null})"), kBase);
  auto etag_absent = parse_model_catalog(catalog_with("{}"), kBase);
  ASSERT_TRUE(etag_null.has_value() && etag_absent.has_value());
  EXPECT_EQ(etag_null->front(), etag_absent->front());
}

TEST(ModelCatalog, UnreadableFileFallsBackToTheBuiltInCatalogButInvalidJsonDoesNot) {
  test_support::TempDir dir;
  {
    // Each capture lives in its own block, so the warning found must come from the load made
    // inside that block.
    LogCapture logs;
    auto missing = load_model_catalog(dir.path(), kBase);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->front().id, "parakeet-tdt-0.6b-v3-multilingual");
    EXPECT_TRUE(logs.contains(log::Level::warn, "Falling back to bundled catalog."));
  }
  {
    // Bytes that are not UTF-8 count here as a file that cannot be read, so the built-in catalog
    // steps in. The same kind of text given straight to parse_model_catalog is a parse error.
    write_text(dir.path() / "model_catalog.json", std::string("{\"version\": 1, \"x\": \"\xff\xfe\"}"));
    LogCapture logs;
    auto not_utf8 = load_model_catalog(dir.path(), kBase);
    ASSERT_TRUE(not_utf8.has_value());
    EXPECT_EQ(not_utf8->size(), 1u);
    EXPECT_TRUE(logs.contains(log::Level::warn, "Failed to read model catalog at "));
  }
  // This file is readable JSON but lacks both language_sets and models. Falling back now would
  // hide a broken catalog, so the load must fail; the check does not fix which field is named
  // first.
  write_text(dir.path() / "model_catalog.json", "{\"version\": 1}");
  auto invalid = load_model_catalog(dir.path(), kBase);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(invalid.error().message.starts_with("Failed to parse model catalog JSON: missing field"));

  write_text(dir.path() / "model_catalog.json", catalog_with("{}"));
  auto file = load_model_catalog(dir.path(), kBase);
  ASSERT_TRUE(file.has_value());
  // The id m1 exists only in the file, which shows that a good file is used in place of the
  // built-in catalog.
  EXPECT_EQ(file->front().id, "m1");
}

}  // namespace
}  // namespace quillora::models
