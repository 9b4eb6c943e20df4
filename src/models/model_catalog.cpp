/*
 * Turns the JSON model catalog into a checked list of ModelInfo values. Parsing runs in two
 * passes: the reader first fills raw entries and named language sets, then a loop resolves each
 * entry's languages and download URL and checks its id and filename. The second pass waits for the
 * whole document because an entry may name a language set that stands after the models. The first
 * broken rule fails the whole catalog, so a caller gets a full list or an error. Loading from disk
 * adds a fallback to the built-in text, which goes through the same parser.
 */
#include "models/model_catalog.h"

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "core/files.h"
#include "core/json_read.h"
#include "core/json_text_reader.h"
#include "core/log.h"
#include "core/utf8.h"

namespace quillora::models {
namespace fs = std::filesystem;
using json_read::assign;
namespace {

// A key is given once in the catalog and in each entry, whether the catalog knows it or not.
constexpr auto kOnce = JsonTextReader::RepeatedKeys::all;

// The catalog's messages spell floats as fmt prints them and quote strings as they stand.
constexpr json_read::Spelling kCatalogSpelling{json_read::FloatSpelling::plain, false, "value"};

// An entry as read, before its references are resolved. The three optionals beside info keep "not
// given" apart from a value, which the later checks depend on.
struct RawEntry {
  ModelInfo info;
  std::optional<std::string> asset_path;
  std::optional<std::vector<std::string>> languages;
  std::optional<std::string> languages_ref;
};

// The order matters: a key's position here is the field number that read_entry switches on, so
// "size_mb" is case 7. Adding or moving a key means changing kEntryRequired and the switch with
// it.
constexpr std::array<std::string_view, 17> kEntryKeys = {
    "id", "name", "description", "filename", "asset_path", "expected_etag", "expected_sha256", "size_mb",
    "is_directory", "engine_type", "accuracy_score", "speed_score", "supports_translation", "is_recommended",
    "supported_languages", "supported_languages_ref", "is_custom"};
// Matched to kEntryKeys by position: the three asset and digest keys, the two language keys and
// is_custom may be left out.
constexpr std::array<bool, 17> kEntryRequired = {true, true, true, true, false, false, false, true, true,
                                                 true, true, true, true, true, false, false, false};
constexpr json_read::RecordShape kEntryShape{"RawModelCatalogEntry", kEntryKeys, kEntryRequired, false};

// Positions again serve as field numbers, here for the switch in parse_model_catalog.
constexpr std::array<std::string_view, 3> kRootKeys = {"version", "language_sets", "models"};
constexpr std::array<bool, 3> kRootRequired = {true, true, true};
constexpr json_read::RecordShape kRootShape{"RawModelCatalog", kRootKeys, kRootRequired, false};

TextResult<std::vector<std::string>> read_texts(JsonTextReader& r) {
  return r.read_list<std::string>([&r] { return r.read_string(); });
}

// Sets the engine only on an exact, case-sensitive match; "parakeet" is an error and leaves out
// untouched.
TextStatus read_engine(JsonTextReader& r, EngineType& out) {
  auto engine = r.read_string();
  if (!engine) return tl::unexpected(engine.error());
  constexpr std::array<std::string_view, 1> kEngines = {"Parakeet"};
  if (*engine != kEngines[0]) return tl::unexpected(r.failure(json_read::unknown_variant(*engine, kEngines).message));
  out = EngineType::Parakeet;
  return {};
}

// Reads one element of "models". Fields may come in any order, so rules that involve two of them
// are left to parse_model_catalog.
TextResult<RawEntry> read_entry(JsonTextReader& r) {
  RawEntry raw;
  ModelInfo& m = raw.info;
  auto read = r.read_record(
      kEntryShape,
      [&](size_t field) -> TextStatus {
        switch (field) {
          case 0: return assign(m.id, r.read_string());
          case 1: return assign(m.name, r.read_string());
          case 2: return assign(m.description, r.read_string());
          case 3: return assign(m.filename, r.read_string());
          case 4: return assign(raw.asset_path, r.read_optional_string());
          case 5: return assign(m.expected_etag, r.read_optional_string());
          case 6: return assign(m.expected_sha256, r.read_optional_string());
          case 7: return assign(m.size_mb, r.read_unsigned(std::numeric_limits<uint64_t>::max(), "u64"));
          case 8: return assign(m.is_directory, r.read_bool());
          case 9: return read_engine(r, m.engine_type);
          // A number that does not round to a finite float is no score (it would become
          // an infinity); the largest float's shortest text, just beyond it, still rounds to it.
          case 10: return assign(m.accuracy_score, r.read_f32());
          case 11: return assign(m.speed_score, r.read_f32());
          case 12: return assign(m.supports_translation, r.read_bool());
          case 13: return assign(m.is_recommended, r.read_bool());
          // A null list counts as not given, so the entry may still use supported_languages_ref.
          // An empty list counts as given and clashes with a reference.
          case 14: {
            auto null = r.read_null_if_next();
            if (!null) return tl::unexpected(null.error());
            return *null ? TextStatus() : assign(raw.languages, read_texts(r));
          }
          case 15: return assign(raw.languages_ref, r.read_optional_string());
          default: return assign(m.is_custom, r.read_bool());
        }
      },
      kOnce);
  if (!read) return tl::unexpected(read.error());
  return raw;
}

// Shared by the parser, where it is an error, and the loader, where it is the logged cause of the
// fallback.
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

std::string parse_failure(const std::string& message) {
  return "Failed to parse model catalog JSON: " + message;
}

}  // namespace

// All trailing slashes go first, so "host//" gives "host/models"; an empty origin gives "/models".
std::string model_asset_base(std::string_view origin) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return std::string(origin) + "/models";
}

