#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "core/clock.h"
#include "core/rate_gate.h"
#include "core/result.h"
#include "framework/app.h"

namespace quillora::commands {

// The one pending browser sign-in: a one-time state of 48 letters and digits and the
// monotonic instant it was drawn. Managed state; never written anywhere. The state is
// a secret: no log line carries it.
class PendingAuthFlow {
 public:
  static constexpr size_t kStateLength = 48;
  static constexpr std::chrono::seconds kLifetime{300};

  // `random_bytes` fills a buffer from a cryptographically secure source and answers
  // false when it could not (RAND_bytes unless a test gives another).
  explicit PendingAuthFlow(const Clock& clock = system_clock(),
                           std::function<bool(unsigned char*, size_t)> random_bytes = {});

  // Draws a new state and replaces any pending flow with it. Fails with "Failed to
  // record auth flow start" when no random state could be drawn (the old flow stays).
  Result<std::string> start();
  // True when `state` is the pending flow's, drawn less than 300 whole seconds ago. The
  // flow is taken out before any check, so every flow answers once.
  bool accept(std::string_view state);

 private:
  struct Flow {
    std::string state;
    std::chrono::steady_clock::time_point started;
  };
  const Clock& clock_;
  std::function<bool(unsigned char*, size_t)> random_bytes_;
  std::mutex mutex_;
  std::optional<Flow> flow_;
  // A callback without a pending flow costs nothing to send: a flood of them is logged
  // at most once a second.
  RateGate no_flow_log_{std::chrono::seconds(1)};
};

// A random text of `length` characters from [A-Za-z0-9], each uniform (rejection
// sampling over the source's bytes); none when the source failed.
std::optional<std::string> random_alphanumeric(size_t length, const std::function<bool(unsigned char*, size_t)>& source);

// The deep-link handler's question: accepted by the application's pending flow. Without
// a registered flow no sign-in was started, and the callback is refused.
bool accept_deep_link_auth(framework::App& app, std::string_view state);

// The sign-in token and session commands (main window only) and start_browser_auth.
Status register_auth_commands(CommandTable& table);

}  // namespace quillora::commands
