#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "commands/command_table.h"
#include "core/json.h"

// Declarations under real catalogue names, at least one for each argument type the
// catalogue uses that has a reader (string, boolean, f32, f64, u8, usize, i64, the
// optional ones, array of string) and a few with several arguments, sync and async.
// Their bodies only record what they received.
namespace quillora::fuzz {

// What a command's argument must read as: the wire key, and the reader of its type.
struct ArgCheck {
  std::string key;
  bool optional = false;
  // The reader's message for `value`, none when it reads.
  std::function<std::optional<std::string>(const Json& value)> read_error;
  // Whether `written` (the value the body received, written back as JSON) reads as the
  // same value as `original`.
  std::function<bool(const Json& original, const Json& written)> same;
};

struct ArgCommand {
  commands::Command command;
  std::vector<ArgCheck> args;
};

std::vector<ArgCommand> build_arg_commands();

// A table holding the declarations of build_arg_commands().
std::shared_ptr<const commands::CommandTable> build_arg_command_table();

// The arguments the last body that ran received, written back as JSON; reset() before
// each call.
struct ReceivedArguments {
  std::optional<std::vector<Json>> values;
  void reset() { values.reset(); }
};
ReceivedArguments& received_arguments();

// Checks the outcome of calling `command` with `body`: the call succeeds exactly when
// every argument reads (a missing optional one as null), its body then received
// exactly what the readers give, and a failure names the argument's key.
void check_call(const ArgCommand& command, const Json& body, bool success, const Json& answer);

}  // namespace quillora::fuzz
