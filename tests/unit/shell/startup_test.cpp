#include <sys/stat.h>

#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/feedback_sounds.h"
#include "audio/media_control.h"
#include "audio/recording_manager.h"
#include "commands/audio_commands.h"
#include "commands/command_registry.h"
#include "commands/diagnostics_sources.h"
#include "commands/dispatcher.h"
#include "core/log.h"
#include "commands/auth_commands.h"
#include "diagnostics/runtime_diagnostics.h"
#include "diagnostics/runtime_observability.h"
#include "diagnostics/views.h"
#include "dictation/dictation_pipeline.h"
#include "dictation/shortcut_event_handler.h"
#include "shell/app_adapters.h"
#include "dictation/shortcut_ports.h"
#include "dictation/transcription_coordinator.h"
#include "framework/app.h"
#include "framework/fake/fake_desktop.h"
#include "framework/page_server.h"
#include "history/history_manager.h"
#include "insertion/app_context_state.h"
#include "insertion/insertion_services.h"
#include "insertion/recording_overlay.h"
#include "llm/llama_server.h"
#include "meetings/stores.h"
#include "models/model_manager.h"
#include "platform/fake/fake_autostart.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_insertion_services.h"
#include "platform/fake/fake_machine_sources.h"
#include "settings/app_version.h"
#include "settings/settings_store.h"
#include "shell/learning_startup.h"
#include "shell/process_flags.h"
#include "shell/setup.h"
#include "shell/startup_warmup.h"
#include "shell/tray_icon.h"
#include "test_support/command_call.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"
#include "text/correction_tracker.h"
#include "text/dictionary_manager.h"
#include "text/session_glossary.h"
#include "text/vocabulary_store.h"
#include "text/voice_profile.h"
#include "transcription/transcription_manager.h"

namespace quillora::shell {
namespace {

using testing::HasSubstr;

using test_support::LogCapture;

// The info lines of the start-up trace among the shell's records.
std::vector<std::string> startup_lines(const LogCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& r : capture.records())
    if (r.message.rfind("[startup]", 0) == 0 && r.level == log::Level::info) lines.push_back(r.message);
  return lines;
}

struct Startup {
  test_support::TempDir dir;
  std::shared_ptr<framework::App> app;
  std::shared_ptr<platform::FakeAutostart> autostart = std::make_shared<platform::FakeAutostart>();
  std::vector<std::future<void>> loaders;
  std::shared_ptr<framework::fake::FakeTray> tray = std::make_shared<framework::fake::FakeTray>();
  std::shared_ptr<platform::fake::FakeForegroundWindow> foreground =
      std::make_shared<platform::fake::FakeForegroundWindow>();
  int warmup_events = 0;

  // `windows`: the window host's service, as the program has it before start-up.
  explicit Startup(std::shared_ptr<framework::fake::FakeWindows> windows = nullptr) {
    framework::AppBuilder builder({.use_default_main_context = false});
    builder.manage<platform::Autostart>(autostart);
    if (windows) builder.manage<framework::Windows>(windows);
    app = *builder.build({"com.quillora.test", "Quillora"});
    app->listen(std::string(kStartupWarmupChangedEvent), [this](const framework::Event&) { ++warmup_events; });
  }
  ~Startup() {
    for (auto& loader : loaders) loader.wait();
  }
  Status run(std::filesystem::path data_dir, SetupFlags flags = {}) {
    StartupServices services;
    services.credentials = std::make_shared<platform::FakeCredentialStore>();
    services.machine = std::make_shared<platform::FakeMachineSources>();
    services.foreground = foreground;
    services.caret = std::make_shared<platform::fake::FakeCaretTextReader>();
    services.app_data_dir = std::move(data_dir);
    services.xdg_data_home = dir.path() / "xdg-data";
    services.xdg_config_home = dir.path() / "xdg-config";
    services.launch = false;
    services.tray_factory = [this](const std::string&) -> Result<std::shared_ptr<framework::Tray>> { return tray; };
    services.tray_host = []() -> Result<bool> { return true; };
    services.resource_dir = dir.path() / "program";
    services.secure_settings_started = [this](std::future<void> f) { loaders.push_back(std::move(f)); };
    return setup_step(*app, flags, std::move(services));
  }
};

// The line without its trailing "<n>ms".
std::string without_time(std::string line) {
  if (line.size() >= 2 && line.ends_with("ms")) {
    size_t digits = line.size() - 2;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1]))) --digits;
    if (digits < line.size() - 2) line.erase(digits);
  }
  return line;
}

