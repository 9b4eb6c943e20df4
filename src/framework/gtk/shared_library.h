#pragma once

// Opening a shared library from a thread other than the toolkit's.
//
// GLib's module functions hold one process-wide lock while they call the dynamic loader,
// and the loader holds its own lock while it runs the constructors of what it loads. A
// plain dlopen() on a second thread takes them the other way round when a constructor of
// the loaded library calls the module functions (libsoup's does, and the web engine
// brings libsoup in): the toolkit's thread, looking up a type through the module
// functions (GtkBuilder does for every template), then waits for the loader, and the
// loading thread for the module lock. Opening through GLib takes the module lock first,
// on every thread, so the two always come in the same order.

#include <gmodule.h>

#include <string>

#include "core/result.h"

namespace quillora::framework::gtk {

// Opens the library at the absolute `path` (a bare name would be looked for in the
// working folder first), its symbols kept local, bound now, and never unloaded.
Result<GModule*> open_shared_library(const std::string& path);

// The address of `name` in `library`, or null.
void* library_symbol(GModule* library, const char* name);

}  // namespace quillora::framework::gtk
