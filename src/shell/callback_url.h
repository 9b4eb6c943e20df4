#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading sign-in callback links and second-launch argument lists (outside input).
namespace quillora::shell {

struct AuthCallback {
  std::string token;
  std::string state;
};

// Which query pair counts: the deep-link listener takes the first "token" and "state"
// pairs; a second launch takes the last pairs with a non-empty value. Either way an empty
// token or state counts as missing (no callback).
enum class CallbackPath { DeepLink, SecondInstance };

// A "quillora://auth-callback?..." URL (scheme and host compared ignoring case, as URL
// parsing lowers them) with both values; none for anything else.
std::optional<AuthCallback> parse_auth_callback(std::string_view url, CallbackPath path);

// What a second launch asks of the running instance.
enum class SecondLaunchAction { SignInLink, ToggleTranscription, TogglePostProcess, Cancel, ShowMainWindow };
struct SecondLaunch {
  SecondLaunchAction action = SecondLaunchAction::ShowMainWindow;
  std::optional<AuthCallback> callback;  // SignInLink only; none: show the main window
};
SecondLaunch classify_second_launch(const std::vector<std::string>& args);

}  // namespace quillora::shell
