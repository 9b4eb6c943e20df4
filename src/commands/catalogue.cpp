/*
 * Turns command declarations into catalogue entries of plain text and finds entries by name.
 * catalogue_entry joins the wire keys, then renders the result and argument types through
 * notation_of, which describes named types into the caller's collection as it goes.
 */
#include "commands/catalogue.h"

#include "commands/command_types.h"

namespace quillora::commands {

namespace {
constexpr std::string_view kPageOrder[] = {
#include "commands/page_order.inc"
};

std::string notation_of(const TypeSpec& spec, TypeCollection& types) {
  // A notation given with the declaration wins, and then nothing is described into `types`.
  if (!spec.notation.empty()) return spec.notation;
  return spec.describe ? type_notation(spec.describe(types)) : std::string();
}
}  // namespace

std::span<const std::string_view> page_order() { return kPageOrder; }

const CatalogueEntry* find_catalogue_entry(std::string_view name) {
  for (const auto& entry : catalogue())
    if (entry.name == name) return &entry;
  return nullptr;
}

std::string joined_wire_keys(const Command& command) {
  std::string keys;
  for (const auto& p : command.params) {
    if (p.kind != ParamKind::Argument) continue;
    if (!keys.empty()) keys += ' ';
    keys += p.wire_key;
  }
  return keys;
}

CatalogueEntry catalogue_entry(const Command& command, TypeCollection& types) {
  CatalogueEntry entry{command.name, joined_wire_keys(command), {}, notation_of(command.result, types),
                       command.result_kind == ResultKind::ResultOrError, command.mode, command.documentation};
  for (const auto& p : command.params) {
    if (p.kind != ParamKind::Argument) continue;
    if (!entry.arguments.empty()) entry.arguments += ", ";
    // Uses the declared name, not the wire key: `session_json` stays as it is here and becomes
    // `sessionJson` in wire_keys.
    entry.arguments += p.name + ": " + notation_of(p.type, types);
  }
  return entry;
}

}  // namespace quillora::commands
