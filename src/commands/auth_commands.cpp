/*
 * Serves the sign-in commands: reading, writing and clearing two credential entries, and handing
 * out the one-time state of a browser sign-in. The credential commands go through read_entry,
 * write_entry or clear_entry, which check the calling window before they touch the secure store.
 * start_browser_auth calls PendingAuthFlow::start, which keeps the state with its start time; a
 * later deep link reaches accept through accept_deep_link_auth, which uses up that flow whatever
 * the answer. One mutex guards the flow across both calls.
 */
#include "commands/auth_commands.h"

#include <openssl/rand.h>

#include <fmt/format.h>

#include "commands/command.h"
#include "commands/settings_access.h"
#include "core/log.h"
#include "core/text.h"
#include "settings/secure_store.h"
#include "settings/settings_store.h"

namespace quillora::commands {

namespace {

using settings::SettingsStore;
using Store = std::shared_ptr<SettingsStore>;

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kWindowError = "Secure credential command is not available from this window";

// RAND_bytes answers 1 on success and 0 or -1 otherwise, so the comparison with 1 keeps a -1 from
// counting as true.
bool openssl_random(unsigned char* out, size_t size) { return RAND_bytes(out, static_cast<int>(size)) == 1; }

Status check_window(const CallingWindow& window) {
  if (window.label != "main") return fail(std::string(kWindowError));
  return ok();
}

Result<std::optional<std::string>> read_entry(Store store, CallingWindow window, std::string_view entry) {
  if (auto allowed = check_window(window); !allowed) return tl::unexpected(allowed.error());
  return settings::secure_store_get(store->credentials(), entry);
}

// A blank value (Unicode white space only) deletes the entry; any other is stored untrimmed.
Status write_entry(Store store, CallingWindow window, std::string_view entry, const std::string& value,
                   bool blank_deletes) {
  if (auto allowed = check_window(window); !allowed) return allowed;
  // The flag separates the two token writers: for set_secure_auth_token a value of two spaces
  // takes this branch, while store_secure_auth_token passes false and hands even an empty text to
  // secure_store_set.
  if (blank_deletes && trim_unicode_whitespace(value).empty())
    return settings::secure_store_delete(store->credentials(), entry);
  return settings::secure_store_set(store->credentials(), entry, value);
}

Status clear_entry(Store store, CallingWindow window, std::string_view entry) {
  if (auto allowed = check_window(window); !allowed) return allowed;
  return settings::secure_store_delete(store->credentials(), entry);
}

}  // namespace

std::optional<std::string> random_alphanumeric(size_t length, const std::function<bool(unsigned char*, size_t)>& source) {
  // 248 = 4 * 62: bytes at or above it would favour the first letters, so they are drawn again.
  constexpr unsigned kLimit = 248;
  std::string out;
  out.reserve(length);
  unsigned char buffer[64];
  while (out.size() < length) {
    if (!source(buffer, sizeof buffer)) return std::nullopt;
    for (unsigned char byte : buffer) {
      if (byte >= kLimit) continue;
      // Byte 61 gives '9', 62 wraps to 'A' and 247 gives index 61 again (247 - 3 * 62), so each
      // character answers to exactly four byte values.
      out.push_back(kAlphabet[byte % kAlphabet.size()]);
      if (out.size() == length) break;
    }
  }
  return out;
}

// Keeps only a reference to the clock, which must therefore outlive this object. An empty function
// selects openssl_random.
PendingAuthFlow::PendingAuthFlow(const Clock& clock, std::function<bool(unsigned char*, size_t)> random_bytes)
    : clock_(clock), random_bytes_(random_bytes ? std::move(random_bytes) : openssl_random) {}

Result<std::string> PendingAuthFlow::start() {
  std::lock_guard lock(mutex_);
  auto state = random_alphanumeric(kStateLength, random_bytes_);
  if (!state) return fail("Failed to record auth flow start");
  // Reached only with a new state in hand, so a failed draw leaves the earlier flow usable. The
  // steady clock keeps the age independent of changes to the wall clock.
  flow_ = Flow{*state, clock_.steady_now()};
  return *state;
}

bool PendingAuthFlow::accept(std::string_view state) {
  std::lock_guard lock(mutex_);
  // Emptying flow_ ahead of the checks makes a wrong or late state use up the flow too: a second
  // callback with the right state then finds nothing, and the sign-in has to be started again.
  std::optional<Flow> flow = std::exchange(flow_, std::nullopt);
  if (!flow) {
    // A value from pass means a line may be written now, and it counts the lines held back since
    // the last one; zero leaves the suffix out.
    if (auto held = no_flow_log_.pass(clock_.steady_now()))
      log::warn(kCommandsTarget, "[auth] deep-link callback received but no pending auth flow found{}",
                *held ? fmt::format(" ({} more held back since the last)", *held) : std::string());
    return false;
  }
  const auto elapsed = clock_.steady_now() - flow->started;
  // Truncates to whole seconds: 299.9 s counts as 299 and is still in time, 300.0 s is refused.
  if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= kLifetime) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    log::warn(kCommandsTarget,
              "[auth] deep-link auth flow expired after {:.1f}s (limit=300s) \u2014 possible replay or delayed callback",
              seconds);
    return false;
  }
  if (flow->state != state) {
    // Lengths only: the states are secrets.
    log::warn(kCommandsTarget,
              "[auth] deep-link state mismatch \u2014 possible CSRF attempt (expected length={}, got length={})",
              flow->state.size(), state.size());
    return false;
  }
  return true;
}

