#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "shell/cli_args.h"
#include "shell/evaluation_tools.h"

namespace quillora::shell {

// The environment variable holding the console's log directives.
inline constexpr const char* kLogFilterVariable = "QUILLORA_LOG";
// Set to "1" by the end-to-end tests only: lets a WebDriver session drive the pages.
inline constexpr const char* kAutomationVariable = "QUILLORA_TEST_AUTOMATION";
// Under that switch only: the folder standing for "/" in the instance folders outside the
// session's runtime folder (/run/user/<uid>, /tmp), so that tests never meet the
// machine's own instance.
inline constexpr const char* kTestInstanceRootVariable = "QUILLORA_TEST_INSTANCE_ROOT";

// The first evaluation run the command line asks for (benchmark, cloud sanity check,
// history probe, in that order), on an async runtime of its own. Returns the process's
// exit status, or nothing when the command line asks for none of them.
std::optional<int> run_evaluation(const CliArgs& args, EvaluationTools& tools, std::ostream& out,
                                  std::ostream& err);

// The run step: an evaluation run, or the desktop application assembled and run until
// its loop ends. Returns the process's exit status. `raw_args` is the whole argument
// list, kept for a restart.
int run(const CliArgs& args, const std::vector<std::string>& raw_args);

}  // namespace quillora::shell
