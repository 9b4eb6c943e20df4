#pragma once

#include "framework/invoke.h"

namespace quillora::framework {

// The framework's own operations a page calls by name, "plugin:<facility>|<operation>".
// Each acts on the calling page's own window (a label the page passes is ignored) and
// only when the access rule admits "<facility>|<operation>" for that window:
//   window|minimize, window|toggle_maximize (also maximize, internal_toggle_maximize),
//   window|close, window|hide, window|start_dragging                 -> null
//   window|inner_size    -> {"width", "height"} in physical pixels
//   window|scale_factor  -> number
//   window|current_monitor -> {"name", "position", "size", "workArea", "scaleFactor"} or null
//   clipboard|read_text -> text; clipboard|write_text {"text"} -> null
//   opener|open_url {"url"} -> null, for http, https and mailto addresses only
// Returns false, leaving the invoke untouched, for any other name.
bool handle_page_operation(Invoke& invoke);

}  // namespace quillora::framework
