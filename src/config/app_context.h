#pragma once

#include "framework/app.h"

namespace quillora::config {

// The application context the framework is built with: identity now, and the windows,
// security policy and compiled-in pages as they come.
framework::AppContext build_application_context();

}  // namespace quillora::config
