#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/members_of.h"
#include "core/type_collection.h"

namespace quillora::models {

// A dictation with no speech model to run: its error code, and its text when the folder
// to put the model in is not known.
inline constexpr std::string_view kSpeechModelMissingCode = "SPEECH_MODEL_MISSING";
inline constexpr std::string_view kNoSpeechModelText =
    "No speech model is installed. See \"Installing the speech model by hand\" in the README.";

// The speech engine kind of a model. Written in JSON as "Parakeet".
enum class EngineType { Parakeet };

std::string_view engine_type_name(EngineType type);

// One speech model of the catalog with its download state.
struct ModelInfo {
  std::string id;
  std::string name;
  std::string description;
  std::string filename;
  std::optional<std::string> url;
  std::optional<std::string> expected_etag;
  std::optional<std::string> expected_sha256;
  uint64_t size_mb = 0;
  bool is_downloaded = false;
  bool is_downloading = false;
  uint64_t partial_size = 0;
  bool is_directory = false;
  EngineType engine_type = EngineType::Parakeet;
  float accuracy_score = 0.0f;
  float speed_score = 0.0f;
  bool supports_translation = false;
  bool is_recommended = false;
  std::vector<std::string> supported_languages;
  bool is_custom = false;

  bool operator==(const ModelInfo&) const = default;
};

// The JSON form of a model for the pages: the fields above in declaration order, absent
// texts as null, scores as the shortest text of the 32-bit float.
OrderedJson to_json(const ModelInfo& model);

// True when `language` is "auto", is in `languages`, or is "zh-Hans"/"zh-Hant" and the
// list holds "zh". The dictation pipeline uses the same rule.
bool is_language_in_list(const std::vector<std::string>& languages, std::string_view language);

// The pages' type descriptions (see core/type_collection.h).
TypeRef engine_type_type_info(TypeCollection& types);
TypeRef model_info_type_info(TypeCollection& types);

}  // namespace quillora::models

QUILLORA_MEMBER_TABLE(quillora::models::ModelInfo);
