#pragma once

#include <string_view>

#include "config/app_config.h"
#include "framework/app_manifest.h"
#include "framework/asset_table.h"

namespace quillora::config {

// The placeholder in the main page that carries the account service's address.
inline constexpr std::string_view kAccountServicePlaceholder = "__QUILLORA_ACCOUNT_SERVICE__";

// The manifest the framework is built with: identity, the compiled-in pages the caller
// hands in, the account service the pages talk to, and the security policy sent with them.
framework::AppManifest build_app_manifest(const framework::AssetTable& assets,
                                          std::string_view account_service = kApiHost);

}  // namespace quillora::config
