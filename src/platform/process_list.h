#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quillora::platform {

// The running processes as the meeting detection sees them: one executable name per
// process, in the order the system lists them. A list that cannot be read is empty.
class ProcessList {
 public:
  virtual ~ProcessList() = default;
  virtual std::vector<std::string> executable_names() const = 0;
};

// The system's process table (/proc on Linux): the base name of each process's
// executable, or its short command name when the executable link cannot be read.
std::shared_ptr<ProcessList> make_os_process_list();

}  // namespace quillora::platform
