/*
 * Restarts the program by replacing its process image through /proc/self/exe; the process id stays
 * the same, and any return to the caller is a failure.
 */
#include "framework/process.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace quillora::framework {

Status relaunch_self(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  return fail(fmt::format("cannot start the program again: {}", std::strerror(errno)));
}

}  // namespace quillora::framework
