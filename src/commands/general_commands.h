#pragma once

#include <filesystem>
#include <string>

#include "commands/command_table.h"
#include "core/result.h"

namespace quillora::commands {

// The general application commands that exist so far: the two folder paths, opening the
// data, log and recordings folders (with the managed platform::Opener), and is_laptop.
Status register_general_commands(CommandTable& table);

// check_apple_intelligence_available; the other two context queries come with the app
// context and settings services.
Status register_context_commands(CommandTable& table);

// The settings-change commands that exist so far: get_available_typing_tools.
Status register_settings_commands(CommandTable& table);

// A path as a page gets it: its text, with U+FFFD for bytes that are not UTF-8.
std::string path_text(const std::filesystem::path& path);

}  // namespace quillora::commands
