#include "shell/cli_args.h"

#include <charconv>
#include <filesystem>
#include <map>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

namespace quillora::shell {

CliCommand build_cli_command() {
  return CliCommand{
      "quillora",
      "quillora - Speech to Text",
      {
          {"start_hidden", "start-hidden", nullptr, "Start with the main window hidden"},
          {"no_tray", "no-tray", nullptr, "Disable the system tray icon"},
          {"toggle_transcription", "toggle-transcription", nullptr,
           "Toggle transcription on/off (sent to running instance)"},
          {"toggle_post_process", "toggle-post-process", nullptr,
           "Toggle transcription with post-processing on/off (sent to running instance)"},
          {"cancel", "cancel", nullptr, "Cancel the current operation (sent to running instance)"},
          {"debug", "debug", nullptr, "Enable debug mode with verbose logging"},
          {"postprocess_benchmark", "postprocess-benchmark", nullptr,
           "Run the local post-processing fidelity benchmark and exit"},
          {"postprocess_benchmark_output", "postprocess-benchmark-output", "POSTPROCESS_BENCHMARK_OUTPUT",
           "Optional output path for the post-processing benchmark report"},
          {"postprocess_benchmark_models", "postprocess-benchmark-models", "POSTPROCESS_BENCHMARK_MODELS",
           "Optional comma-separated model ids for benchmark comparison"},
          {"postprocess_benchmark_cases", "postprocess-benchmark-cases", "POSTPROCESS_BENCHMARK_CASES",
           "Optional comma-separated benchmark case ids"},
          {"postprocess_cloud_sanity", "postprocess-cloud-sanity", nullptr,
           "Run a direct cloud model sanity check and exit"},
          {"postprocess_probe_history_id", "postprocess-probe-history-id", "POSTPROCESS_PROBE_HISTORY_ID",
           "Run a one-off post-processing probe for a history entry id and exit"},
          {"postprocess_probe_output", "postprocess-probe-output", "POSTPROCESS_PROBE_OUTPUT",
           "Optional output path for the post-processing probe report"},
      }};
}

namespace {

std::string program_name(const std::vector<std::string>& argv) {
  if (argv.empty()) return "quillora";
  auto name = std::filesystem::path(argv.front()).filename().string();
  return name.empty() ? "quillora" : name;
}

// The help screen is CLI11's; the reading below is ours, because the launch rules
// (stop at the first unreadable argument, then report the first flag left without a
// value) are not something a parser library does.
std::string help_text(const CliCommand& command, const std::string& program) {
  CLI::App app(command.about, program);
  for (const auto& option : command.options) {
    const std::string name = std::string("--") + option.long_name;
    if (option.value_name) {
      app.add_option(name, option.help)->type_name(option.value_name);
    } else {
      app.add_flag(name, option.help);
    }
  }
  return app.help();
}

std::string usage_line(const std::string& program) { return fmt::format("Usage: {} [OPTIONS]", program); }

// Which fields have been read so far; a flag absent here has no value.
using Seen = std::map<std::string, std::string, std::less<>>;

bool looks_like_option(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

}  // namespace

CliParse parse_cli(const std::vector<std::string>& argv) {
  const CliCommand command = build_cli_command();
  const std::string program = program_name(argv);

  Seen seen;            // field -> value ("" for a flag)
  bool failed = false;  // reading stopped at an argument it could not read

  for (size_t i = 1; i < argv.size() && !failed; ++i) {
    const std::string& arg = argv[i];
    if (arg == "-h" || arg == "--help") return CliHelp{help_text(command, program)};
    if (arg == "--" || !looks_like_option(arg)) break;  // the rest is set aside unread
    if (!arg.starts_with("--")) {
      failed = true;  // no one-letter options besides -h
      break;
    }

    std::string name = arg.substr(2);
    std::optional<std::string> attached;
    if (auto eq = name.find('='); eq != std::string::npos) {
      attached = name.substr(eq + 1);
      name.resize(eq);
    }
    const CliOption* option = nullptr;
    for (const auto& o : command.options)
      if (name == o.long_name) option = &o;
    if (!option || seen.contains(option->field)) {
      failed = true;  // unknown, or given twice
      break;
    }

    if (!option->value_name) {
      if (attached) {
        failed = true;  // a flag takes no value
        break;
      }
      seen.emplace(option->field, "");
      continue;
    }

    std::string value;
    if (attached) {
      value = *attached;
    } else if (i + 1 < argv.size() && !looks_like_option(argv[i + 1])) {
      value = argv[++i];
    } else {
      failed = true;  // the value is missing
      break;
    }
    if (std::string_view(option->field) == "postprocess_probe_history_id") {
      int64_t id = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), id);
      if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
        failed = true;
        break;
      }
    }
    seen.emplace(option->field, std::move(value));
  }

  // Without an error, options not given take their defaults; after one, a flag that
  // was not read has no value, and the first such flag fails the parse.
  if (failed) {
    for (const auto& option : command.options) {
      if (!option.value_name && !seen.contains(option.field)) {
        return CliFailure{fmt::format("error: the following required argument was not provided: {}\n\n{}\n\n"
                                      "For more information, try '--help'.\n",
                                      option.field, usage_line(program))};
      }
    }
  }

  auto flag = [&](const char* field) { return seen.contains(field); };
  auto text = [&](const char* field) -> std::optional<std::string> {
    auto it = seen.find(field);
    if (it == seen.end()) return std::nullopt;
    return it->second;
  };
  CliArgs args;
  args.start_hidden = flag("start_hidden");
  args.no_tray = flag("no_tray");
  args.toggle_transcription = flag("toggle_transcription");
  args.toggle_post_process = flag("toggle_post_process");
  args.cancel = flag("cancel");
  args.debug = flag("debug");
  args.postprocess_benchmark = flag("postprocess_benchmark");
  args.postprocess_benchmark_output = text("postprocess_benchmark_output");
  args.postprocess_benchmark_models = text("postprocess_benchmark_models");
  args.postprocess_benchmark_cases = text("postprocess_benchmark_cases");
  args.postprocess_cloud_sanity = flag("postprocess_cloud_sanity");
  if (auto id = text("postprocess_probe_history_id")) args.postprocess_probe_history_id = std::stoll(*id);
  args.postprocess_probe_output = text("postprocess_probe_output");
  return args;
}

}  // namespace quillora::shell
