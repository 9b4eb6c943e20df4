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
#include "dictation/command_mode.h"
#include "dictation/dictation_adapters.h"
#include "dictation/dictation_pipeline.h"
#include "dictation/shortcut_actions.h"
#include "dictation/transcription_coordinator.h"
#include "history/history_manager.h"
#include "insertion/app_context_detection.h"
#include "insertion/app_context_state.h"
#include "insertion/insertion_services.h"
#include "insertion/recording_overlay.h"
#include "insertion/text_insertion_dispatch.h"
#include "llm/agent_overlay.h"
#include "llm/llama_install.h"
#include "llm/llama_server.h"
#include "llm/text_processing_stages.h"
#include "llm/transcription_post_processing.h"
#include "meetings/dictation_actions.h"
#include "models/model_manager.h"
#include "platform/credential_store.h"
#include "platform/linux/x11_services.h"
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

class HistoryPort final : public dictation::DictationHistory {
 public:
  explicit HistoryPort(std::shared_ptr<history::HistoryManager> manager) : manager_(std::move(manager)) {}
  Status save_transcription(dictation::TranscriptionToSave entry) override {
    return manager_->save_transcription(entry.samples, entry.saved);
  }

 private:
  std::shared_ptr<history::HistoryManager> manager_;
};

// The shortcut service starts after the setup step: looked up at every call.
class ShortcutsPort final : public dictation::DictationShortcuts {
 public:
  explicit ShortcutsPort(AppRef app) : app_(std::move(app)) {}
  void register_temporary_shortcuts() override {
    if (auto s = service()) s->register_temporary_shortcuts();
  }
  void unregister_cancel_shortcut() override {
    if (auto s = service()) s->unregister_cancel_shortcut();
  }
  void unregister_pause_shortcut() override {
    if (auto s = service()) s->unregister_pause_shortcut();
  }
  void unregister_action_shortcuts() override {
    if (auto s = service()) s->unregister_action_shortcuts();
  }
  void reset_cancel_confirmation() override { shortcuts::reset_cancel_confirmation(); }

 private:
  std::shared_ptr<shortcuts::ShortcutService> service() {
    auto app = app_.lock();
    return app ? app->state<shortcuts::ShortcutService>() : nullptr;
  }
  AppRef app_;
};

class TrayPort final : public insertion::TrayIconPort {
 public:
  explicit TrayPort(AppRef app) : app_(std::move(app)) {}
  void change_tray_icon(insertion::TrayIconState state) override {
    auto app = app_.lock();
    if (!app) return;
    TrayIconState shell_state = state == insertion::TrayIconState::Recording      ? TrayIconState::Recording
                                : state == insertion::TrayIconState::Transcribing ? TrayIconState::Transcribing
                                                                                  : TrayIconState::Idle;
    shell::change_tray_icon(*app, shell_state);
  }

 private:
  AppRef app_;
};

// The text stages and the language-model requests of a finished dictation.
struct TextProcessing {
  std::shared_ptr<settings::SettingsStore> store;
  std::shared_ptr<platform::CredentialStore> credentials;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<diagnostics::TranscriptionTelemetry> telemetry;  // none: nothing is written
  std::unique_ptr<llm::LlmPostProcessRequests> requests;
  std::unique_ptr<llm::TextProcessingStages> stages;
  std::function<void()> show_processing_overlay;
  std::function<void(uint64_t operation_id)> advance_to_post_process;
  llm::VoiceProfileUpdate update_voice_profile;
  std::shared_ptr<llm::LlamaServerSlot> llama_slot;

  dictation::TextResult run(const dictation::TextRequest& request) const {
    llm::PostProcessingServices services;
    services.settings = store.get();
    services.requests = requests.get();
    services.stages = stages.get();
    services.events = events.get();
    services.telemetry = telemetry;
    services.show_processing_overlay = show_processing_overlay;
    services.advance_to_post_process = advance_to_post_process;
    services.update_voice_profile = update_voice_profile;
    if (llama_slot) services.stop_llama_server = [slot = llama_slot] { llm::stop_llama_server_process(*slot); };
    llm::TranscriptionInput input;
    input.transcription = request.transcription;
    input.post_process = request.post_process;
    input.selected_action_key = request.selected_action;
    input.app_context = request.app_context;
    input.audio = request.samples;
    input.profile = request.profile;
    input.operation_id = request.operation_id;
    input.telemetry_session_id = request.telemetry_session_id;
    input.drift_language = request.drift_language;
    auto processed = llm::process_transcription_text(services, input);
    return {std::move(processed.text), std::move(processed.post_processed_text), std::move(processed.post_process_prompt)};
  }
};

