#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/members_of.h"
#include "core/page_events.h"

namespace quillora::page_events {

// A changed setting and its new value as the pages read it; `reset_bindings` (the ids of
// the bindings put back to their defaults) only when the shortcut backend changed.
struct SettingsChanged {
  std::string setting;
  OrderedJson value;
  std::optional<std::vector<std::string>> reset_bindings;
};

}  // namespace quillora::page_events

QUILLORA_MEMBER_TABLE(quillora::page_events::SettingsChanged);
