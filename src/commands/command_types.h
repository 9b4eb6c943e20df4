#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/type_collection.h"

// The machine-readable description of the page command set, from which the pages'
// typed command client is generated (scripts/generate-command-client). It is built by a
// build-time tool, never by the running program: nothing reads it at run time.
namespace quillora::commands {

struct CommandArgument {
  std::string name;  // as declared: snake_case, a leading underscore kept
  DataType type;
};

// What a command answers: a plain value, or for a fallible command a success type and
// an error type (the empty tuple stands for a null success).
struct CommandResultType {
  DataType value;
  std::optional<DataType> error;  // set for fallible commands
};

struct CommandRecord {
  std::string name;
  std::vector<CommandArgument> arguments;  // only what the page supplies
  std::string documentation;                // comment lines, each with its leading blank
  std::optional<std::string> deprecation;   // none for every command
  std::optional<CommandResultType> result;  // none for a command that answers nothing
  bool asynchronous = false;
};

// One record per catalogue command, in catalogue order; every named type the records
// reach is described into `types` once. Reads no settings, files or state.
std::vector<CommandRecord> collect_command_types(TypeCollection& types);

// A type in the catalogue's notation ("string", "u8", "array of X", "X or null",
// "[X, Y]", a type name), its named types described into `types`; "null" is the empty
// tuple. An unknown name or malformed text is an error.
Result<DataType> parse_type_notation(std::string_view notation, TypeCollection& types);

// The catalogue's notation of a type, as parse_type_notation reads it back; empty for a
// type that the notation cannot write (a map, an unknown value, one of several types, a
// list of values that may be null).
std::string type_notation(const DataType& type);

// The names of every named type that a description in `types` refers to but that the
// collection does not describe (none when the collection is complete).
std::vector<std::string> dangling_type_references(const TypeCollection& types);

// The page events of the catalogue (core/page_events.h) as the generator reads them: each
// event's name, the constant that declares it and its payload type, in catalogue order.
// The payload records are described into `types` through their member tables.
struct PageEventTypes {
  OrderedJson events = OrderedJson::array();
};
PageEventTypes collect_page_event_types(TypeCollection& types);
// Adds them to a written description as "events".
void add_page_events(OrderedJson& description, const PageEventTypes& events);

// The written form the client generator reads: {"commands": [...], "types": [...]},
// types ordered by name, source locations as "path:line:column" with backslashes.
OrderedJson command_types_to_json(const std::vector<CommandRecord>& commands, const TypeCollection& types);

}  // namespace quillora::commands
