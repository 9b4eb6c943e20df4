/*
 * Connects the page to the speech models: listing, downloading, deleting, choosing and unloading
 * them, and opening their folder. The chosen model is kept in the settings store as
 * selected_model, where an empty text means none, while the loaded one is held by the
 * transcription manager. download, remove and activate bring the id to its canonical form first,
 * then change settings, engine and files in a fixed order, and on success refresh the startup
 * warm-up last. While a dictation runs, activate changes the selection and leaves the engine
 * alone.
 */
#include "commands/model_commands.h"

#include <fmt/format.h>

#include "commands/command.h"
#include "commands/general_commands.h"
#include "core/files.h"
#include "core/log.h"
#include "diagnostics/views.h"
#include "models/model_manager.h"
#include "platform/opener.h"
#include "settings/settings_store.h"
#include "transcription/service_hooks.h"
#include "transcription/transcription_manager.h"

namespace quillora::commands {

// Lets a command take the timeout as an argument read from JSON. It has to stand before
// register_model_commands uses that argument type, and outside the unnamed namespace, because a
// specialization belongs to the namespace of its template. A new enum value needs a line here
// before the page can send it.
template <>
struct JsonReader<settings::ModelUnloadTimeout> {
  static ReadResult<settings::ModelUnloadTimeout> read(const Json& value) {
    using T = settings::ModelUnloadTimeout;
    return read_enum<T>(value, {{"never", T::Never},
                                {"immediately", T::Immediately},
                                {"min2", T::Min2},
                                {"min5", T::Min5},
                                {"min10", T::Min10},
                                {"min15", T::Min15},
                                {"min30", T::Min30},
                                {"hour1", T::Hour1},
                                {"sec5", T::Sec5}});
  }
};

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::commands::models";

using models::ModelManager;
using settings::SettingsStore;
using transcription::TranscriptionManager;
using AppPtr = std::shared_ptr<framework::App>;

void refresh_warmup(const AppPtr& app, std::string_view reason) {
  // Does nothing when no refresher is registered, so callers need no check of their own.
  if (auto refresher = app->state<transcription::StartupWarmupRefresher>()) refresher->refresh_startup_warmup(reason);
}

bool dictation_active(const AppPtr& app) {
  auto coordinator = app->state<diagnostics::CoordinatorView>();
  // A missing coordinator counts as no dictation, so activate then takes its full path.
  return coordinator && coordinator->read_current().active_stage.has_value();
}

// Saves the selection and nothing else; engine and warm-up are left to the caller. The empty text
// is allowed and clears the selection, as remove does.
Status select_model(SettingsStore& store, const std::string& id) {
  auto saved = store.update_settings([&](settings::AppSettings& s) { s.selected_model = id; });
  if (!saved) return tl::unexpected(saved.error());
  return ok();
}

// Downloads a model and selects it when no model is selected yet, so that a first download needs
// no separate choice.
Status download(AppPtr app, std::shared_ptr<ModelManager> models, std::shared_ptr<SettingsStore> store,
                std::string model_id) {
  const std::string id = models::canonical_model_id(model_id);
  auto outcome = models->download_model(id);
  if (!outcome) return tl::unexpected(outcome.error());
  // A cancelled download selects nothing and changes no readiness.
  if (*outcome == models::DownloadOutcome::Cancelled) return ok();
  // The test for an empty selection sits inside the update because the page can choose a model
  // while the download runs; a check made before it could overwrite that choice. With an empty
  // selection the id is written; with another model selected the callback returns false and leaves
  // the settings untouched.
  auto saved = store->update_settings_if([&](settings::AppSettings& s) {
    if (!s.selected_model.empty()) return false;
    s.selected_model = id;
    return true;
  });
  if (!saved) return tl::unexpected(saved.error());
  // Reached even when the selection stayed as it was, since the model just downloaded may be the
  // one already selected.
  refresh_warmup(app, "model-downloaded");
  return ok();
}

// Deletes a model, first letting go of it if the selection uses its file. The order is unload,
// clear the selection, delete, refresh. If the cleared selection cannot be saved, the model is not
// deleted; if the delete fails, the selection has already been cleared and the warm-up is not
// refreshed.
Status remove(AppPtr app, std::shared_ptr<ModelManager> models, std::shared_ptr<TranscriptionManager> manager,
              std::shared_ptr<SettingsStore> store, std::string model_id) {
  const std::string id = models::canonical_model_id(model_id);
  auto info = models->get_model_info(id);
  if (!info) return fail(transcription::model_not_found_error(id));
  const std::string selected = store->get_settings().selected_model;
  bool is_selected = selected == id;
  if (!is_selected && !selected.empty()) {
    // Two ids can stand for one file: with b selected and both a and b having the filename m.bin,
    // deleting a takes the file from b too, so the selection counts as hit. A selected id that the
    // manager does not know leaves is_selected false.
    if (auto chosen = models->get_model_info(selected)) is_selected = chosen->filename == info->filename;
  }
  if (is_selected) {
    manager->unload_model();
    if (auto cleared = select_model(*store, ""); !cleared) return cleared;
  }
  if (auto deleted = models->delete_model(id); !deleted) return deleted;
  if (is_selected) refresh_warmup(app, "model-deleted");
  return ok();
}

// Makes a downloaded model the chosen one. Unknown ids and models not yet downloaded are turned
// down before a setting changes, so the old selection then stays.
Status activate(AppPtr app, std::shared_ptr<ModelManager> models, std::shared_ptr<TranscriptionManager> manager,
                std::shared_ptr<SettingsStore> store, std::string model_id) {
  const std::string id = models::canonical_model_id(model_id);
  auto info = models->get_model_info(id);
  if (!info) return fail(transcription::model_not_found_error(id));
  if (!info->is_downloaded) return fail(fmt::format("Model not downloaded: {}", id));
  // During a dictation the new id is just saved: unloading the model or touching the microphone
  // stream here could cut the dictation off.
  if (dictation_active(app)) {
    if (auto saved = select_model(*store, id); !saved) return saved;
    refresh_warmup(app, "active-model-deferred");
    return ok();
  }
  const auto current = manager->current_model_id();
  // Saved before the unload, so a failed save leaves the old model both selected and loaded.
  if (auto saved = select_model(*store, id); !saved) return saved;
  // Choosing the model that is already loaded keeps it and spares a reload. With no current model
  // the optional differs from id, and is_model_loaded decides.
  if (current != id && manager->is_model_loaded()) manager->unload_model();
  if (auto microphone = app->state<transcription::MicrophoneStreamRefresher>()) {
    // A failure here is logged and does not fail the command, since the new selection is already
    // saved.
    if (auto refreshed = microphone->update_selected_device(); !refreshed)
      log::warn(kTarget, "Failed to refresh microphone stream after model change to '{}': {}", id,
                refreshed.error().message);
  }
  refresh_warmup(app, "active-model-changed");
  return ok();
}

constexpr std::string_view kNoModelFolder = "No folder is known for the speech model";

// The folder the speech model's files go in, made (private to the user) when missing, so
// that the file manager opens where the files must be put.
Status open_model_folder(std::shared_ptr<ModelManager> models, std::shared_ptr<platform::Opener> opener) {
  auto folder = models->speech_model_folder();
  if (!folder) return fail(std::string(kNoModelFolder));
  if (Status made = create_private_directories(*folder); !made)
    return fail(fmt::format("Failed to open the speech model folder: {}", made.error().message));
  if (Status opened = opener->open_path(*folder); !opened)
    return fail(fmt::format("Failed to open the speech model folder: {}", opened.error().message));
  return ok();
}

}  // namespace