TEST(Startup, RecordsRegistrationsAndEmptyRowsInOrder) {
  LogCapture capture{log::kAppTarget};
  Startup startup;
  ASSERT_TRUE(startup.run(startup.dir.path()));
  auto& app = *startup.app;

  // Record order, the times cut off.
  std::vector<std::string> lines = startup_lines(capture);
  std::vector<std::string> cut;
  for (auto& line : lines) cut.push_back(without_time(line));
  EXPECT_THAT(cut, testing::ElementsAre("[startup] setup() — start", "[startup] get_settings_fast — ",
                                        "[startup] initialize_core_logic — start",
                                        "[startup] AudioRecordingManager::new — ", "[startup] ModelManager::new — ",
                                        "[startup] TranscriptionManager::new — ",
                                        "[startup] HistoryManager::new — ",
                                        "[startup] DictionaryManager::new — ",
                                        "[startup] CorrectionTracker::new — ",
                                        "[startup] TranscriptionCoordinator::new — ",
                                        "[startup] NoteManager::new — ", "[startup] MeetingManager::new — ",
                                        "[startup] skipping eager adaptive Whisper calibration; calibration remains "
                                        "on-demand",
                                        "[startup] initialize_core_logic — TOTAL ",
                                        "[startup] initialize_core_logic (outer) — ",
                                        "[startup] skipping eager llama prefetch; LLM assets remain on-demand"));

  // What is registered, and what is not.
  EXPECT_TRUE(app.state<settings::SettingsStore>());
  EXPECT_TRUE(app.state<models::ModelManager>());
  EXPECT_TRUE(app.state<transcription::TranscriptionManager>());
  EXPECT_TRUE(app.state<diagnostics::TranscriptionView>());
  EXPECT_TRUE(app.state<text::DictionaryManager>());
  EXPECT_TRUE(app.state<history::HistoryManager>());
  EXPECT_TRUE(app.state<meetings::NoteManager>());
  EXPECT_TRUE(app.state<meetings::MeetingManager>());
  EXPECT_TRUE(std::filesystem::exists(startup.dir.path() / "meetings.db"));
  EXPECT_TRUE(app.state<audio::AudioRecordingManager>());
  EXPECT_TRUE(app.state<diagnostics::RecordingView>());
  EXPECT_TRUE(app.state<audio::MediaController>());
  EXPECT_TRUE(app.state<audio::FeedbackSounds>());
  EXPECT_TRUE(app.state<transcription::MicrophoneStreamRefresher>());
  EXPECT_TRUE(app.state<commands::StartupWarmupRequester>());
  EXPECT_TRUE(std::filesystem::exists(startup.dir.path() / "history.db"));
  EXPECT_TRUE(app.state<diagnostics::RuntimeObservability>());
  EXPECT_TRUE(app.state<insertion::AppContextState>());
  EXPECT_TRUE(app.state<transcription::StartupWarmupRefresher>());
  EXPECT_TRUE(app.state<StartupMicrophone>()) << "the recording manager answers the warm-up's preflight";
  // The learned vocabulary: stores, the glossary's watcher, the profile as the diagnostics' view.
  EXPECT_TRUE(app.state<text::VocabularyStoreState>());
  EXPECT_TRUE(app.state<text::SessionGlossaryState>());
  EXPECT_TRUE(app.state<text::SessionGlossaryWatcher>());
  auto profile = app.state<text::VoiceProfileState>();
  ASSERT_TRUE(profile);
  EXPECT_EQ(app.state<diagnostics::VoiceProfileView>().get(), profile.get());
  EXPECT_TRUE(app.state<text::CorrectionTracker>());
  // The learned stores reach the commands above them: a correction shows in the weekly
  // report's counts, a new custom word in the adaptive vocabulary.
  ASSERT_TRUE(app.state<text::CorrectionTracker>()->record("teh", "the"));
  ASSERT_TRUE(app.state<meetings::CorrectionCountsPort>());
  EXPECT_THAT(app.state<meetings::CorrectionCountsPort>()->correction_counts(), testing::ElementsAre(1u));
  ASSERT_TRUE(app.state<commands::CustomWordsVocabulary>());
  app.state<commands::CustomWordsVocabulary>()->record_custom_words_in_vocabulary({"Zelnor"}, std::nullopt);
  EXPECT_NE(text::vocabulary_json_text(app.state<text::VocabularyStoreState>()->snapshot()).find("Zelnor"),
            std::string::npos);
  // The local server's slot is registered empty: nothing is installed or started.
  ASSERT_TRUE(app.state<llm::LlamaServerSlot>());
  EXPECT_FALSE(app.state<llm::LlamaServerSlot>()->child);
  ASSERT_TRUE(app.state<llm::LocalLlmConfig>());
  EXPECT_EQ(app.state<llm::LocalLlmConfig>()->llama.app_data_dir, startup.dir.path());
  EXPECT_FALSE(std::filesystem::exists(startup.dir.path() / "quillora-llm"));
  // One coordinator behind the handler's, the diagnostics' and the paste's views.
  auto coordinator = app.state<dictation::TranscriptionCoordinator>();
  ASSERT_TRUE(coordinator);
  EXPECT_EQ(app.state<dictation::CoordinatorInput>().get(), coordinator.get());
  EXPECT_EQ(app.state<diagnostics::CoordinatorView>().get(), coordinator.get());
  EXPECT_EQ(app.state<insertion::TranscriptionCoordinatorPort>().get(), coordinator.get());
  EXPECT_TRUE(app.state<dictation::DictationPipeline>());
  EXPECT_TRUE(app.state<insertion::TrayIconPort>());
  auto actions = app.state<dictation::ActionTable>();
  ASSERT_TRUE(actions);
  EXPECT_TRUE(actions->lookup_action("transcribe"));
  EXPECT_FALSE(actions->lookup_action("no_such_binding"));

  // Every row has its subsystem's work, and no line says a subsystem is missing.
  for (const auto& entry : startup_table()) EXPECT_TRUE(entry.run) << entry.step;
  for (const auto& r : capture.records()) {
    EXPECT_THAT(r.message, testing::Not(HasSubstr("not part of this build"))) << r.message;
    EXPECT_THAT(r.message, testing::Not(HasSubstr("not initialized"))) << r.message;
  }

  // The warm-up status was refreshed after core initialisation: stored with a time and
  // emitted once; the model manager now knows the selected model or the cloud is used.
  auto warmup = app.state<StartupWarmupState>();
  ASSERT_TRUE(warmup);
  EXPECT_GT(warmup->status().updated_at_ms, 0u);
  EXPECT_EQ(startup.warmup_events, 1);
  // No idle icon in this program folder: no tray, and start-up completed all the same.
  EXPECT_FALSE(TRAY_AVAILABLE.load());
  EXPECT_FALSE(app.state<framework::Tray>());

  // The URL scheme's handler entry, the default set beside what was there.
  EXPECT_TRUE(std::filesystem::exists(startup.dir.path() / "xdg-data/applications/com.quillora.desktop.desktop"));
  EXPECT_TRUE(std::filesystem::exists(startup.dir.path() / "xdg-config/mimeapps.list"));

  // Autostart off and no entry: the quiet info line, never the warning.
  bool quiet = false, noisy = false;
  for (const auto& r : capture.records()) {
    quiet |= r.message == "Autostart entry already absent while syncing disabled state; skipping noisy warning.";
    noisy |= r.message.find("Failed to sync autostart setting") != std::string::npos;
  }
  EXPECT_TRUE(quiet);
  EXPECT_FALSE(noisy);
}

