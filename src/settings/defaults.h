#pragma once

#include "settings/app_settings.h"

namespace quillora::settings {

// The complete record of a fresh install, with its twelve shortcut bindings. Reads
// nothing, changes nothing; every call builds new, equal values.
AppSettings build_default_settings();

}  // namespace quillora::settings
