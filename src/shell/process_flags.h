#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

// Process-wide flags of the shell, single atomic booleans read without a lock.
namespace quillora::shell {

// The tray icon exists and is shown; cleared before core initialisation.
inline std::atomic<bool> TRAY_AVAILABLE{false};
// A tray host (a StatusNotifier watcher) holds the tray icon, or was on the bus when it
// was made; it follows the host as it comes and goes, whatever the icon's setting.
inline std::atomic<bool> TRAY_HOST_PRESENT{false};
// Copy of the setting show_tray_icon; true at process start.
inline std::atomic<bool> TRAY_ICON_ENABLED{true};
// The user chose Quit in the tray menu; never cleared.
inline std::atomic<bool> TRAY_QUIT_REQUESTED{false};
// This process started as a background lean launch.
inline std::atomic<bool> BACKGROUND_LEAN_LAUNCH{false};
// The program's end left a speech model load unfinished; the process then ends at once.
inline std::atomic<bool> MODEL_LOAD_ABANDONED{false};
// The pages have sent "desktop-ui-ready" at least once; never cleared.
inline std::atomic<bool> FRONTEND_READY{false};
// The main web view has finished loading its page (false again at every load start).
inline std::atomic<bool> MAIN_PAGE_LOADED{false};
// The current page load of the main web view has had its "desktop-ui-ready" handled
// (false again at every load start): a page that repeats it is not acted on twice.
inline std::atomic<bool> MAIN_PAGE_READY_HANDLED{false};
// The main window was created anew and a show is owed to it when the pages report ready.
inline std::atomic<bool> MAIN_WINDOW_AWAITING_READY{false};

// A sign-in token waiting for the pages' "desktop-ui-ready"; a newer one replaces it.
// Never logged.
inline std::mutex PENDING_DEEP_LINK_TOKEN_MUTEX;
inline std::optional<std::string> PENDING_DEEP_LINK_TOKEN;

}  // namespace quillora::shell
