#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Which window may call what, fixed at build time. Two kinds of calls come from the
// pages: the application's commands and the framework facilities' operations
// ("<facility>|<operation>", for example "window|set_size"). The label is always the
// one the framework bound to the calling web view, never anything a page sent.
//
// Commands: every window has an allow-list. The overlays get only what their pages
// call; everything else is for "main" alone. The commands that read or write secrets
// answer other windows with their own texts.
//
// Facility operations: "main" has the grants of the desktop configuration; the overlays
// again only what their pages use.
namespace quillora::config {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kRecordingOverlayLabel = "recording_overlay";
inline constexpr std::string_view kAgentOverlayLabel = "agent_overlay";

inline constexpr std::string_view kSecureSettingsRefusal = "Secure settings command is not available from this window";
inline constexpr std::string_view kSecureCredentialRefusal =
    "Secure credential command is not available from this window";

// --- application commands -----------------------------------------------------------

// The commands each overlay page calls.
std::span<const std::string_view> recording_overlay_commands();
std::span<const std::string_view> agent_overlay_commands();

// Whether the window labelled `window_label` may call `command`.
bool command_allowed(std::string_view command, std::string_view window_label);

// None when the call may go ahead; otherwise the text to answer it with: the secret
// commands' own texts, or "Command <name> not allowed by ACL". A web view that
// belongs to no window (no label) may call nothing.
std::optional<std::string> command_refusal(std::string_view command, const std::optional<std::string>& window_label);

// --- facility operations ---------------------------------------------------------------

struct FacilityGrant {
  std::string_view operation;  // "<facility>|<operation>"
  bool main;
  bool recording_overlay;
  bool agent_overlay;
};

// Every granted operation, sorted by key. An operation not listed is granted to no one.
std::span<const FacilityGrant> facility_grants();

bool facility_operation_allowed(std::string_view operation, std::string_view window_label);

// None when allowed; otherwise "Command <operation> not allowed by ACL".
std::optional<std::string> facility_refusal(std::string_view operation, const std::optional<std::string>& window_label);

// --- events from the pages ---------------------------------------------------------------

// The events a page may send: the main page's two readiness events. Every other name is
// the application's own ("deep-link://new-url", "settings-changed", ...), so no page can
// pose as the application to its listeners or to the other windows.
std::span<const std::string_view> page_events();

// None when a page may send `name`; otherwise "Event <name> is reserved for the
// application" (the name cut to 128 characters).
std::optional<std::string> page_event_refusal(std::string_view name);

// --- scopes of the file-access and URL-opening facilities --------------------------------

// "$RESOURCE", "$RESOURCE/**", "$APPDATA/recordings/**/*".
std::span<const std::string_view> file_scope_patterns();
// "mailto:*", "tel:*", "http://*", "https://*".
std::span<const std::string_view> url_scope_patterns();

// None when a page may have `url` opened; otherwise "Not allowed to open url <url>".
std::optional<std::string> url_refusal(std::string_view url);

// Whether a page may read `path`: the resource folder and everything below it, and the
// files at any depth below the recordings folder of the application data folder (not the
// folder itself), plus what the user handed over in this run (`granted`: files, and
// folders with everything below them). The path is canonicalised first and compared
// case-sensitively; below a scope root, a name that begins with "." is refused.
bool path_in_file_scope(const std::filesystem::path& path, const std::filesystem::path& resource_dir,
                        const std::filesystem::path& app_data_dir,
                        const std::vector<std::filesystem::path>& granted = {});

}  // namespace quillora::config
