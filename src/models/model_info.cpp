#include "models/model_info.h"

#include <algorithm>

namespace quillora::models {

std::string_view engine_type_name(EngineType type) {
  switch (type) {
    case EngineType::Parakeet: return "Parakeet";
  }
  return "Parakeet";
}

namespace {
OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}
}  // namespace

OrderedJson to_json(const ModelInfo& model) {
  OrderedJson out = OrderedJson::object();
  out["id"] = model.id;
  out["name"] = model.name;
  out["description"] = model.description;
  out["filename"] = model.filename;
  out["url"] = optional_text(model.url);
  out["expected_etag"] = optional_text(model.expected_etag);
  out["expected_sha256"] = optional_text(model.expected_sha256);
  out["size_mb"] = model.size_mb;
  out["is_downloaded"] = model.is_downloaded;
  out["is_downloading"] = model.is_downloading;
  out["partial_size"] = model.partial_size;
  out["is_directory"] = model.is_directory;
  out["engine_type"] = engine_type_name(model.engine_type);
  out["accuracy_score"] = ordered_json_f32(model.accuracy_score);
  out["speed_score"] = ordered_json_f32(model.speed_score);
  out["supports_translation"] = model.supports_translation;
  out["is_recommended"] = model.is_recommended;
  out["supported_languages"] = model.supported_languages;
  out["is_custom"] = model.is_custom;
  return out;
}

bool is_language_in_list(const std::vector<std::string>& languages, std::string_view language) {
  if (language == "auto") return true;
  if (std::find(languages.begin(), languages.end(), language) != languages.end()) return true;
  if (language == "zh-Hans" || language == "zh-Hant") {
    return std::find(languages.begin(), languages.end(), "zh") != languages.end();
  }
  return false;
}

namespace {
const std::string kModelSource = "src/managers/model";
settings::TypeRef models_ref(std::string_view name) {
  return {std::string(name), "quillora::models::" + std::string(name)};
}
}  // namespace

settings::TypeRef engine_type_type_info(settings::TypeCollection& types) {
  return settings::describe_type(types, models_ref("EngineType"), {kModelSource, 41, 48}, [] {
    const std::string_view names[] = {engine_type_name(EngineType::Parakeet)};
    return settings::string_enum_of(names);
  });
}

settings::TypeRef model_info_type_info(settings::TypeCollection& types) {
  using namespace settings::type_builders;
  return settings::describe_type(types, models_ref("ModelInfo"), {kModelSource, 46, 48}, [&types] {
    return settings::record_of({
        {"id", str()},
        {"name", str()},
        {"description", str()},
        {"filename", str()},
        {"url", nullable(str())},
        {"expected_etag", nullable(str())},
        {"expected_sha256", nullable(str())},
        {"size_mb", prim(Kind::U64)},
        {"is_downloaded", boolean()},
        {"is_downloading", boolean()},
        {"partial_size", prim(Kind::U64)},
        {"is_directory", boolean()},
        {"engine_type", named(engine_type_type_info(types))},
        {"accuracy_score", prim(Kind::F32)},
        {"speed_score", prim(Kind::F32)},
        {"supports_translation", boolean()},
        {"is_recommended", boolean()},
        {"supported_languages", list(str())},
        {"is_custom", boolean()},
    });
  });
}

}  // namespace quillora::models