// The real registrations, with fakes only at the desktop's edge: every state, view and
// port a subsystem looks up while it runs is there, and one diagnostics snapshot has
// every field the program can know at rest (the rest describe a dictation, a chosen
// device or a model, of which there is none yet).
TEST(Startup, TheRealWiringLeavesNoSeamEmpty) {
  LogCapture capture{log::kAppTarget};
  LogCapture every_target;
  Startup startup(std::make_shared<framework::fake::FakeWindows>());
  startup.foreground->reading = {true, "Draft", "editor"};
  ASSERT_TRUE(startup.run(startup.dir.path()));
  for (auto& loader : startup.loaders) loader.wait();
  auto& app = *startup.app;

  const std::vector<std::pair<const char*, bool>> seams = {
      {"SettingsStore", !!app.state<settings::SettingsStore>()},
      {"SettingsView", !!app.state<diagnostics::SettingsView>()},
      {"AppInfoView", !!app.state<diagnostics::AppInfoView>()},
      {"AppContextView", !!app.state<diagnostics::AppContextView>()},
      {"CoordinatorView", !!app.state<diagnostics::CoordinatorView>()},
      {"TranscriptionView", !!app.state<diagnostics::TranscriptionView>()},
      {"RecordingView", !!app.state<diagnostics::RecordingView>()},
      {"VoiceProfileView", !!app.state<diagnostics::VoiceProfileView>()},
      {"RuntimeObservability", !!app.state<diagnostics::RuntimeObservability>()},
      {"CoordinatorInput", !!app.state<dictation::CoordinatorInput>()},
      {"DictationPipeline", !!app.state<dictation::DictationPipeline>()},
      {"DictationControl", !!app.state<dictation::DictationControl>()},
      {"ActionTable", !!app.state<dictation::ActionTable>()},
      {"RecordingControl", !!app.state<dictation::RecordingControl>()},
      {"OverlayNotifier", !!app.state<dictation::OverlayNotifier>()},
      {"RecordingOverlay", !!app.state<insertion::RecordingOverlay>()},
      {"TrayIconPort", !!app.state<insertion::TrayIconPort>()},
      {"TranscriptionCoordinatorPort", !!app.state<insertion::TranscriptionCoordinatorPort>()},
      {"AppContextState", !!app.state<insertion::AppContextState>()},
      {"CaretTextReader", !!app.state<platform::CaretTextReader>()},
      {"PendingAuthFlow", !!app.state<commands::PendingAuthFlow>()},
      {"StartupWarmupState", !!app.state<StartupWarmupState>()},
      {"StartupWarmupRefresher", !!app.state<transcription::StartupWarmupRefresher>()},
      {"MicrophoneStreamRefresher", !!app.state<transcription::MicrophoneStreamRefresher>()},
      {"StartupWarmupRequester", !!app.state<commands::StartupWarmupRequester>()},
      {"LlamaServerSlot", !!app.state<llm::LlamaServerSlot>()},
      {"ChunkingHandle", !!app.state<dictation::ActiveChunkingHandle>()},
      {"WorkerCancelFlag", !!app.state<dictation::ActiveWorkerCancelFlag>()},
  };
  for (const auto& [name, present] : seams) EXPECT_TRUE(present) << name;

  auto snapshot = diagnostics::to_json(
      diagnostics::capture_runtime_diagnostics(commands::diagnostics_sources(app)));
  EXPECT_EQ(snapshot["app_version"], std::string(settings::application_version()));
  EXPECT_EQ(snapshot["app_version"], "0.7.25");
  EXPECT_EQ(snapshot["paste_method"], "CtrlV");
  EXPECT_EQ(snapshot["clipboard_handling"], "DontModify");
  EXPECT_EQ(snapshot["current_app_context"].is_object(), true) << snapshot.dump();
  // Fields that stay null until a dictation, a chosen device or a loaded model gives them a value.
  const std::set<std::string> empty_at_rest = {
      "operation_id", "active_stage", "cancelled_at_stage", "loaded_model_id", "loaded_model_name",
      "selected_microphone", "selected_output_device", "last_audio_error", "device_resolution",
      "adaptive_silence_threshold_ms", "adaptive_voice_profile", "active_voice_profile_segment",
      "active_voice_runtime_adjustment",
      "last_transcription_app_context", "parakeet_quality", "last_pipeline_profile"};
  for (const auto& [key, value] : snapshot.items())
    if (value.is_null()) {
      EXPECT_TRUE(empty_at_rest.count(key)) << key << " is null";
    }

  for (const auto& r : capture.records()) {
    EXPECT_THAT(r.message, testing::Not(HasSubstr("not part of this build"))) << r.message;
    EXPECT_THAT(r.message, testing::Not(HasSubstr("not initialized"))) << r.message;
    EXPECT_THAT(r.message, testing::Not(HasSubstr("not running yet"))) << r.message;
  }
  // Every subsystem writes under the program's one root target (history and meetings among them).
  std::set<std::string> targets;
  for (const auto& r : every_target.records()) targets.insert(r.target);
  EXPECT_TRUE(targets.count("quillora_app_lib::managers::history"));
  EXPECT_TRUE(targets.count("quillora_app_lib::managers::meetings"));
  for (const auto& target : targets) EXPECT_THAT(target, testing::StartsWith(std::string(log::kAppTarget))) << target;
}

