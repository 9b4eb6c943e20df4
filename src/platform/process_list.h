#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::platform {

// The running processes as the meeting detection sees them: one executable name per
// process, in the order the system lists them. A list that cannot be read is empty.
class ProcessList {
 public:
  virtual ~ProcessList() = default;
  virtual std::vector<std::string> executable_names() const = 0;
};

// A process's name from the target of its executable link (/proc/PID/exe): the file's
// base name, without the " (deleted)" of a file that is gone; empty when it names none.
std::string executable_base_name(std::string_view link_target);

// A process's short command name from its /proc/PID/comm, which the process chooses
// itself (any bytes but NUL, ended by a newline): the text of its first line.
std::string command_name_of(std::string_view comm);

// The system's process table (/proc on Linux): the base name of each process's
// executable, or its short command name when the executable link cannot be read.
std::shared_ptr<ProcessList> make_os_process_list();

}  // namespace quillora::platform
