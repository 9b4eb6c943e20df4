/*
 * Assembles the dictation pipeline out of services the application already holds, and registers
 * the result with it. `wire_dictation_pipeline` sets the order: overlay, coordinator, the ports
 * for capture, speech, feedback, text and output, then the pipeline, and last the shortcut actions
 * that drive it. A service read with `state<T>()` is taken once, so it has to be registered before
 * the wiring; one taken with `state_lookup<T>()` is asked for again at each use and may come
 * later. Callbacks that outlive the wiring hold the application weakly and give up, or return a
 * fallback, once it is gone.
 */
#include "shell/dictation_startup.h"
#include "shell/learning_startup.h"

#include "audio/feedback_sounds.h"
#include "audio/media_control.h"
#include "audio/recording_manager.h"
#include "core/async_runtime.h"
#include "core/executor.h"
#include "core/log.h"
#include "core/event_sink.h"
#include "framework/app_event_sink.h"
#include "diagnostics/runtime_observability.h"
#include "diagnostics/parakeet_quality.h"
#include "diagnostics/telemetry.h"
#include "dictation/chunking_planner.h"
#include "dictation/command_mode.h"
#include "dictation/dictation_adapters.h"
#include "dictation/dictation_pipeline.h"
#include "dictation/dictation_text.h"
#include "dictation/shortcut_actions.h"
#include "dictation/transcription_coordinator.h"
#include "eval/live_answer_check.h"
#include "history/history_manager.h"
#include "insertion/app_context_detection.h"
#include "insertion/app_context_state.h"
#include "insertion/insertion_services.h"
#include "insertion/recording_overlay.h"
#include "insertion/text_insertion_dispatch.h"
#include "llm/agent_overlay.h"
#include "llm/chat_target.h"
#include "llm/llama_server.h"
#include "speech/model_files.h"
#include "meetings/dictation_actions.h"
#include "models/model_manager.h"
#include "platform/caret_text.h"
#include "platform/credential_store.h"
#include "settings/action_lookup.h"
#include "settings/secure_store.h"
#include "settings/settings_store.h"
#include "shell/app_adapters.h"
#include "shell/main_window.h"
#include "shell/startup_warmup.h"
#include "shell/tray_icon.h"
#include "shortcuts/cancel_confirmation.h"
#include "shortcuts/shortcut_service.h"
#include "text/dictionary_manager.h"
#include "text/voice_profile.h"
#include "transcription/transcription_manager.h"

namespace quillora::shell {

namespace {

using AppRef = std::weak_ptr<framework::App>;

// The shortcut service starts after the setup step: looked up at every call.
class ShortcutsPort final : public dictation::DictationShortcuts {
 public:
  explicit ShortcutsPort(std::function<std::shared_ptr<shortcuts::ShortcutService>()> service)
      : service_(std::move(service)) {}
  void register_cancel_shortcut() override {
    // While no service is registered the call is dropped, not kept for later; a recording begun at
    // that moment runs without its cancel key. The other forwarding methods here behave the same
    // way.
    if (auto s = service_()) s->register_cancel_shortcut();
  }
  void register_temporary_shortcuts() override {
    if (auto s = service_()) s->register_temporary_shortcuts();
  }
  void unregister_cancel_shortcut() override {
    if (auto s = service_()) s->unregister_cancel_shortcut();
  }
  void unregister_pause_shortcut() override {
    if (auto s = service_()) s->unregister_pause_shortcut();
  }
  void unregister_action_shortcuts() override {
    if (auto s = service_()) s->unregister_action_shortcuts();
  }
  // Goes to a free function and not through the lookup, so the confirmation is reset even when
  // there is no shortcut service.
  void reset_cancel_confirmation() override { shortcuts::reset_cancel_confirmation(); }

