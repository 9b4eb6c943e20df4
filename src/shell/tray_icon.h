#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/shell_controls.h"
#include "core/result.h"
#include "framework/app.h"
#include "framework/tray.h"

// The tray icon and its menu: the icon shows idle, recording or transcribing; the menu
// offers the version, copying the newest transcript, unloading the model, cancelling,
// the main window, an update check (only where the program can update itself) and
// quitting, in English and French.
namespace quillora::shell {

inline constexpr std::string_view kTrayTarget = "quillora_app_lib::tray";
// The page section the tray's "Settings..." opens.
inline constexpr std::string_view kSettingsSection = "settings";

enum class TrayIconState : uint8_t { Idle = 0, Recording = 1, Transcribing = 2 };

// The state's icon, relative to the resource folder.
std::string_view tray_icon_resource(TrayIconState state);

struct TrayMenuLabels {
  std::string cancel, check_updates, copy_last_transcript, quit, settings, unload_model;
};

// What checks for a newer version of the program and offers it. A build that can update
// itself registers one as application state; without one the tray offers no update
// check, since nothing would answer it.
class UpdateService {
 public:
  virtual ~UpdateService() = default;
  virtual void check_for_updates() = 0;
};

// The labels for a language text ("fr", "fr-FR", "fr_CA": French; anything else English).
const TrayMenuLabels& tray_menu_labels(std::string_view language);

// The menu of a state: the idle variant (9 entries) or the active one (10). Without
// update support the update check is left out (8 and 9 entries); with it, the item is
// enabled while update checks are on.
std::vector<framework::TrayMenuItem> tray_menu_items(TrayIconState state, const TrayMenuLabels& labels,
                                                     bool model_loaded, bool update_checks_enabled,
                                                     std::string_view version, bool update_support = false);

// Makes the framework's tray icon from an image file: the registered factory, else the
// desktop's indicator. An error means the framework refused the icon.
using TrayFactory = std::function<Result<std::shared_ptr<framework::Tray>>(const std::string& icon_path)>;

// Checks that a file is a readable PNG image: its signature and header chunk.
Status check_png_image(const std::filesystem::path& path);

// Creation at start-up; an error text ends start-up ("Failed to build tray icon: ...").
// An icon image that cannot be found or read leaves the program without a tray.
// `tray_host` tells whether a tray host (StatusNotifierWatcher) is on the session bus; an
// error (no session bus) counts as an image that cannot be loaded. Without a host yet the
// icon is made all the same and registers when one appears; TRAY_AVAILABLE follows the
// host as it comes and goes.
// With `no_tray` (--no-tray) no icon is made at all, hidden or shown: the run has no tray.
Status create_tray_icon(framework::App& app, const TrayFactory& factory, const std::filesystem::path& resource_dir,
                        const std::function<Result<bool>()>& tray_host, bool no_tray = false);
// Whether the user can reach the program through its tray icon now: the icon is made and
// shown (the setting on, no --no-tray) and a tray host holds it. Without one, nothing on
// the desktop shows the icon, so the main window must never be hidden into it.
bool tray_reachable(framework::App& app);
// Why it cannot be reached, in a few words for the log; none when it can.
std::optional<std::string_view> tray_unreachable_reason(framework::App& app);
void build_tray_menu(framework::App& app, TrayIconState state, std::optional<std::string> language = std::nullopt);
// The state's icon on the tray and the menu built again for it.
void show_tray_state(framework::App& app, TrayIconState state);
void set_tray_visibility(framework::App& app, bool visible);
void handle_tray_menu_event(framework::App& app, const std::string& id);
// With an empty history the main window comes up with the page's "nothing to copy" notice.
void copy_last_transcript_from_tray(framework::App& app);
// What the tray asked of the main page before it was ready ("Settings..." opening the
// Settings section, the empty history's notice): the page's ready signal sends it.
void send_pending_tray_requests(framework::App& app);

// The settings command's side of show_tray_icon: TRAY_ICON_ENABLED takes the value, then
// set_tray_visibility shows or hides the icon.
std::shared_ptr<config::TrayIconSetting> make_tray_icon_setting(std::weak_ptr<framework::App> app);

}  // namespace quillora::shell
