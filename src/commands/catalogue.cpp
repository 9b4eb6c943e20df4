#include "commands/catalogue.h"

#include <array>

namespace quillora::commands {

namespace {
constexpr CatalogueEntry kEntries[] = {
#include "commands/catalogue_entries.inc"
};
}  // namespace

std::span<const CatalogueEntry> catalogue() { return kEntries; }

const CatalogueEntry* find_catalogue_entry(std::string_view name) {
  for (const auto& entry : kEntries)
    if (entry.name == name) return &entry;
  return nullptr;
}

}  // namespace quillora::commands
