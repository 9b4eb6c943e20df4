#include "shell/setup.h"

#include <chrono>
#include <optional>

#include "core/clock.h"
#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"
#include "dictation/chunking_state.h"
#include "framework/app_event_sink.h"
#include "framework/page_server.h"
#include "diagnostics/views.h"
#include "insertion/app_context_state.h"
#include "insertion/insertion_services.h"
#include "llm/llama_server.h"
#include "models/model_manager.h"
#include "models/store_model_settings.h"
#include "platform/autostart.h"
#include "platform/credential_store.h"
#include "platform/session_credential_store.h"
#include "platform/machine_sources.h"
#include "platform/url_scheme.h"
#include "settings/app_version.h"
#include "settings/load_passes.h"
#include "settings/secure_store.h"
#include "settings/secure_settings_loader.h"
#include "settings/settings_store.h"
#include "shell/app_adapters.h"
#include "shell/deep_links.h"
#include "shell/diagnostics_views.h"
#include "shell/dictation_startup.h"
#include "shell/learning_startup.h"
#include "shell/launch.h"
#include "shell/main_window.h"
#include "shell/tray_icon.h"
#include "framework/gtk/ayatana_tray.h"
#include "framework/windows.h"
#include "shell/process_flags.h"
#include "shell/startup_warmup.h"
#include "audio/feedback_sounds.h"
#include "audio/media_control.h"
#include "audio/recording_manager.h"
#include "commands/audio_commands.h"
#include "commands/auth_commands.h"
#include "history/history_manager.h"
#include "meetings/stores.h"
#include "platform/process_list.h"
#include "platform/linux/pulse_audio_capture.h"
#include "platform/linux/pulse_audio_output.h"
#include "platform/linux/x11_services.h"
#include "platform/media_players.h"
#include "text/custom_word_stage.h"
#include "text/word_lists.h"
#include "text/dictionary.h"
#include "text/dictionary_manager.h"
#include "text/correction_tracker.h"
#include "transcription/transcription_manager.h"

