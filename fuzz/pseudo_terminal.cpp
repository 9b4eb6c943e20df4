// The pseudo-terminal check (platform/linux/proc_pseudo_terminal.cpp): a process table
// laid out from the input under a folder of our own, read as /proc is: each process's
// open files (the targets of its fd links) and its threads' children lists.
//
// Beyond not crashing: the answer is whether the process, or one of the first children
// its threads list, holds a pseudo-terminal master among its files.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/paths.h"
#include "fuzz_support.h"
#include "platform/pseudo_terminal.h"

using namespace quillora;
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxChildren = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  fuzz::Fields fields(fuzz::as_text(data, size));
  const fs::path proc = paths::app_data_dir() / "proc";
  std::error_code ec;
  fs::remove_all(proc, ec);
  fs::create_directories(proc);

  // Up to eight processes, numbered 1 to 8: each with a few open files and, on its one
  // thread, a children list whose text comes from the input.
  const size_t count = 1 + fields.byte() % 8;
  std::vector<bool> holds(count + 1, false);
  std::vector<std::string> children(count + 1);
  for (size_t pid = 1; pid <= count; ++pid) {
    const fs::path fd = proc / std::to_string(pid) / "fd";
    fs::create_directories(fd);
    const size_t files = fields.byte() % 4;
    for (size_t i = 0; i < files; ++i) {
      std::string target(fields.bytes());
      if (target.empty() || target.find('\0') != std::string::npos) target = "/dev/null";
      fs::create_symlink(target, fd / std::to_string(i), ec);
      if (!ec && target.size() < 256) holds[pid] = holds[pid] || platform::is_pseudo_terminal_master(target);
    }
    children[pid] = std::string(fields.bytes());
    const fs::path task = proc / std::to_string(pid) / "task" / std::to_string(pid);
    fs::create_directories(task);
    std::ofstream(task / "children", std::ios::binary) << children[pid];
  }

  const uint32_t asked = 1 + fields.byte() % count;
  bool expected = holds[asked];
  std::istringstream list(children[asked]);
  unsigned long child = 0;
  size_t seen = 0;
  while (!expected && seen < kMaxChildren && list >> child) {
    if (child == 0 || child > UINT32_MAX) continue;
    ++seen;
    if (child <= count) expected = holds[child];
  }
  FUZZ_CHECK(platform::holds_pseudo_terminal_under(proc.string(), asked) == expected,
             "the check disagrees with the process table it read");
  return 0;
}
