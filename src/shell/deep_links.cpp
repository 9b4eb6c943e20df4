#include "shell/deep_links.h"

#include <algorithm>
#include <cctype>

#include "commands/auth_commands.h"
#include "core/log.h"
#include "shell/main_window.h"
#include "shell/process_flags.h"

namespace quillora::shell {

namespace {

constexpr std::string_view kSignalTarget = "quillora_app_lib::platform::signal_handle";
constexpr std::string_view kRejected =
    "Deep link auth rejected: no active login flow or state mismatch (possible CSRF attempt)";

// Sends the token to the pages; `keep` also leaves it for the next "desktop-ui-ready".
void deliver_token(framework::App& app, const std::string& token, bool keep) {
  if (keep) {
    std::lock_guard lock(PENDING_DEEP_LINK_TOKEN_MUTEX);
    PENDING_DEEP_LINK_TOKEN = token;
  }
  app.emit(kDeepLinkAuthEvent, OrderedJson(token));
}

// The pending browser sign-in decides (single use, 300 s).
bool accept_deep_link_auth(framework::App& app, const std::string& state) {
  return commands::accept_deep_link_auth(app, state);
}

}  // namespace

void handle_second_instance(framework::App& app, const framework::SecondInstance& launch) {
  SecondLaunch action = classify_second_launch(launch.args);
  switch (action.action) {
    case SecondLaunchAction::SignInLink:
      if (!action.callback) break;
      if (!accept_deep_link_auth(app, action.callback->state)) {
        log::warn(log::kAppTarget, "{}", kRejected);
        break;
      }
      log::info(log::kAppTarget, "Deep link auth via single-instance, forwarding token before showing app");
      deliver_token(app, action.callback->token, !FRONTEND_READY.load());
      return;
    case SecondLaunchAction::ToggleTranscription:
    case SecondLaunchAction::TogglePostProcess:
      // The coordinator belongs to the dictation pipeline, which this build lacks.
      log::warn(kSignalTarget, "TranscriptionCoordinator not initialized");
      return;
    case SecondLaunchAction::Cancel:
      log::warn(log::kAppTarget, "Cancel from a second launch skipped: the dictation pipeline is not part of this build");
      return;
    case SecondLaunchAction::ShowMainWindow:
      break;
  }
  show_main_window(app);
}

void handle_deep_link_url(framework::App& app, const framework::Event& event) {
  if (!event.payload.is_array()) return;
  std::vector<std::string> urls;
  for (const auto& url : event.payload) {
    if (!url.is_string()) return;
    urls.push_back(url.get<std::string>());
  }
  for (const auto& url : urls) {
    auto callback = parse_auth_callback(url, CallbackPath::DeepLink);
    if (!callback) continue;
    if (!accept_deep_link_auth(app, callback->state)) {
      log::warn(log::kAppTarget, "{}", kRejected);
      show_main_window(app);
      return;
    }
    log::info(log::kAppTarget, "Deep link auth received; forwarding token before showing app");
    deliver_token(app, callback->token, !FRONTEND_READY.load());
    return;
  }
}

}  // namespace quillora::shell
