// Writes the description of the page command set as JSON to standard output, for the
// generator of the pages' typed command client (scripts/generate-command-client). Takes
// no arguments and reads nothing.
#include <cstdio>
#include <iostream>

#include "commands/command_types.h"

int main(int argc, char**) {
  if (argc != 1) {
    std::fputs("usage: quillora_command_types > command-types.json\n", stderr);
    return 2;
  }
  quillora::TypeCollection types;
  const auto commands = quillora::commands::collect_command_types(types);
  const auto events = quillora::commands::collect_page_event_types(types);
  if (const auto missing = quillora::commands::dangling_type_references(types); !missing.empty()) {
    for (const auto& name : missing) std::fprintf(stderr, "type %s is referred to but not described\n", name.c_str());
    return 1;
  }
  quillora::OrderedJson description = quillora::commands::command_types_to_json(commands, types);
  quillora::commands::add_page_events(description, events);
  std::cout << description.dump(2) << '\n';
  return std::cout.good() ? 0 : 1;
}
