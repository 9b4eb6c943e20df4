/*
 * Tells the platform, fixed at compile time, and the host name, empty on failure.
 */
#include "platform/os_info.h"

#include <unistd.h>

#include <climits>

namespace quillora::platform {

std::string os_platform() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // The zeroed last byte stays out of reach, so even a truncated name is terminated.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace quillora::platform
