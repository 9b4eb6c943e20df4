/*
 * Checks the command catalogue against the registered commands and against the rules a declaration
 * has to meet. Entries are compared position by position with the table from build_command_table()
 * and with page_order(), so all three have to change together when a command is added, moved or
 * renamed. A separate table from CommandTable::declarations() shows which declarations are
 * refused, and how an entry's text is derived from C++ argument and result types. Lookups by name
 * then pin the wire keys of chosen commands.
 */
#include <optional>
#include <set>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "commands/catalogue.h"
#include "commands/command_registry.h"
#include "commands/command_table.h"

namespace quillora::commands {
namespace {

TEST(Catalogue, HoldsTheWholeCommandSetOnce) {
  auto entries = catalogue();
  ASSERT_FALSE(entries.empty());
  // insert() reports false in `second` when the name is already present, so a repeated command is
  // named in the failure. The two checks after the loop pin the ends of the order and change when
  // a command is placed before the first or after the last.
  std::set<std::string_view> names;
  for (const auto& e : entries) EXPECT_TRUE(names.insert(e.name).second) << e.name;
  EXPECT_EQ(entries.front().name, "change_binding");
  EXPECT_EQ(entries.back().name, "stop_llama_server");
}

// The catalogue is the application's registrations in the pages' order: every name of
// that order is registered, and every registration has its place in it.
TEST(Catalogue, IsEveryRegistrationInThePagesOrder) {
  auto table = build_command_table();
  ASSERT_TRUE(table) << table.error().message;
  const auto registered = (*table)->commands();
  const auto order = page_order();
  const auto entries = catalogue();
  // Both sizes are asserted before the loop because it indexes the three sequences with the same
  // `i`; a shorter one would be read past its end.
  ASSERT_EQ(registered.size(), order.size());
  ASSERT_EQ(entries.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const Command& command = *registered[i];
    const CatalogueEntry& entry = entries[i];
    EXPECT_EQ(command.name, order[i]);
    EXPECT_EQ(entry.name, order[i]);
    EXPECT_EQ(entry.wire_keys, joined_wire_keys(command)) << entry.name;
    EXPECT_EQ(entry.mode, command.mode) << entry.name;
    EXPECT_EQ(entry.fallible, command.result_kind == ResultKind::ResultOrError) << entry.name;
    // For a command that cannot fail, the result is written "null" exactly when its kind is
    // NoResult. A fallible command has the kind ResultOrError whether or not it answers a value,
    // so this comparison would not hold for it.
    if (!entry.fallible) {
      EXPECT_EQ(command.result_kind == ResultKind::NoResult, entry.result == "null") << entry.name;
    }
  }
}

// The application's own declarations are the catalogue: each needs a place in the pages'
// order, comes once, and says the type of each argument and of its result.
TEST(Catalogue, TheApplicationsDeclarationsArePlacedOnceAndTyped) {
  // The order of the add() calls matters: change_binding is refused twice for its types, then
  // accepted, then refused as a duplicate. A refused declaration must therefore leave its name
  // free, and the final size of 2 counts the accepted ones alone.
  CommandTable table = CommandTable::declarations();
  auto binding = [](std::string, std::string) -> Result<Json> { return Json(); };
  EXPECT_FALSE(table.add(sync_command("no_such_command", params(), [] {})));
  // A JSON value built by hand says nothing of what the page receives.
  EXPECT_FALSE(table.add(sync_command("change_binding", params(arg<std::string>("id"), arg<std::string>("binding")),
                                      binding)));
  // The result is typed here, but the Json argument `id` carries no type of its own, which is
  // enough for a refusal.
  EXPECT_FALSE(table.add(sync_command("change_binding", returns("BindingResponse"),
                                      params(arg<Json>("id"), arg<std::string>("binding")),
                                      [](Json, std::string) -> Result<Json> { return Json(); })));
  EXPECT_TRUE(table.add(sync_command("change_binding", returns("BindingResponse"),
                                     params(arg<std::string>("id"), arg<std::string>("binding")), binding)));
  EXPECT_FALSE(table.add(sync_command("change_binding", returns("BindingResponse"),
                                      params(arg<std::string>("id"), arg<std::string>("binding")), binding)));
  // The second argument of arg() gives the written type, so a uint64_t parameter appears as
  // "limit: usize" in the entry below.
  EXPECT_TRUE(table.add(sync_command("get_history_entries_paginated", returns("[array of HistoryEntry, boolean, u64]"),
                                     params(arg<uint64_t>("limit", "usize")), [](uint64_t) -> Result<Json> {
                                       return Json();
                                     })));
  ASSERT_EQ(table.size(), 2u);

  TypeCollection types;
  const CatalogueEntry entry = catalogue_entry(*table.find("get_history_entries_paginated"), types);
  EXPECT_EQ(entry.arguments, "limit: usize");
  EXPECT_EQ(entry.result, "[array of HistoryEntry, boolean, u64]");
  // Types the C++ declaration says itself.
  const CatalogueEntry derived = catalogue_entry(
      sync_command("x", params(arg<std::optional<int64_t>>("before_id"), arg<std::vector<std::string>>("words"),
                               arg<float>("volume")),
                   [](std::optional<int64_t>, std::vector<std::string>, float) { return std::optional<bool>(); }),
      types);
  // Wire keys are camel case while the argument list keeps the declared name: before_id becomes
  // beforeId here and stays before_id in the next check.
  EXPECT_EQ(derived.wire_keys, "beforeId words volume");
  EXPECT_EQ(derived.arguments, "before_id: i64 or null, words: array of string, volume: f32");
  EXPECT_EQ(derived.result, "boolean or null");
  // The handler returns a plain optional and not a Result, so an absent value is an answer ("or
  // null") and not a failure.
  EXPECT_FALSE(derived.fallible);
}

TEST(Catalogue, WireKeysAreTheCamelCaseArgumentNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"change_binding", "id binding"},
      {"change_adaptive_vocabulary_enabled_setting", "enabled"},
      {"record_correction", "from to addToDict"},
      {"change_post_process_api_key_setting", "providerId apiKey"},
      {"export_support_package", "path supportReport"},
      {"set_secure_auth_session", "sessionJson"},
      {"get_available_typing_tools", ""},
  };
  // The keys of one command are joined by single blanks in declaration order, and a command
  // without arguments has an empty text.
  for (const auto& [name, keys] : cases) {
    const CatalogueEntry* e = find_catalogue_entry(name);
    // This has to be an ASSERT, since the entry is dereferenced on the next line.
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->wire_keys, keys) << name;
  }
  // Lookup is case-sensitive and answers a null pointer for a name it does not find.
  EXPECT_EQ(find_catalogue_entry("Change_binding"), nullptr);
  EXPECT_EQ(find_catalogue_entry("get_history_entries_paginated")->result, "[array of HistoryEntry, boolean, u64]");
  EXPECT_EQ(find_catalogue_entry("get_history_entries_paginated")->mode, ExecutionMode::Async);
  EXPECT_FALSE(find_catalogue_entry("check_apple_intelligence_available")->fallible);
  EXPECT_TRUE(find_catalogue_entry("is_laptop")->fallible);
}

}  // namespace
}  // namespace quillora::commands
