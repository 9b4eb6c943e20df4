/*
 * Loads libraries and looks up their symbols through GLib's module functions, turning a failed
 * open into a failed Result and a missing symbol into null.
 */
#include "framework/gtk/shared_library.h"

#include <string_view>

namespace quillora::framework::gtk {

Result<GModule*> open_shared_library(const std::string& path) {
  if (path.empty() || path.front() != '/') return fail("a library is opened by its absolute path, not \"" + path + "\"");
  GError* error = nullptr;
  GModule* library = g_module_open_full(path.c_str(), G_MODULE_BIND_LOCAL, &error);
  if (!library) {
    std::string why = error && error->message ? error->message : path;
    // The message is copied into `why` first, because this frees it.
    g_clear_error(&error);
    return fail(why);
  }
  g_module_make_resident(library);
  return library;
}

void* library_symbol(GModule* library, const char* name) {
  gpointer address = nullptr;
  return g_module_symbol(library, name, &address) ? address : nullptr;
}

}  // namespace quillora::framework::gtk
