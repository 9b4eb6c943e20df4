/*
 * Serves the page commands that change, reset, suspend and resume a shortcut binding, switch the
 * keyboard backend, and start the shortcuts and the input simulation. A binding lives in two
 * places that have to agree: the record in SettingsStore and the registration held by
 * ShortcutService. A change therefore registers first and saves second, and takes the registration
 * back when the save fails. A reset runs through the same path when the binding has a default. The
 * backend switch unregisters on the old backend, saves the choice, then registers on the new one
 * and collects the ids it had to put back to their defaults.
 */
#include "commands/shortcut_binding_commands.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/command.h"
#include "commands/insertion_commands.h"
#include "commands/settings_access.h"
#include "core/log.h"
#include "core/settings_changed_event.h"
#include "core/text.h"
#include "insertion/insertion_services.h"
#include "settings/defaults.h"
#include "settings/settings_store.h"
#include "settings/settings_value.h"
#include "settings/type_descriptions.h"
#include "shortcuts/shortcut_bindings.h"
#include "shortcuts/shortcut_service.h"

namespace quillora::commands {

// An absent binding or error is written as null, not left out, which matches the nullable fields
// in binding_response_type_info. A refused registration, for example, gives success false, binding
// null and the message in error.
OrderedJson to_json(const BindingResponse& r) {
  OrderedJson out = OrderedJson::object();
  out["success"] = r.success;
  out["binding"] = r.binding ? settings::serialize_shortcut_binding(*r.binding) : OrderedJson();
  out["error"] = r.error ? OrderedJson(*r.error) : OrderedJson();
  return out;
}

// `success` is a constant here: a switch that fails is answered with a failed Result and never
// reaches this function.
OrderedJson implementation_change_result_json(const std::vector<std::string>& reset_bindings) {
  OrderedJson out = OrderedJson::object();
  out["success"] = true;
  out["reset_bindings"] = reset_bindings;
  return out;
}

// The field names and nullability are written by hand and have to follow to_json above; a key
// changed in one place must be changed in the other.
TypeRef binding_response_type_info(TypeCollection& types) {
  using namespace type_builders;
  return describe_type(types, {"BindingResponse", "quillora::commands::BindingResponse"},
                       {"src/commands/shortcut_binding_commands.h", 35, 8}, [&types] {
                         return record_of(
                             {{"success", boolean()},
                              {"binding", nullable(named(settings::shortcut_binding_type_info(types)))},
                              {"error", nullable(str())}});
                       });
}

// Mirrors the keys written by implementation_change_result_json, which builds its object straight
// from the list of ids, so the two have to be edited together.
TypeRef implementation_change_result_type_info(TypeCollection& types) {
  using namespace type_builders;
  return describe_type(
      types, {"ImplementationChangeResult", "quillora::commands::ImplementationChangeResult"},
      {"src/commands/shortcut_binding_commands.h", 47, 9},
      [] {
        return RecordDescription{
            {field("success", boolean()),
             field("reset_bindings", list(str()),
                   " List of binding IDs that were reset to defaults due to incompatibility")}};
      },
      " Result of changing keyboard implementation");
}

namespace {

using settings::AppSettings;
using settings::KeyboardImplementation;
using settings::SettingsStore;
using settings::ShortcutBinding;
using shortcuts::ShortcutService;
using AppPtr = std::shared_ptr<framework::App>;
using Store = std::shared_ptr<SettingsStore>;
using Service = std::shared_ptr<ShortcutService>;

// A combination made only of whitespace counts as no shortcut, so "  " is treated like "".
bool blank(const std::string& text) { return trim_unicode_whitespace(text).empty(); }

// These ids are also left out of both halves of the backend switch, the unregistering and the
// registering.
bool is_dictation_only(const std::string& id) { return id == "pause" || id == "cancel"; }

// Returns a copy, because callers pass the map of a temporary settings record that is gone after
// the statement.
std::optional<ShortcutBinding> find_binding(const std::map<std::string, ShortcutBinding>& bindings,
                                            const std::string& id) {
  auto it = bindings.find(id);
  if (it == bindings.end()) return std::nullopt;
  return it->second;
}

// Replaces the whole record, and inserts it when the id is not stored yet; that is how a binding
// taken from the defaults gets into the settings.
Status store_binding(SettingsStore& store, const ShortcutBinding& binding) {
  return save_settings_change(store, [&](AppSettings& s) { s.bindings[binding.id] = binding; });
}

// Failures come back in two forms. An unknown id or a refused registration is a normal answer with
// success false, while an empty or invalid combination and a failed save fail the call itself.
Result<OrderedJson> change_binding(SettingsStore& store, ShortcutService& service, const std::string& id,
                                   const std::string& combination) {
  if (blank(combination)) return fail("Binding cannot be empty");
  // One copy serves the whole call, so the old binding and the backend used for the check come
  // from the same state of the settings.
  const AppSettings current = store.get_settings();
  std::optional<ShortcutBinding> working = find_binding(current.bindings, id);
  const bool stored = working.has_value();
  if (!working) {
    working = find_binding(settings::build_default_settings().bindings, id);
    if (!working) {
      const std::string message = fmt::format("Binding with id '{}' not found in defaults", id);
      log::warn(kShortcutTarget, "change_binding error: {}", message);
      return to_json(BindingResponse{false, std::nullopt, message});
    }
    log::warn(kShortcutTarget, "Binding '{}' not found in settings, creating from defaults", id);
  }
  // Only the combination differs from `working`, which stays untouched as the record to go back
  // to.
  ShortcutBinding updated = *working;
  updated.current_binding = combination;

  // The dictation-only shortcuts are registered by a running dictation: only stored here.
  if (is_dictation_only(id) && stored) {
    if (auto saved = store_binding(store, updated); !saved) return tl::unexpected(saved.error());
    return to_json(BindingResponse{true, updated, std::nullopt});
  }

  // Checked before anything is unregistered, so a refused combination keeps the old one.
  const bool native = current.keyboard_implementation == KeyboardImplementation::NativeKeyboard;
  if (auto valid = shortcuts::validate_shortcut_for_backend(combination, native); !valid) {
    log::warn(kShortcutTarget, "change_binding validation error: {}", valid.error().message);
    return tl::unexpected(valid.error());
  }
  // A failure is only logged, since the old shortcut may not be registered at this point, for
  // instance after suspend_binding. The new one is tried either way.
  if (auto removed = service.unregister_shortcut(*working); !removed)
    log::error(kShortcutTarget, "change_binding error: Failed to unregister shortcut: {}", removed.error().message);

  // An old binding without a combination has nothing to restore. The result is dropped because the
  // caller reports the error that led here.
  auto restore_old = [&] {
    if (!blank(working->current_binding)) (void)service.register_shortcut(*working);
  };
  // Registered before it is saved, so a combination the backend refuses never reaches the
  // settings.
  if (auto registered = service.register_shortcut(updated); !registered) {
    const std::string message = fmt::format("Failed to register shortcut: {}", registered.error().message);
    log::error(kShortcutTarget, "change_binding error: {}", message);
    restore_old();
    return to_json(BindingResponse{false, std::nullopt, message});
  }
  if (auto saved = store_binding(store, updated); !saved) {
    // The stored combination is still the old one: so is the registered one.
    (void)service.unregister_shortcut(updated);
    restore_old();
    return tl::unexpected(saved.error());
  }
  return to_json(BindingResponse{true, updated, std::nullopt});
}

// Looks for the binding in the settings, then in the defaults, and falls back to a bare record, so
// an unknown id is not an error by itself. With a default combination the work is left to
// change_binding, including its check and its rollback; without one the stored shortcut is
// cleared.
Result<OrderedJson> reset_binding(SettingsStore& store, ShortcutService& service, const std::string& id) {
  std::optional<ShortcutBinding> binding = find_binding(store.get_settings().bindings, id);
  if (!binding) binding = find_binding(settings::build_default_settings().bindings, id);
  if (!binding) binding = ShortcutBinding{id, id, "", "", ""};
  if (!blank(binding->default_binding)) return change_binding(store, service, id, binding->default_binding);

  if (!blank(binding->current_binding)) (void)service.unregister_shortcut(*binding);
  // Filled only when the id is stored. Otherwise the answer is still a success, with a null
  // binding.
  std::optional<ShortcutBinding> cleared;
  auto saved = save_settings_change(store, [&](AppSettings& s) {
    // Starts each run of the edit from an empty result, so the answer reflects only the record
    // this run found.
    cleared.reset();
    if (auto it = s.bindings.find(id); it != s.bindings.end()) {
      it->second.current_binding.clear();
      cleared = it->second;
    }
  });
  if (!saved) return tl::unexpected(saved.error());
  return to_json(BindingResponse{true, cleared, std::nullopt});
}

// Changes only the registration and never the settings, so a resume registers whatever combination
// is stored at that moment, including one changed since the suspend. A missing or empty binding
// has nothing to do and counts as success.
Status suspend_or_resume(SettingsStore& store, ShortcutService& service, const std::string& id, bool resume) {
  auto binding = find_binding(store.get_settings().bindings, id);
  if (!binding || blank(binding->current_binding)) return ok();
  Status outcome = resume ? service.register_shortcut(*binding) : service.unregister_shortcut(*binding);
  if (!outcome)
    log::error(kShortcutTarget, "{} error for id '{}': {}", resume ? "resume_binding" : "suspend_binding", id,
               outcome.error().message);
  return outcome;
}

// --- the keyboard implementation switch ----------------------------------------------

Status native_request(ShortcutService& service, const ShortcutBinding& binding, bool add) {
  // The native state can be absent, as before the first start of that backend, so it is checked
  // before use.
  auto state = service.native_state();
  if (!state) return fail("NativeKeyboardState not initialized");
  return add ? state->register_native_shortcut(binding) : state->unregister_native_shortcut(binding);
}

// Takes the backend as an argument instead of reading it from the settings, because the switch has
// to address the old backend first and the new one afterwards.
Status backend_request(ShortcutService& service, KeyboardImplementation backend, const ShortcutBinding& binding,
                       bool add) {
  if (backend == KeyboardImplementation::NativeKeyboard) return native_request(service, binding, add);
  return add ? service.register_framework_shortcut(binding) : service.unregister_framework_shortcut(binding);
}

// The order matters: the old backend gives up its shortcuts, the choice is saved, and only then
// are the bindings checked and registered on the new backend. A binding can fall back to its
// default at two points, when its text is invalid for the new backend and when its registration
// fails.
Result<OrderedJson> change_keyboard_implementation(framework::App& app, SettingsStore& store,
                                                   ShortcutService& service, const std::string& text) {
  using settings::debug_name;
  const KeyboardImplementation old_impl = store.get_settings().keyboard_implementation;
  // An unknown name keeps this value, so it selects the framework backend with a warning instead
  // of failing the call.
  KeyboardImplementation new_impl = KeyboardImplementation::Framework;
  if (text == "native_keyboard") {
    new_impl = KeyboardImplementation::NativeKeyboard;
  } else if (text != settings::kFrameworkShortcutName) {
    log::warn(kShortcutTarget, "Invalid keyboard implementation '{}', defaulting to {}", text,
              settings::kFrameworkShortcutName);
  }
  // Choosing the backend already in use touches no registration, saves nothing and emits no event.
  if (new_impl == old_impl) return implementation_change_result_json({});
  log::info(kShortcutTarget, "Switching keyboard implementation from {} to {}", debug_name(old_impl),
            debug_name(new_impl));

  // A shortcut that cannot be removed is logged and passed over, so one bad binding does not stop
  // the switch.
  for (const auto& [id, binding] : store.get_settings().bindings) {
    if (is_dictation_only(id)) continue;
    if (auto removed = backend_request(service, old_impl, binding, false); !removed)
      log::warn(kShortcutTarget, "Failed to unregister shortcut '{}' during switch: {}", id, removed.error().message);
  }
  if (auto saved = save_settings_change(store, [&](AppSettings& s) { s.keyboard_implementation = new_impl; }); !saved)
    return tl::unexpected(saved.error());

  if (new_impl == KeyboardImplementation::NativeKeyboard && !service.native_state()) {
    // The first start of the native backend registers the stored bindings itself.
    service.register_native_bindings();
    return implementation_change_result_json({});
  }

  std::vector<std::string> reset;
  std::vector<ShortcutBinding> to_register;
  auto saved = save_checked_settings_change(store, [&](AppSettings& s) -> std::optional<std::string> {
    // Both lists are rebuilt from nothing on each run of the edit, so they describe only the
    // settings it was given.
    reset.clear();
    to_register.clear();
    // Walks the ids of the defaults and takes the stored binding where there is one, so a default
    // binding missing from the settings is registered too.
    for (const auto& [id, fallback] : settings::build_default_settings().bindings) {
      if (is_dictation_only(id)) continue;
      if (id == "transcribe_with_post_process" && !s.post_process_enabled) continue;
      ShortcutBinding binding = find_binding(s.bindings, id).value_or(fallback);
      // A binding without a shortcut has nothing to check or register.
      if (blank(binding.current_binding)) continue;
      const bool native = new_impl == KeyboardImplementation::NativeKeyboard;
      if (auto valid = shortcuts::check_shortcut_for_backend(binding.current_binding, native); !valid) {
        log::info(kShortcutTarget, "Shortcut '{}' ({}) is invalid for {}: {}. Resetting to default.", id,
                  binding.current_binding, debug_name(new_impl), valid.error().message);
        // Only the combination is replaced; the rest of the stored record stays as it was.
        binding.current_binding = fallback.current_binding;
        s.bindings[id] = binding;
        reset.push_back(id);
      }
      to_register.push_back(binding);
    }
    // Nothing reset: nothing to save.
    return reset.empty() ? std::optional<std::string>("") : std::nullopt;
  });
  // With no resets the edit ends with an empty message in order to skip the write, so a failed
  // result is expected then. It is an error only when there were resets to save.
  if (!saved && !reset.empty()) return tl::unexpected(saved.error());
  const auto defaults = settings::build_default_settings().bindings;
  for (const auto& binding : to_register) {
    auto added = backend_request(service, new_impl, binding, true);
    if (added) continue;
    log::error(kShortcutTarget, "Failed to register shortcut '{}' for {}: {}", binding.id, debug_name(new_impl),
               added.error().message);
    // A shortcut the new backend cannot take leaves the binding dead: its default goes
    // back in, as for a shortcut the backend's parser refuses.
    auto fallback = find_binding(defaults, binding.id);
    // Gives up when there is no default to try or when the default is the very combination that
    // just failed. A binding reset by the check above already carries its default and stops here,
    // so its id is not listed twice.
    if (!fallback || blank(fallback->current_binding) || fallback->current_binding == binding.current_binding)
      continue;
    ShortcutBinding restored = binding;
    restored.current_binding = fallback->current_binding;
    auto stored = save_settings_change(store, [&](AppSettings& s) {
      // The settings may have changed since the check, so the default replaces only the
      // combination that was refused or a missing record. A different combination saved in the
      // meantime is kept.
      if (auto it = s.bindings.find(binding.id);
          it == s.bindings.end() || it->second.current_binding == binding.current_binding)
        s.bindings[binding.id] = restored;
    });
    if (!stored) {
      log::error(kShortcutTarget, "Failed to save the default shortcut of '{}': {}", binding.id, stored.error().message);
      continue;
    }
    log::info(kShortcutTarget, "Shortcut '{}' ({}) could not be registered with {}. Resetting to default.", binding.id,
              binding.current_binding, debug_name(new_impl));
    reset.push_back(binding.id);
    // One further attempt with the default; if that fails as well, it is logged and the loop goes
    // on with the next binding.
    if (auto again = backend_request(service, new_impl, restored, true); !again)
      log::error(kShortcutTarget, "Failed to register shortcut '{}' for {}: {}", binding.id, debug_name(new_impl),
                 again.error().message);
  }
  // Emitted after the registrations so that the list also holds the resets made in the loop above.
  app.emit(page_events::kSettingsChanged, {"keyboard_implementation", text, reset});
  log::info(kShortcutTarget, "Keyboard implementation switched to {}", debug_name(new_impl));
  return implementation_change_result_json(reset);
}

}  // namespace

void initialize_shortcuts(framework::App& app, bool from_startup) {
  // The hold is tested before the marker is taken. A held call that took the marker would make
  // start-up's own call return early, and no shortcut would be registered.
  if (auto hold = app.state<ShortcutsHeldByStartup>(); hold && !from_startup && hold->held.load()) {
    log::debug(kShortcutTarget, "Shortcuts are registered by start-up once the microphone is ready");
    return;
  }
  // The marker is taken first: of two overlapping calls only one registers.
  if (!app.manage<ShortcutsInitialized>(std::make_shared<ShortcutsInitialized>())) {
    log::debug(kShortcutTarget, "Shortcuts already initialized");
    return;
  }
  if (auto service = app.state<ShortcutService>()) service->initialize();
  log::info(kShortcutTarget, "Shortcuts initialized successfully");
}

Status register_shortcut_binding_commands(CommandTable& table) {
  // Small factories, so that each command below gets its own parameter description under the same
  // state name.
  auto store = [] { return state<SettingsStore>("settings"); };
  auto service = [] { return state<ShortcutService>("shortcuts"); };
  Command commands[] = {
      sync_command("change_binding", returns<&binding_response_type_info>(),
                   params(store(), service(), arg<std::string>("id"), arg<std::string>("binding")),
                   [](Store s, Service sv, std::string id, std::string binding) {
                     return change_binding(*s, *sv, id, binding);
                   }),
      sync_command("reset_binding", returns<&binding_response_type_info>(), params(store(), service(), arg<std::string>("id")),
                   [](Store s, Service sv, std::string id) { return reset_binding(*s, *sv, id); }),
      sync_command("suspend_binding", doc(" Unregisters a binding while the page records new keys for it."),
                   params(store(), service(), arg<std::string>("id")),
                   [](Store s, Service sv, std::string id) { return suspend_or_resume(*s, *sv, id, false); }),
      sync_command("resume_binding", doc(" Registers the binding again after editing."),
                   params(store(), service(), arg<std::string>("id")),
                   [](Store s, Service sv, std::string id) { return suspend_or_resume(*s, *sv, id, true); }),
      sync_command("change_keyboard_implementation_setting", doc(" Switches the shortcut backend at run time."),
                   returns<&implementation_change_result_type_info>(),
                   params(app(), store(), service(), arg<std::string>("implementation")),
                   [](AppPtr a, Store s, Service sv, std::string text) {
                     return change_keyboard_implementation(*a, *s, *sv, text);
                   }),
      sync_command("initialize_input_simulation", doc(" Creates the keystroke-simulation state."), params(app()),
                   [](AppPtr a) -> Status { return initialize_input_simulation(*a); }),
      sync_command("initialize_shortcuts",
                   doc(" Initialises the shortcut backend and registers the bindings.\n Safe to call more than once."),
                   params(app()), [](AppPtr a) -> Status {
        // Called without `from_startup`, so a hold applies. The page is answered with ok even when
        // the registration was deferred or had already been done.
        initialize_shortcuts(*a);
        return ok();
      }),
  };
  // Stops at the first command the table refuses and returns its error; the ones added before it
  // are not taken back here.
  for (auto& command : commands)
    if (auto added = table.add(std::move(command)); !added) return added;
  return ok();
}

}  // namespace quillora::commands
