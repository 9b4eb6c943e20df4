#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/command_types.h"

namespace quillora::diagnostics {
namespace {

// The text of line `number` (from 1) of a file of the source tree; none past its end or
// when there is no such file.
std::optional<std::string> source_line(const std::string& path, unsigned number) {
  std::ifstream in(std::filesystem::path(QUILLORA_SOURCE_DIR) / path);
  std::string line;
  for (unsigned i = 0; i < number && std::getline(in, line); ++i) {
    if (i + 1 == number) return line;
  }
  return std::nullopt;
}

// Every named type of the pages' type list (the commands' types and the page events'
// payloads) that gives a place names the line of this tree that declares it, at the
// column of its name. A type written without a C++ type of its own names the header
// declaration of the function that describes it, at the column of the function's name.
TEST(DeclarationLocations, PointAtTheDeclarationOfTheirType) {
  TypeCollection types;
  commands::collect_command_types(types);
  commands::collect_page_event_types(types);
  // The pages' type list has always given these places, and the settings' type
  // description test pins them: they stay as they are.
  const std::set<std::string> kept = {"AppSettings", "LogLevel", "PostProcessProvider"};
  const std::map<std::string, std::string> described_by = {
      {"ImplementationChangeResult", "implementation_change_result_type_info"},
      {"LlamaServerStatus", "llama_server_status_type_info"},
      {"OllamaModelInfo", "ollama_status_type_info"},
      {"OllamaStatus", "ollama_status_type_info"},
      {"UserProfile", "user_profile_type_info"},
      {"VoiceRuntimeAdjustment", "voice_runtime_adjustment_type_info"},
  };
  size_t checked = 0;
  size_t settings_and_diagnostics = 0;
  size_t without_place = 0;
  for (const NamedTypeDescription* d : types.in_order()) {
    const std::string& id = d->ref.identifier;
    if (kept.count(d->ref.name)) continue;
    if (d->location.path.empty()) {
      ++without_place;
      continue;
    }
    SCOPED_TRACE(fmt::format("{} at {}:{}", d->ref.name, d->location.path, d->location.line));
    const auto line = source_line(d->location.path, d->location.line);
    ASSERT_TRUE(line);
    ASSERT_GE(d->location.column, 1u);
    const std::string before = line->substr(0, d->location.column - 1);
    const std::string at = line->substr(d->location.column - 1);
    if (const auto function = described_by.find(d->ref.name); function != described_by.end()) {
      EXPECT_TRUE(d->location.path.ends_with(".h")) << d->location.path;
      EXPECT_EQ(before, "TypeRef ") << *line;
      EXPECT_TRUE(at.starts_with(function->second + "(")) << *line;
    } else {
      EXPECT_TRUE(before.ends_with("struct ") || before.ends_with("enum class ")) << *line;
      ASSERT_TRUE(at.starts_with(d->ref.name)) << *line;
      const char after = at.size() > d->ref.name.size() ? at[d->ref.name.size()] : ' ';
      EXPECT_TRUE(after == ' ' || after == '{' || after == ':' || after == ';') << *line;
    }
    ++checked;
    if (id.starts_with("quillora::settings::") || id.starts_with("quillora::diagnostics::")) ++settings_and_diagnostics;
  }
  EXPECT_EQ(settings_and_diagnostics, 37u);
  // Only the page events' own payload records give no place.
  EXPECT_EQ(without_place, 18u);
  EXPECT_EQ(checked, 74u);
}

}  // namespace
}  // namespace quillora::diagnostics
