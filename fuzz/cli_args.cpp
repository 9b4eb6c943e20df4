// The command line. The input is split into arguments at NUL bytes; the program's path
// comes first, as the operating system hands it over.
//
// Beyond not crashing: a command line that reads gives options that read back the same
// when written out again in their long "--name=value" form, and never a run's modifier
// without its run; one that fails says why on one short line of printable text, whatever
// bytes the arguments held.
#include <string>
#include <variant>
#include <vector>

#include "fuzz_support.h"
#include "shell/cli_args.h"

using namespace quillora;

namespace {

std::vector<std::string> split_at_nul(std::string_view input) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= input.size()) {
    const size_t end = std::min(input.find('\0', start), input.size());
    out.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The arguments that give `args` again.
std::vector<std::string> written_out(const shell::CliArgs& args) {
  std::vector<std::string> out = {"quillora"};
  auto flag = [&](bool on, const char* name) {
    if (on) out.push_back(std::string("--") + name);
  };
  auto value = [&](const std::optional<std::string>& v, const char* name) {
    if (v) out.push_back(std::string("--") + name + "=" + *v);
  };
  flag(args.start_hidden, "start-hidden");
  flag(args.no_tray, "no-tray");
  flag(args.toggle_transcription, "toggle-transcription");
  flag(args.toggle_post_process, "toggle-post-process");
  flag(args.cancel, "cancel");
  flag(args.debug, "debug");
  flag(args.postprocess_benchmark, "postprocess-benchmark");
  value(args.postprocess_benchmark_output, "postprocess-benchmark-output");
  value(args.postprocess_benchmark_models, "postprocess-benchmark-models");
  value(args.postprocess_benchmark_cases, "postprocess-benchmark-cases");
  flag(args.postprocess_cloud_sanity, "postprocess-cloud-sanity");
  if (args.postprocess_probe_history_id)
    out.push_back("--postprocess-probe-history-id=" + std::to_string(*args.postprocess_probe_history_id));
  value(args.postprocess_probe_output, "postprocess-probe-output");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const auto argv = split_at_nul(fuzz::as_text(data, size));
  const shell::CliParse parsed = shell::parse_cli(argv);
  if (const auto* help = std::get_if<shell::CliHelp>(&parsed)) {
    FUZZ_CHECK(!help->text.empty(), "an empty help text");
    return 0;
  }
  if (const auto* failure = std::get_if<shell::CliFailure>(&parsed)) {
    const std::string& message = failure->message;
    FUZZ_CHECK(message.starts_with("error: "), "a failure that does not start with \"error: \"");
    const std::string_view first_line = std::string_view(message).substr(0, message.find('\n'));
    FUZZ_CHECK(first_line.size() > 7, "a failure that does not say what was wrong");
    FUZZ_CHECK(first_line.size() <= 400, "a failure line that writes a long argument back whole");
    for (char c : first_line) {
      const auto byte = static_cast<unsigned char>(c);
      FUZZ_CHECK(byte >= 0x20 && byte != 0x7F, "a control character in a failure line");
    }
    return 0;
  }
  const auto& args = std::get<shell::CliArgs>(parsed);
  FUZZ_CHECK(args.postprocess_benchmark || (!args.postprocess_benchmark_output && !args.postprocess_benchmark_models &&
                                            !args.postprocess_benchmark_cases),
             "a benchmark option read without the benchmark");
  FUZZ_CHECK(args.postprocess_probe_history_id || !args.postprocess_probe_output,
             "the probe's output read without the probe");
  const shell::CliParse again = shell::parse_cli(written_out(args));
  const auto* reread = std::get_if<shell::CliArgs>(&again);
  FUZZ_CHECK(reread != nullptr, "the options a command line gave do not read back");
  FUZZ_CHECK(*reread == args, "the options a command line gave read back as other options");
  return 0;
}
