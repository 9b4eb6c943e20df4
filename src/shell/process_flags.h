#pragma once

#include <atomic>

// Process-wide flags of the shell, single atomic booleans read without a lock.
namespace quillora::shell {

// Copy of the setting show_tray_icon; true at process start.
inline std::atomic<bool> TRAY_ICON_ENABLED{true};
// The user chose Quit in the tray menu; never cleared.
inline std::atomic<bool> TRAY_QUIT_REQUESTED{false};

}  // namespace quillora::shell
