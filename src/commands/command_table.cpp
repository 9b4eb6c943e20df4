/*
 * Stores commands in slots numbered by their place in a fixed list of names, with an index by name
 * length for lookup. The names come either from catalogue entries or from page_order() with no
 * entries, and that difference decides which check add() makes. Refusals come before the first
 * change, so a refused command leaves the table as it was.
 */
#include "commands/command_table.h"

#include <algorithm>

#include <fmt/format.h>

namespace quillora::commands {

namespace {
// The views do not own their text, so the storage behind the entries' names must outlive the
// table.
std::vector<std::string_view> names_of(std::span<const CatalogueEntry> entries) {
  std::vector<std::string_view> names;
  names.reserve(entries.size());
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

// The application's own declarations, the catalogue, say the type of every argument and
// of the result.
Status check_types_known(const Command& command) {
  // Parameters of other kinds than Argument pass without a type.
  for (const auto& p : command.params)
    if (p.kind == ParamKind::Argument && !p.type.known())
      return fail(fmt::format("command {} gives no type for its argument {}", command.name, p.name));
  if (!command.result.known()) return fail(fmt::format("command {} gives no type for its result", command.name));
  return ok();
}

std::string_view mode_name(ExecutionMode mode) { return mode == ExecutionMode::Sync ? "sync" : "async"; }
}  // namespace

CommandTable::CommandTable(std::span<const CatalogueEntry> entries) : CommandTable(names_of(entries), entries) {}

// slots_ can take its size from order_ because order_ is declared first and so initialised first;
// the parameter `order` has been moved from by then.
CommandTable::CommandTable(std::vector<std::string_view> order, std::span<const CatalogueEntry> entries)
    : order_(std::move(order)), entries_(entries), slots_(order_.size()) {}

CommandTable CommandTable::declarations() {
  const auto order = page_order();
  return CommandTable(std::vector<std::string_view>(order.begin(), order.end()), {});
}

Status CommandTable::add(Command command) {
  auto it = std::find(order_.begin(), order_.end(), command.name);
  if (it == order_.end()) return fail(fmt::format("command {} is not in the command catalogue", command.name));
  // One position serves order_, slots_ and, when there are entries, entries_.
  const size_t position = static_cast<size_t>(it - order_.begin());
  if (slots_[position]) return fail(fmt::format("command {} is already registered", command.name));
  // A table built publicly from an empty span has no names either, so add() has already refused
  // before this test.
  if (entries_.empty()) {
    if (auto known = check_types_known(command); !known) return known;
  } else if (auto matches = matches_entry(command, entries_[position]); !matches) {
    return matches;
  }
  if (!command.run) return fail(fmt::format("command {} has no body", command.name));

  const size_t length = command.name.size();
  if (by_length_.size() <= length) by_length_.resize(length + 1);
  auto& group = by_length_[length];
  // upper_bound keeps the group ascending whatever the order of registration. The first name of 12
  // characters grows an empty index to 13 groups, 0 to 12.
  group.insert(std::upper_bound(group.begin(), group.end(), position), position);
  slots_[position] = std::move(command);
  ++count_;
  return ok();
}

Status CommandTable::matches_entry(const Command& command, const CatalogueEntry& entry) {
  const std::string keys = joined_wire_keys(command);
  if (keys != entry.wire_keys)
    return fail(fmt::format("command {} declares the arguments [{}], the catalogue has [{}]", command.name, keys,
                            entry.wire_keys));
  if (command.mode != entry.mode)
    return fail(fmt::format("command {} is declared {}, the catalogue has it {}", command.name, mode_name(command.mode),
                            mode_name(entry.mode)));
  const bool fallible = command.result_kind == ResultKind::ResultOrError;
  if (fallible != entry.fallible)
    return fail(fmt::format("command {} {} an error text, the catalogue says it {}", command.name,
                            fallible ? "returns" : "does not return", entry.fallible ? "does" : "does not"));
  // A fallible command skips this test, as ResultOrError does not tell whether the value is null.
  // For the others, NoResult must go with "null": NoResult against "string" is refused.
  if (!fallible && (command.result_kind == ResultKind::NoResult) != (entry.result == "null"))
    return fail(fmt::format("command {} has the wrong result kind for the result {}", command.name, entry.result));
  return ok();
}

const Command* CommandTable::find(std::string_view name) const {
  if (name.size() >= by_length_.size()) return nullptr;
  for (size_t position : by_length_[name.size()]) {
    // A position enters the index only together with its slot, so the slot is filled. slots_ is
    // never resized after construction, which keeps the returned pointer valid while the table
    // lives.
    const Command& candidate = *slots_[position];
    if (candidate.name == name) return &candidate;
  }
  return nullptr;
}

std::vector<const Command*> CommandTable::commands() const {
  std::vector<const Command*> out;
  for (const auto& slot : slots_)
    if (slot) out.push_back(&*slot);
  return out;
}

}  // namespace quillora::commands
