/*
 * Reads config.json's text into a ModelConfig, checking the values it knows. The first problem
 * ends the parse with an error that begins with the file name, so a caller gets a complete result
 * or none. An absent key leaves its field empty, and unknown keys are ignored.
 */
#include "speech/model_config.h"

#include <string>

#include <fmt/format.h>

#include "core/json.h"
#include "core/json_read.h"

namespace quillora::speech {
namespace {

// The key must be present, which callers test with contains first. Zero is refused along with
// whatever read_unsigned rejects.
Result<size_t> positive_integer(const Json& object, const char* key, std::string_view file) {
  const auto& value = object.at(key);
  auto n = json_read::read_unsigned(value, 1'000'000, "u32");
  if (!n || *n == 0) return fail(fmt::format("{}: \"{}\" must be a positive whole number, found {}", file, key, value.dump()));
  return static_cast<size_t>(*n);
}

}  // namespace

Result<ModelConfig> parse_model_config(std::string_view text, std::string_view file_name) {
  const std::string name(file_name);
  auto json = parse_json(text);
  if (!json) return fail(fmt::format("{}: {}", name, json.error().message));
  if (!json->is_object()) return fail(fmt::format("{}: is not a JSON object", name));
  ModelConfig config;
  if (json->contains("model_type")) {
    const auto& type = (*json)["model_type"];
    // The match is on lower-case "tdt" anywhere in the string. A value that is not a string fails
    // too, while a config without model_type passes.
    if (auto value = json_read::read_string(type); !value || value->find("tdt") == std::string::npos) {
      return fail(fmt::format("{}: model_type {} is not a token-and-duration (TDT) model", name, type.dump()));
    }
  }
  if (json->contains("subsampling_factor")) {
    auto subsampling = positive_integer(*json, "subsampling_factor", name);
    if (!subsampling) return tl::unexpected(subsampling.error());
    config.subsampling_factor = *subsampling;
  }
  if (json->contains("features_size")) {
    auto features = positive_integer(*json, "features_size", name);
    if (!features) return tl::unexpected(features.error());
    config.features_size = *features;
  }
  if (json->contains("durations")) {
    const auto& list = (*json)["durations"];
    std::vector<int> durations;
    if (!list.is_array() || list.empty()) return fail(fmt::format("{}: \"durations\" must be a list of frame counts", name));
    for (const auto& d : list) {
      // Zero is accepted here, unlike in positive_integer, and the values keep their order and
      // repeats.
      auto frames = json_read::read_unsigned(d, 1000, "u16");
      if (!frames) return fail(fmt::format("{}: \"durations\" must be a list of frame counts, found {}", name, d.dump()));
      durations.push_back(static_cast<int>(*frames));
    }
    config.durations = std::move(durations);
  }
  return config;
}

}  // namespace quillora::speech
