// A library whose constructor calls GLib's module functions, as libsoup's does. When the
// test names a descriptor in QUILLORA_PROBE_FD, the constructor first writes a byte to it
// and waits a little, so that the test's other thread is inside the module functions when
// this one reaches them.
#include <gmodule.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void probe_constructor() {
  if (const char* fd = getenv("QUILLORA_PROBE_FD")) {
    const char byte = 1;
    if (write(atoi(fd), &byte, 1) == 1) usleep(300 * 1000);
  }
  if (GModule* self = g_module_open(nullptr, G_MODULE_BIND_LOCAL)) g_module_close(self);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int quillora_probe_value() { return 42; }
