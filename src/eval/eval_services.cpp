#include "eval/eval_services.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "core/paths.h"
#include "llm/provider_models.h"

namespace quillora::eval {

namespace {

// The Secret Service lives on the session bus. Without one, GLib would try to start a
// bus of its own (writing under the user's home) and fail anyway: answer "out of reach".
class UnreachableCredentialStore final : public platform::CredentialStore {
 public:
  platform::CredentialResult<void> check_entry(std::string_view, std::string_view) override { return refuse(); }
  platform::CredentialResult<std::string> read_secret(std::string_view, std::string_view) override { return refuse(); }
  platform::CredentialResult<void> write_secret(std::string_view, std::string_view, std::string_view) override {
    return refuse();
  }
  platform::CredentialResult<void> delete_secret(std::string_view, std::string_view) override { return refuse(); }

 private:
  // Returns the bare error wrapper, which converts to a result of any value type, so one helper
  // serves both the void and the string operations.
  static tl::unexpected<platform::CredentialError> refuse() {
    return tl::unexpected(platform::CredentialError::no_storage_access("no D-Bus session bus"));
  }
};

// Looks for signs of a bus without connecting to it. A non-empty address is enough; otherwise the
// socket file decides, so a runtime directory of /run/user/1000 leads to a test for
// /run/user/1000/bus.
bool session_bus_reachable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // With an error code argument, exists reports false on a failed lookup instead of throwing.
  std::error_code ec;
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

}  // namespace

EvalServices default_eval_services() {
  EvalServices services;
  services.env = [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a view does not guarantee, hence the copy. A
    // variable that is defined but empty comes back as an empty string, not as none.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
  if (session_bus_reachable())
    services.credentials = platform::make_os_credential_store();
  else
    services.credentials = std::make_shared<UnreachableCredentialStore>();
  services.chat = [](const settings::PostProcessProvider& provider, const std::string& api_key,
                     const std::string& model, const std::string& input, const std::string& system_prompt) {
    return llm::send_chat_completion(provider, api_key, model, input, system_prompt, std::nullopt);
  };
  services.models = [](const settings::PostProcessProvider& provider, const std::string& api_key) {
    return llm::fetch_provider_models(provider, api_key);
  };
  services.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  services.now = [] { return std::chrono::system_clock::now(); };
  services.print_line = [](std::string_view line) {
    // Line and line feed go out as one string and are flushed at once, so progress shows up even
    // when the output is piped.
    std::string whole(line);
    whole.push_back('\n');
    std::cout << whole << std::flush;
  };
  services.history_db = paths::app_data_dir() / "history.db";
  return services;
}

}  // namespace quillora::eval
