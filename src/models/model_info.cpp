/*
 * Turns model records into JSON and type descriptions for the pages, and decides whether a model
 * covers a language. The member table names the fields of ModelInfo and carries the function that
 * describes the record, while the engine enum has a name list of its own. The describing functions
 * register with the collection they are given and return a reference to the type.
 */
#include "models/model_info.h"

#include <algorithm>
#include <array>

#include "settings/enum_codec.h"

// EngineType is written by its name; its description is the models' own.
template <>
struct quillora::EnumNames<quillora::models::EngineType> {
  static constexpr std::string_view type_name = "EngineType";
  static constexpr std::array names = std::to_array<std::string_view>({"Parakeet"});
  static constexpr auto error_names = names;
  static TypeRef describe(TypeCollection& types) { return models::engine_type_type_info(types); }
};

template <>
const quillora::MemberTable& quillora::members_of<quillora::models::ModelInfo>() {
  using R = models::ModelInfo;
  // The entries stand in the declaration order of the struct, which is the order promised for the
  // JSON, so a new field goes in at the same place in both.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(id, kRequired),
      QUILLORA_MEMBER(name, kRequired),
      QUILLORA_MEMBER(description, kRequired),
      QUILLORA_MEMBER(filename, kRequired),
      QUILLORA_MEMBER(url, kRequired),
      QUILLORA_MEMBER(expected_etag, kRequired),
      QUILLORA_MEMBER(expected_sha256, kRequired),
      QUILLORA_MEMBER(size_mb, kRequired),
      QUILLORA_MEMBER(is_downloaded, kRequired),
      QUILLORA_MEMBER(is_downloading, kRequired),
      QUILLORA_MEMBER(partial_size, kRequired),
      QUILLORA_MEMBER(is_directory, kRequired),
      QUILLORA_MEMBER(engine_type, kRequired),
      QUILLORA_MEMBER(accuracy_score, kRequired),
      QUILLORA_MEMBER(speed_score, kRequired),
      QUILLORA_MEMBER(supports_translation, kRequired),
      QUILLORA_MEMBER(is_recommended, kRequired),
      QUILLORA_MEMBER(supported_languages, kRequired),
      QUILLORA_MEMBER(is_custom, kRequired),
  };
  static const MemberTable table("ModelInfo", members, Positional::no, models::model_info_type_info);
  return table;
}

namespace quillora::models {

std::string_view engine_type_name(EngineType type) { return settings::json_name(type); }

OrderedJson to_json(const ModelInfo& model) { return page_json(model); }

bool is_language_in_list(const std::vector<std::string>& languages, std::string_view language) {
  if (language == "auto") return true;
  if (std::find(languages.begin(), languages.end(), language) != languages.end()) return true;
  // The fallback works one way: "zh-Hans" matches a list holding "zh", but "zh" does not match a
  // list holding just "zh-Hans".
  if (language == "zh-Hans" || language == "zh-Hant") {
    return std::find(languages.begin(), languages.end(), "zh") != languages.end();
  }
  return false;
}

namespace {
const std::string kModelSource = "src/models/model_info.h";
TypeRef models_ref(std::string_view name) {
  return {std::string(name), "quillora::models::" + std::string(name)};
}
}  // namespace

TypeRef engine_type_type_info(TypeCollection& types) {
  return describe_type(types, models_ref("EngineType"), {kModelSource, 22, 12}, [] {
    // Written out by hand: a new enumerator must be added here as well as in EnumNames, or the
    // described type lacks it.
    const std::string_view names[] = {engine_type_name(EngineType::Parakeet)};
    return string_enum_of(names);
  });
}

TypeRef model_info_type_info(TypeCollection& types) {
  return describe_record_type<ModelInfo>(types, models_ref("ModelInfo"), {kModelSource, 27, 8});
}

}  // namespace quillora::models
