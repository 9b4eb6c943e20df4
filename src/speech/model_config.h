#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quillora::speech {

// What config.json may say about the model; what it leaves out is measured on the models.
struct ModelConfig {
  std::optional<size_t> features_size;
  std::optional<size_t> subsampling_factor;
  std::optional<std::vector<int>> durations;
};

// config.json's text; `file_name` only names it in errors.
Result<ModelConfig> parse_model_config(std::string_view text, std::string_view file_name);

}  // namespace quillora::speech
