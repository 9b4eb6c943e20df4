/*
 * Runs a stored transcript through a post-processing action and saves the answer with the entry.
 * Each step returns its error at once, and storing comes last, so a failure before it leaves the
 * entry's earlier result in place.
 */
#include "history/post_process.h"

#include "core/text.h"
#include "history/history_manager.h"
#include "settings/action_lookup.h"

namespace quillora::history {

namespace {
tl::unexpected<Error> code(const char* c) { return fail_code(c, c); }
}  // namespace

Result<std::string> apply_post_process_action(const HistoryManager& history, const settings::AppSettings& settings,
                                              int64_t id, uint8_t action_key, PostProcessor* processor) {
  auto entry = history.get_entry_by_id(id);
  if (!entry) return tl::unexpected(entry.error());
  if (!*entry) return code("HISTORY_ENTRY_NOT_FOUND");
  const settings::PostProcessAction* action = settings::find_action(settings, action_key);
  if (!action) return code("ACTION_NOT_FOUND");
  const std::string_view text = trim_ascii_whitespace((*entry)->transcription_text);
  if (text.empty()) return code("EMPTY_HISTORY_ENTRY");
  std::optional<std::string> output = processor ? processor->process(settings, text, *action) : std::nullopt;
  if (!output) return code("NO_AI_MODEL_CONFIGURED");
  // Output of nothing but whitespace counts as no output and must not replace a stored text.
  std::string result(trim_ascii_whitespace(*output));
  if (result.empty()) return code("NO_AI_MODEL_CONFIGURED");
  // The prompt and key are stored along with the text, so the entry keeps the prompt used even if
  // the action is edited later.
  if (auto stored = history.set_post_processed_text(id, result, action->prompt, action_key); !stored)
    return tl::unexpected(stored.error());
  return result;
}

}  // namespace quillora::history
