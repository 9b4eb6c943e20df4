#include "shell/deep_links.h"

#include "commands/auth_commands.h"
#include "core/log.h"
#include "core/rate_gate.h"
#include "core/text.h"
#include "dictation/dictation_pipeline.h"
#include "dictation/shortcut_ports.h"
#include "settings/binding_ids.h"
#include "shell/launch.h"
#include "shell/main_window.h"
#include "shell/process_flags.h"

namespace quillora::shell {

namespace {

constexpr std::string_view kSignalTarget = "quillora_app_lib::platform::signal_handle";
constexpr std::string_view kRejected =
    "Deep link auth rejected: no active login flow or state mismatch (possible CSRF attempt)";

// Sends the token to the main window's pages (no other window signs in); `keep` also
// leaves it for the next "desktop-ui-ready".
void deliver_token(framework::App& app, const std::string& token, bool keep) {
  if (keep) {
    std::lock_guard lock(PENDING_DEEP_LINK_TOKEN_MUTEX);
    PENDING_DEEP_LINK_TOKEN = token;
  }
  app.emit_to(kMainWindowLabel, page_events::kDeepLinkAuth, token);
}

// A toggle from the command line: one press of the binding, as its key would send it.
void toggle_from_command_line(framework::App& app, const std::string& binding_id) {
  auto coordinator = app.state<dictation::CoordinatorInput>();
  if (!coordinator) {
    log::warn(kSignalTarget, "TranscriptionCoordinator not initialized");
    return;
  }
  coordinator->send_input(binding_id, "CLI", true, false);
}

// A second launch that only brings the main window forward (or a sign-in link that is
// refused) raises it, and logs, at most once a second: a flood of launches costs the
// main thread a comparison each, not a window raise and a log record each.
// A launch held back still gets its window: one raise follows when the second is over,
// so the last of a burst (a user who launches twice in a row) is never lost.
struct SecondLaunchRaises {
  RateGate gate{std::chrono::seconds(1)};
  bool trailing_raise = false;
};

// The raises of this application; only the main thread uses them.
SecondLaunchRaises& second_launch_raises(framework::App& app) {
  auto raises = app.state<SecondLaunchRaises>();
  if (!raises) {
    app.manage(std::make_shared<SecondLaunchRaises>());
    raises = app.state<SecondLaunchRaises>();
  }
  return *raises;
}

RateGate& raise_gate(framework::App& app) { return second_launch_raises(app).gate; }

void raise_after_the_second(framework::App& app) {
  auto& raises = second_launch_raises(app);
  if (raises.trailing_raise) return;
  raises.trailing_raise = true;
  std::weak_ptr<framework::App> weak = app.weak_from_this();
  startup_timer(app)->after(std::chrono::seconds(1), [weak] {
    auto owner = weak.lock();
    auto hold = owner ? owner->hold_for_work() : nullptr;
    if (!hold) return;
    owner->run_on_main([weak] {
      auto running = weak.lock();
      if (!running || running->shutting_down()) return;
      auto& due = second_launch_raises(*running);
      due.trailing_raise = false;
      (void)due.gate.pass();
      show_main_window(*running);
    });
  });
}

std::string held_back(size_t held) {
  return held ? fmt::format(" ({} more held back since the last)", held) : std::string();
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
        if (auto held = raise_gate(app).pass()) {
          log::warn(log::kAppTarget, "{}{}", kRejected, held_back(*held));
          show_main_window(app);
        } else {
          raise_after_the_second(app);
        }
        return;
      }
      log::info(log::kAppTarget, "Deep link auth via single-instance, forwarding token before showing app");
      deliver_token(app, action.callback->token, !FRONTEND_READY.load());
      return;
    case SecondLaunchAction::ToggleTranscription:
      toggle_from_command_line(app, std::string(settings::kTranscribeBinding));
      return;
    case SecondLaunchAction::TogglePostProcess:
      toggle_from_command_line(app, std::string(settings::kTranscribeWithPostProcessBinding));
      return;
    case SecondLaunchAction::Cancel:
      if (auto pipeline = app.state<dictation::DictationPipeline>())
        pipeline->cancel_current_operation();
      else
        log::warn(log::kAppTarget, "Cancel from a second launch skipped: the dictation pipeline is not running yet");
      return;
    case SecondLaunchAction::ShowMainWindow:
      break;
  }
  if (raise_gate(app).pass())
    show_main_window(app);
  else
    raise_after_the_second(app);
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

void LaunchDeepLinks::deliver(framework::App& app) {
  std::vector<std::string> urls;
  {
    std::lock_guard lock(mutex_);
    urls.swap(urls_);
  }
  if (urls.empty()) return;
  app.emit(page_events::kDeepLinkNewUrl, urls);
}

std::vector<std::string> deep_links_in_arguments(const std::vector<std::string>& args) {
  constexpr std::string_view kScheme = "quillora://";
  std::vector<std::string> urls;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() <= kScheme.size()) continue;
    if (ascii_istarts_with(arg, kScheme)) urls.push_back(arg);
  }
  return urls;
}

namespace {
class DeepLinkFacility final : public framework::Facility {
 public:
  explicit DeepLinkFacility(std::vector<std::string> links) : links_(std::move(links)) {}
  std::string_view name() const override { return "deep-link"; }
  Status start(framework::App& app) override {
    app.manage(std::make_shared<LaunchDeepLinks>(std::move(links_)));
    return ok();
  }

 private:
  std::vector<std::string> links_;
};
}  // namespace

std::unique_ptr<framework::Facility> make_deep_link_facility(std::vector<std::string> launch_links) {
  return std::make_unique<DeepLinkFacility>(std::move(launch_links));
}

void listen_for_deep_link_urls(framework::App& app) {
  std::weak_ptr<framework::App> weak = app.weak_from_this();
  app.listen(std::string(kDeepLinkNewUrlEvent), [weak](const framework::Event& event) {
    if (auto owner = weak.lock()) handle_deep_link_url(*owner, event);
  });
  if (auto links = app.state<LaunchDeepLinks>()) links->deliver(app);
}

}  // namespace quillora::shell
