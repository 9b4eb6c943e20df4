#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "settings/app_settings.h"

namespace quillora::history {

class HistoryManager;

// Runs one post-processing action over a text: the model's output, or nothing when no
// usable provider or model is configured, the call fails or the output is empty. The
// language-model layer fills it; history only needs text-or-nothing.
class PostProcessor {
 public:
  virtual ~PostProcessor() = default;
  virtual std::optional<std::string> process(const settings::AppSettings& settings, std::string_view text,
                                             const settings::PostProcessAction& action) = 0;
};

// Runs the action with key `action_key` over the stored transcript of entry `id` and
// stores the trimmed result beside it. Errors are the bare codes
// "HISTORY_ENTRY_NOT_FOUND", "ACTION_NOT_FOUND", "EMPTY_HISTORY_ENTRY" and
// "NO_AI_MODEL_CONFIGURED" (also when `processor` is null), or a database error.
Result<std::string> apply_post_process_action(const HistoryManager& history, const settings::AppSettings& settings,
                                              int64_t id, uint8_t action_key, PostProcessor* processor);

}  // namespace quillora::history