namespace quillora::shell {

using Steady = std::chrono::steady_clock::time_point;

// What the rows share while the setup step runs.
struct StartupContext {
  framework::App& app;
  SetupFlags flags;
  StartupServices services;
  std::filesystem::path data_dir;
  Steady setup_timer;
  Steady outer_timer;
  Steady total_timer;
  std::shared_ptr<settings::SettingsStore> store;
  // The working copy of the settings, released when the step ends.
  settings::AppSettings settings;
  // The first managers are registered together once all of them are built.
  std::vector<std::function<void()>> pending_registrations;
  // Work that needs the registered managers: run right after their registration.
  std::vector<std::function<void()>> after_registration;
  std::shared_ptr<models::ModelManager> models;
};

namespace {

Steady now() { return std::chrono::steady_clock::now(); }

template <typename T>
void register_later(StartupContext& ctx, std::shared_ptr<T> value) {
  ctx.pending_registrations.push_back([&app = ctx.app, value] { app.manage<T>(value); });
}

// A manager that could not be built: the cause, and the data folder it was built in,
// unless the cause names a path there already.
std::string failed_in_data_folder(std::string_view manager, const std::string& cause,
                                  const std::filesystem::path& data_dir) {
  std::string text = fmt::format("Failed to initialize {}: {}", manager, cause);
  if (cause.find(data_dir.string()) == std::string::npos)
    text += fmt::format(" (in the data folder {})", data_dir.string());
  return text;
}

void log_timing(std::string_view step, Steady start) {
  log::info(log::kAppTarget, "[startup] {} — {}ms", step, elapsed_ms(start));
}

// --- the managed state ------------------------------------------------------------------

// How long a session waits for the OS credential store before it takes it as unavailable.
constexpr std::chrono::milliseconds kCredentialStoreTimeout{1500};

// The OS credential store behind the session's memory of it: the sign-in entries are read
// in the background from the start, and no read of the settings waits for the store.
std::shared_ptr<platform::CredentialStore> session_credential_store() {
  auto store = std::make_shared<platform::SessionCredentialStore>(platform::make_os_credential_store(),
                                                                   kCredentialStoreTimeout);
  store->prefetch(settings::kCredentialService,
                  {std::string(settings::kAuthTokenEntry), std::string(settings::kAuthSessionEntry)});
  return store;
}

Status read_settings_fast(StartupContext& ctx) {
  auto credentials = ctx.services.credentials ? ctx.services.credentials : session_credential_store();
  // Later rows (the dictation's language-model requests) use the same store.
  ctx.services.credentials = credentials;
  ctx.store = std::make_shared<settings::SettingsStore>(ctx.data_dir / settings::kSettingsStoreFileName, credentials);
  settings::install_load_time_passes(*ctx.store, credentials, std::string(settings::application_version()));
  ctx.settings = ctx.store->get_settings_fast();
  log_timing("get_settings_fast", ctx.setup_timer);
  ctx.app.manage<settings::SettingsStore>(ctx.store);
  // The pages are served in the interface language the settings hold as each page loads.
  ctx.app.manage(std::make_shared<framework::PageLanguageSource>(
      framework::PageLanguageSource{[store = std::weak_ptr<settings::SettingsStore>(ctx.store)] {
        auto held = store.lock();
        return held ? held->get_settings_fast().app_language : std::string();
      }}));
  // What the diagnostics read of the settings and of the package.
  ctx.app.manage<diagnostics::SettingsView>(std::make_shared<StoredSettingsView>(ctx.store));
  ctx.app.manage<diagnostics::AppInfoView>(std::make_shared<PackageInfoView>());
  return ok();
}

Status apply_file_log_level(StartupContext& ctx) {
  log::set_file_log_level(file_log_level_for(static_cast<int>(ctx.settings.log_level), ctx.flags.debug));
  return ok();
}

// The dictation pipeline reaches the managers built later in core initialisation: its
// coordinator, action table and pipeline are built as soon as those are registered.
Status plan_dictation_pipeline(StartupContext& ctx) {
  ctx.after_registration.push_back([&app = ctx.app, credentials = ctx.services.credentials] {
    Steady start = now();
    wire_dictation_pipeline(app, credentials);
    log_timing("TranscriptionCoordinator::new", start);
  });
  return ok();
}

Status manage_active_chunking_handle(StartupContext& ctx) {
  ctx.app.manage<dictation::ActiveChunkingHandle>(std::make_shared<dictation::ActiveChunkingHandle>());
  return ok();
}

Status manage_active_worker_cancel_flag(StartupContext& ctx) {
  ctx.app.manage<dictation::ActiveWorkerCancelFlag>(std::make_shared<dictation::ActiveWorkerCancelFlag>());
  return ok();
}

Status manage_app_context_state(StartupContext& ctx) {
  auto state = std::make_shared<insertion::AppContextState>();
  ctx.app.manage<insertion::AppContextState>(state);
  auto foreground =
      ctx.services.foreground ? ctx.services.foreground : platform::linux_x11::make_x11_foreground_window();
  ctx.app.manage<diagnostics::AppContextView>(std::make_shared<insertion::AppContextStateView>(state, foreground));
  // The window the user works in, for the paste's guards and the context command.
  ctx.app.manage<platform::ForegroundWindow>(foreground);
  ctx.app.manage(std::make_shared<insertion::InputSimulatorSource>(
      insertion::InputSimulatorSource{platform::linux_x11::make_xtest_input_simulator}));
  // Smart paste reads the text before the caret of the field it pastes into.
  ctx.app.manage<platform::CaretTextReader>(ctx.services.caret ? ctx.services.caret
                                                                 : platform::linux_x11::make_atspi_caret_text_reader());
  return ok();
}

// The one pending browser sign-in, asked by the deep-link listener.
Status manage_sign_in(StartupContext& ctx) {
  ctx.app.manage<commands::PendingAuthFlow>(std::make_shared<commands::PendingAuthFlow>());
  return ok();
}

Status manage_vocabulary_store_row(StartupContext& ctx) {
  manage_vocabulary_store(ctx.app, ctx.data_dir);
  return ok();
}

Status manage_session_glossary_row(StartupContext& ctx) {
  manage_session_glossary(ctx.app, ctx.data_dir, ctx.store);
  return ok();
}

Status manage_voice_profile_row(StartupContext& ctx) {
  manage_voice_profile(ctx.app, ctx.data_dir);
  return ok();
}

Status manage_diagnostics(StartupContext& ctx) {
  manage_diagnostics_state(ctx.app);
  return ok();
}

Status manage_startup_warmup(StartupContext& ctx) {
  auto state = make_startup_warmup_state(ctx.app);
  ctx.app.manage<StartupWarmupState>(state);
  ctx.app.manage<transcription::StartupWarmupRefresher>(state);
  ctx.app.manage<config::StartupWarmupStatusView>(state);
  return ok();
}

Status listen_for_readiness(StartupContext& ctx) {
  std::weak_ptr<framework::App> weak = ctx.app.weak_from_this();
  ctx.app.listen("desktop-ui-ready", [weak](const framework::Event&) {
    if (auto owner = weak.lock()) handle_desktop_ui_ready(*owner);
  });
  ctx.app.listen("desktop-auth-ready", [weak](const framework::Event&) {
    auto owner = weak.lock();
    if (!owner) return;
    log::info(log::kAppTarget, "Frontend completed desktop auth; showing main window");
    show_main_window(*owner);
  });
  return ok();
}

// --- core initialisation ----------------------------------------------------------------

Status start_core_logic(StartupContext& ctx) {
  ctx.outer_timer = now();
  TRAY_AVAILABLE.store(false, std::memory_order_relaxed);
  ctx.total_timer = now();
  log::info(log::kAppTarget, "[startup] initialize_core_logic — start");
  // A start that is not asked to stay hidden shows the main window at its end: the
  // window host prepares for it (loads the web engine) while the managers are built.
  // Not when a tray is to be shown: while the engine loads, every thread the start makes
  // waits for the dynamic loader, and the tray comes first (the launch step loads the
  // engine once the tray has registered and the window is shown).
  const bool tray_to_show = !ctx.flags.no_tray && ctx.settings.show_tray_icon;
  if (!ctx.flags.start_hidden && !ctx.settings.start_hidden && !tray_to_show) {
    if (auto windows = ctx.app.state<framework::Windows>()) windows->prepare_first_window();
  }
  return ok();
}

Status build_model_manager(StartupContext& ctx) {
  Steady start = now();
  models::ModelManagerOptions options;
  options.app_data_dir = ctx.data_dir;
  // The program's own data folder has its cache under XDG_CACHE_HOME; one given by a test
  // keeps its cache inside it.
  if (ctx.services.app_data_dir.empty()) options.app_cache_dir = paths::app_cache_dir();
  if (!ctx.flags.model_asset_origin.empty()) options.asset_origin = ctx.flags.model_asset_origin;
  auto built = models::ModelManager::create(std::make_shared<models::StoreModelSettings>(ctx.store),
                                            std::make_shared<framework::AppEventSink>(ctx.app.weak_from_this()), std::move(options));
  if (!built) return fail(failed_in_data_folder("model manager", built.error().message, ctx.data_dir));
  log_timing("ModelManager::new", start);
  ctx.models = *built;
  register_later(ctx, ctx.models);
  return ok();
}

Status build_transcription_manager(StartupContext& ctx) {
  Steady start = now();
  transcription::TranscriptionManagerDeps deps;
  deps.models = ctx.models;
  deps.settings = ctx.store;
  deps.events = std::make_shared<framework::AppEventSink>(ctx.app.shared_from_this());
  deps.coordinator = ctx.app.state_lookup<diagnostics::CoordinatorView>();
  auto manager = transcription::TranscriptionManager::create(std::move(deps));
  std::weak_ptr<settings::SettingsStore> store = ctx.store;
  manager->set_custom_word_matcher(std::make_shared<text::CustomWordStage>([store] {
    auto owner = store.lock();
    // Every recognition asks: read the stored member, not the whole record (a full read
    // runs the load passes and asks the credential store for every key).
    const double fallback = settings::AppSettings{}.word_correction_threshold;
    auto stored = owner ? owner->read_stored_settings_value() : Result<std::optional<Json>>(std::nullopt);
    if (!stored || !*stored || !(*stored)->is_object()) return fallback;
    auto it = (*stored)->find("word_correction_threshold");
    return it != (*stored)->end() && it->is_number() ? it->get<double>() : fallback;
  }, make_dictated_names(ctx.app.weak_from_this())));
  log_timing("TranscriptionManager::new", start);
  // Learned terms consult every word list: with a learning switch on, they are read in the
  // background now, not in the first dictation that meets a near form.
  const settings::AppSettings defaults;
  if (stored_setting_flag(*ctx.store, "adaptive_vocabulary_enabled", defaults.adaptive_vocabulary_enabled) ||
      stored_setting_flag(*ctx.store, "adaptive_voice_profile_enabled", defaults.adaptive_voice_profile_enabled))
    text::prepare_word_lists();
  manager->set_vocabulary_sources(make_learned_vocabulary_sources(ctx.app.weak_from_this(), ctx.store));
  register_later(ctx, manager);
  register_later<diagnostics::TranscriptionView>(ctx, manager);
  return ok();
}

// The engine asks for a microphone refresh after a model change; the recording manager
// applies the stored choice.
class MicrophoneRefresh final : public transcription::MicrophoneStreamRefresher {
 public:
  explicit MicrophoneRefresh(std::weak_ptr<audio::AudioRecordingManager> manager) : manager_(std::move(manager)) {}
  Status update_selected_device() override {
    auto manager = manager_.lock();
    return manager ? manager->update_selected_device() : ok();
  }

