#include "models/model_catalog.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/files.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/utf8.h"

namespace quillora::models {
namespace fs = std::filesystem;
namespace {

// A char iterator that records how far the JSON reader has read, so that errors found
// after parsing (missing keys, wrong types, repeated keys) can name a line and column;
// the reader itself only positions its own syntax errors.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  const char* begin = nullptr;
  size_t* position = nullptr;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    ++p;
    *position = static_cast<size_t>(p - begin);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return p == other.p; }
  bool operator!=(const CountingIterator& other) const { return p != other.p; }
};

enum class Role { Root, LanguageSets, Models, Entry, Other };

struct ObjectPositions {
  size_t start = 0;
  size_t end = 0;
  std::map<std::string, size_t> keys;
};

// Builds the document while noting where the root and each entry and their keys are,
// and refuses a key given twice in the root or in an entry.
class CatalogReader {
 public:
  explicit CatalogReader(const size_t* position) : position_(position) {}

  Json root;
  std::optional<std::string> error;
  ObjectPositions root_positions;
  std::vector<ObjectPositions> entries;

  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(Json::number_integer_t v) { return value(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(v); }
  bool number_float(Json::number_float_t v, const std::string&) { return value(v); }
  bool string(std::string& v) { return value(v); }
  bool binary(Json::binary_t& v) { return value(v); }

  bool start_object(size_t) {
    Role role = child_role(true);
    Json* slot = value(Json::object()) ? last_ : nullptr;
    if (!slot) return false;
    frames_.push_back({slot, role, {}, {}});
    if (role == Role::Root) root_positions.start = *position_;
    if (role == Role::Entry) entries.push_back({*position_, 0, {}});
    return true;
  }
  bool end_object() {
    if (frames_.back().role == Role::Root) root_positions.end = *position_;
    if (frames_.back().role == Role::Entry) entries.back().end = *position_;
    frames_.pop_back();
    return true;
  }
  bool start_array(size_t) {
    Role role = child_role(false);
    Json* slot = value(Json::array()) ? last_ : nullptr;
    if (!slot) return false;
    frames_.push_back({slot, role, {}, {}});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool key(std::string& name) {
    Frame& frame = frames_.back();
    if ((frame.role == Role::Root || frame.role == Role::Entry) && !frame.seen.insert(name).second) {
      error = fmt::format("{} {}", json_read::duplicate_field(name).message, where(*position_));
      return false;
    }
    if (frame.role == Role::Root) root_positions.keys[name] = *position_;
    if (frame.role == Role::Entry) entries.back().keys[name] = *position_;
    frame.key = name;
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }

  void set_text(std::string_view text) { text_ = text; }
  std::string where(size_t offset) const {
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < offset && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return fmt::format("at line {} column {}", line, offset - line_start);
  }

 private:
  struct Frame {
    Json* container;
    Role role;
    std::set<std::string> seen;
    std::string key;
  };

  Role child_role(bool is_object) const {
    if (frames_.empty()) return is_object ? Role::Root : Role::Other;
    const Frame& parent = frames_.back();
    if (parent.role == Role::Root && is_object && parent.key == "language_sets") return Role::LanguageSets;
    if (parent.role == Role::Root && !is_object && parent.key == "models") return Role::Models;
    if (parent.role == Role::Models && is_object) return Role::Entry;
    return Role::Other;
  }

  template <typename T>
  bool value(T&& v) {
    if (frames_.empty()) {
      root = Json(std::forward<T>(v));
      last_ = &root;
    } else if (frames_.back().container->is_array()) {
      frames_.back().container->push_back(Json(std::forward<T>(v)));
      last_ = &frames_.back().container->back();
    } else {
      Json& slot = (*frames_.back().container)[frames_.back().key];
      slot = Json(std::forward<T>(v));  // a repeated language set keeps the list given last
      last_ = &slot;
    }
    return true;
  }

  const size_t* position_;
  std::string_view text_;
  std::vector<Frame> frames_;
  Json* last_ = nullptr;
};

// The catalog's messages spell floats as fmt prints them and quote strings as they stand.
constexpr json_read::Spelling kCatalogSpelling{json_read::FloatSpelling::plain, false, "value"};

// Typed reads of one object's fields, with errors that name the place.
class Fields {
 public:
  Fields(const Json& object, const ObjectPositions& positions, const CatalogReader& reader)
      : object_(object), positions_(positions), reader_(reader) {}

  const Json* find(const std::string& key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }
  std::string missing(const std::string& key) const {
    return fmt::format("{} {}", json_read::missing_field(key).message, reader_.where(positions_.end));
  }
  std::string invalid(const std::string& key, const Json& v, std::string_view expected) const {
    return placed(json_read::invalid_type(v, expected, kCatalogSpelling), key);
  }

  Result<std::string> text(const std::string& key) const {
    const Json* v = find(key);
    if (!v) return fail(missing(key));
    return at_key(json_read::read_string(*v, kCatalogSpelling), key);
  }
  Result<std::optional<std::string>> optional_text(const std::string& key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<std::string>();
    auto text = at_key(json_read::read_string(*v, kCatalogSpelling), key);
    if (!text) return tl::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
  }
  Result<bool> flag(const std::string& key, std::optional<bool> fallback = std::nullopt) const {
    const Json* v = find(key);
    if (!v) {
      if (fallback) return *fallback;
      return fail(missing(key));
    }
    return at_key(json_read::read_bool(*v, kCatalogSpelling), key);
  }
  Result<uint64_t> unsigned_number(const std::string& key, uint64_t max, std::string_view type_name) const {
    const Json* v = find(key);
    if (!v) return fail(missing(key));
    return at_key(json_read::read_unsigned(*v, max, type_name, kCatalogSpelling), key);
  }
  // A number that does not round to a finite float is no score (it would become an
  // infinity); the largest float's shortest text, just beyond it, still rounds to it.
  Result<float> score(const std::string& key) const {
    const Json* v = find(key);
    if (!v) return fail(missing(key));
    return at_key(json_read::read_f32(*v, kCatalogSpelling), key);
  }
  Result<std::optional<std::vector<std::string>>> optional_texts(const std::string& key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<std::vector<std::string>>();
    if (!v->is_array()) return fail(invalid(key, *v, "a sequence"));
    std::vector<std::string> out;
    for (const auto& item : *v) {
      auto text = at_key(json_read::read_string(item, kCatalogSpelling), key);
      if (!text) return tl::unexpected(text.error());
      out.push_back(std::move(*text));
    }
    return std::optional<std::vector<std::string>>(std::move(out));
  }
  std::string where_key(const std::string& key) const {
    auto it = positions_.keys.find(key);
    return reader_.where(it == positions_.keys.end() ? positions_.start : it->second);
  }
  // A reader's message placed at the member `key` (at the object when it has no such key).
  std::string placed(const Error& error, const std::string& key) const {
    return fmt::format("{} {}", error.message, where_key(key));
  }
  template <typename T>
  Result<T> at_key(Result<T> read, const std::string& key) const {
    if (!read) return fail(placed(read.error(), key));
    return read;
  }

 private:
  const Json& object_;
  const ObjectPositions& positions_;
  const CatalogReader& reader_;
};

struct RawEntry {
  ModelInfo info;
  std::optional<std::string> asset_path;
  std::optional<std::vector<std::string>> languages;
  std::optional<std::string> languages_ref;
};

Result<RawEntry> read_entry(const Fields& f) {
  RawEntry raw;
  ModelInfo& m = raw.info;
  auto take = [](auto result, auto& into) -> Status {
    if (!result) return tl::unexpected(result.error());
    into = std::move(*result);
    return ok();
  };
  Status s = take(f.text("id"), m.id);
  if (s) s = take(f.text("name"), m.name);
  if (s) s = take(f.text("description"), m.description);
  if (s) s = take(f.text("filename"), m.filename);
  if (s) s = take(f.optional_text("asset_path"), raw.asset_path);
  if (s) s = take(f.optional_text("expected_etag"), m.expected_etag);
  if (s) s = take(f.optional_text("expected_sha256"), m.expected_sha256);
  if (s) s = take(f.unsigned_number("size_mb", std::numeric_limits<uint64_t>::max(), "u64"), m.size_mb);
  if (s) s = take(f.flag("is_directory"), m.is_directory);
  if (s) {
    auto engine = f.text("engine_type");
    if (!engine) return tl::unexpected(engine.error());
    if (*engine != "Parakeet") {
      constexpr std::array<std::string_view, 1> kEngines = {"Parakeet"};
      return fail(f.placed(json_read::unknown_variant(*engine, kEngines), "engine_type"));
    }
    m.engine_type = EngineType::Parakeet;
  }
  if (s) s = take(f.score("accuracy_score"), m.accuracy_score);
  if (s) s = take(f.score("speed_score"), m.speed_score);
  if (s) s = take(f.flag("supports_translation"), m.supports_translation);
  if (s) s = take(f.flag("is_recommended"), m.is_recommended);
  if (s) s = take(f.optional_texts("supported_languages"), raw.languages);
  if (s) s = take(f.optional_text("supported_languages_ref"), raw.languages_ref);
  if (s) s = take(f.flag("is_custom", false), m.is_custom);
  if (!s) return tl::unexpected(s.error());
  return raw;
}

std::string parse_failure(const std::string& message) {
  return "Failed to parse model catalog JSON: " + message;
}

}  // namespace

std::string model_asset_base(std::string_view origin) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return std::string(origin) + "/models";
}

