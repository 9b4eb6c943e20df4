/*
 * Checks how settings turn into a chat target (provider, model and key), which gap is reported
 * when one is lacking, and why a configured action cannot run. Each case builds an AppSettings by
 * hand and compares the outcome with a table row. The sign-in token reaches resolve_chat_target
 * through a callable, so the tests can count how often it is read. A separate test covers
 * read_sign_in_token, which turns a stored entry into the optional token such a callable returns.
 */
#include "llm/chat_target.h"

#include <gtest/gtest.h>

#include "settings/builtin_entries.h"
#include "test_support/account_service.h"

namespace quillora::llm {
namespace {

const std::string kCloud(settings::kBuiltinProviderId);

// Everything is derived from the id, so a test can rebuild the expected provider from the id alone
// and compare it as a whole.
settings::PostProcessProvider provider(const std::string& id) {
  settings::PostProcessProvider p;
  p.id = id;
  p.base_url = "https://" + id + ".test/v1";
  return p;
}

TEST(ChatTarget, WhyAnActionCannotRun) {
  settings::AppSettings s;
  s.post_process_providers = {provider(kCloud), provider("ollama")};
  // The first value is the key an action is looked up by and the last is its own provider. Action
  // 1 names none and so depends on the active provider, action 2 names a configured one, and
  // action 3 names one that is not in the list.
  s.post_process_actions = {{1, "Summarise", std::nullopt, "p", std::nullopt, std::nullopt},
                            {2, "Local", std::nullopt, "p", std::nullopt, std::string("ollama")},
                            {3, "Gone", std::nullopt, "p", std::nullopt, std::string("removed")}};
  struct Case {
    const char* name;
    const char* service;
    std::string active;
    uint8_t key;
    std::optional<std::string> reason;
  };
  // An action's own provider wins over the active one in both directions. Action 2 runs with no
  // active provider, while action 3 gives "no_provider" although the built-in provider is active
  // and usable, so there is no falling back. An unknown key, 4, gives no reason at all.
  const Case cases[] = {
      {"the built-in provider without an account service", "", kCloud, 1, "no_account_service"},
      {"the built-in provider with one", "https://api.example.test", kCloud, 1, std::nullopt},
      {"no provider chosen", "", "", 1, "no_provider"},
      {"the action's own provider", "", "", 2, std::nullopt},
      {"the action's provider no longer configured", "https://api.example.test", kCloud, 3, "no_provider"},
      {"no action with the key", "", "", 4, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one pass of the loop, so it is gone before the next case sets up its own service.
    test_support::ScopedAccountService service(c.service);
    s.post_process_provider_id = c.active;
    EXPECT_EQ(action_unavailable_reason(s, c.key), c.reason);
  }
}

TEST(ChatTarget, TheActiveProviderItsModelAndItsKey) {
  struct Case {
    const char* name;
    std::string active;
    std::map<std::string, std::string> models;
    std::map<std::string, std::string> keys;
    std::optional<std::string> token;
    ChatGap missing;
    std::string model;
    std::string key;
    // The token is read once, and only when the built-in provider is active and has a usable
    // model. A missing provider or model ends the search before the reader is called, and other
    // providers never cause a read.
    int token_reads;
  };
  // A model of only U+3000 and U+00A0 counts as missing, yet the text is handed back unchanged,
  // and " m " keeps its spaces. For the built-in provider the key is the token and not the stored
  // key: with "stored" in the settings and "tok" from the reader, the key is "tok", and signed out
  // it is empty.
  const std::vector<Case> cases = {
      {"no provider with the active id", "gone", {{"gone", "m"}}, {}, "tok", ChatGap::provider, "", "", 0},
      {"a provider without a model", "custom", {{kCloud, "m"}}, {{"custom", "k"}}, "tok", ChatGap::model, "", "", 0},
      {"a model blank in Unicode white space", kCloud, {{kCloud, " \u3000\u00a0"}}, {}, "tok", ChatGap::model,
       " \u3000\u00a0", "", 0},
      {"the built-in provider signed in", kCloud, {{kCloud, " m "}}, {{kCloud, "stored"}}, "tok", ChatGap::none,
       " m ", "tok", 1},
      {"the built-in provider signed out", kCloud, {{kCloud, "m"}}, {{kCloud, "stored"}}, std::nullopt,
       ChatGap::sign_in, "m", "", 1},
      {"an empty token is still a token", kCloud, {{kCloud, "m"}}, {}, "", ChatGap::none, "m", "", 1},
      {"another provider's stored key", "custom", {{"custom", "m"}}, {{"custom", "k1"}}, "tok", ChatGap::none, "m",
       "k1", 0},
      {"another provider without a stored key", "custom", {{"custom", "m"}}, {{kCloud, "x"}}, std::nullopt,
       ChatGap::none, "m", "", 0},
  };
  for (const auto& c : cases) {
    settings::AppSettings s;
    s.post_process_providers = {provider(kCloud), provider("custom")};
    s.post_process_provider_id = c.active;
    s.post_process_models = c.models;
    s.post_process_api_keys = c.keys;
    int reads = 0;
    const ChatTarget target = resolve_chat_target(s, [&] {
      ++reads;
      return c.token;
    });
    EXPECT_EQ(target.missing, c.missing) << c.name;
    // With no provider found there is nothing meaningful to compare.
    if (c.missing != ChatGap::provider) {
      EXPECT_EQ(target.provider, provider(c.active)) << c.name;
    }
    EXPECT_EQ(target.model, c.model) << c.name;
    EXPECT_EQ(target.key, c.key) << c.name;
    EXPECT_EQ(reads, c.token_reads) << c.name;
  }
}

TEST(ChatTarget, NoTokenReaderReadsAsSignedOut) {
  settings::AppSettings s;
  s.post_process_providers = {provider(kCloud)};
  s.post_process_provider_id = kCloud;
  s.post_process_models = {{kCloud, "m"}};
  EXPECT_EQ(resolve_chat_target(s, nullptr).missing, ChatGap::sign_in);
}

// Empty entries are dropped here, at the reading stage. resolve_chat_target itself accepts an
// empty token as signed in, so this step is what keeps an empty stored entry from counting. A
// token's surrounding spaces are kept.
TEST(ChatTarget, AStoredTokenCountsWhenReadWithoutErrorAndNotEmpty) {
  using Read = Result<std::optional<std::string>>;
  struct Case {
    const char* name;
    std::function<Read()> read;
    std::optional<std::string> token;
  };
  const std::vector<Case> cases = {
      {"no reader", nullptr, std::nullopt},
      {"a failed read", [] { return Read(fail("locked")); }, std::nullopt},
      {"no entry", [] { return Read(std::optional<std::string>()); }, std::nullopt},
      {"an empty entry", [] { return Read(std::optional<std::string>("")); }, std::nullopt},
      {"a token", [] { return Read(std::optional<std::string>(" tok ")); }, " tok "},
  };
  for (const auto& c : cases) EXPECT_EQ(read_sign_in_token(c.read), c.token) << c.name;
}

}  // namespace
}  // namespace quillora::llm
