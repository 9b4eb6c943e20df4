/*
 * Answers whether a window may call a command, use a facility operation, send an event, open a url
 * or read a path. Fixed tables hold the grants, and anything without a match is refused. For
 * commands, operations, events and urls, the refusal functions return none to let a call proceed
 * or the text to answer it with. File access has no such text: path_in_file_scope gives a plain
 * yes or no after resolving the path and comparing it with the granted items, the resource folder
 * and the recordings folder. The tables are constants, so no call changes the outcome of a later
 * one.
 */
#include "config/window_capabilities.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "core/text.h"
#include "core/utf8.h"
#include "framework/invoke.h"

namespace quillora::config {

namespace {

// The recording overlay cancels the dictation, reads the settings for its language and
// the start-up warm-up status, and asks for the size its pill needs; the agent overlay
// calls no command.
constexpr std::array<std::string_view, 4> kRecordingOverlayCommands = {
    "cancel_operation",
    "fit_recording_overlay",
    "get_app_settings",
    "get_startup_warmup_status",
};
// Stays as an empty list so that the agent overlay goes through the same lookup as the recording
// overlay; contains() finds nothing in it.
constexpr std::array<std::string_view, 0> kAgentOverlayCommands = {};

constexpr std::array<std::string_view, 2> kPageEvents = {"desktop-ui-ready", "desktop-auth-ready"};

// This list and the next grant nothing. They only choose the wording in command_refusal, so a
// command left out of them is still refused to the overlays, but with the general ACL text.
constexpr std::array<std::string_view, 2> kSecureSettingsCommands = {
    "change_post_process_api_key_setting",
    "change_cloud_transcription_api_key_setting",
};
constexpr std::array<std::string_view, 8> kSecureCredentialCommands = {
    "load_secure_auth_token",  "store_secure_auth_token", "get_secure_auth_token",   "set_secure_auth_token",
    "clear_secure_auth_token", "get_secure_auth_session", "set_secure_auth_session", "clear_secure_auth_session",
};

// "main" has the desktop configuration's grants (start at login and the updater
// included). The overlays listen to events; the agent overlay also hides its own
// window and copies its answer to the clipboard.
constexpr FacilityGrant kGrants[] = {
    {"app|bundle_type", true, false, false},
    {"app|framework_version", true, false, false},
    {"app|identifier", true, false, false},
    {"app|name", true, false, false},
    {"app|register_listener", true, false, false},
    {"app|remove_listener", true, false, false},
    {"app|version", true, false, false},
    {"autostart|disable", true, false, false},
    {"autostart|enable", true, false, false},
    {"autostart|is_enabled", true, false, false},
    {"clipboard|read_text", true, false, false},
    {"clipboard|write_text", true, false, true},
    {"deep_link|get_current", true, false, false},
    {"dialog|ask", true, false, false},
    {"dialog|confirm", true, false, false},
    {"dialog|message", true, false, false},
    {"dialog|open", true, false, false},
    {"dialog|save", true, false, false},
    {"event|emit", true, false, false},
    {"event|emit_to", true, false, false},
    {"event|listen", true, true, true},
    {"event|unlisten", true, true, true},
    {"fs|exists", true, false, false},
    {"fs|fstat", true, false, false},
    {"fs|lstat", true, false, false},
    {"fs|open", true, false, false},
    {"fs|read", true, false, false},
    {"fs|read_dir", true, false, false},
    {"fs|read_file", true, false, false},
    {"fs|read_text_file", true, false, false},
    {"fs|read_text_file_lines", true, false, false},
    {"fs|read_text_file_lines_next", true, false, false},
    {"fs|seek", true, false, false},
    {"fs|stat", true, false, false},
    {"fs|unwatch", true, false, false},
    {"fs|watch", true, false, false},
    // The one write: a text file the user named in a save dialog of "main".
    {"fs|write_text_file", true, false, false},
    {"global_shortcut|is_registered", true, false, false},
    {"global_shortcut|register", true, false, false},
    {"global_shortcut|unregister", true, false, false},
    {"global_shortcut|unregister_all", true, false, false},
    {"image|from_bytes", true, false, false},
    {"image|from_path", true, false, false},
    {"image|new", true, false, false},
    {"image|rgba", true, false, false},
    {"image|size", true, false, false},
    {"menu|append", true, false, false},
    {"menu|create_default", true, false, false},
    {"menu|get", true, false, false},
    {"menu|insert", true, false, false},
    {"menu|is_checked", true, false, false},
    {"menu|is_enabled", true, false, false},
    {"menu|items", true, false, false},
    {"menu|new", true, false, false},
    {"menu|popup", true, false, false},
    {"menu|prepend", true, false, false},
    {"menu|remove", true, false, false},
    {"menu|remove_at", true, false, false},
    {"menu|set_accelerator", true, false, false},
    {"menu|set_as_app_menu", true, false, false},
    {"menu|set_as_help_menu", true, false, false},
    {"menu|set_as_window_menu", true, false, false},
    {"menu|set_as_windows_menu", true, false, false},
    {"menu|set_checked", true, false, false},
    {"menu|set_enabled", true, false, false},
    {"menu|set_icon", true, false, false},
    {"menu|set_text", true, false, false},
    {"menu|text", true, false, false},
    {"opener|open_url", true, false, false},
    {"opener|reveal_item_in_dir", true, false, false},
    {"path|basename", true, false, false},
    {"path|dirname", true, false, false},
    {"path|extname", true, false, false},
    {"path|is_absolute", true, false, false},
    {"path|join", true, false, false},
    {"path|normalize", true, false, false},
    {"path|resolve", true, false, false},
    {"path|resolve_directory", true, false, false},
    {"permissions|check_accessibility", true, false, false},
    {"permissions|check_camera", true, false, false},
    {"permissions|check_full_disk_access", true, false, false},
    {"permissions|check_input_monitoring", true, false, false},
    {"permissions|check_microphone", true, false, false},
    {"permissions|check_screen_recording", true, false, false},
    {"permissions|request_accessibility", true, false, false},
    {"permissions|request_camera", true, false, false},
    {"permissions|request_full_disk_access", true, false, false},
    {"permissions|request_input_monitoring", true, false, false},
    {"permissions|request_microphone", true, false, false},
    {"permissions|request_screen_recording", true, false, false},
    {"process|exit", true, false, false},
    {"process|restart", true, false, false},
    {"resources|close", true, false, false},
    {"store|clear", true, false, false},
    {"store|delete", true, false, false},
    {"store|entries", true, false, false},
    {"store|get", true, false, false},
    {"store|get_store", true, false, false},
    {"store|has", true, false, false},
    {"store|keys", true, false, false},
    {"store|length", true, false, false},
    {"store|load", true, false, false},
    {"store|reload", true, false, false},
    {"store|reset", true, false, false},
    {"store|save", true, false, false},
    {"store|set", true, false, false},
    {"store|values", true, false, false},
    {"tray|get_by_id", true, false, false},
    {"tray|new", true, false, false},
    {"tray|remove_by_id", true, false, false},
    {"tray|set_icon", true, false, false},
    {"tray|set_icon_as_template", true, false, false},
    {"tray|set_menu", true, false, false},
    {"tray|set_show_menu_on_left_click", true, false, false},
    {"tray|set_temp_dir_path", true, false, false},
    {"tray|set_title", true, false, false},
    {"tray|set_tooltip", true, false, false},
    {"tray|set_visible", true, false, false},
    {"updater|check", true, false, false},
    {"updater|download", true, false, false},
    {"updater|download_and_install", true, false, false},
    {"updater|install", true, false, false},
    {"webview|get_all_webviews", true, false, false},
    {"webview|internal_toggle_devtools", true, false, false},
    {"webview|webview_position", true, false, false},
    {"webview|webview_size", true, false, false},
    {"window|available_monitors", true, false, false},
    {"window|center", true, false, false},
    {"window|close", true, false, false},
    {"window|current_monitor", true, false, false},
    {"window|cursor_position", true, false, false},
    {"window|get_all_windows", true, false, false},
    {"window|hide", false, false, true},
    {"window|inner_position", true, false, false},
    {"window|inner_size", true, false, false},
    {"window|internal_toggle_maximize", true, false, false},
    {"window|is_always_on_top", true, false, false},
    {"window|is_closable", true, false, false},
    {"window|is_decorated", true, false, false},
    {"window|is_enabled", true, false, false},
    {"window|is_focused", true, false, false},
    {"window|is_fullscreen", true, false, false},
    {"window|is_maximizable", true, false, false},
    {"window|is_maximized", true, false, false},
    {"window|is_minimizable", true, false, false},
    {"window|is_minimized", true, false, false},
    {"window|is_resizable", true, false, false},
    {"window|is_visible", true, false, false},
    {"window|maximize", true, false, false},
    {"window|minimize", true, false, false},
    {"window|monitor_from_point", true, false, false},
    {"window|outer_position", true, false, false},
    {"window|outer_size", true, false, false},
    {"window|primary_monitor", true, false, false},
    {"window|scale_factor", true, false, false},
    {"window|set_decorations", true, false, false},
    {"window|set_min_size", true, false, false},
    {"window|set_size", true, false, false},
    {"window|start_dragging", true, false, false},
    {"window|theme", true, false, false},
    {"window|title", true, false, false},
    {"window|toggle_maximize", true, false, false},
    {"window|unmaximize", true, false, false},
};

// These patterns are only reported through file_scope_patterns(). path_in_file_scope spells out
// the same rules in code and does not read them, so a change to the scope has to be made in both
// places.
constexpr std::array<std::string_view, 3> kFileScope = {"$RESOURCE", "$RESOURCE/**", "$APPDATA/recordings/**/*"};
// url_refusal matches against these directly. It cuts the last character off each one without
// looking at it, so every entry must end in a single "*".
constexpr std::array<std::string_view, 4> kUrlScope = {"mailto:*", "tel:*", "http://*", "https://*"};

// Compares whole names, case included.
template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Shared by commands and facility operations, so both kinds of refusal read the same.
std::string acl_refusal(std::string_view name) { return fmt::format("Command {} not allowed by ACL", name); }

const FacilityGrant* find_grant(std::string_view operation) {
  const auto* begin = std::begin(kGrants);
  const auto* end = std::end(kGrants);
  // The binary search relies on kGrants being sorted by operation in byte order; a row out of
  // place can make granted operations look absent. lower_bound returns the first row not less than
  // the key, so equality is checked afterwards: "window|destroy" lands on "window|get_all_windows"
  // and yields null.
  const auto* it = std::lower_bound(begin, end, operation,
                                    [](const FacilityGrant& g, std::string_view op) { return g.operation < op; });
  return (it != end && it->operation == operation) ? it : nullptr;
}

}  // namespace

// The spans returned here and by the other accessors view constant arrays, so they stay valid for
// the whole run.
std::span<const std::string_view> recording_overlay_commands() { return kRecordingOverlayCommands; }
std::span<const std::string_view> agent_overlay_commands() { return kAgentOverlayCommands; }

// "main" is let through without a look at the name, so a new command is open to it at once, while
// an overlay needs an entry in its own list. An unknown label gets nothing.
bool command_allowed(std::string_view command, std::string_view window_label) {
  if (window_label == kMainWindowLabel) return true;
  if (window_label == kRecordingOverlayLabel) return contains(kRecordingOverlayCommands, command);
  if (window_label == kAgentOverlayLabel) return contains(kAgentOverlayCommands, command);
  return false;
}

std::optional<std::string> command_refusal(std::string_view command, const std::optional<std::string>& window_label) {
  // A missing label skips the permission test and goes on to the refusal texts. The secret
  // commands are looked up before the general answer, since that answer would fit them too.
  if (window_label && command_allowed(command, *window_label)) return std::nullopt;
  if (contains(kSecureSettingsCommands, command)) return std::string(kSecureSettingsRefusal);
  if (contains(kSecureCredentialCommands, command)) return std::string(kSecureCredentialRefusal);
  return acl_refusal(command);
}

std::span<const FacilityGrant> facility_grants() { return kGrants; }

// The row must exist before the label matters, so "main" has no blanket right here as it has for
// commands. "window|hide", for instance, is refused to "main" and granted to the agent overlay
// alone.
bool facility_operation_allowed(std::string_view operation, std::string_view window_label) {
  const FacilityGrant* grant = find_grant(operation);
  if (!grant) return false;
  if (window_label == kMainWindowLabel) return grant->main;
  if (window_label == kRecordingOverlayLabel) return grant->recording_overlay;
  if (window_label == kAgentOverlayLabel) return grant->agent_overlay;
  return false;
}

std::optional<std::string> facility_refusal(std::string_view operation,
                                            const std::optional<std::string>& window_label) {
  // Unlike command_refusal there is one text for every case: an unlisted operation, a window
  // without the grant and a missing label all read alike.
  if (window_label && facility_operation_allowed(operation, *window_label)) return std::nullopt;
  return acl_refusal(operation);
}

std::span<const std::string_view> page_events() { return kPageEvents; }

// The window is not asked for, so the two names are open to whichever page sends them. The name in
// the reply is shortened because it comes from the page and could be of any length.
std::optional<std::string> page_event_refusal(std::string_view name) {
  if (std::find(kPageEvents.begin(), kPageEvents.end(), name) != kPageEvents.end()) return std::nullopt;
  return fmt::format("Event {} is reserved for the application", utf8_prefix(name, framework::kMaxNameInReply));
}

std::span<const std::string_view> file_scope_patterns() { return kFileScope; }
std::span<const std::string_view> url_scope_patterns() { return kUrlScope; }

std::optional<std::string> url_refusal(std::string_view url) {
  for (std::string_view pattern : kUrlScope) {
    std::string_view prefix = pattern.substr(0, pattern.size() - 1);  // drop the "*"
    // One matching prefix is enough, and what follows it is not examined: "mailto:*" becomes
    // "mailto:", and the rest of the url may be anything.
    if (ascii_istarts_with(url, prefix)) return std::nullopt;
  }
  return fmt::format("Not allowed to open url {}", url);
}

namespace {

// The part of `path` below `root` ("a/b.wav"), or none when it is not below it. Both
// are canonical; comparison is by whole components, case-sensitive.
std::optional<std::filesystem::path> below(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Walks both paths in step, so /data/recordings is not below /data/rec although the text begins
  // alike. Equal paths give an empty path rather than none, and callers rely on that difference to
  // tell the root itself from something outside it.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    // The path ran out before the root did, or the two part ways here.
    if (p == path.end() || *p != *r) return std::nullopt;
  }
  std::filesystem::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest;
}

// Looks at every component, so a/.cache/b.wav counts as hidden although the file name does not. It
// is given only the part below a scope root; a root that lies inside a dot folder itself is
// therefore no obstacle.
bool has_hidden_component(const std::filesystem::path& relative) {
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (!name.empty() && name[0] == '.') return true;
  }
  return false;
}

