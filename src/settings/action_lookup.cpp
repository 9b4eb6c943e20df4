/*
 * Scans the stored actions in order, returning the matching element's own address, not a copy's.
 */
#include "settings/action_lookup.h"

namespace quillora::settings {

const PostProcessAction* find_action(const AppSettings& settings, uint8_t key) {
  for (const auto& action : settings.post_process_actions)
    if (action.key == key) return &action;
  return nullptr;
}

}  // namespace quillora::settings
