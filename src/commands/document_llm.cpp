/*
 * Connects the document language-model commands to the application: one pair of functions builds
 * callbacks that look up credentials and settings when called, the other runs model work on the
 * runtime's blocking pool and waits for the result.
 */
#include "commands/document_llm.h"

#include "core/async_runtime.h"
#include "framework/app_event_sink.h"
#include "framework/app.h"
#include "llm/post_processing.h"
#include "platform/credential_store.h"
#include "settings/settings_store.h"

namespace quillora::commands {

meetings::ProcessAction document_process_action(const std::shared_ptr<framework::App>& app) {
  // The callback holds the application by shared pointer, so it can outlive the caller that asked
  // for it.
  return [app](const settings::AppSettings& settings, std::string_view text, std::string_view prompt) {
    auto credentials = app->state<platform::CredentialStore>();
    framework::AppEventSink events(app);
    llm::LlmEnvironment env;
    // env holds plain pointers into the locals above, which therefore have to live until
    // process_action returns.
    env.credentials = credentials.get();
    env.events = &events;
    return llm::process_action(settings, text, prompt, env, std::nullopt, std::nullopt);
  };
}

meetings::SettingsSource document_settings(const std::shared_ptr<framework::App>& app) {
  return [app] {
    auto store = app->state<settings::SettingsStore>();
    // Without a store the callback answers default-constructed settings.
    return store ? store->get_settings() : settings::AppSettings{};
  };
}

namespace {
template <typename T>
Result<T> run_blocking(const std::shared_ptr<framework::App>& app, std::function<Result<T>()> work) {
  auto runtime = app ? app->state<AsyncRuntime>() : nullptr;
  // A null application and a missing runtime both lead here.
  if (!runtime) return work();
  try {
    // get() blocks the caller and rethrows what the task threw, which becomes an error result
    // below.
    return runtime->submit_blocking(std::move(work)).get();
  } catch (const std::exception& e) {
    return fail(std::string("Task cancelled: ") + e.what());
  }
}
}  // namespace

Result<std::string> on_blocking_pool_text(const std::shared_ptr<framework::App>& app,
                                          std::function<Result<std::string>()> work) {
  return run_blocking<std::string>(app, std::move(work));
}

Result<std::vector<std::string>> on_blocking_pool_list(const std::shared_ptr<framework::App>& app,
                                                       std::function<Result<std::vector<std::string>>()> work) {
  return run_blocking<std::vector<std::string>>(app, std::move(work));
}

}  // namespace quillora::commands
