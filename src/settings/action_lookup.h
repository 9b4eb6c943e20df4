#pragma once

#include <cstdint>

#include "settings/app_settings.h"

namespace quillora::settings {

// The post-processing action bound to `key` (the first one when several are); null when
// none is. The pointer lives as long as `settings` is not changed.
const PostProcessAction* find_action(const AppSettings& settings, uint8_t key);

}  // namespace quillora::settings