 private:
  std::function<std::shared_ptr<shortcuts::ShortcutService>()> service_;
};

// Translates the insertion side's icon state into the shell's enum of the same name. Recording and
// Transcribing map to their namesakes and whatever else comes in shows as Idle, so a state added
// to the insertion enum looks idle until it gets a branch here. The application keeps this port
// registered, so the port holds it weakly; a shared pointer would make the two keep each other
// alive.
class TrayPort final : public insertion::TrayIconPort {
 public:
  explicit TrayPort(AppRef app) : app_(std::move(app)) {}
  void change_tray_icon(insertion::TrayIconState state) override {
    auto app = app_.lock();
    if (!app) return;
    TrayIconState shell_state = state == insertion::TrayIconState::Recording      ? TrayIconState::Recording
                                : state == insertion::TrayIconState::Transcribing ? TrayIconState::Transcribing
                                                                                  : TrayIconState::Idle;
    shell::show_tray_state(*app, shell_state);
  }

 private:
  AppRef app_;
};

using OverlayLookup = std::function<std::shared_ptr<insertion::RecordingOverlay>()>;

// The recording overlay (looked up at each use: it may be registered after start-up), the
// feedback sounds, the main window and agent mode's panel.
class DesktopFeedback final : public dictation::DictationFeedback {
 public:
  DesktopFeedback(AppRef app, OverlayLookup overlay, std::shared_ptr<audio::FeedbackSounds> sounds)
      : app_(std::move(app)), overlay_(std::move(overlay)), sounds_(std::move(sounds)) {}
  void show_overlay(const std::string& state) override {
    if (auto o = overlay_()) o->show(state);
  }
  void hide_overlay() override {
    if (auto o = overlay_()) o->hide();
  }
  void show_cancelled() override {
    if (auto o = overlay_()) o->show_cancelled();
  }
  void show_start_error(const std::string& code, const std::string& message) override {
    // The overlay is told at once on the calling thread, while the window raise is queued for the
    // main loop. The two do not depend on each other: without an overlay the window still comes
    // forward.
    if (auto o = overlay_()) o->show_error(code, message);
    // The main window carries the whole text (the runtime error's notice) and the way out.
    on_main([](framework::App& app) { show_main_window(app); });
  }
  // On the main loop, after the task that pasted: that task ends by hiding the pill, and
  // a notice shown before it would go with the hide.
  void show_notice(const std::string& code, const std::string& message) override {
    auto app = app_.lock();
    if (!app) return;
    // The job copies both texts, because the references may be dead when it runs, and takes the
    // lookup instead of an overlay, so the overlay is found at the moment of showing.
    app->run_on_main([overlay = overlay_, code, message] {
      if (auto o = overlay()) o->show_error(code, message);
    });
  }
  void play_sound(dictation::FeedbackSound sound) override {
    // Unlike the overlay, the sounds were read once at wiring: if none were registered by then,
    // this stays silent for as long as the pipeline lives. A value other than Start plays the stop
    // sound.
    if (sounds_)
      sounds_->play_feedback_sound(sound == dictation::FeedbackSound::Start ? audio::FeedbackSound::Start
                                                                            : audio::FeedbackSound::Stop);
  }
  void show_agent_overlay() override {
    on_main([](framework::App& app) {
      if (auto windows = app.state<framework::Windows>()) llm::show_agent_overlay(*windows);
    });
  }