Result<std::vector<ModelInfo>> parse_model_catalog(std::string_view text, std::string_view asset_base) {
  size_t position = 0;
  CatalogReader reader(&position);
  reader.set_text(text);
  CountingIterator first{text.data(), text.data(), &position};
  CountingIterator last{text.data() + text.size(), text.data(), &position};
  const bool parsed = Json::sax_parse(first, last, &reader);
  if (!parsed || reader.error) return fail(parse_failure(reader.error.value_or("invalid JSON")));

  const Json& root = reader.root;
  if (!root.is_object()) {
    return fail(parse_failure(fmt::format(
        "{} {}", json_read::invalid_type(root, "struct RawModelCatalog", kCatalogSpelling).message, reader.where(0))));
  }
  Fields top(root, reader.root_positions, reader);
  auto version = top.unsigned_number("version", std::numeric_limits<uint32_t>::max(), "u32");
  if (!version) return fail(parse_failure(version.error().message));

  const Json* sets = top.find("language_sets");
  if (!sets) return fail(parse_failure(top.missing("language_sets")));
  if (!sets->is_object()) return fail(parse_failure(top.invalid("language_sets", *sets, "a map")));
  std::map<std::string, std::vector<std::string>> language_sets;
  for (const auto& [set_name, list] : sets->items()) {
    if (!list.is_array()) return fail(parse_failure(top.invalid("language_sets", list, "a sequence")));
    std::vector<std::string> codes;
    for (const auto& code : list) {
      if (!code.is_string()) return fail(parse_failure(top.invalid("language_sets", code, "a string")));
      codes.push_back(code.get<std::string>());
    }
    language_sets[set_name] = std::move(codes);
  }

  const Json* models = top.find("models");
  if (!models) return fail(parse_failure(top.missing("models")));
  if (!models->is_array()) return fail(parse_failure(top.invalid("models", *models, "a sequence")));
  std::vector<RawEntry> raw_entries;
  size_t object_index = 0;
  for (const auto& entry : *models) {
    if (!entry.is_object()) return fail(parse_failure(top.invalid("models", entry, "struct RawModelCatalogEntry")));
    Fields fields(entry, reader.entries.at(object_index++), reader);
    auto raw = read_entry(fields);
    if (!raw) return fail(parse_failure(raw.error().message));
    raw_entries.push_back(std::move(*raw));
  }

  if (*version != 1) return fail(fmt::format("Unsupported model catalog version: {}", *version));

  std::vector<ModelInfo> out;
  for (auto& raw : raw_entries) {
    ModelInfo& m = raw.info;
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
      m.supported_languages = set->second;
    }
    if (raw.asset_path) {
      std::string_view path = *raw.asset_path;
      while (!path.empty() && path.front() == '/') path.remove_prefix(1);
      m.url = fmt::format("{}/{}", asset_base, path);
    } else if (!m.is_custom) {
      return fail(fmt::format("Model '{}' is missing an asset_path", m.id));
    }
    for (const auto& seen : out) {
      if (seen.id == m.id) return fail(fmt::format("Duplicate model id found in catalog: {}", m.id));
    }
    // The file name is joined to the models folder, and deleting a model removes what it
    // names: it must be one plain name inside that folder.
    if (m.filename.empty() || m.filename == "." || m.filename == ".." ||
        m.filename.find_first_of("/\\") != std::string::npos || m.filename.find('\0') != std::string::npos) {
      return fail(fmt::format("Model '{}' has an invalid filename '{}'", m.id, m.filename));
    }
    out.push_back(std::move(m));
  }
  return out;
}

Result<std::vector<ModelInfo>> load_model_catalog(const fs::path& resource_dir, std::string_view asset_base) {
  if (resource_dir.empty()) return fail("Failed to resolve model catalog resource: no resource directory");
  const fs::path path = resource_dir / kModelCatalogFile;
  auto text = read_file(path);
  std::optional<std::string> cause;
  if (!text) {
    cause = text.error().message;
  } else if (!is_valid_utf8(*text)) {
    cause = "stream did not contain valid UTF-8";
  }
  if (cause) {
    log::warn(kCatalogLogTarget, "Failed to read model catalog at {}: {}. Falling back to bundled catalog.",
              path.string(), *cause);
    return parse_model_catalog(builtin_model_catalog_text(), asset_base);
  }
  return parse_model_catalog(*text, asset_base);
}

}  // namespace quillora::models
