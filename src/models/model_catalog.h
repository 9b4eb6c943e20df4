#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "models/model_info.h"

namespace quillora::models {

// The catalog file's path below the resource directory.
inline constexpr std::string_view kModelCatalogFile = "model_catalog.json";
inline constexpr std::string_view kCatalogLogTarget = "quillora_app_lib::managers::model_catalog";

// The catalog compiled into the program from resources/model_catalog.json.
std::string_view builtin_model_catalog_text();

// "<origin>/models" with no trailing slash: the base that catalog asset paths are joined to.
std::string model_asset_base(std::string_view origin);

// Parses and checks a catalog document. The models come in catalog order, each with
// its download URL joined to `asset_base` and no download state.
Result<std::vector<ModelInfo>> parse_model_catalog(std::string_view text, std::string_view asset_base);

// Reads "<resource_dir>/model_catalog.json"; an unreadable file (missing, no access, not
// UTF-8) is logged as a warning and the built-in catalog is used instead.
Result<std::vector<ModelInfo>> load_model_catalog(const std::filesystem::path& resource_dir,
                                                  std::string_view asset_base);

}  // namespace quillora::models
