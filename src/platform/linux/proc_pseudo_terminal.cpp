#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pseudo_terminal.h"

namespace quillora::platform {

namespace {

// A terminal holds a handful of files; a program with more than this many open is read
// no further (every paste asks).
constexpr int kMaxFiles = 4096;
constexpr size_t kMaxChildren = 64;

bool all_digits(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool opens_master(const std::string& proc, uint32_t pid) {
  const std::string dir = proc + "/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(dir.c_str());
  if (!fds) return false;
  bool found = false;
  int seen = 0;
  std::array<char, 256> target{};
  while (const dirent* entry = ::readdir(fds)) {
    if (!all_digits(entry->d_name)) continue;
    if (++seen > kMaxFiles) break;
    const std::string link = dir + "/" + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) continue;
    if (is_pseudo_terminal_master(std::string_view(target.data(), static_cast<size_t>(n)))) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

// The children of every thread of `pid`, as /proc/PID/task/TID/children lists them (a
// kernel without that file gives none: the process itself is still read).
std::vector<uint32_t> children_of(const std::string& proc, uint32_t pid) {
  std::vector<uint32_t> out;
  const std::string dir = proc + "/" + std::to_string(pid) + "/task";
  DIR* tasks = ::opendir(dir.c_str());
  if (!tasks) return out;
  while (const dirent* entry = ::readdir(tasks)) {
    if (!all_digits(entry->d_name)) continue;
    std::ifstream in(dir + "/" + entry->d_name + "/children");
    unsigned long child = 0;
    while (out.size() < kMaxChildren && in >> child)
      if (child > 0 && child <= UINT32_MAX) out.push_back(static_cast<uint32_t>(child));
    if (out.size() >= kMaxChildren) break;
  }
  ::closedir(tasks);
  return out;
}

}  // namespace

bool holds_pseudo_terminal_under(std::string_view proc_root, uint32_t pid) {
  if (pid == 0) return false;
  const std::string proc(proc_root);
  if (opens_master(proc, pid)) return true;
  for (uint32_t child : children_of(proc, pid))
    if (opens_master(proc, child)) return true;
  return false;
}

bool holds_pseudo_terminal(uint32_t pid) { return holds_pseudo_terminal_under("/proc", pid); }

}  // namespace quillora::platform
