/*
 * Routes shortcut bindings to one of two backends, chosen from the settings when a request comes
 * in. A framework registration passes a rule check and the parser, then one step on the facility's
 * thread changes the grab and the two maps under framework_mutex_; a native one goes to the shared
 * NativeKeyboardState, which exists only once register_native_bindings has run. Start-up feeds
 * both backends through register_startup_bindings, which takes the registering function as an
 * argument. A dictation adds cancel, pause and action shortcuts and removes them again, partly on
 * detached tasks.
 */
#include "shortcuts/shortcut_service.h"

#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "settings/binding_ids.h"
#include "settings/defaults.h"
#include "settings/migrations.h"
#include "shortcuts/cancel_confirmation.h"
#include "shortcuts/shortcut_bindings.h"

namespace quillora::shortcuts {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::shortcut";
constexpr std::string_view kNoDisplay = "global shortcuts need an X11 display, and none is open";

bool uses_native(const settings::AppSettings& s) {
  return s.keyboard_implementation == settings::KeyboardImplementation::NativeKeyboard;
}

// Returns a copy rather than a pointer into the map, because callers also pass a temporary such as
// read_settings().
std::optional<settings::ShortcutBinding> find_binding(const settings::AppSettings& s, std::string_view id) {
  auto it = s.bindings.find(std::string(id));
  if (it == s.bindings.end()) return std::nullopt;
  return it->second;
}

}  // namespace

ShortcutService::ShortcutService(ShortcutServiceDeps deps) : deps_(std::move(deps)) {}

ShortcutService::~ShortcutService() {
  std::shared_ptr<NativeKeyboardState> native;
  {
    // The pointer leaves the service under the lock and the flags are cleared after it. Callers of
    // native_state() may still share the state, so it can outlive the service; clearing the flags
    // marks any capture as ended for them.
    std::lock_guard lock(native_mutex_);
    native = std::move(native_);
  }
  if (native) {
    native->recording_active->store(false);
    native->capture_in_progress = false;
  }
}

settings::AppSettings ShortcutService::read_settings() { return deps_.settings->get_settings(); }

// Reads the settings on each call, so a changed backend choice counts from the next request on.
bool ShortcutService::native_selected() { return uses_native(read_settings()); }

void ShortcutService::report(std::string_view code, const std::string& message) {
  if (deps_.report_error) deps_.report_error(code, message);
}

void ShortcutService::spawn(std::function<void()> task) {
  if (deps_.spawn)
    deps_.spawn(std::move(task));
  else
    std::thread(std::move(task)).detach();
}

