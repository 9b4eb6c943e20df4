#pragma once

#include <map>
#include <string>
#include <vector>

namespace quillora::test_support {

struct ProcessResult {
  int exit_status = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs a program to its end with exactly the environment given (no shell), feeding it
// no input, and collects what it wrote.
ProcessResult run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);

}  // namespace quillora::test_support