// A press of the dictation shortcut goes from the coordinator's channel and the action
// table through the pipeline to
// the model manager: a model that is not downloaded blocks the start and closes the
// operation, and the warm-up status is refreshed.
TEST(Startup, ADictationPressReachesThePipelineAndTheModelManager) {
  Startup startup;
  ASSERT_TRUE(startup.run(startup.dir.path()));
  auto& app = *startup.app;
  auto models = app.state<models::ModelManager>()->list_models();
  auto absent = std::find_if(models.begin(), models.end(), [](const auto& m) { return !m.is_downloaded; });
  ASSERT_NE(absent, models.end());
  auto store = app.state<settings::SettingsStore>();
  auto settings = store->get_settings();
  settings.transcription_engine_mode = settings::TranscriptionEngineMode::Local;
  settings.selected_model = absent->id;
  ASSERT_TRUE(store->write_settings(settings));
  // The coordinator's own thread runs the start: its closing lifecycle event is awaited.
  std::string blocked;
  std::vector<std::string> lifecycle;
  std::promise<void> closed;
  app.listen("transcription-warmup-blocked",
             [&](const framework::Event& event) { blocked = event.payload.get<std::string>(); });
  app.listen("transcription-lifecycle", [&](const framework::Event& event) {
    lifecycle.push_back(event.payload["state"].get<std::string>());
    if (event.payload["detail"] == "direct-start-blocked") closed.set_value();
  });
  int warmups_before = startup.warmup_events;
  // What the program logged, shown when the press does not close in time.
  LogCapture logs;

  // The press as the shortcut handler sends it (toggle mode).
  auto input = app.state<dictation::CoordinatorInput>();
  ASSERT_TRUE(input);
  input->send_input("transcribe", "ctrl+space", true, false);

  const bool closed_in_time = closed.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  std::string logged;
  for (const auto& r : logs.records()) logged += r.target + ": " + r.message + "\n";
  ASSERT_TRUE(closed_in_time) << "lifecycle so far: " << testing::PrintToString(lifecycle) << "\n" << logged;
  EXPECT_EQ(blocked, "Download your model to enable dictation. Model '" + absent->name + "' is not downloaded.");
  EXPECT_THAT(lifecycle, testing::ElementsAre("preparing_microphone", "completed"));
  auto state = app.state<dictation::TranscriptionCoordinator>()->snapshot();
  EXPECT_FALSE(state.active_operation_id);
  EXPECT_EQ(state.lifecycle_state, diagnostics::TranscriptionLifecycleState::completed);
  EXPECT_EQ(state.next_operation_id, 2u);
  EXPECT_GT(startup.warmup_events, warmups_before);
}

