/*
 * Describes the program's options in one table and reads the command line against it. parse_cli
 * walks the arguments from left to right, collects the given fields in a map, checks that
 * dependent options have their partners, and only then fills CliArgs. The same table feeds the
 * CLI11 help screen, so an option added to it shows up in both; its value still has to be copied
 * into CliArgs by hand. The outcome is help, a failure with its finished message, or the
 * arguments.
 */
#include "shell/cli_args.h"

#include <charconv>
#include <filesystem>
#include <map>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

namespace quillora::shell {

// Each row gives the field, the long name without dashes, the value's placeholder, the help text
// and, for some, the field of another option it needs. A null placeholder makes the option a flag.
// The last entry is a field name with underscores, not a long name with dashes.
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
           "Optional output path for the post-processing benchmark report", "postprocess_benchmark"},
          {"postprocess_benchmark_models", "postprocess-benchmark-models", "POSTPROCESS_BENCHMARK_MODELS",
           "Optional comma-separated model ids for benchmark comparison", "postprocess_benchmark"},
          {"postprocess_benchmark_cases", "postprocess-benchmark-cases", "POSTPROCESS_BENCHMARK_CASES",
           "Optional comma-separated benchmark case ids", "postprocess_benchmark"},
          {"postprocess_cloud_sanity", "postprocess-cloud-sanity", nullptr,
           "Run a direct cloud model sanity check and exit"},
          {"postprocess_probe_history_id", "postprocess-probe-history-id", "POSTPROCESS_PROBE_HISTORY_ID",
           "Run a one-off post-processing probe for a history entry id and exit"},
          {"postprocess_probe_output", "postprocess-probe-output", "POSTPROCESS_PROBE_OUTPUT",
           "Optional output path for the post-processing probe report", "postprocess_probe_history_id"},
      }};
}

namespace {

// Uses only the last path component for messages, and falls back to the fixed name when there are
// no arguments or the path has no file name.
std::string program_name(const std::vector<std::string>& argv) {
  if (argv.empty()) return "quillora";
  auto name = std::filesystem::path(argv.front()).filename().string();
  return name.empty() ? "quillora" : name;
}

// The help screen is CLI11's; the reading below is ours: long options only, the first
// argument that is not an option ends the reading, and the first argument that cannot be
// read fails the whole command line with a message that names it.
std::string help_text(const CliCommand& command, const std::string& program) {
  // This CLI11 object exists only to format the help. The options have no bound variables, and it
  // is never asked to parse.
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

std::string failure_text(std::string_view what, const std::string& program) {
  return fmt::format("error: {}\n\nUsage: {} [OPTIONS]\n\nFor more information, try '--help'.\n", what, program);
}

// An argument as a message shows it: control characters as '?', and a long one cut at
// 80 bytes (never inside a UTF-8 sequence) with "..." after it.
std::string shown(std::string_view arg) {
  constexpr size_t kShownBytes = 80;
  const bool cut = arg.size() > kShownBytes;
  if (cut) {
    // Steps back while the first byte to be dropped is a UTF-8 continuation byte (10xxxxxx). If a
    // three-byte character starts at index 79, byte 80 is a continuation, so the cut moves to 79
    // and the whole character goes.
    size_t end = kShownBytes;
    while (end > 0 && (static_cast<unsigned char>(arg[end]) & 0xC0) == 0x80) --end;
    arg = arg.substr(0, end);
  }
  std::string out;
  out.reserve(arg.size() + 3);
  for (char c : arg) {
    const auto byte = static_cast<unsigned char>(c);
    // The byte is compared as unsigned, so UTF-8 bytes from 0x80 up are kept instead of counting
    // as negative values below 0x20.
    out.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
  }
  if (cut) out += "...";
  return out;
}

// A lone "-" does not count as an option, so it can serve as a value; "-5" does count, which is
// why negative numbers have to be attached with '='.
bool looks_like_option(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// A decimal 64-bit integer with an optional minus sign, nothing around it.
std::optional<int64_t> read_history_id(std::string_view value) {
  int64_t id = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), id);
  // Checking the end pointer refuses trailing text such as "12x", and the error code covers
  // overflow: 9223372036854775808 is one past the largest value. from_chars also takes neither
  // leading spaces nor a plus sign.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return id;
}

constexpr std::string_view kHistoryIdField = "postprocess_probe_history_id";

// Which fields were given, with their values ("" for a flag); a field absent here takes
// its default.
using Seen = std::map<std::string, std::string, std::less<>>;

}  // namespace

