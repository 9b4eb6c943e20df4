/*
 * Turns the command line into one of three outcomes: print help, report a failure, or start the
 * program.
 */
#include "shell/app_main.h"

#include <cstdio>
#include <string>
#include <vector>

#include "shell/cli_args.h"
#include "shell/run.h"

namespace quillora::shell {

int app_main(int argc, char** argv) {
  std::vector<std::string> raw(argv, argv + argc);
  CliParse parsed = parse_cli(raw);
  if (auto* help = std::get_if<CliHelp>(&parsed)) {
    std::fputs(help->text.c_str(), stdout);
    return 0;
  }
  if (auto* failure = std::get_if<CliFailure>(&parsed)) {
    std::fputs(failure->message.c_str(), stderr);
    // Failures go to stderr with status 2, help to stdout with status 0.
    return 2;
  }
  return run(std::get<CliArgs>(parsed), raw);
}

}  // namespace quillora::shell