 private:
  std::weak_ptr<audio::AudioRecordingManager> manager_;
};

// The audio commands' warm-up requests go to the start-up warm-up state.
class WarmupRequests final : public commands::StartupWarmupRequester {
 public:
  explicit WarmupRequests(std::weak_ptr<framework::App> app) : app_(std::move(app)) {}
  void request_startup_warmup(std::string_view reason) override {
    auto app = app_.lock();
    auto warmup = app ? app->state<StartupWarmupState>() : nullptr;
    if (warmup) warmup->request_startup_warmup(reason);
  }

 private:
  std::weak_ptr<framework::App> app_;
};

Status build_audio_manager(StartupContext& ctx) {
  Steady start = now();
  audio::RecordingManagerServices services;
  services.settings = ctx.store;
  auto input_host = platform::linux_audio::make_pulse_audio_host();
  services.input_host = input_host;
  services.output_host = platform::linux_audio::make_pulse_output_host();
  services.output_mute = platform::linux_audio::make_pulse_output_mute();
  // The dictation pauses and resumes media through the controller the manager resumes on a cancel.
  auto media = std::make_shared<audio::MediaController>(platform::make_mpris_media_players());
  services.media = media;
  auto sounds = std::make_shared<audio::FeedbackSounds>(ctx.store, services.output_host, std::filesystem::path{},
                                                        ctx.data_dir);
  connect_recording_services(services, ctx.app);
  // After a sound server restart the stream is ready again before the next dictation, and
  // a dictation that was recording records again as soon as the server is back.
  services.reopen_lost_stream_every = std::chrono::milliseconds(500);
  services.rejoin_lost_stream_every = std::chrono::milliseconds(100);
  auto manager = audio::AudioRecordingManager::create(std::move(services));
  log_timing("AudioRecordingManager::new", start);
  register_later(ctx, manager);
  // The microphone check of onboarding opens the same sound system the recorder uses.
  register_later<platform::AudioHost>(ctx, input_host);
  register_later<diagnostics::RecordingView>(ctx, manager);
  register_later(ctx, media);
  register_later(ctx, sounds);
  register_later<transcription::MicrophoneStreamRefresher>(ctx, std::make_shared<MicrophoneRefresh>(manager));
  register_later(ctx, make_startup_microphone(manager));
  register_later<commands::StartupWarmupRequester>(ctx, std::make_shared<WarmupRequests>(ctx.app.weak_from_this()));
  return ok();
}

Status build_history_manager(StartupContext& ctx) {
  Steady start = now();
  history::HistoryManagerDeps deps;
  deps.data_dir = ctx.data_dir;
  deps.settings = ctx.store;
  deps.events = std::make_shared<framework::AppEventSink>(ctx.app.shared_from_this());
  auto built = history::HistoryManager::create(std::move(deps));
  if (!built) return fail(failed_in_data_folder("history manager", built.error().message, ctx.data_dir));
  log_timing("HistoryManager::new", start);
  register_later(ctx, *built);
  return ok();
}

Status build_dictionary_manager(StartupContext& ctx) {
  Steady start = now();
  auto dictionary = std::make_shared<text::DictionaryManager>(ctx.data_dir / text::kDictionaryFileName);
  // The built-in term patterns compile in the background now, not in the first
  // dictation that names a term.
  text::prepare_builtin_term_rules();
  log_timing("DictionaryManager::new", start);
  register_later(ctx, dictionary);
  return ok();
}

Status build_note_manager(StartupContext& ctx) {
  Steady start = now();
  auto built = meetings::NoteManager::create(ctx.data_dir);
  if (!built) return fail(failed_in_data_folder("note manager", built.error().message, ctx.data_dir));
  log_timing("NoteManager::new", start);
  ctx.app.manage<meetings::NoteManager>(*built);
  return ok();
}

Status build_meeting_manager(StartupContext& ctx) {
  Steady start = now();
  auto built = meetings::MeetingManager::create(ctx.data_dir);
  if (!built) return fail(failed_in_data_folder("meeting manager", built.error().message, ctx.data_dir));
  log_timing("MeetingManager::new", start);
  ctx.app.manage<meetings::MeetingManager>(*built);
  // Meeting detection reads the system's process table (unless a list is managed already).
  ctx.app.manage<platform::ProcessList>(platform::make_os_process_list());
  return ok();
}

Status build_correction_tracker(StartupContext& ctx) {
  Steady start = now();
  auto tracker = std::make_shared<text::CorrectionTracker>(ctx.data_dir / text::kCorrectionCountsFileName);
  log_timing("CorrectionTracker::new", start);
  register_later(ctx, tracker);
  register_later(ctx, make_correction_counts(tracker));
  return ok();
}

Status register_managers(StartupContext& ctx) {
  for (auto& registration : ctx.pending_registrations) registration();
  ctx.pending_registrations.clear();
  for (auto& work : ctx.after_registration) work();
  ctx.after_registration.clear();
  return ok();
}

Status note_calibration_on_demand(StartupContext&) {
  log::info(log::kAppTarget, "[startup] skipping eager adaptive Whisper calibration; calibration remains on-demand");
  return ok();
}

Status sync_autostart_setting(StartupContext& ctx) {
  auto autostart = ctx.app.state<platform::Autostart>();
  if (!autostart) return ok();
  bool enabled = ctx.store->get_settings().autostart_enabled;
  Status synced = enabled ? autostart->enable() : autostart->disable();
  if (synced) return ok();
  if (!enabled && synced.error().code == platform::kAutostartEntryAbsent)
    log::info(log::kAppTarget, "Autostart entry already absent while syncing disabled state; skipping noisy warning.");
  else
    log::warn(log::kAppTarget, "Failed to sync autostart setting: {}", synced.error().message);
  return ok();
}

Status build_tray_icon(StartupContext& ctx) {
  ctx.app.manage<config::TrayIconSetting>(make_tray_icon_setting(ctx.app.weak_from_this()));
  TrayFactory factory = ctx.services.tray_factory;
  if (!factory) {
    std::weak_ptr<framework::App> weak = ctx.app.weak_from_this();
    factory = [weak](const std::string& icon) -> Result<std::shared_ptr<framework::Tray>> {
      auto made = framework::gtk::AyatanaTray::create(weak, std::string(paths::kAppIdentifier), icon);
      if (!made) return tl::unexpected(made.error());
      return std::shared_ptr<framework::Tray>(*made);
    };
  }
  auto host =
      ctx.services.tray_host ? ctx.services.tray_host : std::function<Result<bool>()>(framework::gtk::status_notifier_host);
  // The icon paths carry their "resources/" folder; they resolve against the program's folder.
  auto base = ctx.services.resource_dir.empty() ? paths::resource_dir().parent_path() : ctx.services.resource_dir;
  return create_tray_icon(ctx.app, factory, base, host, ctx.flags.no_tray);
}

Status listen_model_state_changed(StartupContext& ctx) {
  std::weak_ptr<framework::App> weak = ctx.app.weak_from_this();
  ctx.app.listen("model-state-changed", [weak](const framework::Event&) {
    auto owner = weak.lock();
    if (!owner) return;
    build_tray_menu(*owner, TrayIconState::Idle);
    // A load that failed or came through changes what the home says of the model.
    if (auto refresher = owner->state<transcription::StartupWarmupRefresher>())
      refresher->refresh_startup_warmup("model-state-changed");
  });
  return ok();
}

Status finish_core_logic(StartupContext& ctx) {
  log::info(log::kAppTarget, "[startup] initialize_core_logic — TOTAL {}ms", elapsed_ms(ctx.total_timer));
  return ok();
}

// --- after core initialisation ----------------------------------------------------------

// The slot starts empty: nothing of the local server is installed or started here.
Status manage_llama_server_slot(StartupContext& ctx) {
  auto config = std::make_shared<llm::LocalLlmConfig>();
  config->llama.app_data_dir = ctx.data_dir;
  ctx.app.manage<llm::LocalLlmConfig>(config);
  ctx.app.manage<llm::LlamaServerSlot>(std::make_shared<llm::LlamaServerSlot>());
  return ok();
}

Status refresh_warmup_after_core(StartupContext& ctx) {
  if (auto warmup = ctx.app.state<StartupWarmupState>()) warmup->refresh_startup_warmup("core-logic-initialized");
  log::info(log::kAppTarget, "[startup] initialize_core_logic (outer) — {}ms", elapsed_ms(ctx.outer_timer));
  log::info(log::kAppTarget, "[startup] skipping eager llama prefetch; LLM assets remain on-demand");
  return ok();
}

// Written at every start, so that a moved program is found again.
Status register_url_scheme(StartupContext& ctx) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  Status registered = ec ? fail("cannot find the program's own path: " + ec.message()) : ok();
  if (registered) {
    platform::UrlSchemeEntry entry{"quillora", std::string(paths::kAppIdentifier), "Quillora", exe};
    auto data_home = ctx.services.xdg_data_home.empty() ? platform::xdg_data_home() : ctx.services.xdg_data_home;
    auto config_home =
        ctx.services.xdg_config_home.empty() ? platform::xdg_config_home() : ctx.services.xdg_config_home;
    registered = platform::register_url_scheme_handler(entry, data_home, config_home);
  }
  if (!registered) log::warn(log::kAppTarget, "Failed to register quillora:// scheme: {}", registered.error().message);
  return ok();
}

Status listen_for_deep_links(StartupContext& ctx) {
  listen_for_deep_link_urls(ctx.app);
  return ok();
}

Status start_secure_settings(StartupContext& ctx) {
  auto machine = ctx.services.machine ? ctx.services.machine : platform::make_linux_machine_sources();
  auto started =
      settings::start_secure_settings_loader(ctx.store, std::move(machine), std::string(settings::application_version()),
                                             [weak = ctx.app.weak_from_this()]() -> std::shared_ptr<void> {
                                               auto app = weak.lock();
                                               return app ? app->hold_for_work() : nullptr;
                                             });
  if (ctx.services.secure_settings_started) ctx.services.secure_settings_started(std::move(started));
  return ok();
}

Status launch(StartupContext& ctx) {
  if (!ctx.services.launch) return ok();
  LaunchDecision decision = decide_launch(ctx.flags.start_hidden, ctx.flags.no_tray, ctx.settings.start_hidden,
                                          ctx.settings.show_tray_icon, TRAY_AVAILABLE.load());
  decision.driven = ctx.flags.driven;
  apply_launch_mode(ctx.app, decision);
  return ok();
}

}  // namespace

