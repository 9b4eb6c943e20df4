#pragma once

#include "framework/asset_table.h"

namespace quillora::pages {

// The window pages compiled into the program (built from ui/ by the build).
const framework::AssetTable& compiled_pages();

}  // namespace quillora::pages
