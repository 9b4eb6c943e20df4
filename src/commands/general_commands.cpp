/*
 * Registers small commands that report or open the application's folders, and a few whose answer
 * is fixed on this platform. Folder lookups go through two local functions returning Result, and
 * the opening commands pass that result to open_folder, which handles both a failed lookup and a
 * failed open. The handlers keep no state; the opener is supplied by the application on each call.
 */
#include "commands/general_commands.h"

#include "core/paths.h"
#include "core/text.h"
#include "platform/opener.h"

namespace quillora::commands {

namespace {

// The folder functions of the path resolver cannot fail here (they fall back to the
// home folder), so the "Failed to get ... directory" texts have no case to carry yet.
Result<std::filesystem::path> app_data_dir() { return paths::app_data_dir(); }
// Wrapped in a Result like app_data_dir, so the handlers treat both folders alike and keep their
// error branches.
Result<std::filesystem::path> log_dir() { return paths::app_log_dir(); }

// Takes the lookup result unopened, so a caller need not test it first. The two prefixes tell a
// page which step failed: `folder_error` for finding the folder, `open_error` for opening it.
Status open_folder(platform::Opener& opener, Result<std::filesystem::path> folder, std::string_view folder_error,
                   std::string_view open_error) {
  if (!folder) return fail(fmt::format("{}: {}", folder_error, folder.error().message));
  if (auto opened = opener.open_path(*folder); !opened)
    return fail(fmt::format("{}: {}", open_error, opened.error().message));
  return ok();
}

// Shared by the path commands and the opening commands, so the same failed lookup reads the same
// in both.
constexpr std::string_view kAppDirError = "Failed to get app data directory";
constexpr std::string_view kLogDirError = "Failed to get log directory";

}  // namespace

// Meant for display: a name with bytes that are not UTF-8 comes out altered, and the text then no
// longer names the same file.
std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

Status register_general_commands(CommandTable& table) {
  Command commands[] = {
      sync_command("get_app_dir_path", params(),
                   []() -> Result<std::string> {
                     auto dir = app_data_dir();
                     if (!dir) return fail(fmt::format("{}: {}", kAppDirError, dir.error().message));
                     return path_text(*dir);
                   }),
      sync_command("get_log_dir_path", params(),
                   []() -> Result<std::string> {
                     auto dir = log_dir();
                     if (!dir) return fail(fmt::format("{}: {}", kLogDirError, dir.error().message));
                     return path_text(*dir);
                   }),
      sync_command("open_recordings_folder", params(state<platform::Opener>("opener")),
                   [](std::shared_ptr<platform::Opener> opener) -> Status {
                     auto dir = app_data_dir();
                     // The subfolder is added only to a folder that was found; an error passes
                     // through unchanged for open_folder to report. The folder is not created
                     // here.
                     if (dir) *dir /= "recordings";
                     return open_folder(*opener, std::move(dir), kAppDirError, "Failed to open recordings folder");
                   }),
      sync_command("open_log_dir", params(state<platform::Opener>("opener")),
                   [](std::shared_ptr<platform::Opener> opener) -> Status {
                     return open_folder(*opener, log_dir(), kLogDirError, "Failed to open log directory");
                   }),
      sync_command("open_app_data_dir", params(state<platform::Opener>("opener")),
                   [](std::shared_ptr<platform::Opener> opener) -> Status {
                     return open_folder(*opener, app_data_dir(), kAppDirError, "Failed to open app data directory");
                   }),
      // Laptop detection exists only for another operating system.
      sync_command("is_laptop", doc(" Whether the machine is a laptop (always false here)."),
                   params(), []() -> Result<bool> { return false; }),
  };
  // Registration ends at the first refused command, leaving the earlier ones in the table.
  for (auto& command : commands)
    if (auto added = table.add(std::move(command)); !added) return added;
  return ok();
}

Status register_context_commands(CommandTable& table) {
  // The operating system offers no on-device language model here.
  return table.add(sync_command("check_apple_intelligence_available",
                                doc(" Whether the system's own language model is available (always false here)."),
                                params(), [] { return false; }));
}

Status register_settings_commands(CommandTable& table) {
  // The single choice is "auto", returned as a list so that the page handles it like any set of
  // tools.
  return table.add(
      sync_command("get_available_typing_tools", params(), [] { return std::vector<std::string>{"auto"}; }));
}

}  // namespace quillora::commands
