#include "commands/command_table.h"

#include <algorithm>

#include <fmt/format.h>

namespace quillora::commands {

namespace {
std::string joined_wire_keys(const Command& command) {
  std::string keys;
  for (const auto& p : command.params) {
    if (p.kind != ParamKind::Argument) continue;
    if (!keys.empty()) keys += ' ';
    keys += p.wire_key;
  }
  return keys;
}

std::string_view mode_name(ExecutionMode mode) { return mode == ExecutionMode::Sync ? "sync" : "async"; }
}  // namespace

CommandTable::CommandTable(std::span<const CatalogueEntry> entries) : entries_(entries), slots_(entries.size()) {}

Status CommandTable::add(Command command) {
  auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const CatalogueEntry& e) { return e.name == command.name; });
  if (it == entries_.end()) return fail(fmt::format("command {} is not in the command catalogue", command.name));
  const size_t position = static_cast<size_t>(it - entries_.begin());
  if (slots_[position]) return fail(fmt::format("command {} is already registered", command.name));
  const CatalogueEntry& entry = *it;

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
  if (!fallible && (command.result_kind == ResultKind::NoResult) != (entry.result == "null"))
    return fail(fmt::format("command {} has the wrong result kind for the result {}", command.name, entry.result));
  if (!command.run) return fail(fmt::format("command {} has no body", command.name));

  const size_t length = command.name.size();
  if (by_length_.size() <= length) by_length_.resize(length + 1);
  auto& group = by_length_[length];
  group.insert(std::upper_bound(group.begin(), group.end(), position), position);
  slots_[position] = std::move(command);
  ++count_;
  return ok();
}

const Command* CommandTable::find(std::string_view name) const {
  if (name.size() >= by_length_.size()) return nullptr;
  for (size_t position : by_length_[name.size()]) {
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
