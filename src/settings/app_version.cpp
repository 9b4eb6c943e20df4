/*
 * Hands out the version text compiled in through the QUILLORA_APP_VERSION macro.
 */
#include "settings/app_version.h"

namespace quillora::settings {

std::string_view application_version() { return QUILLORA_APP_VERSION; }

}  // namespace quillora::settings
