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
  // A table checked against `entries`: a stand-in registered under a catalogue name must
  // declare what the application's own command declares.
  explicit CommandTable(std::span<const CatalogueEntry> entries = catalogue());

  // The table of the application's own declarations, in page_order(): they are the
  // catalogue, so each is checked only for a place in that order and for the types the
  // catalogue needs of its arguments and result.
  static CommandTable declarations();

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
  CommandTable(std::vector<std::string_view> order, std::span<const CatalogueEntry> entries);
  // Whether a stand-in declares the wire keys, mode and result kind of its entry.
  static Status matches_entry(const Command& command, const CatalogueEntry& entry);

  std::vector<std::string_view> order_;       // the names, by catalogue position
  std::span<const CatalogueEntry> entries_;   // empty for the application's own declarations
  std::vector<std::optional<Command>> slots_;  // by catalogue position
  std::vector<std::vector<size_t>> by_length_;  // name length → positions, ascending
  size_t count_ = 0;
};

}  // namespace quillora::commands