// The chunking state values are registered at start-up and are the ones the wired
// pipeline's cancel and stop reach.
TEST(Startup, TheCancelReachesTheRegisteredChunkingState) {
  Startup startup;
  ASSERT_TRUE(startup.run(startup.dir.path()));
  auto& app = *startup.app;
  auto handle = app.state<dictation::ActiveChunkingHandle>();
  auto flags = app.state<dictation::ActiveWorkerCancelFlag>();
  ASSERT_TRUE(handle);
  ASSERT_TRUE(flags);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  flags->publish(flag);
  handle->publish(dictation::ChunkingSession{});
  app.state<dictation::DictationPipeline>()->cancel_current_operation();
  EXPECT_TRUE(flag->load());
  EXPECT_FALSE(flags->holds_flag());
  EXPECT_FALSE(handle->holds_session());
}

// With a window host, the recording overlay is registered; the shortcut handler's pause
// reaches the recording manager and the overlay, and an action chosen during a recording
// reaches the overlay with its key and name.
TEST(Startup, TheOverlayThePauseAndTheActionChoiceAreWired) {
  auto windows = std::make_shared<framework::fake::FakeWindows>();
  Startup startup(windows);
  ASSERT_TRUE(startup.run(startup.dir.path()));
  auto& app = *startup.app;
  ASSERT_TRUE(app.state<insertion::RecordingOverlay>());
  ASSERT_TRUE(windows->create(insertion::recording_overlay_config()));

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, OrderedJson>> to_overlay;
  for (const char* name : {"recording-paused", "action-selected", "action-deselected"})
    app.listen(name, [&, name = std::string(name)](const framework::Event& event) {
      if (event.target_label != "recording_overlay") return;
      std::lock_guard lock(mutex);
      to_overlay.emplace_back(name, event.payload);
      changed.notify_all();
    });
  auto wait_for = [&](size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return to_overlay.size() >= n; });
  };

  auto handler = shell::shortcut_handler_context(startup.app, app.state<settings::SettingsStore>());
  auto recording = handler.recording();
  auto notifier = handler.overlay();
  ASSERT_TRUE(recording);
  ASSERT_TRUE(notifier);
  auto manager = app.state<audio::AudioRecordingManager>();
  EXPECT_FALSE(recording->recording_in_progress());
  EXPECT_TRUE(recording->toggle_pause());
  EXPECT_TRUE(manager->is_paused());
  EXPECT_FALSE(recording->toggle_pause());
  notifier->emit_overlay_paused(true);
  ASSERT_TRUE(wait_for(1));

  auto store = app.state<settings::SettingsStore>();
  ASSERT_TRUE(store->update_settings([](settings::AppSettings& s) {
    s.post_process_actions = {{3, "Formal", std::nullopt, "Make it formal", std::nullopt, std::nullopt}};
  }));
  auto coordinator = app.state<dictation::TranscriptionCoordinator>();
  auto op = coordinator->begin_preparing("transcribe");
  ASSERT_TRUE(op);
  ASSERT_TRUE(coordinator->advance_operation_lifecycle(*op, diagnostics::TranscriptionLifecycleState::recording,
                                                       "recording-started"));
  coordinator->select_action(3);
  ASSERT_TRUE(wait_for(2));
  coordinator->select_action(3);
  ASSERT_TRUE(wait_for(3));
  std::lock_guard lock(mutex);
  EXPECT_EQ(to_overlay, (std::vector<std::pair<std::string, OrderedJson>>{
                            {"recording-paused", OrderedJson(true)},
                            {"action-selected", OrderedJson{{"key", 3}, {"name", "Formal"}}},
                            {"action-deselected", OrderedJson(nullptr)}}));
}