Result<std::vector<ModelInfo>> parse_model_catalog(std::string_view text, std::string_view asset_base) {
  // A byte order mark before the document is passed over, as it always was.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Tested before the reader exists, so this message carries no position, unlike the reader's own
  // errors below.
  if (!is_valid_utf8(text)) return fail(parse_failure(std::string(kNotUtf8)));
  JsonTextReader reader(text, kCatalogSpelling);
  uint64_t version = 0;
  std::map<std::string, std::vector<std::string>> language_sets;  // a set named twice keeps its last list
  std::vector<RawEntry> raw_entries;
  auto read = reader.read_record(
      kRootShape,
      [&](size_t field) -> TextStatus {
        switch (field) {
          // The limit is that of 32 bits although the variable is wider: 4294967296 fails here as
          // a parse error, while 2 is read and refused by the version check.
          case 0: return assign(version, reader.read_unsigned(std::numeric_limits<uint32_t>::max(), "u32"));
          case 1:
            return assign(language_sets,
                               reader.read_map<std::vector<std::string>>([&reader] { return read_texts(reader); }));
          default: return assign(raw_entries, reader.read_list<RawEntry>([&reader] { return read_entry(reader); }));
        }
      },
      kOnce);
  // The end check runs only after a good read, so an earlier error is not overwritten.
  if (read) read = reader.end();
  if (!read) return fail(parse_failure(reader.message_with_position(read.error())));

  // Checked once the whole document has been read, so a document that also breaks the expected
  // shape gets the parse message instead.
  if (version != 1) return fail(fmt::format("Unsupported model catalog version: {}", version));

  std::vector<ModelInfo> out;
  for (auto& raw : raw_entries) {
    ModelInfo& m = raw.info;
    // An entry may also give neither; its language list then stays as ModelInfo starts out.
    if (raw.languages && raw.languages_ref) {
      return fail(fmt::format("Model '{}' must define either supported_languages or supported_languages_ref, not both",
                              m.id));
    }
    if (raw.languages) {
      m.supported_languages = *raw.languages;
    } else if (raw.languages_ref) {
      auto set = language_sets.find(*raw.languages_ref);
      if (set == language_sets.end()) {
        return fail(fmt::format("Unknown language set '{}' for model '{}'", *raw.languages_ref, m.id));
      }
      // Copied, not moved, because several models may refer to the same set.
      m.supported_languages = set->second;
    }
    // Leading slashes are dropped so that one slash joins the parts: base "host/models" and path
    // "//a.bin" give "host/models/a.bin". The base is used as passed in, without trimming.
    if (raw.asset_path) {
      std::string_view path = *raw.asset_path;
      while (!path.empty() && path.front() == '/') path.remove_prefix(1);
      m.url = fmt::format("{}/{}", asset_base, path);
    } else if (!m.is_custom) {
      // Only a custom model may leave out the path; its url is then not set here, and
      // download_model refuses an entry without one.
      return fail(fmt::format("Model '{}' is missing an asset_path", m.id));
    }
    // Compares with the entries accepted so far, so the second of two equal ids is the one that
    // fails.
    for (const auto& seen : out) {
      if (seen.id == m.id) return fail(fmt::format("Duplicate model id found in catalog: {}", m.id));
    }
    // The file name is joined to the models folder, and deleting a model removes what it
    // names: it must be one plain name inside that folder.
    if (m.filename.empty() || m.filename == "." || m.filename == ".." ||
        m.filename.find_first_of("/\\") != std::string::npos || m.filename.find('\0') != std::string::npos) {
      return fail(fmt::format("Model '{}' has an invalid filename '{}'", m.id, m.filename));
    }
    // Moved last, since the checks and messages above still read the entry's id and filename.
    out.push_back(std::move(m));
  }
  return out;
}

// Only a failure to read the text leads to the built-in catalog. A file that reads well but breaks
// a catalog rule returns its error, without a fallback.
Result<std::vector<ModelInfo>> load_model_catalog(const fs::path& resource_dir, std::string_view asset_base) {
  // An empty directory is an error, not a reason to fall back; joined as it is, it would name a
  // file relative to the working directory.
  if (resource_dir.empty()) return fail("Failed to resolve model catalog resource: no resource directory");
  const fs::path path = resource_dir / kModelCatalogFile;
  auto text = read_file(path);
  std::optional<std::string> cause;
  if (!text) {
    cause = text.error().message;
  } else if (!is_valid_utf8(*text)) {
    cause = std::string(kNotUtf8);
  }
  if (cause) {
    log::warn(kCatalogLogTarget, "Failed to read model catalog at {}: {}. Falling back to bundled catalog.",
              path.string(), *cause);
    return parse_model_catalog(builtin_model_catalog_text(), asset_base);
  }
  return parse_model_catalog(*text, asset_base);
}

}  // namespace quillora::models