void ShortcutService::spawn_while_alive(std::function<void(ShortcutService&)> work) {
  // The task holds only a weak pointer, so a waiting task does not keep the service alive; the
  // lock keeps it alive while `work` runs. The service must be owned by a shared_ptr, otherwise
  // weak_from_this() is empty and the work is skipped.
  spawn([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

// Hands out a shared copy so that callers use the state without holding native_mutex_. Null until
// register_native_bindings has run.
std::shared_ptr<NativeKeyboardState> ShortcutService::native_state() const {
  std::lock_guard lock(native_mutex_);
  return native_;
}

// --- start-up ---------------------------------------------------------------------------

void ShortcutService::initialize() {
  if (native_selected())
    register_native_bindings();
  else
    register_framework_bindings();
}

// --- dispatch ---------------------------------------------------------------------------

Status ShortcutService::register_shortcut(settings::ShortcutBinding binding) {
  if (native_selected()) return register_native(binding);
  return register_framework_shortcut(binding);
}

Status ShortcutService::unregister_shortcut(settings::ShortcutBinding binding) {
  if (native_selected()) return unregister_native(binding);
  return unregister_framework_shortcut(binding);
}

Status ShortcutService::register_native(const settings::ShortcutBinding& binding) {
  auto state = native_state();
  if (!state) return fail("NativeKeyboardState not initialized");
  return state->register_native_shortcut(binding);
}

Status ShortcutService::unregister_native(const settings::ShortcutBinding& binding) {
  auto state = native_state();
  if (!state) return fail("NativeKeyboardState not initialized");
  return state->unregister_native_shortcut(binding);
}

// --- temporary shortcuts -------------------------------------------------------------------

void ShortcutService::register_cancel_shortcut() {
  // Raised before the settings are looked at, so a removal still waiting is dropped even when the
  // cancel text turns out to be blank and nothing is registered.
  ++cancel_generation_;
  auto current = read_settings();
  auto binding = find_binding(current, settings::kCancelBinding);
  if (!binding || trim_ascii_whitespace(binding->current_binding).empty()) return;
  // Whatever the previous dictation left registered goes first, so that this one holds
  // the grab whatever the order of the earlier removal.
  unregister_quietly(*binding, uses_native(current));
  (void)register_shortcut(*binding);
}

void ShortcutService::register_temporary_shortcuts() {
  auto current = read_settings();
  if (auto binding = find_binding(current, settings::kPauseBinding); binding && !binding->current_binding.empty())
    (void)register_shortcut(*binding);
  // The pause registration can block, so the settings are read again and the action list and the
  // backend choice are those in force after it.
  current = read_settings();
  const bool native = uses_native(current);
  for (auto& binding : build_action_bindings(current.post_process_actions)) {
    // Both captures are copies. The backend is fixed before the tasks start, so all actions of
    // this call go to the same one even if the setting changes while they wait.
    spawn_while_alive([binding, native](ShortcutService& self) {
      if (native) {
        auto state = self.native_state();
        if (!state) return;
        if (auto r = state->register_native_shortcut(binding); !r)
          log::error(kTarget, "Failed to register action shortcut '{}': {}", binding.id, r.error().message);
      } else if (auto r = self.register_framework_shortcut(binding); !r) {
        log::error(kTarget, "Failed to register action shortcut: {}", r.error().message);
      }
    });
  }
}

void ShortcutService::unregister_quietly(const settings::ShortcutBinding& binding, bool native) {
  (void)(native ? unregister_native(binding) : unregister_framework_shortcut(binding));
}

void ShortcutService::unregister_cancel_shortcut() {
  // Backend and generation are taken now, not when the task runs. A removal asked for at
  // generation 4 finds 5 if a new dictation has registered cancel meanwhile, and returns without
  // touching it.
  spawn_while_alive([native = native_selected(), generation = cancel_generation_.load()](ShortcutService& self) {
    if (self.cancel_generation_.load() != generation) return;  // a newer dictation holds it
    auto binding = find_binding(self.read_settings(), settings::kCancelBinding);
    // Skipped for an empty shortcut text, like the registration.
    if (!binding || trim_ascii_whitespace(binding->current_binding).empty()) return;
    self.unregister_quietly(*binding, native);
  });
}

// Runs on the calling thread, unlike the cancel and action removals, so the attempt is over when
// this returns.
void ShortcutService::unregister_pause_shortcut() {
  auto binding = find_binding(read_settings(), settings::kPauseBinding);
  if (binding && !binding->current_binding.empty()) (void)unregister_shortcut(*binding);
}

void ShortcutService::unregister_action_shortcuts() {
  auto current = read_settings();
  const bool native = uses_native(current);
  // Rebuilding the list finds the registered shortcuts again because id and text come from the key
  // alone: key 2 is action_2 on ctrl+2 whatever the action is called now.
  for (auto& binding : build_action_bindings(current.post_process_actions))
    spawn_while_alive([binding, native](ShortcutService& self) { self.unregister_quietly(binding, native); });
}

void ShortcutService::remove_temporary_shortcuts() {
  reset_cancel_confirmation();
  unregister_cancel_shortcut();
  unregister_pause_shortcut();
  unregister_action_shortcuts();
}

// --- framework backend ---------------------------------------------------------------------

Status ShortcutService::register_framework_shortcut(const settings::ShortcutBinding& binding) {
  const std::string& s = binding.current_binding;
  // The rules are tested before the parser so that each stage reports under its own code: invalid
  // text, parse error, then a refused registration.
  if (auto valid = validate_framework_shortcut(s); !valid) {
    const std::string& e = valid.error().message;
    log::warn(kTarget, "register_framework_shortcut validation error for binding '{}': {}", s, e);
    report("SHORTCUT_INVALID", fmt::format("Invalid shortcut '{}': {}", s, e));
    return valid;
  }
  auto parsed = framework::parse_global_shortcut(s);
  if (!parsed) {
    std::string m = fmt::format("Failed to parse shortcut '{}': {}", s, parsed.error().message);
    log::error(kTarget, "register_framework_shortcut parse error: {}", m);
    report("SHORTCUT_PARSE_ERROR", m);
    return fail(m);
  }
  // Shared ending for each failure after parsing: logs, reports and returns the same message.
  auto refuse = [&](const std::string& why) -> Status {
    std::string m = fmt::format("Couldn't register shortcut '{}': {}", s, why);
    log::error(kTarget, "register_framework_shortcut registration error: {}", m);
    report("SHORTCUT_REGISTER_FAILED", m);
    return fail(m);
  };
  auto facility = deps_.facility ? deps_.facility() : nullptr;
  if (!facility) return refuse(std::string(kNoDisplay));

  // The facility keeps the handler: it holds a copy of the event handler, not the service.
  auto make_handler = [handler = deps_.handler](std::string id, platform::Hotkey shortcut) {
    return [handler, id = std::move(id), shortcut](const platform::Hotkey& event, framework::ShortcutState state,
                                                   platform::KeyEventTime time) {
      // on_framework_shortcut_event: only the handler's own shortcut counts.
      if (!(event == shortcut) || !handler) return;
      // The handler receives the text rendered from the event, not the binding's stored spelling.
      handler(id, framework::render_global_shortcut(event), state == framework::ShortcutState::Pressed, time);
    };
  };
  // The grab and its record change together, so that a removal racing this registration
  // never finds one without the other.
  std::optional<std::string> refusal;
  // The step itself returns ok even when the shortcut is refused and leaves the reason in
  // `refusal`; a failed `ran` therefore means the step could not be carried out. Capturing locals
  // by reference relies on on_facility_thread waiting for the step to end.
  Status ran = on_facility_thread([&]() -> Status {
    // Locked inside the step, not before it: a caller waiting for the facility's thread with this
    // lock held would block a step already running there that needs it.
    std::lock_guard lock(framework_mutex_);
    if (auto owner = framework_owner_.find(*parsed); owner != framework_owner_.end()) {
      // Registering the same shortcut for the same binding again is a success without a second
      // grab; only a different owner is a conflict.
      if (owner->second == binding.id) {
        log::debug(kTarget, "register_framework_shortcut: '{}' already registered, skipping", s);
        return ok();
      }
      refusal = fmt::format("already registered by '{}'", owner->second);
      return ok();
    }
    // The binding's older shortcut goes first; it comes back if the new one is refused.
    std::optional<platform::Hotkey> previous;
    if (auto held = framework_binding_.find(binding.id); held != framework_binding_.end()) {
      // Copied before the erase, which invalidates `held`; the copy is also what the rollback
      // below needs.
      previous = held->second;
      framework_owner_.erase(*previous);
      framework_binding_.erase(held);
      (void)facility->unregister_shortcut(*previous);
    }
    if (auto done = facility->register_shortcut(*parsed, make_handler(binding.id, *parsed)); !done) {
      // Both records were erased above, so they return only if the old grab succeeds again. If a
      // move from ctrl+a to ctrl+b is refused and ctrl+a cannot be taken back either, the binding
      // stays out of both maps, matching the grabs.
      if (previous && facility->register_shortcut(*previous, make_handler(binding.id, *previous))) {
        framework_owner_[*previous] = binding.id;
        framework_binding_[binding.id] = *previous;
      }
      refusal = done.error().message;
      return ok();
    }
    framework_owner_[*parsed] = binding.id;
    framework_binding_[binding.id] = *parsed;
    return ok();
  });
  if (!ran) return refuse(ran.error().message);
  if (refusal) return refuse(*refusal);
  return ok();
}

Status ShortcutService::unregister_framework_shortcut(const settings::ShortcutBinding& binding) {
  const std::string& s = binding.current_binding;
  // The lookup goes by this text, not by the binding's id, so `binding` must carry the shortcut
  // that was registered. One that parses to a different hotkey finds no record or another owner,
  // and the call returns ok with the old grab in place.
  auto parsed = framework::parse_global_shortcut(s);
  if (!parsed) {
    std::string m = fmt::format("Failed to parse shortcut '{}' for unregistration: {}", s, parsed.error().message);
    log::error(kTarget, "unregister_framework_shortcut parse error: {}", m);
    report("SHORTCUT_PARSE_ERROR", m);
    return fail(m);
  }
  // A null facility is not refused yet: if nothing is recorded for the shortcut, the removal still
  // succeeds without a display.
  auto facility = deps_.facility ? deps_.facility() : nullptr;
  Status done = on_facility_thread([&]() -> Status {
    std::lock_guard lock(framework_mutex_);
    auto owner = framework_owner_.find(*parsed);
    if (owner == framework_owner_.end()) {
      log::debug(kTarget, "unregister_framework_shortcut: '{}' already unregistered, skipping", s);
      return ok();
    }
    if (owner->second != binding.id) {
      // Another binding's registration stays.
      log::debug(kTarget, "unregister_framework_shortcut: '{}' belongs to '{}', skipping", s, owner->second);
      return ok();
    }
    // The record goes only with the grab.
    Status released = facility ? facility->unregister_shortcut(*parsed) : fail(std::string(kNoDisplay));
    // Leaving early keeps both records, so a later removal can find the shortcut and try again.
    if (!released) return released;
    framework_owner_.erase(owner);
    framework_binding_.erase(binding.id);
    return ok();
  });
  if (!done) {
    std::string m = fmt::format("Failed to unregister shortcut '{}': {}", s, done.error().message);
    log::debug(kTarget, "unregister_framework_shortcut: {}", m);
    report("SHORTCUT_UNREGISTER_FAILED", m);
    return fail(m);
  }
  return ok();
}

Status ShortcutService::on_facility_thread(const std::function<Status()>& step) {
  // The steps passed in refer to their caller's locals, so a supplied runner must finish the step
  // before it returns.
  if (deps_.on_facility_thread) return deps_.on_facility_thread(step);
  return step();
}

// Registers every stored binding at start-up (cancel only while a dictation runs; the
// post-processing binding only when post-processing is on). A transcription shortcut the
// backend refuses falls back to the first free one of kTranscribeFallbacks, saved.
void ShortcutService::register_startup_bindings(const std::function<Status(const settings::ShortcutBinding&)>& add,
                                                bool native) {
  auto defaults = settings::build_default_settings().bindings;
  auto loaded = settings::load_settings_with_migrations(*deps_.settings);
  // The walk follows the default ids: a stored binding replaces its default, a missing one is
  // filled in by it, and a stored id without a default is not registered here.
  for (const auto& [id, default_binding] : defaults) {
    if (id == settings::kCancelBinding) continue;
    if (id == settings::kTranscribeWithPostProcessBinding && !loaded.post_process_enabled) continue;
    settings::ShortcutBinding binding = find_binding(loaded, id).value_or(default_binding);
    // A blank text means there is nothing to register; it is skipped without an error or a
    // fallback.
    if (trim_ascii_whitespace(binding.current_binding).empty()) continue;
    Status first = add(binding);
    if (first) continue;
    bool rescued = false;
    if (id == settings::kTranscribeBinding) {
      std::string own(trim_ascii_whitespace(binding.current_binding));
      for (auto candidate : kTranscribeFallbacks) {
        // The shortcut just refused is not tried twice. If "Alt+Space" failed, the candidates left
        // are ctrl+shift+space and then ctrl+alt+space.
        if (ascii_iequal(candidate, own)) continue;
        settings::ShortcutBinding copy = binding;
        copy.current_binding = std::string(candidate);
        if (!add(copy)) continue;
        // Saved only after the backend has accepted the candidate. If saving fails, the fallback
        // stays registered for this run and the failure is just logged.
        auto saved = deps_.settings->update_settings([&](settings::AppSettings& s) { s.bindings[std::string(settings::kTranscribeBinding)] = copy; });
        if (!saved) log::error(kTarget, "Failed to save the fallback shortcut: {}", saved.error().message);
        log::warn(kTarget, "Primary {}transcription shortcut '{}' failed during init ({}). Using fallback '{}'.",
                  native ? "native " : "", binding.current_binding, first.error().message, candidate);
        rescued = true;
        break;
      }
    }
    if (!rescued)
      log::error(kTarget, "Failed to register {} {} during init: {}", native ? "native keyboard shortcut" : "shortcut",
                 id, first.error().message);
  }
}

void ShortcutService::register_framework_bindings() {
  register_startup_bindings([this](const settings::ShortcutBinding& b) { return register_framework_shortcut(b); },
                            /*native=*/false);
}

// --- native backend -------------------------------------------------------------------------

void ShortcutService::register_native_bindings() {
  std::shared_ptr<NativeKeyboardState> state;
  {
    // The lock covers the start and the copy only, so callers of native_state() need not wait for
    // the registrations below.
    std::lock_guard lock(native_mutex_);
    // The backend starts once per process; switching away and back keeps it.
    if (!native_) native_ = NativeKeyboardState::start(deps_.handler, deps_.listener_factory);
    state = native_;
  }
  register_startup_bindings(
      [&](const settings::ShortcutBinding& b) { return state->register_native_shortcut(b, deps_.held_from_before); },
      /*native=*/true);
  log::info(kTarget, "Native keyboard shortcuts initialized");
}

}  // namespace quillora::shortcuts
