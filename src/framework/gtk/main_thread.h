#pragma once

#include "framework/main_thread.h"

// The window host and the GTK facilities call the main-thread helpers by their short names.
namespace quillora::framework::gtk {

using framework::call_on_main;
using framework::call_on_main_status;
using framework::kMainThreadWait;

}  // namespace quillora::framework::gtk
