// The session bus's GObject types are registered when GTK starts, on the main thread,
// before any thread of the program reaches the bus. Registered lazily, two threads reaching
// the bus for the first time at once (a libsecret lookup making its GDBusProxy class while
// another makes the first connection) each held one of GObject's registration locks and
// waited for the other's, and the start-up stopped for good in g_bus_get_sync.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "framework/gtk/window_host.h"

namespace {

bool registered_before_start[2];

TEST(GtkStartup, TheSessionBusTypesAreRegisteredBeforeAnyThreadRuns) {
  const char* names[] = {"GDBusConnection", "GDBusProxy"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    // Nothing before GTK's start registered it, so what follows is GTK's start's doing.
    EXPECT_FALSE(registered_before_start[i]);
    EXPECT_NE(g_type_from_name(names[i]), G_TYPE_INVALID);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  registered_before_start[0] = g_type_from_name("GDBusConnection") != G_TYPE_INVALID;
  registered_before_start[1] = g_type_from_name("GDBusProxy") != G_TYPE_INVALID;
  if (auto gtk = quillora::framework::gtk::initialize_gtk(); !gtk) {
    std::fprintf(stderr, "%s\n", gtk.error().message.c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
