#pragma once

#include "core/result.h"
#include "framework/app.h"

namespace quillora::shell {

// What the setup step takes from the command line.
struct SetupFlags {
  bool start_hidden = false;
  bool no_tray = false;
  bool debug = false;
};

// The setup step: runs once on the main thread when the loop is ready and creates and
// registers the long-lived objects. An error ends the process with status 101.
Status setup_step(framework::App& app, const SetupFlags& flags);

}  // namespace quillora::shell
