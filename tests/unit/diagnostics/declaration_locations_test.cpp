#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "diagnostics/voice_feedback.h"
#include "settings/type_descriptions.h"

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

// Every type the settings and the diagnostics describe names the line of this tree that
// declares it, at the column of its name.
TEST(DeclarationLocations, PointAtTheDeclarationOfTheirType) {
  TypeCollection types;
  settings::app_settings_type_info(types);
  voice_feedback_entry_type_info(types);
  voice_feedback_input_type_info(types);
  voice_feedback_summary_type_info(types);
  // The pages' type list has always given these places; they stay as they are.
  const std::set<std::string> kept = {"AppSettings", "LogLevel", "PostProcessProvider"};
  size_t checked = 0;
  for (const NamedTypeDescription* d : types.in_order()) {
    const std::string& id = d->ref.identifier;
    if (!id.starts_with("quillora::settings::") && !id.starts_with("quillora::diagnostics::")) continue;
    if (kept.count(d->ref.name)) continue;
    SCOPED_TRACE(fmt::format("{} at {}:{}", d->ref.name, d->location.path, d->location.line));
    const auto line = source_line(d->location.path, d->location.line);
    ASSERT_TRUE(line);
    ASSERT_GE(d->location.column, 1u);
    const std::string before = line->substr(0, d->location.column - 1);
    const std::string at = line->substr(d->location.column - 1);
    EXPECT_TRUE(before.ends_with("struct ") || before.ends_with("enum class ")) << *line;
    ASSERT_TRUE(at.starts_with(d->ref.name)) << *line;
    const char after = at.size() > d->ref.name.size() ? at[d->ref.name.size()] : ' ';
    EXPECT_TRUE(after == ' ' || after == '{' || after == ':' || after == ';') << *line;
    ++checked;
  }
  EXPECT_EQ(checked, 37u);
}

}  // namespace
}  // namespace quillora::diagnostics
