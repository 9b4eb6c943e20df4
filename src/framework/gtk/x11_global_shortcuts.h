#pragma once

#include <memory>

#include "framework/app.h"

namespace quillora::framework::gtk {

// The "global-shortcut" facility: on an X11 display (after initialize_gtk) it manages a
// GlobalShortcuts made of XGrabKey grabs on the root window (each also with the
// CapsLock and NumLock masks) and a GDK event filter, on the main thread. On another
// display, or none, it manages nothing: registrations then fail saying so.
std::unique_ptr<Facility> make_global_shortcut_facility();

}  // namespace quillora::framework::gtk
