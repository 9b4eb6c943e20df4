/*
 * Registers the general application commands and builds the settings replies the pages receive.
 * Each entry names its parameters, which the command layer hands to the lambda in the same order:
 * the app, a state object or a page argument. Most lambdas only look up a service, call it and
 * turn the result into JSON or a Status. Services fetched with app->state() may be absent, and
 * each command decides whether that means doing nothing or failing. Settings read for a page go
 * through load_public_settings(), so keys are masked before they are written as JSON.
 */
#include "commands/app_commands.h"

#include <fmt/format.h>

#include "audio/recording_manager.h"
#include "commands/command.h"
#include "commands/diagnostics_sources.h"
#include "commands/settings_access.h"
#include "core/log.h"
#include "diagnostics/runtime_diagnostics.h"
#include "dictation/dictation_pipeline.h"
#include "dictation/shortcut_ports.h"
#include "insertion/app_context_detection.h"
#include "insertion/recording_overlay.h"
#include "settings/defaults.h"
#include "settings/settings_members.h"
#include "settings/settings_value.h"

namespace quillora::commands {

// Must stand before the first use of arg<settings::LogLevel>, because a specialization has to be
// declared before the template is instantiated for that type.
template <>
struct JsonReader<settings::LogLevel> {
  static ReadResult<settings::LogLevel> read(const Json& v) {
    auto level = settings::read_log_level(v);
    if (!level) return read_error(level.error().message);
    return *level;
  }
};

namespace {

using settings::AppSettings;
using settings::SettingsStore;
using AppPtr = std::shared_ptr<framework::App>;
using Store = std::shared_ptr<SettingsStore>;

// The page form of a whole record, as an already-written JSON value.
OrderedJson settings_reply(const AppSettings& settings) {
  // Goes through the serializer's text, so the pages get the same member names and value forms
  // that it writes.
  return OrderedJson::parse(settings::serialize_app_settings(settings));
}

// trace 5 ... error 1.
uint8_t filter_level(settings::LogLevel level) { return static_cast<uint8_t>(5 - static_cast<int>(level)); }

// Returns the new pause state. False means either resumed or that nothing was recording, so a
// caller cannot tell the two apart from the result.
bool toggle_pause(const AppPtr& app) {
  auto manager = app->state<audio::AudioRecordingManager>();
  if (!manager || !manager->is_recording()) return false;
  const bool paused = manager->toggle_pause();
  // The manager has already switched; the coordinator is given the resulting value instead of
  // toggling by itself, so the two cannot end up opposite. A refusal is only logged and the audio
  // keeps its new state.
  if (auto coordinator = app->state<dictation::CoordinatorInput>()) {
    if (auto operation = coordinator->active_operation_id()) {
      if (!coordinator->set_paused(*operation, paused))
        log::warn(kCommandsTarget,
                  "[toggle_pause] set_paused returned false \u2014 coordinator may be in an unexpected state");
    }
  }
  // The overlay is told even when there is no coordinator or it refused, because it shows what the
  // audio does.
  if (auto overlay = app->state<insertion::RecordingOverlay>()) overlay->emit_paused(paused);
  return paused;
}

}  // namespace

AppSettings load_public_settings(SettingsStore& store) {
  return settings::mask_configured_api_keys(store.get_settings());
}

OrderedJson public_settings_reply(SettingsStore& store) {
  OrderedJson reply = settings_reply(load_public_settings(store));
  // The member is added only in this one state; a page has to read its absence as nothing to
  // report.
  if (store.credentials().availability() == platform::CredentialAvailability::unavailable)
    reply[std::string(settings::kCredentialStoreMember)] = settings::kCredentialStoreUnavailable;
  return reply;
}

Status register_app_commands(CommandTable& table) {
  Command commands[] = {
      sync_command("trigger_update_check", params(app(), state<SettingsStore>("settings")),
                   [](AppPtr app, Store store) -> Status {
                     // Checks switched off are not an error: the page gets success and no event is
                     // sent.
                     if (!store->get_settings().update_checks_enabled) return ok();
                     app->emit(page_events::kCheckForUpdates, {});
                     return ok();
                   }),
      sync_command("cancel_operation", params(app()),
                   [](AppPtr app) {
                     if (auto pipeline = app->state<dictation::DictationPipeline>()) pipeline->cancel_current_operation();
                   }),
      sync_command("toggle_pause", params(app()), [](AppPtr app) { return toggle_pause(app); }),
      sync_command("get_app_settings", returns<settings::AppSettings>(), params(state<SettingsStore>("settings")),
                   [](Store store) -> Result<OrderedJson> { return public_settings_reply(*store); }),
      sync_command("get_default_settings", returns<settings::AppSettings>(), params(),
                   []() -> Result<OrderedJson> { return settings_reply(settings::build_default_settings()); }),
      sync_command("set_log_level", params(state<SettingsStore>("settings"), arg<settings::LogLevel>("level")),
                   [](Store store, settings::LogLevel level) -> Status {
                     // In effect at once, also when the save fails.
                     log::set_file_log_level(filter_level(level));
                     // A failed save is reported, but the log filter is not put back, so the
                     // running and the stored level can differ from then on.
                     return save_settings_change(*store, [&](AppSettings& s) { s.log_level = level; });
                   }),
      sync_command("get_current_app_context", returns<&context::app_transcription_context_type_info>(), params(app()),
                   [](AppPtr app) -> Result<OrderedJson> {
                     auto foreground = app->state<platform::ForegroundWindow>();
                     if (!foreground) return fail("The active window cannot be read in this session");
                     return context::app_context_to_json(insertion::detect_app_context(*foreground));
                   }),
      sync_command("get_adaptive_runtime_profile", returns<std::optional<settings::AdaptiveMachineProfile>>(),
                   params(state<SettingsStore>("settings")),
                   [](Store store) -> Result<OrderedJson> {
                     const auto profile = store->get_settings().adaptive_machine_profile;
                     // No stored profile is a valid answer and goes out as JSON null, matching the
                     // optional return type.
                     if (!profile) return OrderedJson();
                     auto json = settings::machine_profile_to_json(*profile);
                     if (!json) return tl::unexpected(json.error());
                     // Writing and parsing again converts the value to the OrderedJson this
                     // command returns.
                     return OrderedJson::parse(json->dump());
                   }),
      sync_command("get_runtime_diagnostics", returns<diagnostics::RuntimeDiagnostics>(), params(app()),
                   [](AppPtr app) -> Result<OrderedJson> {
                     return diagnostics::to_json(
                         diagnostics::capture_runtime_diagnostics(diagnostics_sources(*app)));
                   }),
  };
  // Stops at the first command the table refuses and returns its error; commands added before it
  // are not taken out here.
  for (auto& command : commands)
    if (auto added = table.add(std::move(command)); !added) return added;
  return ok();
}

}  // namespace quillora::commands