TEST(Startup, AFailedModelManagerEndsStartUpAndRegistersNoManager) {
  LogCapture capture{log::kAppTarget};
  Startup startup;
  // The data folder is a plain file: the model folders cannot be made.
  auto blocked = startup.dir.path() / "not-a-folder";
  std::ofstream(blocked) << "x";
  Status result = startup.run(blocked);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message, testing::StartsWith("Failed to initialize model manager: "));
  EXPECT_THAT(result.error().message, HasSubstr(blocked.string())) << "the user is told where";
  auto& app = *startup.app;
  EXPECT_FALSE(app.state<models::ModelManager>());
  EXPECT_FALSE(app.state<transcription::TranscriptionManager>());
  EXPECT_FALSE(app.state<text::DictionaryManager>());
  EXPECT_FALSE(app.state<history::HistoryManager>());
  EXPECT_FALSE(app.state<audio::AudioRecordingManager>());
  EXPECT_FALSE(app.state<dictation::TranscriptionCoordinator>());
  EXPECT_FALSE(app.state<dictation::ActionTable>());
  for (const auto& line : startup_lines(capture)) {
    EXPECT_THAT(line, testing::Not(HasSubstr("ModelManager::new")));
    EXPECT_THAT(line, testing::Not(HasSubstr("TOTAL")));
  }
  EXPECT_EQ(startup.warmup_events, 0);
}

