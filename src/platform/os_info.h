#pragma once

#include <string>

namespace quillora::platform {

// The operating system's short name ("linux", "windows") and the machine's host name.
std::string os_platform();
std::string host_name();

}  // namespace quillora::platform