bool accept_deep_link_auth(framework::App& app, std::string_view state) {
  auto flow = app.state<PendingAuthFlow>();
  if (!flow) {
    log::warn(kCommandsTarget, "[auth] deep-link callback received but no pending auth flow found");
    return false;
  }
  return flow->accept(state);
}

Status register_auth_commands(CommandTable& table) {
  using settings::kAuthSessionEntry;
  using settings::kAuthTokenEntry;
  // The store stands before the window in each parameter list and decoding follows that order, so
  // a call without a registered store is rejected for the missing state before the window is
  // looked at.
  auto store = [] { return state<SettingsStore>("settings"); };
  Command commands[] = {
      sync_command("load_secure_auth_token", params(store(), window()),
                   [](Store s, CallingWindow w) { return read_entry(s, w, kAuthTokenEntry); }),
      sync_command("store_secure_auth_token", params(store(), window(), arg<std::string>("token")),
                   [](Store s, CallingWindow w, std::string token) {
                     return write_entry(s, w, kAuthTokenEntry, token, false);
                   }),
      sync_command("get_secure_auth_token", params(store(), window()),
                   [](Store s, CallingWindow w) { return read_entry(s, w, kAuthTokenEntry); }),
      sync_command("set_secure_auth_token", params(store(), window(), arg<std::string>("token")),
                   [](Store s, CallingWindow w, std::string token) {
                     return write_entry(s, w, kAuthTokenEntry, token, true);
                   }),
      sync_command("clear_secure_auth_token", params(store(), window()),
                   [](Store s, CallingWindow w) { return clear_entry(s, w, kAuthTokenEntry); }),
      sync_command("get_secure_auth_session", params(store(), window()),
                   [](Store s, CallingWindow w) { return read_entry(s, w, kAuthSessionEntry); }),
      sync_command("set_secure_auth_session", params(store(), window(), arg<std::string>("session_json")),
                   [](Store s, CallingWindow w, std::string session) {
                     return write_entry(s, w, kAuthSessionEntry, session, true);
                   }),
      sync_command("clear_secure_auth_session", params(store(), window()),
                   [](Store s, CallingWindow w) { return clear_entry(s, w, kAuthSessionEntry); }),
      sync_command("start_browser_auth", doc(" Starts a browser sign-in and returns its one-time state."),
                   params(state<PendingAuthFlow>("pending_auth_flow")),
                   [](std::shared_ptr<PendingAuthFlow> flow) { return flow->start(); }),
  };
  // Stops at the first command the table refuses and returns that error; commands added before it
  // are not taken out again here.
  for (auto& command : commands)
    if (auto added = table.add(std::move(command)); !added) return added;
  return ok();
}

}  // namespace quillora::commands
