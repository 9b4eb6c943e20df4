/*
 * Works out whether dictation can start and what to tell the pages about it. An evaluation reads
 * the settings into a snapshot, checks the microphone, looks at the speech model unless the cloud
 * is used, and hands the three readings to one decision function that depends on its arguments
 * alone. The state object keeps the latest status under a mutex and emits each one it stores. A
 * generation counter makes a refresh that was overtaken by a newer one drop its result.
 */
#include "shell/startup_warmup.h"

#include "audio/recording_manager.h"
#include "core/log.h"
#include "core/text.h"
#include "framework/app.h"
#include "models/model_manager.h"
#include "settings/settings_store.h"
#include "speech/model_files.h"
#include "transcription/transcription_manager.h"

namespace quillora::shell {

namespace {

// The four flags are positional: can_record, checked, mic_ready, model_ready. Swapping two of them
// still compiles. The time stamp stays 0 until a refresh sets it just before storing.
StartupWarmupStatus status_of(StartupWarmupPhase phase, StartupWarmupReason reason, bool can_record, bool checked,
                              bool mic_ready, bool model_ready, std::optional<std::string> blocking,
                              std::string message, std::optional<std::string> detail) {
  return {phase, reason, can_record, checked, mic_ready, model_ready, std::move(blocking), std::move(message),
          std::move(detail), 0};
}

// Every preflight that is not ready from preflight_microphone() carries its own text; the fallback
// covers one built elsewhere without it.
std::string mic_error_detail(const MicrophonePreflight& mic) {
  return mic.error.value_or("Microphone preflight failed");
}

std::string describe_microphone(const std::optional<std::string>& name) {
  return name ? "set(" + *name + ")" : std::string("none");
}

// The recording manager behind the preflight; a manager that is gone reads as closed,
// without a device.
class RecordingManagerMicrophone final : public StartupMicrophone {
 public:
  // Held weakly, so this adapter does not keep the manager alive; each call locks it only for its
  // own duration.
  explicit RecordingManagerMicrophone(std::weak_ptr<audio::AudioRecordingManager> manager)
      : manager_(std::move(manager)) {}
  bool is_open() const override {
    auto manager = manager_.lock();
    return manager && manager->is_open();
  }
  bool has_default_input_device() const override {
    auto manager = manager_.lock();
    return manager && manager->has_default_input_device();
  }
  void note_default_device() override {
    if (auto manager = manager_.lock()) manager->note_default_device();
  }
  // A manager that is gone becomes an error here, while the adapter itself still exists. The
  // preflight therefore reports audio_manager as true, and on demand this ends as a microphone
  // error, not as "preparing".
  Status resolve_input_device() override {
    auto manager = manager_.lock();
    if (!manager) return fail("Audio manager unavailable");
    return manager->resolve_configured_input_device();
  }