TEST(Startup, OurFoldersAreCreatedOwnerOnly) {
  Startup startup;
  const mode_t old_umask = ::umask(022);
  const auto data = startup.dir.path() / "share" / "com.quillora.desktop";
  Status result = startup.run(data);
  ::umask(old_umask);
  ASSERT_TRUE(result) << result.error().message;
  for (const auto& dir : {data, data / "recordings", data / "models"}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
  }
}

TEST(Startup, AMeetingsDatabaseFromANewerSchemaStopsStartUpBeforeTheMeetingStore) {
  Startup startup;
  SQLite::Database((startup.dir.path() / "meetings.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)
      .exec("PRAGMA user_version = 10");
  Status result = startup.run(startup.dir.path());
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message, testing::StartsWith("Failed to initialize note manager: "));
  EXPECT_FALSE(startup.app->state<meetings::NoteManager>());
  EXPECT_FALSE(startup.app->state<meetings::MeetingManager>());
}

// The pages' two commands reach the shell's state once start-up has run: the stored
// warm-up record as it is (never a fresh evaluation), and the tray setting, saved, then
// copied to the shell's flag and applied to the icon. The tray's Cancel reaches the
// dictation pipeline.
TEST(Startup, ThePagesAndTheTrayReachTheShellsState) {
  Startup startup;
  const unsigned char png[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  std::filesystem::create_directories(startup.dir.path() / "program/resources");
  for (const char* icon : {"tray_idle_colored.png", "recording.png"})
    std::ofstream(startup.dir.path() / "program/resources" / icon, std::ios::binary)
        .write(reinterpret_cast<const char*>(png), sizeof(png));
  ASSERT_TRUE(startup.run(startup.dir.path()));
  auto app = startup.app;
  ManualExecutor tasks;
  auto table = commands::build_command_table();
  ASSERT_TRUE(table);
  auto handler = commands::make_invoke_handler(*table, tasks);
  auto call = [&](const std::string& name, Json body = Json::object()) {
    return test_support::call_command(handler, app, name, std::move(body), &tasks);
  };

  auto warmup = app->state<StartupWarmupState>();
  auto [read, status] = call("get_startup_warmup_status");
  ASSERT_TRUE(read) << status.dump();
  EXPECT_EQ(status.dump(), to_json(warmup->status()).dump());
  EXPECT_GT(status["updated_at_ms"].get<uint64_t>(), 0u);
  const uint64_t generation = warmup->generation();
  call("get_startup_warmup_status");
  EXPECT_EQ(warmup->generation(), generation) << "reading never refreshes";

  // Onboarding's microphone check reaches the sound system the recorder uses; without a
  // sound server it answers false rather than failing.
  auto [probed, granted] = call("probe_microphone_access");
  EXPECT_TRUE(probed) << granted.dump();
  EXPECT_TRUE(granted.is_boolean()) << granted.dump();

  ASSERT_TRUE(app->state<framework::Tray>());
  ASSERT_TRUE(startup.tray->visible);
  for (bool enabled : {false, true}) {
    auto [changed, value] = call("change_show_tray_icon_setting", Json{{"enabled", enabled}});
    ASSERT_TRUE(changed) << value.dump();
    EXPECT_EQ(app->state<settings::SettingsStore>()->get_settings().show_tray_icon, enabled);
    EXPECT_EQ(TRAY_ICON_ENABLED.load(), enabled);
    EXPECT_EQ(startup.tray->visible, enabled);
  }

  // The pages are served in the language the settings hold at each load; the language
  // setting's command reaches the next load.
  auto pages = app->state<framework::PageLanguageSource>();
  ASSERT_TRUE(pages && pages->current);
  EXPECT_EQ(framework::page_language(pages->current()), "en");
  for (const char* language : {"fr", "en"}) {
    auto [changed, value] = call("change_app_language_setting", Json{{"language", language}});
    ASSERT_TRUE(changed) << value.dump();
    EXPECT_EQ(framework::page_language(pages->current()), language);
  }

  // The tray's Cancel reaches the dictation pipeline, which puts the tray back at rest.
  show_tray_state(*app, TrayIconState::Recording);
  ASSERT_THAT(startup.tray->icon, testing::EndsWith("recording.png"));
  startup.tray->click("cancel");
  EXPECT_THAT(startup.tray->icon, testing::EndsWith("tray_idle_colored.png"));
  EXPECT_EQ(startup.tray->menu.size(), 8u) << "the idle menu, without an update item in this build";
}

// Only a start that will show the main window has the window host prepare it (load the
// web engine) while the managers are built: a hidden launch must never pay for it. With a
// tray shown, the launch loads the engine once the tray has registered (its load holds
// back every thread the start makes).
TEST(Startup, OnlyAStartThatShowsTheWindowPreparesIt) {
  struct Case {
    bool flag_hidden;
    bool setting_hidden;
    bool no_tray;
    int prepared;
  };
  for (auto c : {Case{false, false, false, 0}, Case{false, false, true, 1}, Case{true, false, false, 0},
       Case{false, true, false, 0}, Case{true, true, true, 0}}) {
    auto windows = std::make_shared<framework::fake::FakeWindows>();
    Startup startup(windows);
    if (c.setting_hidden) {
      settings::SettingsStore store(startup.dir.path() / settings::kSettingsStoreFileName,
                                    std::make_shared<platform::FakeCredentialStore>());
      auto record = store.get_settings();
      record.start_hidden = true;
      ASSERT_TRUE(store.write_settings(std::move(record)));
    }
    SetupFlags flags;
    flags.start_hidden = c.flag_hidden;
    flags.no_tray = c.no_tray;
    ASSERT_TRUE(startup.run(startup.dir.path(), flags));
    const std::string which = fmt::format("hidden flag {} setting {} no tray {}", c.flag_hidden, c.setting_hidden,
                                          c.no_tray);
    EXPECT_EQ(windows->prepared, c.prepared) << which;
  }
}

TEST(Startup, FileLogLevelFollowsTheSettingOrDebug) {
  struct Case {
    int index;
    bool debug;
    uint8_t expected;
  };
  for (auto c : {Case{0, false, 5}, Case{1, false, 4}, Case{2, false, 3}, Case{3, false, 2}, Case{4, false, 1},
       Case{4, true, 5}, Case{2, true, 5}}) {
    EXPECT_EQ(file_log_level_for(c.index, c.debug), c.expected) << c.index << " " << c.debug;
  }
}

}  // namespace
}  // namespace quillora::shell
