#pragma once

#include <span>
#include <string>
#include <string_view>

#include "commands/command.h"
#include "commands/execution_mode.h"
#include "core/type_collection.h"

namespace quillora::commands {

// One command of the pages' command set: the contract between the pages and the
// backend, as the command's declaration gives it.
struct CatalogueEntry {
  std::string name;
  std::string wire_keys;  // the argument keys in declaration order, space-separated
  std::string arguments;  // "key: type, ..." for readers and the type export
  std::string result;     // the result type; "null" when there is no value
  bool fallible;          // fails with an error text of its own
  ExecutionMode mode;
  std::string documentation;  // the comment the pages' client shows, lines with their leading blank
};

// Every command the application declares, in the pages' order (page_order()). Made
// from the registrations once, on first use; the running program never needs it.
std::span<const CatalogueEntry> catalogue();

// The entry of `name`, exact and case-sensitive; none for a name outside the set.
const CatalogueEntry* find_catalogue_entry(std::string_view name);

// The names of the page commands in the order the pages' typed client lists them.
std::span<const std::string_view> page_order();

// The entry a declaration makes; the named types it reaches are described into `types`.
// A type that is neither given nor described comes out empty.
CatalogueEntry catalogue_entry(const Command& command, TypeCollection& types);

// The wire keys of a declaration's arguments, space-separated.
std::string joined_wire_keys(const Command& command);

}  // namespace quillora::commands
