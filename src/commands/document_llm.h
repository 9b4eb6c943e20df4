#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "meetings/language_model_tasks.h"

namespace quillora::framework {
class App;
}

namespace quillora::commands {

// The meeting and note language-model commands' view of the application: process_action
// with the application's credential store and events, and the stored settings.
meetings::ProcessAction document_process_action(const std::shared_ptr<framework::App>& app);
meetings::SettingsSource document_settings(const std::shared_ptr<framework::App>& app);

// Runs `work` on the runtime's pool for blocking work and waits for it (on the calling
// task when no runtime is registered): the model call may take seconds.
Result<std::string> on_blocking_pool_text(const std::shared_ptr<framework::App>& app,
                                          std::function<Result<std::string>()> work);
Result<std::vector<std::string>> on_blocking_pool_list(const std::shared_ptr<framework::App>& app,
                                                       std::function<Result<std::vector<std::string>>()> work);

}  // namespace quillora::commands