uint8_t file_log_level_for(int log_level_index, bool debug) {
  if (debug || log_level_index < 0) return 5;
  if (log_level_index > 4) return 1;
  return static_cast<uint8_t>(5 - log_level_index);
}

const std::vector<StartupEntry>& startup_table() {
  // One row per step, each with its owner's work.
  static const std::vector<StartupEntry> table = {
      {"get_settings_fast", "settings", read_settings_fast},
      {"FILE_LOG_LEVEL", "shell", apply_file_log_level},
      {"TranscriptionCoordinator", "dictation pipeline", plan_dictation_pipeline},
      {"ActiveChunkingHandle", "dictation pipeline", manage_active_chunking_handle},
      {"ActiveWorkerCancelFlag", "dictation pipeline", manage_active_worker_cancel_flag},
      {"AppContextState", "text insertion", manage_app_context_state},
      {"sign-in", "sign-in", manage_sign_in},
      {"VocabularyStore", "adaptive vocabulary", manage_vocabulary_store_row},
      {"SessionGlossaryState", "session glossary", manage_session_glossary_row},
      {"LlamaServerSlot", "local language model server", manage_llama_server_slot},
      {"VoiceProfile", "voice profile", manage_voice_profile_row},
      {"diagnostics state", "diagnostics", manage_diagnostics},
      {"StartupWarmupState", "shell", manage_startup_warmup},
      {"readiness listeners", "shell", listen_for_readiness},
      {"initialize_core_logic", "shell", start_core_logic},
      {"AudioRecordingManager::new", "audio", build_audio_manager},
      {"ModelManager::new", "models", build_model_manager},
      {"TranscriptionManager::new", "transcription", build_transcription_manager},
      {"HistoryManager::new", "history", build_history_manager},
      {"DictionaryManager::new", "text", build_dictionary_manager},
      {"CorrectionTracker::new", "correction learning", build_correction_tracker},
      {"register managers", "shell", register_managers},
      {"NoteManager::new", "meetings", build_note_manager},
      {"MeetingManager::new", "meetings", build_meeting_manager},
      {"calibration", "shell", note_calibration_on_demand},
      {"tray icon", "shell", build_tray_icon},
      {"model-state listener", "shell", listen_model_state_changed},
      {"sync_autostart_setting", "shell", sync_autostart_setting},
      {"initialize_core_logic TOTAL", "shell", finish_core_logic},
      {"startup warm-up refresh", "shell", refresh_warmup_after_core},
      {"register_url_scheme", "shell", register_url_scheme},
      {"deep-link listener", "shell", listen_for_deep_links},
      {"secure settings load", "settings", start_secure_settings},
      {"launch", "shell", launch},
  };
  return table;
}

Status setup_step(framework::App& app, const SetupFlags& flags, StartupServices services) {
  log::info(log::kAppTarget, "[startup] setup() — start");
  StartupContext ctx{app, flags, std::move(services), {}, now(), {}, {}, nullptr, {}, {}, {}, nullptr};
  if (ctx.services.timer) app.manage<StartupTimer>(ctx.services.timer);
  ctx.data_dir = ctx.services.app_data_dir.empty() ? paths::app_data_dir() : ctx.services.app_data_dir;
  // Our folders hold recordings, dictated text and downloads: owner-only when we make them.
  // A failure here shows again, with its consequence, in the step that needs the folder.
  for (const auto& dir : {ctx.data_dir, ctx.data_dir / "recordings", ctx.data_dir / "models"}) {
    if (Status made = create_private_directories(dir); !made) log::warn(log::kAppTarget, "{}", made.error().message);
  }
  for (const StartupEntry& entry : startup_table()) {
    Status done = entry.run(ctx);
    if (!done) return done;
  }
  return ok();
}

}  // namespace quillora::shell