std::function<dictation::TextResult(const dictation::TextRequest&)> make_text_processing(
    framework::App& app, std::shared_ptr<settings::SettingsStore> store,
    std::shared_ptr<platform::CredentialStore> credentials,
    std::shared_ptr<dictation::TranscriptionCoordinator> coordinator, std::function<void()> show_processing_overlay) {
  auto processing = std::make_shared<TextProcessing>();
  processing->show_processing_overlay = std::move(show_processing_overlay);
  std::weak_ptr<dictation::TranscriptionCoordinator> weak_coordinator = coordinator;
  processing->advance_to_post_process = [weak_coordinator](uint64_t operation_id) {
    if (auto c = weak_coordinator.lock())
      c->advance_operation_lifecycle(operation_id, diagnostics::TranscriptionLifecycleState::processing, "post-process");
  };
  processing->store = std::move(store);
  processing->llama_slot = app.state<llm::LlamaServerSlot>();
  processing->credentials = std::move(credentials);
  processing->events = std::make_shared<framework::AppEventSink>(app.shared_from_this());
  processing->telemetry = app.state<diagnostics::TranscriptionTelemetry>();
  llm::LlmEnvironment env;
  env.credentials = processing->credentials.get();
  env.events = processing->events.get();
  processing->requests = std::make_unique<llm::LlmPostProcessRequests>(std::move(env));
  processing->stages = std::make_unique<llm::TextProcessingStages>(app.state<text::DictionaryManager>());
  processing->update_voice_profile = make_voice_profile_update(app.weak_from_this());
  return [processing](const dictation::TextRequest& request) { return processing->run(request); };
}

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
  cm.insertion = [weak] {
    auto owned = weak.lock();
    return owned ? insertion_services_from_app(owned) : insertion::InsertionServices{};
  };
  cm.foreground = platform::linux_x11::make_x11_foreground_window();
  if (auto recording = app.state<audio::AudioRecordingManager>())
    cm.recorder = dictation::make_command_recorder(std::move(recording));
  if (auto engine = app.state<transcription::TranscriptionManager>()) {
    std::weak_ptr<transcription::TranscriptionManager> weak_engine = engine;
    cm.transcribe = [weak_engine](std::vector<float> samples) -> Result<transcription::TranscriptionOutput> {
      auto e = weak_engine.lock();
      if (!e) return fail("the speech engine is gone");
      return e->transcribe(std::move(samples), std::nullopt, transcription::TranscribeCaller::CommandMode);
    };
  }
  cm.auth_token = std::move(auth_token);
  cm.events = std::make_shared<framework::AppEventSink>(weak);
  cm.timer = app.state<insertion::DelayScheduler>();
  if (!cm.timer) cm.timer = std::make_shared<insertion::ThreadDelayScheduler>();
  if (auto runtime = app.state<AsyncRuntime>())
    cm.blocking = std::shared_ptr<Executor>(runtime, &runtime->blocking());
  else
    cm.blocking = app.state<Executor>();
  return std::make_shared<dictation::CommandMode>(std::move(cm));
}

}  // namespace

