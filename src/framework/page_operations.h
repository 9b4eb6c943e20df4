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
//   dialog|open {"options": {"title", "defaultPath", "filters": [{"name", "extensions"}]}}
//       -> the path of one existing file the user picked, or null; the file joins the
//          file scope (FileScope) for this run
//   dialog|save {"options": as for open} -> the path the user named, or null; it joins
//          the file scope and may be written once by the same window
//   fs|read_file {"path"} -> the bytes, base64; fs|read_text_file {"path"} -> UTF-8 text;
//          both within the file scope, up to kMaxPageFileRead bytes
//   fs|write_text_file {"path", "contents"} -> null: only a path a save dialog named for
//          this window, once; written atomically (a link at the name is replaced, never
//          followed), mode 0600
// Returns false, leaving the invoke untouched, for any other name.
bool handle_page_operation(Invoke& invoke);

}  // namespace quillora::framework
