#include <set>
#include <string>

#include <gtest/gtest.h>

#include "commands/catalogue.h"

namespace quillora::commands {
namespace {

TEST(Catalogue, HoldsTheWholeCommandSetOnce) {
  auto entries = catalogue();
  ASSERT_EQ(entries.size(), 214u);
  std::set<std::string_view> names;
  size_t async = 0, fallible = 0;
  for (const auto& e : entries) {
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    async += e.mode == ExecutionMode::Async;
    fallible += e.fallible;
  }
  EXPECT_EQ(async, 74u);
  EXPECT_EQ(fallible, 194u);
  EXPECT_EQ(entries.front().name, "change_binding");
  EXPECT_EQ(entries.back().name, "stop_llama_server");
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
  for (const auto& [name, keys] : cases) {
    const CatalogueEntry* e = find_catalogue_entry(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->wire_keys, keys) << name;
  }
  EXPECT_EQ(find_catalogue_entry("Change_binding"), nullptr);
  EXPECT_EQ(find_catalogue_entry("get_history_entries_paginated")->result, "[array of HistoryEntry, boolean, u64]");
  EXPECT_EQ(find_catalogue_entry("get_history_entries_paginated")->mode, ExecutionMode::Async);
  EXPECT_FALSE(find_catalogue_entry("check_apple_intelligence_available")->fallible);
  EXPECT_TRUE(find_catalogue_entry("is_laptop")->fallible);
}

}  // namespace
}  // namespace quillora::commands