void wire_dictation_pipeline(framework::App& app, std::shared_ptr<platform::CredentialStore> credentials) {
  auto owner = app.shared_from_this();
  AppRef weak = owner;
  auto store = app.state<settings::SettingsStore>();
  auto engine = app.state<transcription::TranscriptionManager>();
  auto recording = app.state<audio::AudioRecordingManager>();

  // The recording overlay over the window host's windows (none without a host).
  if (auto windows = app.state<framework::Windows>(); windows && !app.state<insertion::RecordingOverlay>()) {
    auto scheduler = app.state<insertion::DelayScheduler>();
    if (!scheduler) scheduler = std::make_shared<insertion::ThreadDelayScheduler>();
    app.manage<insertion::RecordingOverlay>(std::make_shared<insertion::RecordingOverlay>(
        windows, store, std::move(scheduler),
        [weak](std::function<void()> fn) {
          auto owned = weak.lock();
          return owned && owned->run_on_main(std::move(fn));
        },
        std::make_shared<framework::AppEventSink>(weak)));
  }

  dictation::CoordinatorServices coordinator_services;
  coordinator_services.observability = observability_from_app(owner);
  if (engine) {
    std::weak_ptr<transcription::TranscriptionManager> weak_engine = engine;
    coordinator_services.unload_check = [weak_engine](std::string_view context) {
      if (auto e = weak_engine.lock()) e->maybe_unload_immediately(context);
    };
  }
  // The overlay window is looked up at each use: it may be registered after start-up.
  auto overlay = [weak]() -> std::shared_ptr<insertion::RecordingOverlay> {
    auto owned = weak.lock();
    return owned ? owned->state<insertion::RecordingOverlay>() : nullptr;
  };
  coordinator_services.action_deselected = [overlay] {
    if (auto o = overlay()) o->emit_action_deselected();
  };
  if (store) {
    std::weak_ptr<settings::SettingsStore> weak_store = store;
    coordinator_services.action_name = [weak_store](uint8_t key) -> std::optional<std::string> {
      auto s = weak_store.lock();
      if (!s) return std::nullopt;
      for (const auto& action : s->get_settings().post_process_actions)
        if (action.key == key) return action.name;
      return std::nullopt;
    };
  }
  coordinator_services.action_selected = [overlay](uint8_t key, const std::string& name) {
    if (auto o = overlay()) o->emit_action_selected(key, name);
  };
  coordinator_services.actions = [weak]() -> std::shared_ptr<dictation::ActionTable> {
    auto owned = weak.lock();
    return owned ? owned->state<dictation::ActionTable>() : nullptr;
  };
  auto coordinator = dictation::TranscriptionCoordinator::create(std::move(coordinator_services));
  app.manage<dictation::TranscriptionCoordinator>(coordinator);
  app.manage<dictation::CoordinatorInput>(coordinator);
  app.manage<diagnostics::CoordinatorView>(coordinator);
  app.manage<insertion::TranscriptionCoordinatorPort>(coordinator);
  // The shortcut handler's pause and its overlay notice.
  if (recording) app.manage<dictation::RecordingControl>(dictation::make_recording_control(recording));
  app.manage<dictation::OverlayNotifier>(dictation::make_overlay_notifier(overlay));

  dictation::DictationServices s;
  s.runtime.coordinator = coordinator;
  s.runtime.settings = store;
  s.runtime.observability = observability_from_app(owner);
  if (recording) s.capture.recorder = dictation::make_dictation_recorder(recording);
  if (engine) s.speech.engine = dictation::make_dictation_engine(engine);
  if (auto history = app.state<history::HistoryManager>()) s.output.history = std::make_shared<HistoryPort>(history);
  s.capture.shortcuts = std::make_shared<ShortcutsPort>(weak);
  if (auto contexts = app.state<insertion::AppContextState>()) {
    std::shared_ptr<platform::ForegroundWindow> foreground = platform::linux_x11::make_x11_foreground_window();
    s.capture.contexts =
        dictation::make_dictation_contexts(contexts, [foreground]() -> std::optional<context::AppTranscriptionContext> {
          return insertion::detect_app_context(*foreground);
        });
  }
  if (auto models = app.state<models::ModelManager>()) {
    std::weak_ptr<models::ModelManager> weak_models = models;
    s.speech.model_info = [weak_models](const std::string& id) -> std::optional<models::ModelInfo> {
      auto m = weak_models.lock();
      return m ? m->get_model_info(id) : std::nullopt;
    };
    s.speech.missing_model_text = [weak_models] {
      auto m = weak_models.lock();
      return m ? m->missing_model_text() : std::string(models::kNoSpeechModelText);
    };
    s.speech.fallback_model = [weak_models](const std::string& language, bool translation,
                                            const std::string& exclude) -> std::optional<models::ModelInfo> {
      auto m = weak_models.lock();
      return m ? models::select_fallback_model_for_language(*m, language, translation, exclude) : std::nullopt;
    };
  }
  s.speech.refresh_startup_warmup = [weak](const std::string& reason) {
    auto owned = weak.lock();
    if (auto warmup = owned ? owned->state<StartupWarmupState>() : nullptr) warmup->refresh_startup_warmup(reason);
  };
  s.feedback.show_overlay = [overlay](const std::string& state) {
    if (auto o = overlay()) o->show(state);
  };
  s.feedback.hide_overlay = [overlay] {
    if (auto o = overlay()) o->hide();
  };
  s.feedback.show_start_error = [overlay, weak](const std::string& code, const std::string& message) {
    if (auto o = overlay()) o->show_error(code, message);
    // The main window carries the whole text (the runtime error's notice) and the way out.
    if (auto owned = weak.lock())
      owned->run_on_main([weak] {
        if (auto app_now = weak.lock()) show_main_window(*app_now);
      });
  };
  if (auto sounds = app.state<audio::FeedbackSounds>()) {
    s.feedback.play_sound = [sounds](dictation::FeedbackSound sound) {
      sounds->play_feedback_sound(sound == dictation::FeedbackSound::Start ? audio::FeedbackSound::Start
                                                                           : audio::FeedbackSound::Stop);
    };
  }
  if (auto media = app.state<audio::MediaController>()) {
    s.capture.pause_media = [media] { media->pause_active_media(); };
    s.capture.resume_media = [media] { media->resume_paused_media(); };
  }
  s.feedback.tray = std::make_shared<TrayPort>(weak);
  app.manage<insertion::TrayIconPort>(s.feedback.tray);
  s.text.session_glossary = make_session_glossary_terms(app.weak_from_this());
  // Cloud transcription, agent mode and command mode sign in with the stored token.
  if (credentials) {
    s.speech.auth_token = [credentials] { return settings::secure_store_get(*credentials, settings::kAuthTokenEntry); };
  }
  const dictation::TokenReader command_mode_token = s.speech.auth_token;
  if (store)
    s.text.process_text = make_text_processing(app, store, std::move(credentials), coordinator, [overlay] {
      if (auto o = overlay()) o->show("processing");
    });
  s.output.insert_text = [weak](uint64_t operation_id, std::string text,
                                std::shared_ptr<diagnostics::SharedProfiler> profile,
                                insertion::AfterPaste after_paste) {
    auto owned = weak.lock();
    if (!owned) return;
    insertion::dispatch_text_insertion(insertion_services_from_app(owned), operation_id, std::move(text),
                                       std::move(profile), std::move(after_paste));
  };
  s.output.append_to_note = [weak](const std::string& text) {
    if (auto owned = weak.lock()) meetings::append_transcription_to_note(document_dictation(*owned), text);
  };
  s.output.append_to_meeting = [weak](const std::string& text) {
    if (auto owned = weak.lock()) meetings::append_transcription_to_meeting(document_dictation(*owned), text);
  };
  s.feedback.show_agent_overlay = [weak] {
    auto owned = weak.lock();
    if (!owned) return;
    owned->run_on_main([weak] {
      auto app_now = weak.lock();
      if (!app_now) return;
      if (auto windows = app_now->state<framework::Windows>()) llm::show_agent_overlay(*windows);
    });
  };
  s.runtime.async = app.state<Executor>();
  s.capture.chunking = app.state<dictation::ActiveChunkingHandle>();
  s.capture.worker_cancel = app.state<dictation::ActiveWorkerCancelFlag>();
  s.runtime.telemetry = app.state<diagnostics::TranscriptionTelemetry>();
  s.runtime.quality_store = app.state<diagnostics::ParakeetDiagnosticsStore>();
  // The voice profile decides whether and how a dictation is cut while it records.
  s.capture.chunking_parameters = [weak, store](
                                      const std::optional<models::ModelInfo>& model,
                                      const std::string& language) -> std::optional<dictation::ChunkingParameters> {
    auto owned = weak.lock();
    auto profile = owned ? owned->state<text::VoiceProfileState>() : nullptr;
    std::optional<std::string> model_id;
    if (model) model_id = model->id;
    const bool adaptive = store && store->get_settings().adaptive_voice_profile_enabled;
    auto plan = text::voice_runtime_adjustment(profile.get(), model_id, language, adaptive);
    if (!plan) return std::nullopt;
    return dictation::ChunkingParameters{plan->chunk_samples, plan->overlap_samples};
  };
  if (auto slot = app.state<llm::LlamaServerSlot>(); slot && s.runtime.async) {
    auto config = app.state<llm::LocalLlmConfig>();
    auto llama = config ? config->llama : llm::LocalLlmConfig{}.llama;
    s.text.local_llm_installed = [llama] { return llm::llama_binary_ready(llama) && llm::llama_model_ready(llama); };
    s.text.start_local_llm = [weak, slot, llama, async = s.runtime.async] {
      async->post([weak, slot, llama] {
        auto owned = weak.lock();
        if (!owned) return;
        framework::AppEventSink events(owned);
        llm::start_for_transcription(llm::LlamaServerEnv{llama, &events, slot});
      });
    };
  }
  auto pipeline = std::make_shared<dictation::DictationPipeline>(std::move(s));
  app.manage<dictation::DictationPipeline>(pipeline);
  app.manage<dictation::DictationControl>(pipeline);

  dictation::ActionServices actions;
  std::weak_ptr<dictation::DictationPipeline> weak_pipeline = pipeline;
  actions.dictation = [weak_pipeline]() -> std::shared_ptr<dictation::DictationControl> { return weak_pipeline.lock(); };
  actions.cancel_current_operation = [weak_pipeline] {
    if (auto p = weak_pipeline.lock()) p->cancel_current_operation();
  };
  actions.async = app.state<Executor>();
  actions.settings = store;
  if (recording) {
    auto whisper = dictation::make_whisper_mode_control(recording);
    actions.whisper = [whisper] { return whisper; };
  }
  actions.events = std::make_shared<framework::AppEventSink>(weak);
  actions.command_mode = make_command_mode(app, store, command_mode_token);
  app.manage<dictation::ActionTable>(std::make_shared<dictation::ActionMap>(std::move(actions)));
}

}  // namespace quillora::shell
