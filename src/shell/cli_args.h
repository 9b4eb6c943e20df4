#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillora::shell {

// The parsed command line. Every option is long-only; the first argument that is not
// an option (such as a quillora:// link) ends the reading.
struct CliArgs {
  bool start_hidden = false;
  bool no_tray = false;
  bool toggle_transcription = false;
  bool toggle_post_process = false;
  bool cancel = false;
  bool debug = false;
  bool postprocess_benchmark = false;
  std::optional<std::string> postprocess_benchmark_output;
  std::optional<std::string> postprocess_benchmark_models;
  std::optional<std::string> postprocess_benchmark_cases;
  bool postprocess_cloud_sanity = false;
  std::optional<int64_t> postprocess_probe_history_id;
  std::optional<std::string> postprocess_probe_output;

  bool operator==(const CliArgs&) const = default;
};

// One option of the command definition.
struct CliOption {
  const char* field;       // "start_hidden"
  const char* long_name;   // "start-hidden"
  const char* value_name;  // nullptr for a flag
  const char* help;
  // The option this one only modifies ("postprocess_benchmark"); nullptr when it stands
  // alone. Given without it, the command line fails.
  const char* needs = nullptr;
};

struct CliCommand {
  const char* name;   // "quillora"
  const char* about;  // "quillora - Speech to Text"
  std::vector<CliOption> options;  // in definition order
};

CliCommand build_cli_command();

// The outcome of reading a command line.
struct CliHelp {
  std::string text;  // for standard output; exit status 0
};
// The first argument that cannot be read fails the command line, whatever came before:
// an unknown option ("unknown option --foo"), an option given twice, a flag given a
// value, a value option without its value, a history id that is not a decimal 64-bit
// number. Nothing after it is read. A command line read to its end (or to its first
// argument that is no option) also fails when it gives an option without the one it
// modifies ("--postprocess-benchmark-cases needs --postprocess-benchmark").
struct CliFailure {
  std::string message;  // "error: " and what was wrong, then a usage line; for standard error, exit status 2
};
using CliParse = std::variant<CliArgs, CliHelp, CliFailure>;

// `argv` is the whole argument list, the program's path first.
CliParse parse_cli(const std::vector<std::string>& argv);

}  // namespace quillora::shell
