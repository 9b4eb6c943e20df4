#pragma once

#include "framework/app.h"
#include "framework/asset_table.h"

namespace quillora::config {

// The application context the framework is built with: identity, the compiled-in
// pages the caller hands in, and the security policy sent with them.
framework::AppContext build_application_context(const framework::AssetTable& assets);

}  // namespace quillora::config
