/*
 * Covers browser sign-in state and the commands that keep credentials. A flow starts by drawing a
 * random 48-character state, and a later callback must present that same state in time; the first
 * callback uses the flow up, whether it matches or not. A manual clock moves the expiry and the
 * log limit without waiting, and captured logs show that neither states nor tokens are written
 * out. The credential tests go through the dispatcher and then look into a fake store.
 */
#include <gtest/gtest.h>

#include "commands/auth_commands.h"
#include "commands_rig.h"

namespace quillora::commands {
namespace {

using namespace std::chrono_literals;
using testing::CommandsRig;
using test_support::LogCapture;

// There are 62 characters, and 248 is 4 * 62, the largest multiple that fits in a byte. Skipping
// 248 to 255 leaves each character exactly four byte values.
TEST(RandomState, LettersAndDigitsOnlyWithBiasedBytesDrawnAgain) {
  // 248 and above would favour the first 8 letters: they are skipped, never mapped.
  std::vector<unsigned char> bytes = {255, 248, 0, 61, 247, 62};
  size_t next = 0;
  // Once the listed bytes run out it supplies 1, which maps to B, so a function that drew too many
  // or skipped the wrong bytes would show it in the result.
  auto source = [&](unsigned char* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = next < bytes.size() ? bytes[next++] : 1;
    return true;
  };
  // 255 and 248 are skipped; 0 gives A, 61 gives 9, 247 is 3 * 62 + 61 and gives 9 again, and 62
  // wraps round to A.
  EXPECT_EQ(random_alphanumeric(4, source), "A99A");
  // A source that fails yields no text at all rather than a short or predictable one.
  EXPECT_EQ(random_alphanumeric(4, [](unsigned char*, size_t) { return false; }), std::nullopt);

  PendingAuthFlow flow;
  auto state = flow.start();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->size(), 48u);
  EXPECT_EQ(state->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            std::string::npos);
  EXPECT_NE(*flow.start(), *state);
}

TEST(PendingAuthFlow, EveryFlowAnswersOnceWithinThreeHundredSeconds) {
  ManualClock clock;
  PendingAuthFlow flow(clock);
  LogCapture logs;
  // Expiry in whole seconds: 299.9 s accepted, 300.0 s refused.
  std::string state = *flow.start();
  // The clock is shared by reference, so advancing it here ages the pending flow.
  clock.advance(299'900ms);
  EXPECT_TRUE(flow.accept(state));
  EXPECT_FALSE(flow.accept(state));  // replayed
  EXPECT_TRUE(logs.contains(log::Level::warn, "[auth] deep-link callback received but no pending auth flow found"));

  state = *flow.start();
  clock.advance(300'000ms);
  EXPECT_FALSE(flow.accept(state));
  EXPECT_TRUE(logs.contains(log::Level::warn, "[auth] deep-link auth flow expired after 300.0s (limit=300s)"));

  // A mismatch consumes the flow; lengths 47 and 49 are mismatches.
  for (size_t length : {47u, 49u}) {
    state = *flow.start();
    // Both altered states share their beginning with the real one, so a comparison that stopped at
    // the shorter length would wrongly accept them.
    std::string other = length < 48 ? state.substr(0, length) : state + "A";
    EXPECT_FALSE(flow.accept(other));
    // The right state no longer works after a wrong one: a caller gets one guess for each started
    // flow.
    EXPECT_FALSE(flow.accept(state));
  }
  // Two starts: only the second state is accepted.
  const std::string first = *flow.start();
  const std::string second = *flow.start();
  EXPECT_FALSE(flow.accept(first));
  EXPECT_FALSE(flow.accept(second));  // the mismatch above consumed it
  // The earlier pair was used up by the mismatch, so a new pair of starts is needed to show that
  // the newer state is accepted.
  flow.start();
  const std::string third = *flow.start();
  EXPECT_TRUE(flow.accept(third));

  // The log gives lengths, never a state.
  EXPECT_TRUE(logs.contains(log::Level::warn, "(expected length=48, got length=47)"));
  // Looking for the first 16 characters also catches a state that was logged in shortened form.
  for (const auto& s : {state, first, second, third}) EXPECT_FALSE(logs.contains(s.substr(0, 16))) << s;
}

// Callbacks without a pending flow cost a peer nothing to send: a flood of them is
// logged once a second, with the count of those held back, never once each.
TEST(PendingAuthFlow, AFloodOfCallbacksWithoutAFlowIsLoggedOnceASecond) {
  ManualClock clock;
  PendingAuthFlow flow(clock);
  LogCapture logs;
  auto records = [&] {
    std::vector<std::string> found;
    for (const auto& message : logs.messages(log::Level::warn))
      if (message.find("no pending auth flow found") != std::string::npos) found.push_back(message);
    return found;
  };
  // The clock stands still during the loop, so the thousand calls fall into one interval: the
  // first is logged and 999 are counted.
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(flow.accept("forged"));
  EXPECT_EQ(records().size(), 1u);
  clock.advance(1000ms);
  EXPECT_FALSE(flow.accept("forged"));
  ASSERT_EQ(records().size(), 2u);
  EXPECT_NE(records()[1].find("(999 more held back since the last)"), std::string::npos) << records()[1];
  // A real flow is still answered at once, whatever the gate holds back.
  std::string state = *flow.start();
  EXPECT_TRUE(flow.accept(state));
}

TEST(PendingAuthFlow, AFailedDrawKeepsThePendingFlow) {
  ManualClock clock;
  bool working = true;
  // The buffer is filled even when the draw is reported as failed, so the return value alone must
  // decide whether the bytes are used.
  PendingAuthFlow flow(clock, [&](unsigned char* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(i);
    return working;
  });
  const std::string state = *flow.start();
  working = false;
  auto failed = flow.start();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Failed to record auth flow start");
  // The new state is drawn before the old flow is replaced, so a failed start does not cost the
  // user a sign-in already under way.
  EXPECT_TRUE(flow.accept(state));
}

TEST(AuthCommands, StartThroughTheDispatcherAndAcceptThroughTheApplication) {
  CommandsRig without;
  // Without a managed flow the deep-link path simply answers false, while the command reports the
  // missing state as an error.
  EXPECT_FALSE(accept_deep_link_auth(*without.app, "x"));
  EXPECT_TRUE(without.error("start_browser_auth").starts_with("no managed state"));

  CommandsRig rig([](framework::AppBuilder& b, CommandsRig& r) {
    // The flow is registered while the app is being built and runs on the rig's clock.
    b.manage(std::make_shared<PendingAuthFlow>(r.clock));
  });
  const OrderedJson state = rig.ok_value("start_browser_auth");
  ASSERT_TRUE(state.is_string());
  EXPECT_TRUE(accept_deep_link_auth(*rig.app, state.get<std::string>()));
  EXPECT_FALSE(accept_deep_link_auth(*rig.app, state.get<std::string>()));
}

TEST(AuthCommands, CredentialCommandsReadWriteAndClearTheirEntries) {
  CommandsRig rig;
  LogCapture logs;
  EXPECT_EQ(rig.ok_value("get_secure_auth_token"), OrderedJson());
  // Clearing an entry that does not exist succeeds, so callers need not check first.
  EXPECT_EQ(rig.ok_value("clear_secure_auth_session"), OrderedJson());

  rig.ok_value("set_secure_auth_token", {{"token", " tok-1 "}});
  EXPECT_EQ(rig.secret("auth.token"), " tok-1 ");
  EXPECT_EQ(rig.ok_value("load_secure_auth_token"), OrderedJson(" tok-1 "));
  // A token of nothing but whitespace, the no-break space included, removes the entry. The
  // surrounding spaces of " tok-1 " were kept above, so trimming serves just for this test of
  // blankness.
  rig.ok_value("set_secure_auth_token", {{"token", "\u00a0 "}});
  EXPECT_EQ(rig.secret("auth.token"), std::nullopt);
  rig.ok_value("store_secure_auth_token", {{"token", ""}});
  EXPECT_EQ(rig.secret("auth.token"), "");
  rig.ok_value("clear_secure_auth_token");
  EXPECT_EQ(rig.secret("auth.token"), std::nullopt);

  rig.ok_value("set_secure_auth_session", {{"sessionJson", "  {\"user\":1}"}});
  EXPECT_EQ(rig.ok_value("get_secure_auth_session"), OrderedJson("  {\"user\":1}"));
  rig.ok_value("clear_secure_auth_session");
  EXPECT_EQ(rig.secret("auth.session"), std::nullopt);
  EXPECT_FALSE(logs.contains("tok-1"));

  // The failure is set up last because it makes later writes fail, and the command must pass it on
  // instead of reporting success.
  rig.credentials->fail(platform::FakeCredentialStore::Operation::write,
                        platform::CredentialError::no_storage_access("locked"));
  EXPECT_TRUE(rig.error("set_secure_auth_token", {{"token", "t"}}).starts_with("Failed to "));
}

TEST(AuthCommands, OverlaysReachNoCredential) {
  CommandsRig rig;
  rig.credentials->put(settings::kCredentialService, "auth.token", "tok");
  const std::vector<std::pair<std::string, Json>> calls = {
      {"get_secure_auth_token", Json::object()},        {"load_secure_auth_token", Json::object()},
      {"set_secure_auth_token", {{"token", "x"}}},      {"store_secure_auth_token", {{"token", "x"}}},
      {"clear_secure_auth_token", Json::object()},      {"get_secure_auth_session", Json::object()},
      {"set_secure_auth_session", {{"sessionJson", "x"}}}, {"clear_secure_auth_session", Json::object()}};
  for (const char* overlay : {"recording_overlay", "agent_overlay", "settings"}) {
    for (const auto& [command, body] : calls) {
      auto [success, value] = rig.call(command, body, overlay);
      EXPECT_FALSE(success) << command << " from " << overlay;
      // The search also hits the word "token", so a refusal cannot even repeat the name of a token
      // command.
      EXPECT_EQ(value.dump().find("tok"), std::string::npos);
    }
  }
  // The refusal must come before the store is touched, not after a read whose result is withheld.
  // The put above is not counted as a write.
  EXPECT_EQ(rig.credentials->calls(platform::FakeCredentialStore::Operation::read), 0u);
  EXPECT_EQ(rig.credentials->calls(platform::FakeCredentialStore::Operation::write), 0u);
  EXPECT_EQ(rig.credentials->calls(platform::FakeCredentialStore::Operation::remove), 0u);
  EXPECT_EQ(rig.secret("auth.token"), "tok");
}

}  // namespace
}  // namespace quillora::commands
