#pragma once

#include <span>
#include <string_view>

#include "commands/execution_mode.h"

namespace quillora::commands {

// One command of the pages' command set: the contract between the pages and the
// backend, fixed at build time.
struct CatalogueEntry {
  std::string_view name;
  std::string_view wire_keys;  // the argument keys in declaration order, space-separated
  std::string_view arguments;  // "key: type, ..." for readers and the type export
  std::string_view result;     // the result type; "null" when there is no value
  bool fallible;               // fails with an error text of its own
  ExecutionMode mode;
};

// The 208 commands in catalogue order.
std::span<const CatalogueEntry> catalogue();

// The entry of `name`, exact and case-sensitive; none for a name outside the set.
const CatalogueEntry* find_catalogue_entry(std::string_view name);

}  // namespace quillora::commands
