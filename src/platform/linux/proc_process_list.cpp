/*
 * Lists the names of running processes by walking the numeric directories of /proc. For each one
 * the file name of the executable link is preferred, and the kernel's short command name is the
 * fallback. Processes may end during the walk; one that yields no name is left out.
 */
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string_view>

#include "platform/process_list.h"

namespace quillora::platform {

namespace {

constexpr size_t kCommReadLimit = 256;

// Tells process directories from other entries such as "self". The cast matters because isdigit is
// undefined for negative char values.
bool all_digits(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string name_of(const std::string& pid) {
  const std::string dir = "/proc/" + pid;
  char buffer[4096];
  const ssize_t n = ::readlink((dir + "/exe").c_str(), buffer, sizeof buffer);
  // readlink adds no terminator and cuts silently, so a result that fills the whole buffer may be
  // incomplete and goes to the fallback.
  if (n > 0 && static_cast<size_t>(n) < sizeof buffer) {
    std::string name = executable_base_name(std::string_view(buffer, static_cast<size_t>(n)));
    if (!name.empty()) return name;
  }
  // Processes of other users (and kernel threads) hide their executable link.
  std::ifstream comm(dir + "/comm", std::ios::binary);
  // The kernel keeps at most 64 bytes of a name: a read goes no further than a few times that.
  std::string bytes(kCommReadLimit, '\0');
  comm.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A short read is normal here. gcount gives what really arrived, and 0 if the file could not be
  // opened, which ends in an empty name.
  bytes.resize(static_cast<size_t>(std::max<std::streamsize>(comm.gcount(), 0)));
  return command_name_of(bytes);
}

class ProcProcessList final : public ProcessList {
 public:
  std::vector<std::string> executable_names() const override {
    std::vector<std::string> names;
    DIR* proc = ::opendir("/proc");
    if (!proc) return names;
    while (const dirent* entry = ::readdir(proc)) {
      if (!all_digits(entry->d_name)) continue;
      std::string name = name_of(entry->d_name);
      if (!name.empty()) names.push_back(std::move(name));
    }
    ::closedir(proc);
    // Names are not merged: two processes of one program give two entries.
    return names;
  }
};

}  // namespace

// The kernel appends the suffix once the running binary has been unlinked, for example by an
// update: "/usr/bin/foo (deleted)" gives "foo".
std::string executable_base_name(std::string_view path) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.substr(path.size() - kDeleted.size()) == kDeleted)
    path.remove_suffix(kDeleted.size());
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string command_name_of(std::string_view comm) { return std::string(comm.substr(0, comm.find('\n'))); }

std::shared_ptr<ProcessList> make_os_process_list() { return std::make_shared<ProcProcessList>(); }

}  // namespace quillora::platform
