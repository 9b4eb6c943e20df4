#include "framework/gtk/webkit_library.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "framework/gtk/shared_library.h"

namespace quillora::framework::gtk {

namespace {

// The engine the build was made against, by its full path (the build system gives it).
constexpr const char* kLibrary = QUILLORA_WEBKIT_LIBRARY;

struct Loaded {
  std::once_flag once;
  std::atomic<bool> started{false};
  WebKitFunctions functions;
  std::string error;
};

Loaded& loaded() {
  static Loaded* state = new Loaded;  // never destroyed: callbacks may run during exit
  return *state;
}

void load(Loaded& state) {
  // Never closed: the engine's types and threads live as long as the process. Loaded
  // through GLib, never with a bare dlopen(): the preload runs beside the toolkit's
  // thread (shared_library.h).
  auto library = open_shared_library(kLibrary);
  if (!library) {
    state.error = "cannot load the web engine: " + library.error().message;
    return;
  }
  GModule* handle = *library;
  WebKitFunctions functions;
  std::string missing;
#define QUILLORA_WEBKIT_RESOLVE(name)                                                  \
  functions.name = reinterpret_cast<decltype(functions.name)>(library_symbol(handle, #name)); \
  if (!functions.name && missing.empty()) missing = #name;
  QUILLORA_WEBKIT_FUNCTIONS(QUILLORA_WEBKIT_RESOLVE)
#undef QUILLORA_WEBKIT_RESOLVE
  if (!missing.empty()) {
    state.error = "the web engine ";
    state.error.append(kLibrary).append(" lacks ").append(missing);
    return;
  }
  state.functions = functions;
}

}  // namespace

Result<const WebKitFunctions*> load_webkit() {
  Loaded& state = loaded();
  state.started.store(true);
  std::call_once(state.once, [&state] { load(state); });
  if (!state.error.empty()) return fail(state.error);
  return &state.functions;
}

void preload_webkit() {
  if (loaded().started.exchange(true)) return;
  std::thread([] { (void)load_webkit(); }).detach();
}

const WebKitFunctions& wk() { return loaded().functions; }

}  // namespace quillora::framework::gtk
