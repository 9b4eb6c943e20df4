#pragma once

#include <string_view>

namespace quillora::settings {

// The application's version text (major.minor.patch, as the build's project version
// gives it); the machine profile records which version made it.
std::string_view application_version();

}  // namespace quillora::settings
