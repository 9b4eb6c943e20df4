#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/result.h"
#include "llm/llm_client.h"
#include "platform/credential_store.h"
#include "settings/app_settings.h"
#include "settings/records.h"

// What the evaluation tools reach outside themselves, gathered so tests can replace each
// part: the environment, the credential store, the language-model calls, the pauses, the
// clock, the console and the history database's place.
namespace quillora::eval {

// A variable's raw value, none when it is not defined.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
// One chat request: the prompt as system message, the input as user message.
using ChatCall = std::function<llm::ChatResult(const settings::PostProcessProvider& provider, const std::string& api_key,
                                               const std::string& model, const std::string& input,
                                               const std::string& system_prompt)>;
using ModelsCall = std::function<tl::expected<std::vector<std::string>, std::string>(
    const settings::PostProcessProvider& provider, const std::string& api_key)>;
using Sleeper = std::function<void(std::chrono::milliseconds)>;

struct EvalServices {
  EnvLookup env;
  // The tools' configuration; none: bench_config_from_env of `env`.
  std::function<Result<settings::AppSettings>()> configuration;
  std::shared_ptr<platform::CredentialStore> credentials;
  ChatCall chat;
  ModelsCall models;
  Sleeper sleep;
  std::function<std::chrono::system_clock::time_point()> now;
  // One whole line of standard output, without its line feed.
  std::function<void(std::string_view line)> print_line;
  std::filesystem::path history_db;
  std::chrono::milliseconds refresh_timeout{15'000};
  std::chrono::milliseconds sanity_timeout{30'000};
};

// The process environment, the OS credential store, the real chat client, real sleeps,
// the system clock, standard output and the history database of the data folder.
EvalServices default_eval_services();

}  // namespace quillora::eval
