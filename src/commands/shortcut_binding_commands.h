#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "core/json.h"
#include "core/result.h"
#include "framework/app.h"
#include "settings/records.h"
#include "core/type_collection.h"

namespace quillora::commands {

// Present once the bindings were registered at start-up or by initialize_shortcuts;
// taken before the work, so overlapping calls register the bindings once.
struct ShortcutsInitialized {};

// Present from the launch on while start-up holds the bindings back until the microphone
// can record a press (its standby stream is open): a call from the pages meanwhile leaves
// the registration to start-up's own, so that no shortcut exists before the audio it
// records. Start-up lets go of it just before it registers.
struct ShortcutsHeldByStartup {
  std::atomic<bool> held{true};
};

// The input runtime's start: every binding registered on the configured backend, once
// per process (later calls only log at debug level). `from_startup`: start-up's own call,
// which a hold never defers.
void initialize_shortcuts(framework::App& app, bool from_startup = false);

// The answer of change_binding and reset_binding.
struct BindingResponse {
  bool success = false;
  std::optional<settings::ShortcutBinding> binding;
  std::optional<std::string> error;
};
OrderedJson to_json(const BindingResponse& response);

// The answer of the keyboard implementation switch: the bindings reset to their defaults.
OrderedJson implementation_change_result_json(const std::vector<std::string>& reset_bindings);

// The pages' type descriptions of both answers (see core/type_collection.h).
TypeRef binding_response_type_info(TypeCollection& types);
TypeRef implementation_change_result_type_info(TypeCollection& types);

// change_binding, reset_binding, suspend_binding, resume_binding; the keyboard
// implementation switch; initialize_shortcuts and initialize_input_simulation.
Status register_shortcut_binding_commands(CommandTable& table);

}  // namespace quillora::commands