 private:
  std::weak_ptr<audio::AudioRecordingManager> manager_;
};

}  // namespace

std::shared_ptr<StartupMicrophone> make_startup_microphone(std::weak_ptr<audio::AudioRecordingManager> manager) {
  return std::make_shared<RecordingManagerMicrophone>(std::move(manager));
}

// The result's first flag says whether there is a microphone object at all, the second whether it
// is usable. The decision needs both, to tell "not there yet" from "failed".
MicrophonePreflight preflight_microphone(const StartupWarmupSnapshot& snapshot, StartupMicrophone* microphone) {
  if (!microphone) return {false, false, "Audio manager unavailable"};
  // Always-on expects a stream that is already running, so only its open state counts and the
  // configured device is not resolved.
  if (snapshot.always_on) {
    bool open = microphone->is_open();
    return {true, open, open ? std::nullopt : std::optional<std::string>("Microphone stream is not open")};
  }
  // Only when neither setting names a device does the system default suffice. A clamshell
  // microphone alone already leads to the resolve step below.
  if (!snapshot.selected_microphone && !snapshot.clamshell_microphone) {
    if (!microphone->has_default_input_device()) return {true, false, "No input device found"};
    microphone->note_default_device();
    return {true, true, std::nullopt};
  }
  Status resolved = microphone->resolve_input_device();
  if (!resolved) return {true, false, resolved.error().message};
  return {true, true, std::nullopt};
}

// The first matching case wins: cloud, then the model's problems, then the microphone. A model
// that is not downloaded thus hides a missing input device until the download is done.
StartupWarmupStatus decide_startup_warmup(const StartupWarmupSnapshot& snapshot, const MicrophonePreflight& mic,
                                          const WarmupModelReading& model) {
  using P = StartupWarmupPhase;
  using R = StartupWarmupReason;
  // The cloud path ignores the local model reading, so a ready microphone is enough to record.
  if (snapshot.use_cloud) {
    if (mic.ready)
      return status_of(P::ready, R::ready, true, true, true, true, std::nullopt, "Dictation ready.",
                       "Quillora Cloud will transcribe on first use.");
    if (!mic.audio_manager)
      return status_of(P::preparing, R::preparing_microphone, false, false, false, true, "PREPARING_MICROPHONE",
                       "Preparing microphone...", "Initializing microphone for Quillora Cloud");
    return status_of(P::failed, R::microphone_error, false, true, false, false, "MICROPHONE_ERROR",
                     "Failed to initialize microphone.", mic_error_detail(mic));
  }
  // Tested before missing_model because a blank model setting can fill in both. In this and the
  // next three cases the microphone flags follow the mode, not the preflight: always-on gives
  // checked true and mic_ready false, on demand the reverse.
  if (model.unusable_model)
    return status_of(P::failed, R::model_error, false, snapshot.always_on, !snapshot.always_on, false,
                     std::string(kModelUnusableBlocking), "The speech model cannot be loaded.", *model.unusable_model);
  if (model.missing_model)
    return status_of(P::idle, R::model_not_downloaded, false, snapshot.always_on, !snapshot.always_on, false,
                     "MODEL_NOT_DOWNLOADED", "Install a speech model to enable dictation.", *model.missing_model);
  if (!model.catalog_entry)
    return status_of(P::failed, R::model_error, false, snapshot.always_on, !snapshot.always_on, false,
                     "MODEL_NOT_FOUND", "Failed to prepare dictation.", "Model not found: " + snapshot.model);
  if (!model.downloaded)
    return status_of(P::idle, R::model_not_downloaded, false, snapshot.always_on, !snapshot.always_on, false,
                     "MODEL_NOT_DOWNLOADED", "Download your model to enable dictation.",
                     "Model '" + model.name + "' is not downloaded.");
  const std::string& name = model.name;
  auto preparing_microphone = [&](bool model_ready) {
    return status_of(P::preparing, R::preparing_microphone, false, true, false, model_ready, "PREPARING_MICROPHONE",
                     "Preparing microphone...", "Initializing microphone for " + name);
  };
  auto preparing_model = [&](bool mic_ready) {
    return status_of(P::preparing, R::preparing_model, false, true, mic_ready, false, "PREPARING_MODEL",
                     "Loading speech engine...", "Loading " + name);
  };
  if (model.loaded) {
    if (mic.ready)
      return status_of(P::ready, R::ready, true, true, true, true, std::nullopt, "Dictation ready.",
                       name + " is loaded.");
    // On demand, a loaded model with an unready microphone falls through to the checks at the end.
    if (snapshot.always_on) return preparing_microphone(true);
  } else if (snapshot.always_on) {
    // Always-on is not ready before the model is loaded; while both are outstanding, the
    // microphone is reported first.
    return mic.ready ? preparing_model(true) : preparing_microphone(false);
  } else if (mic.ready) {
    // On demand, recording is allowed with model_ready false, as the model loads on first use.
    return status_of(P::ready, R::ready, true, true, true, false, std::nullopt, "Dictation ready.",
                     name + " will load on first use.");
  }
  // On demand, microphone not ready (loaded or not).
  if (mic.audio_manager)
    return status_of(P::failed, R::microphone_error, false, true, false, false, "MICROPHONE_ERROR",
                     "Failed to initialize microphone.", mic_error_detail(mic));
  return preparing_model(false);
}

StartupWarmupSnapshot read_startup_warmup_snapshot(framework::App& app) {
  StartupWarmupSnapshot snapshot;
  auto store = app.state<settings::SettingsStore>();
  // Without a settings store the default settings are judged.
  settings::AppSettings values = store ? store->get_settings() : settings::AppSettings{};
  snapshot.model = values.selected_model;
  snapshot.selected_microphone = values.selected_microphone;
  snapshot.clamshell_microphone = values.clamshell_microphone;
  const bool blank = trim_ascii_whitespace(snapshot.model).empty();
  // The cloud needs the account service in every case. With it, Local mode and a model of "  "
  // still choose the cloud; without it, the same settings take the local path and report a missing
  // model.
  snapshot.use_cloud = settings::account_service_available() &&
                       (values.transcription_engine_mode != settings::TranscriptionEngineMode::Local || blank);
  snapshot.always_on = values.always_on_microphone;
  return snapshot;
}

StartupWarmupStatus evaluate_startup_warmup(framework::App& app, const StartupWarmupSnapshot& snapshot) {
  auto microphone = app.state<StartupMicrophone>();
  MicrophonePreflight mic = preflight_microphone(snapshot, microphone.get());
  WarmupModelReading model;
  auto unusable_in = [](const std::optional<std::filesystem::path>& folder) -> std::optional<std::string> {
    if (!folder) return std::nullopt;
    auto problem = speech::unusable_model_file(*folder);
    return problem ? std::optional<std::string>(problem->text) : std::nullopt;
  };
  if (!snapshot.use_cloud && trim_ascii_whitespace(snapshot.model).empty()) {
    auto models = app.state<models::ModelManager>();
    model.missing_model = models ? models->missing_model_text() : std::string(models::kNoSpeechModelText);
    // A folder put in place by hand with a file that cannot be used is not "no model".
    if (models) model.unusable_model = unusable_in(models->speech_model_folder());
  } else if (!snapshot.use_cloud) {
    auto engine = app.state<transcription::TranscriptionManager>();
    // Another model being loaded does not count: the id must match the selected one.
    if (engine) model.loaded = engine->current_model_id() == snapshot.model && engine->is_model_loaded();
    if (auto models = app.state<models::ModelManager>()) {
      if (auto info = models->get_model_info(snapshot.model)) {
        model.catalog_entry = true;
        model.name = info->name;
        model.downloaded = info->is_downloaded;
        // A model loaded already dictates whatever its files became since.
        if (!model.loaded && info->is_directory && !info->is_downloading)
          model.unusable_model = unusable_in(models->models_dir() / info->filename);
        // The file check's text takes precedence; the engine's load failure is asked for only when
        // that check found nothing.
        if (!model.loaded && !model.unusable_model && engine) model.unusable_model = engine->load_failure(info->id);
      }
    }
  }
  return decide_startup_warmup(snapshot, mic, model);
}

// The initial status lets status() answer before the first refresh; it is not emitted. The emit
// callback runs with the mutex held, so it should not call back into this object.
StartupWarmupState::StartupWarmupState(StartupWarmupStatus initial, Evaluate evaluate, Emit emit, const Clock& clock)
    : evaluate_(std::move(evaluate)), emit_(std::move(emit)), clock_(clock), status_(std::move(initial)) {}

void StartupWarmupState::refresh_startup_warmup(std::string_view reason) {
  // If refresh A takes 5 and B takes 6 while A evaluates, A finds 6 and returns without storing or
  // emitting.
  uint64_t generation = ++generation_;
  // Evaluated outside the lock, so status() does not wait for the device and file checks.
  StartupWarmupStatus status = evaluate_(reason, generation);
  if (generation_.load() != generation) return;
  int64_t now = clock_.now_ms();
  // A negative clock value would wrap to a huge number in the cast, so it becomes 0.
  status.updated_at_ms = now > 0 ? static_cast<uint64_t>(now) : 0;
  std::lock_guard lock(mutex_);
  // Checked again because a newer refresh may have stored its status between the first check and
  // the lock; without this the older one would overwrite it.
  if (generation_.load() != generation) return;
  status_ = status;
  // Emitted under the lock: a newer refresh that stores after us also emits after us.
  if (emit_) emit_(status_);
}

void StartupWarmupState::request_startup_warmup(std::string_view reason) {
  log::debug(kWarmupLogTarget,
             "Warmup request by {} reduced to a status refresh because dictation runtime is now fully on-demand",
             reason);
  refresh_startup_warmup(reason);
}

StartupWarmupStatus StartupWarmupState::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::shared_ptr<StartupWarmupState> make_startup_warmup_state(framework::App& app) {
  // Both callbacks hold the application weakly, so the state does not keep it alive.
  std::weak_ptr<framework::App> weak = app.weak_from_this();
  StartupWarmupStatus initial = evaluate_startup_warmup(app, read_startup_warmup_snapshot(app));
  auto evaluate = [weak](std::string_view reason, uint64_t generation) {
    auto owner = weak.lock();
    if (!owner) return StartupWarmupStatus{};
    // The settings are read anew at each refresh, so a changed model or microphone shows in the
    // next status.
    StartupWarmupSnapshot snapshot = read_startup_warmup_snapshot(*owner);
    log::debug(kWarmupLogTarget,
               "Warmup status refresh by {} (generation {}, model='{}', always_on={}, selected_microphone={}, "
               "clamshell_microphone={})",
               reason, generation, snapshot.model, snapshot.always_on, describe_microphone(snapshot.selected_microphone),
               describe_microphone(snapshot.clamshell_microphone));
    return evaluate_startup_warmup(*owner, snapshot);
  };
  auto emit = [weak](const StartupWarmupStatus& status) {
    if (auto owner = weak.lock()) owner->emit(page_events::kStartupWarmupChanged, status);
  };
  return std::make_shared<StartupWarmupState>(std::move(initial), std::move(evaluate), std::move(emit));
}

}  // namespace quillora::shell