std::filesystem::path canonical_or_empty(const std::filesystem::path& path) {
  std::error_code ec;
  // Symbolic links and ".." are resolved for the part that exists and the remainder is only
  // normalised, so a file that does not exist yet still gets an answer. A link inside a scope is
  // judged by where it leads.
  auto result = std::filesystem::weakly_canonical(path, ec);
  // Failure becomes an empty path, which callers must test for before comparing.
  return ec ? std::filesystem::path() : result;
}

}  // namespace

bool path_in_file_scope(const std::filesystem::path& path, const std::filesystem::path& resource_dir,
                        const std::filesystem::path& app_data_dir, const std::vector<std::filesystem::path>& granted) {
  // A relative path would be resolved against the process's working directory, so it is refused
  // before that can happen.
  if (!path.is_absolute()) return false;
  const auto target = canonical_or_empty(path);
  if (target.empty()) return false;

  for (const auto& item : granted) {
    const auto root = canonical_or_empty(item);
    // The emptiness test matters: an empty root has no components to disagree with, so below()
    // would accept every target. Only the presence of a result counts, so a granted file matches
    // itself through an empty remainder. Dot names are not checked, which lets the user hand over
    // a hidden file.
    if (!root.empty() && below(target, root)) return true;
  }
  if (const auto resources = canonical_or_empty(resource_dir); !resources.empty()) {
    // An empty remainder passes here, as the resource folder itself is in scope.
    if (auto rest = below(target, resources); rest && !has_hidden_component(*rest)) return true;
  }
  if (const auto recordings = canonical_or_empty(app_data_dir / "recordings"); !recordings.empty()) {
    // The extra test for an empty remainder keeps the recordings folder itself out:
    // recordings/a/b.wav passes, recordings alone does not, and recordings/.tmp/b.wav fails on the
    // dot name.
    if (auto rest = below(target, recordings); rest && !rest->empty() && !has_hidden_component(*rest)) return true;
  }
  return false;
}

}  // namespace quillora::config
