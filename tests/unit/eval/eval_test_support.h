/*
 * Builds the EvalServices that evaluation tests pass to the code under test, with the environment,
 * credential store, pauses and clock under the test's control. The environment is copied when
 * services() is called, so variables must be set first. The store and the two recordings are
 * shared, so a test can change or read them afterwards.
 */
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "eval/eval_services.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/secure_store.h"

namespace quillora::eval::testing {

// Services with a given environment, a fake credential store, no real pauses (each one
// recorded), a fixed clock and the printed lines kept.
struct TestServices {
  std::map<std::string, std::string> env;
  std::shared_ptr<platform::FakeCredentialStore> store = std::make_shared<platform::FakeCredentialStore>();
  std::shared_ptr<std::vector<std::chrono::milliseconds>> pauses = std::make_shared<std::vector<std::chrono::milliseconds>>();
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();

  EvalServices services() const {
    EvalServices s;
    auto vars = env;
    s.env = [vars](std::string_view name) -> std::optional<std::string> {
      auto found = vars.find(std::string(name));
      if (found == vars.end()) return std::nullopt;
      return found->second;
    };
    s.credentials = store;
    // Chat is not faked: it goes through the real client, so a test that uses it has to supply a
    // provider that answers.
    s.chat = [](const settings::PostProcessProvider& provider, const std::string& key, const std::string& model,
                const std::string& input, const std::string& prompt) {
      return llm::send_chat_completion(provider, key, model, input, prompt, std::nullopt);
    };
    // Listing models succeeds with an empty list, whatever the provider.
    s.models = [](const settings::PostProcessProvider&, const std::string&) {
      return tl::expected<std::vector<std::string>, std::string>(std::vector<std::string>{});
    };
    auto recorded = pauses;
    s.sleep = [recorded](std::chrono::milliseconds pause) { recorded->push_back(pause); };
    s.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
    auto printed = lines;
    s.print_line = [printed](std::string_view line) { printed->emplace_back(line); };
    return s;
  }

  // Entries go under the service name that the settings code defines, so the code under test finds
  // them by entry name alone.
  void put(std::string_view entry, std::string secret) {
    store->put(settings::kCredentialService, entry, std::move(secret));
  }
  std::optional<std::string> peek(std::string_view entry) const {
    return store->peek(settings::kCredentialService, entry);
  }
};

}  // namespace quillora::eval::testing
