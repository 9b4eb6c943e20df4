#pragma once

#include <memory>

#include "framework/app.h"

namespace quillora::platform {
class CredentialStore;
}

namespace quillora::shell {

// Builds the dictation pipeline over the registered managers and registers the
// coordinator (as itself and as the handler's, the diagnostics' and the insertion's
// coordinator), the action table and the pipeline. Runs once the managers are
// registered; a manager that is missing leaves its port empty.
void wire_dictation_pipeline(framework::App& app, std::shared_ptr<platform::CredentialStore> credentials);

}  // namespace quillora::shell
