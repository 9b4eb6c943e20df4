/*
 * Gives the pages their commands for application context and the recording overlay, and sets up
 * keystroke simulation. The two list commands take the app and look up AppContextState themselves,
 * while the commands that set or remove an override receive that state as an argument. The on/off
 * switch goes through SettingsStore instead, so it is saved with the settings. Keystroke
 * simulation stays outside the command table: initialize_input_simulation builds a simulator from
 * a registered source and hands it to the app, where a later call finds it.
 */
#include "commands/insertion_commands.h"

#include "commands/command.h"
#include "context/app_context.h"
#include "core/log.h"
#include "insertion/app_context_state.h"
#include "insertion/insertion_services.h"
#include "insertion/recording_overlay.h"
#include "settings/settings_store.h"

namespace quillora::commands {

// Lets arg<context::AppContextCategory> read its value. The specialisation has to be visible
// before the command that uses it, and sits in the same namespace as the primary template.
template <>
struct JsonReader<context::AppContextCategory> {
  static ReadResult<context::AppContextCategory> read(const Json& value) {
    // The parsing is left to the context layer; only the message of its error is kept, since a
    // ReadResult carries plain text.
    auto category = context::read_category(value);
    if (!category) return read_error(category.error().message);
    return *category;
  }
};

namespace {

// Converts between the two JSON types by writing the value out as text and parsing that text
// again.
Json to_json(const OrderedJson& value) { return Json::parse(value.dump()); }

}  // namespace

Status register_insertion_commands(CommandTable& table) {
  using insertion::AppContextState;
  Command commands[] = {
      sync_command("get_recent_apps", doc(" Applications seen in recent dictations."),
                   returns<std::vector<DescribedBy<&insertion::recent_app_entry_type_info>>>(),
                   params(app()),
                   [](std::shared_ptr<framework::App> app) {
                     Json out = Json::array();
                     // Without an app or without the managed state the reply is an empty array,
                     // not an error, so a page can ask at any time.
                     if (auto state = app ? app->state<AppContextState>() : nullptr)
                       for (const auto& entry : state->recent_apps())
                         out.push_back(to_json(insertion::recent_app_entry_to_json(entry)));
                     return out;
                   }),
      sync_command("list_app_context_overrides", doc(" The user's category overrides."),
                   returns<std::vector<DescribedBy<&insertion::app_context_override_type_info>>>(),
                   params(app()),
                   [](std::shared_ptr<framework::App> app) {
                     Json out = Json::array();
                     if (auto state = app ? app->state<AppContextState>() : nullptr)
                       for (const auto& entry : state->list_overrides())
                         out.push_back(to_json(insertion::app_context_override_to_json(entry)));
                     return out;
                   }),
      sync_command("set_app_context_override", doc(" Forces a category for a process."),
                   params(state<AppContextState>("state"), arg<std::string>("process_name"),
                          arg<context::AppContextCategory>("category", "AppContextCategory")),
                   [](std::shared_ptr<AppContextState> state, std::string process_name,
                      context::AppContextCategory category) -> Status {
                     return state->set_override(process_name, category);
                   }),
      sync_command("remove_app_context_override", doc(" Removes a category override."),
                   params(state<AppContextState>("state"), arg<std::string>("process_name")),
                   [](std::shared_ptr<AppContextState> state, std::string process_name) -> Status {
                     return state->remove_override(process_name);
                   }),
      sync_command("set_app_context_enabled", doc(" Switches application-context detection on or off."),
                   params(state<settings::SettingsStore>("store"), arg<bool>("enabled")),
                   [](std::shared_ptr<settings::SettingsStore> store, bool enabled) -> Status {
                     // The flag is captured by value and set inside the store's update, so the
                     // other settings keep their current values.
                     auto saved = store->update_settings([enabled](settings::AppSettings& s) {
                       s.app_context_enabled = enabled;
                     });
                     // A failed save is logged here and also returned, so the calling page learns
                     // that the switch did not take effect.
                     if (!saved) {
                       log::error(log::kAppTarget, "Failed to save app_context_enabled: {}", saved.error().message);
                       return tl::unexpected(saved.error());
                     }
                     return ok();
                   }),
      // The recording pill's page measures what it shows and asks for that size.
      sync_command("fit_recording_overlay", params(app(), arg<double>("width"), arg<double>("height")),
                   [](std::shared_ptr<framework::App> app, double width, double height) {
                     // Without a managed overlay there is nothing to resize, and the request is
                     // dropped silently.
                     if (auto overlay = app->state<insertion::RecordingOverlay>()) overlay->fit(width, height);
                   }),
  };
  // Stops at the first command the table refuses and returns that error; the commands after it are
  // not added.
  for (auto& command : commands)
    if (auto added = table.add(std::move(command)); !added) return added;
  return ok();
}

Status initialize_input_simulation(framework::App& app) {
  // A second call returns success here and keeps the existing simulator, so callers may repeat the
  // call.
  if (app.state<insertion::InputSimulationState>()) {
    log::debug(log::kAppTarget, "InputSimulation already initialized");
    return ok();
  }
  auto source = app.state<insertion::InputSimulatorSource>();
  // Both the source and its make function must be set; either one missing gives the same error.
  if (!source || !source->make) return fail("Keystroke simulation is not available in this session");
  auto simulator = source->make();
  // Nothing has been registered at this point, so after a failure a later call starts again from
  // the source.
  if (!simulator) return tl::unexpected(simulator.error());
  auto state = std::make_shared<insertion::InputSimulationState>();
  // The simulator is moved in before the state is managed, so whoever finds the state also finds
  // its simulator.
  state->simulator = std::move(*simulator);
  app.manage(std::move(state));
  return ok();
}

}  // namespace quillora::commands
