#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "commands/catalogue.h"
#include "commands/command.h"
#include "core/result.h"

namespace quillora::commands {

// The dispatcher's table: the implementations registered so far, kept in catalogue
// order whatever order the subsystems register them in. A name of the catalogue that
// nobody registered is unknown to the dispatcher, like any other name.
class CommandTable {
 public:
  explicit CommandTable(std::span<const CatalogueEntry> entries = catalogue());

  // Registers the implementation of one catalogue command. Refused when the name is not
  // in the catalogue or already registered, or when the declaration's wire keys,
  // execution mode or result kind differ from the catalogue's.
  Status add(Command command);

  // The command registered under exactly `name` (byte-wise, case-sensitive, nothing
  // trimmed). Compares only with the names of the same length; allocates nothing.
  const Command* find(std::string_view name) const;

  size_t size() const { return count_; }
  // The registered commands in catalogue order.
  std::vector<const Command*> commands() const;

 private:
  std::span<const CatalogueEntry> entries_;
  std::vector<std::optional<Command>> slots_;   // by catalogue position
  std::vector<std::vector<size_t>> by_length_;  // name length → positions, ascending
  size_t count_ = 0;
};

}  // namespace quillora::commands
