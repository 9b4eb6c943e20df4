// The command arguments: the JSON body of a page call read into each argument type of
// the command catalogue by the dispatcher's argument reader.
//
// The first byte picks the command (and with its high bit a raw byte body instead of a
// JSON one); the rest is the body's JSON text. Beyond not crashing: every call is
// answered exactly once, it succeeds exactly when each argument reads, and the body
// receives what the reader gives (see arg_commands.h).
#include <memory>
#include <string>
#include <vector>

#include "arg_commands.h"
#include "framework/invoke.h"
#include "fuzz_support.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  static const std::vector<fuzz::ArgCommand> kCommands = fuzz::build_arg_commands();
  if (size == 0) return -1;
  const fuzz::ArgCommand& command = kCommands[data[0] % kCommands.size()];
  const bool raw_bytes = (data[0] & 0x80) != 0;
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);

  framework::Invoke invoke;
  invoke.command = command.command.name;
  Json body;
  if (raw_bytes) {
    invoke.body = framework::RawBytes{std::string(rest)};
  } else {
    auto parsed = parse_json(rest);
    if (!parsed) return 0;
    body = *parsed;
    invoke.body = std::move(*parsed);
  }
  invoke.window_label = "main";
  int answers = 0;
  bool success = false;
  Json answer;
  invoke.reply = std::make_shared<framework::InvokeReply>([&](bool ok, Json value) {
    ++answers;
    success = ok;
    answer = std::move(value);
  });

  fuzz::received_arguments().reset();
  command.command.run(invoke);
  FUZZ_CHECK(answers == 1, "a call was answered " + std::to_string(answers) + " times");
  if (raw_bytes) {
    FUZZ_CHECK(success == command.args.empty(), "a raw byte body was read as arguments");
    return 0;
  }
  fuzz::check_call(command, body, success, answer);
  return 0;
}
