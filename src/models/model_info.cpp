#include "models/model_info.h"

#include <algorithm>
#include <array>

#include "settings/enum_codec.h"

// EngineType is written by its name; its description is the models' own.
template <>
struct quillora::settings::EnumNames<quillora::models::EngineType> {
  static constexpr std::string_view type_name = "EngineType";
  static constexpr std::array names = std::to_array<std::string_view>({"Parakeet"});
  static constexpr auto error_names = names;
  static TypeRef describe(TypeCollection& types) { return models::engine_type_type_info(types); }
};

template <>
const quillora::MemberTable& quillora::members_of<quillora::models::ModelInfo>() {
  using R = models::ModelInfo;
  static constexpr Member members[] = {
      member<&R::id>("id", kRequired),
      member<&R::name>("name", kRequired),
      member<&R::description>("description", kRequired),
      member<&R::filename>("filename", kRequired),
      member<&R::url>("url", kRequired),
      member<&R::expected_etag>("expected_etag", kRequired),
      member<&R::expected_sha256>("expected_sha256", kRequired),
      member<&R::size_mb>("size_mb", kRequired),
      member<&R::is_downloaded>("is_downloaded", kRequired),
      member<&R::is_downloading>("is_downloading", kRequired),
      member<&R::partial_size>("partial_size", kRequired),
      member<&R::is_directory>("is_directory", kRequired),
      member<&R::engine_type>("engine_type", kRequired),
      member<&R::accuracy_score>("accuracy_score", kRequired),
      member<&R::speed_score>("speed_score", kRequired),
      member<&R::supports_translation>("supports_translation", kRequired),
      member<&R::is_recommended>("is_recommended", kRequired),
      member<&R::supported_languages>("supported_languages", kRequired),
      member<&R::is_custom>("is_custom", kRequired),
  };
  static const MemberTable table("ModelInfo", members, false, models::model_info_type_info);
  return table;
}

namespace quillora::models {

std::string_view engine_type_name(EngineType type) { return settings::json_name(type); }

OrderedJson to_json(const ModelInfo& model) { return page_json(model); }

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
TypeRef models_ref(std::string_view name) {
  return {std::string(name), "quillora::models::" + std::string(name)};
}
}  // namespace

TypeRef engine_type_type_info(TypeCollection& types) {
  return describe_type(types, models_ref("EngineType"), {kModelSource, 41, 48}, [] {
    const std::string_view names[] = {engine_type_name(EngineType::Parakeet)};
    return string_enum_of(names);
  });
}

TypeRef model_info_type_info(TypeCollection& types) {
  return describe_record_type<ModelInfo>(types, models_ref("ModelInfo"), {kModelSource, 46, 48});
}

}  // namespace quillora::models
