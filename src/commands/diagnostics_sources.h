#pragma once

#include "diagnostics/runtime_diagnostics.h"
#include "framework/app.h"

namespace quillora::commands {

// What the diagnostics capture reads: the application's registered state, each looked up
// by its type.
diagnostics::DiagnosticsSources diagnostics_sources(const framework::App& app);

}  // namespace quillora::commands
