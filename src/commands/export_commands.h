#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "core/result.h"

namespace quillora::commands {

inline constexpr size_t kSupportLogFileCount = 5;

// The newest log files of `dir` (regular files only, links and folders passed over, not
// recursive), newest first by modification time, equal times in listing order; at most
// five.
Result<std::vector<std::filesystem::path>> list_log_files(const std::filesystem::path& dir);

// The support package at the checked `target`: the diagnostics snapshot, the report,
// the public settings and the log files, as a zip archive. Written through a temporary
// file in the same folder that is renamed over the target; after a failed step the
// archive written so far is still closed and put in place, and the error returned.
struct SupportPackageContents {
  std::string diagnostics_json;
  std::string support_report;
  std::string public_settings_json;
  std::vector<std::filesystem::path> log_files;
};
Status write_support_package(const std::filesystem::path& target, const SupportPackageContents& contents);

// Settings export, import and reset; runtime diagnostics and the support package.
Status register_export_commands(CommandTable& table);

}  // namespace quillora::commands