CliParse parse_cli(const std::vector<std::string>& argv) {
  const CliCommand command = build_cli_command();
  const std::string program = program_name(argv);
  auto failure = [&](std::string_view what) { return CliFailure{failure_text(what, program)}; };

  Seen seen;
  // Starts at 1 because argv[0] is the program's own name.
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // Help is returned as soon as it is reached, before the dependency check below. An unreadable
    // argument earlier on the line still wins, since it has already returned a failure.
    if (arg == "-h" || arg == "--help") return CliHelp{help_text(command, program)};
    if (arg == "--" || !looks_like_option(arg)) break;  // the rest is set aside unread

    std::string_view name = arg;
    std::optional<std::string_view> attached;
    // Splits at the first '=', so "--name=a=b" has the value "a=b". Only arguments with two dashes
    // are split; something like "-x=1" stays whole and is reported that way.
    if (auto eq = name.find('='); eq != std::string_view::npos && name.starts_with("--")) {
      attached = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Stays null for an unknown long name and for any single-dash argument, since only names with
    // two dashes are searched for in the table.
    const CliOption* option = nullptr;
    if (name.starts_with("--"))
      for (const auto& o : command.options)
        if (name.substr(2) == o.long_name) option = &o;
    if (!option) return failure(fmt::format("unknown option {}", shown(name)));
    const std::string dashed = std::string("--") + option->long_name;
    // Applies to flags as well as options with values, so no later occurrence can silently replace
    // an earlier one.
    if (seen.contains(option->field)) return failure(fmt::format("{} is given more than once", dashed));
    const bool is_history_id = option->field == kHistoryIdField;

    if (!option->value_name) {
      if (attached) return failure(fmt::format("{} takes no value (given '{}')", dashed, shown(*attached)));
      seen.emplace(option->field, "");
      continue;
    }

    std::string value;
    if (attached) {
      // An attached value may start with '-' and may be empty: "--postprocess-benchmark-output="
      // stores an empty string. For the history id an empty value fails the number check below.
      value = *attached;
    } else if (i + 1 < argv.size() && !looks_like_option(argv[i + 1])) {
      // Moves the loop index on as well, so the value is not read again as an argument of its own,
      // which would end the reading.
      value = argv[++i];
    } else if (i + 1 < argv.size()) {
      // The next argument starts with '-': taken as an option, never as this one's value.
      return failure(fmt::format("{} needs {}; to give one that starts with '-', write {}=VALUE", dashed,
                                 is_history_id ? "a number" : "a value", dashed));
    } else {
      return failure(fmt::format("{} needs {}", dashed, is_history_id ? "a number" : "a value"));
    }
    // Checked here, while the text as typed is at hand for the message; the number itself is
    // converted again when the arguments are filled in.
    if (is_history_id && !read_history_id(value))
      return failure(fmt::format("{} needs a number (a whole number within 64 bits), not '{}'", dashed, shown(value)));
    seen.emplace(option->field, std::move(value));
  }

  // A modifier alone would start the whole program with the option set aside: it is
  // refused, naming the option it needs.
  for (const auto& o : command.options) {
    // Runs after the whole line has been read, so the two options may come in either order. With
    // only "--postprocess-benchmark-cases=a" given, the message is "--postprocess-benchmark-cases
    // needs --postprocess-benchmark".
    if (!o.needs || !seen.contains(o.field) || seen.contains(o.needs)) continue;
    const CliOption* needed = nullptr;
    for (const auto& other : command.options)
      if (std::string_view(other.field) == o.needs) needed = &other;
    // The message uses the needed option's long name, falling back to the raw field name if the
    // table has no such row.
    return failure(fmt::format("--{} needs --{}", o.long_name, needed ? needed->long_name : o.needs));
  }

  // These helpers look fields up by string, so each name below must match the table's spelling
  // exactly; a mismatch would read as an option that was not given.
  auto flag = [&](const char* field) { return seen.contains(field); };
  // Keeps an absent option apart from an empty one: absent gives nullopt, while "--name=" gives an
  // empty string.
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
  // The text already passed read_history_id in the loop, so this second conversion yields a number
  // whenever the option was given.
  if (auto id = text("postprocess_probe_history_id")) args.postprocess_probe_history_id = read_history_id(*id);
  args.postprocess_probe_output = text("postprocess_probe_output");
  return args;
}

}  // namespace quillora::shell