Status register_model_commands(CommandTable& table) {
  // Small factories, so that the state names are written once and each parameter list gets a
  // descriptor of its own.
  auto models = [] { return state<ModelManager>("model_manager"); };
  auto manager = [] { return state<TranscriptionManager>("transcription_manager"); };
  auto store = [] { return state<SettingsStore>("settings_store"); };
  Command commands[] = {
      async_command("has_any_models_or_downloads", params(models()),
                    [](std::shared_ptr<ModelManager> m) -> Result<bool> {
                      // A download in progress is enough here, while has_any_models_available
                      // below wants a finished one; an empty list gives false in both.
                      for (const auto& info : m->list_models())
                        if (info.is_downloaded || info.is_downloading) return true;
                      return false;
                    }),
      async_command("has_any_models_available", params(models()),
                    [](std::shared_ptr<ModelManager> m) -> Result<bool> {
                      for (const auto& info : m->list_models())
                        if (info.is_downloaded) return true;
                      return false;
                    }),
      async_command("is_model_loading", params(manager()),
                    [](std::shared_ptr<TranscriptionManager> t) -> Result<bool> { return t->is_model_loading(); }),
      async_command("get_transcription_model_status", params(manager()),
                    [](std::shared_ptr<TranscriptionManager> t) -> Result<std::optional<std::string>> {
                      return t->current_model_id();
                    }),
      async_command("get_current_model", params(store()),
                    [](std::shared_ptr<SettingsStore> s) -> Result<std::string> {
                      return s->get_settings().selected_model;
                    }),
      async_command("get_model_info", params(models(), arg<std::string>("model_id")),
                    [](std::shared_ptr<ModelManager> m, std::string id) -> Result<std::optional<models::ModelInfo>> {
                      return m->get_model_info(id);
                    }),
      async_command("get_available_models", params(models()),
                    [](std::shared_ptr<ModelManager> m) -> Result<std::vector<models::ModelInfo>> {
                      // Refreshed before listing, so that the answer goes by what is installed now
                      // and not by an earlier look.
                      m->refresh_installed_models();
                      return m->list_models();
                    }),
      async_command("download_model", params(app(), models(), store(), arg<std::string>("model_id")), download),
      async_command("cancel_download", params(models(), arg<std::string>("model_id")),
                    [](std::shared_ptr<ModelManager> m, std::string id) -> Status {
                      // Brought to the same form as in download, so that a cancel matches a
                      // download started under another spelling of the id.
                      m->cancel_download(models::canonical_model_id(id));
                      return ok();
                    }),
      async_command("delete_model", params(app(), models(), manager(), store(), arg<std::string>("model_id")), remove),
      async_command("set_active_model", params(app(), models(), manager(), store(), arg<std::string>("model_id")),
                    activate),
      sync_command("set_model_unload_timeout", params(store(), arg<settings::ModelUnloadTimeout>("timeout")),
                   [](std::shared_ptr<SettingsStore> s, settings::ModelUnloadTimeout timeout) {
                     // The callback returns nothing, so a failed save goes to the log and not to
                     // the page.
                     auto saved = s->update_settings([&](settings::AppSettings& a) { a.model_unload_timeout = timeout; });
                     if (!saved) log::error(kTarget, "Failed to save the model unload timeout: {}", saved.error().message);
                   }),
      sync_command("get_model_load_status", returns<&transcription::model_load_status_type_info>(), params(manager()),
                   [](std::shared_ptr<TranscriptionManager> t) -> Result<transcription::ModelLoadStatus> {
                     return t->load_status();
                   }),
      sync_command("unload_model_manually", params(manager()), [](std::shared_ptr<TranscriptionManager> t) -> Status {
        t->unload_model();
        return ok();
      }),
      sync_command("get_speech_model_folder", params(models()),
                   [](std::shared_ptr<ModelManager> m) -> Result<std::string> {
                     auto folder = m->speech_model_folder();
                     if (!folder) return fail(std::string(kNoModelFolder));
                     return path_text(*folder);
                   }),
      sync_command("open_speech_model_folder", params(models(), state<platform::Opener>("opener")), open_model_folder),
  };
  // Ends at the first command the table refuses and returns its error; the commands are moved out,
  // as the array is not used again.
  for (auto& command : commands)
    if (auto added = table.add(std::move(command)); !added) return added;
  return ok();
}

}  // namespace quillora::commands