 private:
  // Queues a job for the main loop. The job is a plain function pointer, so it cannot capture
  // anything and works from the application it is passed. The application is locked twice, once to
  // queue and once to run, since it may go away in between; the queued job must not be what keeps
  // it alive.
  void on_main(void (*job)(framework::App&)) {
    auto app = app_.lock();
    if (!app) return;
    app->run_on_main([weak = app_, job] {
      if (auto now = weak.lock()) job(*now);
    });
  }
  AppRef app_;
  OverlayLookup overlay_;
  std::shared_ptr<audio::FeedbackSounds> sounds_;
};

}  // namespace

namespace {

// Command mode over the real services: the timer and the blocking pool of the runtime
// when it is registered, the clipboard and keystrokes of text insertion at each run.
std::shared_ptr<dictation::CommandMode> make_command_mode(framework::App& app,
                                                          std::shared_ptr<settings::SettingsStore> store,
                                                          dictation::TokenReader auth_token) {
  AppRef weak = app.weak_from_this();
  dictation::CommandModeServices cm;
  cm.settings = std::move(store);
  // Asked for at each run, so command mode works with the services of that moment. With the
  // application gone it gets a default `InsertionServices`, where the pipeline's output port
  // reports nullopt instead.
  cm.insertion = [weak] {
    auto owned = weak.lock();
    return owned ? insertion_services_from_app(owned) : insertion::InsertionServices{};
  };
  cm.foreground = app.state<platform::ForegroundWindow>();
  if (auto recording = app.state<audio::AudioRecordingManager>())
    cm.recorder = dictation::make_command_recorder(std::move(recording));
  if (auto engine = app.state<transcription::TranscriptionManager>()) {
    // Command mode does not keep the engine alive. If the engine goes away between the recording
    // and its recognition, the run ends with the failure text below; if there was no engine at
    // wiring, `transcribe` stays unset.
    std::weak_ptr<transcription::TranscriptionManager> weak_engine = engine;
    cm.transcribe = [weak_engine](std::vector<float> samples) -> Result<transcription::TranscriptionOutput> {
      auto e = weak_engine.lock();
      if (!e) return fail("the speech engine is gone");
      return e->recognize_in_turn(samples, std::nullopt, transcription::TranscribeCaller::CommandMode);
    };
  }
  cm.auth_token = std::move(auth_token);
  cm.events = std::make_shared<framework::AppEventSink>(weak);
  // A registered scheduler is shared with the rest of the program. The fallback is private to
  // command mode and is not registered, so the recording overlay, which has the same fallback,
  // would make a second one.
  cm.timer = app.state<insertion::DelayScheduler>();
  if (!cm.timer) cm.timer = std::make_shared<insertion::ThreadDelayScheduler>();
  // This `shared_ptr` points at the runtime's blocking pool but shares ownership of the runtime
  // itself, so the pool cannot be destroyed while command mode still holds it. Without a runtime
  // the registered `Executor` is used, which may be null.
  if (auto runtime = app.state<AsyncRuntime>())
    cm.blocking = std::shared_ptr<Executor>(runtime, &runtime->blocking());
  else
    cm.blocking = app.state<Executor>();
  return std::make_shared<dictation::CommandMode>(std::move(cm));
}

}  // namespace

namespace {

using StoreRef = std::shared_ptr<settings::SettingsStore>;

// The recording overlay over the window host's windows (none without a host).
void register_recording_overlay(framework::App& app, const StoreRef& store) {
  auto windows = app.state<framework::Windows>();
  // An overlay that is already registered is kept, so wiring does not replace one that others may
  // be holding.
  if (!windows || app.state<insertion::RecordingOverlay>()) return;
  AppRef weak = app.weak_from_this();
  auto scheduler = app.state<insertion::DelayScheduler>();
  if (!scheduler) scheduler = std::make_shared<insertion::ThreadDelayScheduler>();
  app.manage<insertion::RecordingOverlay>(std::make_shared<insertion::RecordingOverlay>(
      windows, store, std::move(scheduler),
      [weak](std::function<void()> fn) {
        // The overlay learns from the result whether its work was taken: false when the
        // application is gone, otherwise what `run_on_main` answers. Returning true for dropped
        // work would leave it waiting for something that does not happen.
        auto owned = weak.lock();
        return owned && owned->run_on_main(std::move(fn));
      },
      std::make_shared<framework::AppEventSink>(weak)));
}

// The action keys pressed while a dictation records, as the overlay shows them.
void wire_action_notices(framework::App& app, dictation::CoordinatorServices& services, const OverlayLookup& overlay,
                         const StoreRef& store) {
  services.action_deselected = [overlay] {
    if (auto o = overlay()) o->emit_action_deselected();
  };
  if (store) {
    // The name is read from the settings at the key press, so a renamed action shows its new name
    // without new wiring. Without a store at wiring the callback stays unset; with a store that
    // has since gone, or a key that has no action, it returns nullopt.
    std::weak_ptr<settings::SettingsStore> weak_store = store;
    services.action_name = [weak_store](uint8_t key) -> std::optional<std::string> {
      auto s = weak_store.lock();
      if (!s) return std::nullopt;
      // The local copy has to outlive `action`, which points into it; looking the key up in a
      // temporary would leave the pointer dangling before the name is copied.
      const auto current = s->get_settings();
      if (const auto* action = settings::find_action(current, key)) return action->name;
      return std::nullopt;
    };
  }
  services.action_selected = [overlay](uint8_t key, const std::string& name) {
    if (auto o = overlay()) o->emit_action_selected(key, name);
  };
  if (store) {
    std::weak_ptr<settings::SettingsStore> weak_store = store;
    // A store that is gone gives no reason, which reads the same as an action that can run.
    services.action_unavailable = [weak_store](uint8_t key) -> std::optional<std::string> {
      auto s = weak_store.lock();
      if (!s) return std::nullopt;
      return llm::action_unavailable_reason(s->get_settings(), key);
    };
  }
  std::weak_ptr<framework::App> weak_app = app.weak_from_this();
  // Sent straight to the overlay's window as an event with key, name and reason, not through the
  // `RecordingOverlay` object that the selected and deselected notices use, so it does not depend
  // on that lookup.
  services.action_refused = [weak_app](uint8_t key, const std::string& name, const std::string& reason) {
    if (auto live = weak_app.lock())
      live->emit_to(insertion::kRecordingOverlayLabel, page_events::kActionUnavailable, {key, name, reason});
  };
}

// The coordinator of the dictations, registered under each of its faces.
std::shared_ptr<dictation::TranscriptionCoordinator> register_coordinator(
    framework::App& app, const OverlayLookup& overlay, const StoreRef& store,
    const std::shared_ptr<transcription::TranscriptionManager>& engine) {
  dictation::CoordinatorServices services;
  services.observability = observability_from_app(app.shared_from_this());
  if (engine) {
    // Weak, so that the coordinator does not hold the engine; once the engine is gone there is
    // nothing left to unload and the check does nothing.
    std::weak_ptr<transcription::TranscriptionManager> weak_engine = engine;
    services.unload_check = [weak_engine](std::string_view context) {
      if (auto e = weak_engine.lock()) e->maybe_unload_immediately(context);
    };
  }
  wire_action_notices(app, services, overlay, store);
  // This has to be a lookup: the action table needs the pipeline, and the pipeline needs this
  // coordinator, so the table is registered last. Read here with `state`, it would be null for
  // good.
  services.actions = app.state_lookup<dictation::ActionTable>();
  auto coordinator = dictation::TranscriptionCoordinator::create(std::move(services));
  // One object under four types, so whoever asks for one of the interfaces reaches the same
  // coordinator and its state. A toggle from a second launch, for example, sends its key press
  // through the `CoordinatorInput` entry.
  app.manage<dictation::TranscriptionCoordinator>(coordinator);
  app.manage<dictation::CoordinatorInput>(coordinator);
  app.manage<diagnostics::CoordinatorView>(coordinator);
  app.manage<insertion::TranscriptionCoordinatorPort>(coordinator);
  return coordinator;
}

// The recording side: the recorder, the temporary shortcuts, the foreground context, the
// media, and the chunked session's handles with the voice profile's chunking plan.
dictation::CapturePort capture_port(framework::App& app, const StoreRef& store,
                                    const std::shared_ptr<audio::AudioRecordingManager>& recording) {
  dictation::CapturePort capture;
  if (recording) capture.recorder = dictation::make_dictation_recorder(recording);
  capture.shortcuts = std::make_shared<ShortcutsPort>(app.state_lookup<shortcuts::ShortcutService>());
  // The foreground window is registered with the context state.
  auto contexts = app.state<insertion::AppContextState>();
  // Both are needed: without the context state or the foreground window `contexts` stays unset,
  // and dictation gets no application context from here.
  if (auto foreground = app.state<platform::ForegroundWindow>(); contexts && foreground) {
    // The field the words will go to is asked for its text now, so that a browser has
    // built it by the time the paste reads the words before the caret.
    capture.contexts = dictation::make_dictation_contexts(
        contexts, [foreground, caret = app.state_lookup<platform::CaretTextReader>()]()
                      -> std::optional<context::AppTranscriptionContext> {
          // Comes before the detection so that the field has the longest time to build its text.
          // Without a caret reader this step is skipped and the context is still detected.
          if (auto reader = caret()) reader->prepare();
          return insertion::detect_app_context(*foreground);
        });
  }
  if (auto media = app.state<audio::MediaController>()) {
    // Both callbacks share ownership of the controller, so media paused for a recording can still
    // be resumed later. Without a controller both stay unset.
    capture.pause_media = [media] { media->pause_active_media(); };
    capture.resume_media = [media] { media->resume_paused_media(); };
  }
  capture.chunking = app.state<dictation::ActiveChunkingHandle>();
  capture.worker_cancel = app.state<dictation::ActiveWorkerCancelFlag>();
  capture.chunking_parameters = dictation::make_chunking_planner(app.state_lookup<text::VoiceProfileState>(), store);
  return capture;
}

// The speech engine, the models it can load and the cloud's sign-in.
dictation::EnginePort speech_port(framework::App& app, const std::shared_ptr<transcription::TranscriptionManager>& engine,
                                  const std::shared_ptr<platform::CredentialStore>& credentials) {
  dictation::EnginePort speech;
  if (engine) speech.engine = dictation::make_dictation_engine(engine);
  if (auto models = app.state<models::ModelManager>()) {
    // The four model callbacks below hold the manager weakly. Once it is gone they answer with no
    // model, the general missing-model text, no problem found and no fallback.
    std::weak_ptr<models::ModelManager> weak_models = models;
    speech.model_info = [weak_models](const std::string& id) -> std::optional<models::ModelInfo> {
      auto m = weak_models.lock();
      return m ? m->get_model_info(id) : std::nullopt;
    };
    speech.missing_model_text = [weak_models] {
      auto m = weak_models.lock();
      return m ? m->missing_model_text() : std::string(models::kNoSpeechModelText);
    };
    speech.unusable_model_file = [weak_models](const std::string& id) -> std::optional<std::string> {
      auto m = weak_models.lock();
      if (!m) return std::nullopt;
      std::optional<std::filesystem::path> folder;
      // An empty id asks about the folder the manager names itself. A given id is checked only
      // when its model is a directory that is not being downloaded, because a half-filled folder
      // would be reported for files still on their way. A model with filename "abc" is looked for
      // in `models_dir()`/abc. An unknown id or a single-file model leaves `folder` empty and so
      // reports no problem.
      if (id.empty()) {
        folder = m->speech_model_folder();
      } else if (auto info = m->get_model_info(id); info && info->is_directory && !info->is_downloading) {
        folder = m->models_dir() / info->filename;
      }
      if (!folder) return std::nullopt;
      auto problem = speech::unusable_model_file(*folder);
      return problem ? std::optional<std::string>(problem->text) : std::nullopt;
    };
    speech.fallback_model = [weak_models](const std::string& language, bool translation,
                                          const std::string& exclude) -> std::optional<models::ModelInfo> {
      auto m = weak_models.lock();
      return m ? models::select_fallback_model_for_language(*m, language, translation, exclude) : std::nullopt;
    };
  }
  // The warm-up state is looked up when a refresh is asked for, so it may be registered after this
  // wiring; until then the request is dropped.
  speech.refresh_startup_warmup = [warmup = app.state_lookup<StartupWarmupState>()](const std::string& reason) {
    if (auto w = warmup()) w->refresh_startup_warmup(reason);
  };
  // Cloud transcription, agent mode and command mode sign in with the stored token.
  if (credentials) {
    // Reads the credential store at each call, so signing in or out takes effect without new
    // wiring. Without a store the reader stays empty, and command mode is then handed that same
    // empty reader.
    speech.auth_token = [credentials] { return settings::secure_store_get(*credentials, settings::kAuthTokenEntry); };
  }
  return speech;
}

// The text stages between the transcript and the paste.
std::shared_ptr<dictation::DictationText> text_stages(framework::App& app, const StoreRef& store,
                                                      std::shared_ptr<platform::CredentialStore> credentials,
                                                      const OverlayLookup& overlay,
                                                      std::shared_ptr<dictation::TranscriptionCoordinator> coordinator,
                                                      std::shared_ptr<Executor> async) {
  AppRef weak = app.weak_from_this();
  dictation::TextStageParts text;
  text.settings = store;
  text.credentials = std::move(credentials);
  text.events = std::make_shared<framework::AppEventSink>(weak);
  text.telemetry = app.state<diagnostics::TranscriptionTelemetry>();
  text.dictionary = app.state<text::DictionaryManager>();
  text.glossary_terms = make_session_glossary_terms(weak);
  text.llama_slot = app.state<llm::LlamaServerSlot>();
  // The model server's settings are copied here once. With no `LocalLlmConfig` registered, the
  // defaults of a fresh one are used.
  auto local_llm = app.state<llm::LocalLlmConfig>();
  text.llama = local_llm ? local_llm->llama : llm::LocalLlmConfig{}.llama;
  text.async = std::move(async);
  text.show_processing_overlay = [overlay] {
    if (auto o = overlay()) o->show("processing");
  };
  text.coordinator = std::move(coordinator);
  text.update_voice_profile = make_voice_profile_update(weak);
  // The evaluation tools' checks, run on each answer before it is pasted.
  text.judge_answer = [language = platform::make_cld2_text_language_identifier()](
                          std::string_view dictation, std::string_view answer, llm::AnswerMode mode) {
    return eval::judge_live_answer(dictation, answer, mode, language.get());
  };
  return dictation::make_dictation_text(std::move(text));
}

// Where the text goes (the focused field, or the meeting document being dictated into)
// and the history it leaves.
dictation::OutputPort output_port(framework::App& app) {
  AppRef weak = app.weak_from_this();
  dictation::OutputPort output;
  output.history = dictation::make_dictation_history(app.state<history::HistoryManager>());
  output.text = dictation::make_dictation_output(
      [weak]() -> std::optional<insertion::InsertionServices> {
        auto owned = weak.lock();
        if (!owned) return std::nullopt;
        return insertion_services_from_app(owned);
      },
      [weak]() -> std::optional<meetings::DocumentDictation> {
        auto owned = weak.lock();
        if (!owned) return std::nullopt;
        return document_dictation(*owned);
      });
  return output;
}

// The shortcut actions over the pipeline, whisper mode and command mode.
void register_action_table(framework::App& app, const std::shared_ptr<dictation::DictationPipeline>& pipeline,
                           const StoreRef& store, const std::shared_ptr<audio::AudioRecordingManager>& recording,
                           dictation::TokenReader command_mode_token) {
  dictation::ActionServices actions;
  // The table does not keep the pipeline alive. Once the pipeline is gone, `dictation` returns
  // null and cancelling does nothing.
  std::weak_ptr<dictation::DictationPipeline> weak_pipeline = pipeline;
  actions.dictation = [weak_pipeline]() -> std::shared_ptr<dictation::DictationControl> { return weak_pipeline.lock(); };
  actions.cancel_current_operation = [weak_pipeline] {
    if (auto p = weak_pipeline.lock()) p->cancel_current_operation();
  };
  actions.async = app.state<Executor>();
  actions.settings = store;
  if (recording) {
    // Made once and handed out at each call, so the callers share one control. Without a recorder
    // `whisper` stays unset.
    auto whisper = dictation::make_whisper_mode_control(recording);
    actions.whisper = [whisper] { return whisper; };
  }
  actions.events = std::make_shared<framework::AppEventSink>(app.weak_from_this());
  actions.command_mode = make_command_mode(app, store, std::move(command_mode_token));
  // From here on the coordinator's lookup finds the table; a key that arrives earlier meets an
  // empty one.
  app.manage<dictation::ActionTable>(std::make_shared<dictation::ActionMap>(std::move(actions)));
}

}  // namespace

void wire_dictation_pipeline(framework::App& app, std::shared_ptr<platform::CredentialStore> credentials) {
  // The application must already be owned by a `shared_ptr`, or `shared_from_this` throws. Store,
  // engine and recorder may each be null; the steps below then leave the callbacks that depend on
  // them unset.
  auto owner = app.shared_from_this();
  AppRef weak = owner;
  auto store = app.state<settings::SettingsStore>();
  auto engine = app.state<transcription::TranscriptionManager>();
  auto recording = app.state<audio::AudioRecordingManager>();

  register_recording_overlay(app, store);
  // The overlay window is looked up at each use: it may be registered after start-up.
  const OverlayLookup overlay = app.state_lookup<insertion::RecordingOverlay>();
  auto coordinator = register_coordinator(app, overlay, store, engine);
  // The shortcut handler's pause and its overlay notice.
  if (recording) app.manage<dictation::RecordingControl>(dictation::make_recording_control(recording));
  app.manage<dictation::OverlayNotifier>(dictation::make_overlay_notifier(overlay));

  dictation::DictationServices s;
  s.runtime.coordinator = coordinator;
  s.runtime.settings = store;
  s.runtime.observability = observability_from_app(owner);
  s.runtime.async = app.state<Executor>();
  s.runtime.telemetry = app.state<diagnostics::TranscriptionTelemetry>();
  s.runtime.quality_store = app.state<diagnostics::ParakeetDiagnosticsStore>();
  s.capture = capture_port(app, store, recording);
  // Has to stay ahead of `text_stages`, which takes `credentials` by move. In the other order this
  // call would see a null store and leave the token reader empty, so cloud transcription and
  // command mode would have no sign-in.
  s.speech = speech_port(app, engine, credentials);
  s.feedback.screen = std::make_shared<DesktopFeedback>(weak, overlay, app.state<audio::FeedbackSounds>());
  s.feedback.tray = std::make_shared<TrayPort>(weak);
  // The pipeline's own port is registered, so other code that changes the icon goes through the
  // same translation.
  app.manage<insertion::TrayIconPort>(s.feedback.tray);
  // Copied now because `s` is moved into the pipeline before the action table is built; reading
  // `s.speech` at that point would find a moved-from reader.
  const dictation::TokenReader command_mode_token = s.speech.auth_token;
  s.text = text_stages(app, store, std::move(credentials), overlay, coordinator, s.runtime.async);
  s.output = output_port(app);
  auto pipeline = std::make_shared<dictation::DictationPipeline>(std::move(s));
  // Registered under the concrete type as well as the control interface. The second-launch cancel
  // asks for `DictationPipeline` and logs a warning if it comes before this point.
  app.manage<dictation::DictationPipeline>(pipeline);
  app.manage<dictation::DictationControl>(pipeline);
  register_action_table(app, pipeline, store, recording, command_mode_token);
}

}  // namespace quillora::shell
