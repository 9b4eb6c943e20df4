/*
 * Builds a transcription manager over scripted engines, on top of a settings store and model
 * catalog kept in a temporary folder, so tests can steer what happens inside a load or a
 * recognition. A test sets up the shared Script and calls the manager; the manager reaches the
 * scripted loader and engines, which log their work in the Script and halt at its gates. Gates and
 * switches must be set before starting the call meant to see them. The manager gets a manual
 * clock, so idle time passes when a test advances it.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "models/store_model_settings.h"
#include "platform/fake/fake_credential_store.h"
#include "test_support/event_recorder.h"
#include "test_support/temp_dir.h"
#include "transcription/transcription_manager.h"

namespace quillora::transcription::testing {

namespace fs = std::filesystem;

// A door that threads wait at until the test opens it.
class Gate {
 public:
  // Opening is final: nothing sets the flag back, so later passes go straight through. The flag
  // changes under the mutex so that a thread between its check and its sleep can't miss the
  // notification.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // Arrivals and the opening share one condition variable, so notify_one might wake another
    // thread at the door instead of the test in await_arrival.
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  // Counts as waiting without waiting.
  void arrive() {
    std::lock_guard lock(mutex_);
    ++waiting_;
    cv_.notify_all();
  }
  // Until someone waits at the door.
  void await_arrival(int count = 1) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  // Arrivals so far, not lowered when a thread leaves: after one arrival await_arrival(1) returns
  // at once, even if that thread has long passed.
  int waiting_ = 0;
};

// What the scripted engines saw, shared by all of them.
struct Script {
  // Guards the log alone. The gates, switches and words are read without it, so they must not
  // change while a load or recognition that reads them runs.
  std::mutex mutex;
  std::vector<std::string> log;  // "load:<id>", "recognize:<id>"
  // Shared by the engines of separate loads, so an overlap between an old and a new engine is
  // counted too.
  std::atomic<int> in_flight{0};
  std::atomic<int> max_in_flight{0};
  std::shared_ptr<Gate> recognize_gate;  // when set, recognitions wait there
  std::shared_ptr<Gate> load_gate;       // when set, loads wait there
  // When set, a recognition given a stop runs until that stop and answers it; one given
  // none runs as usual.
  bool run_until_stopped = false;
  Gate stoppable_arrival;  // passed (never waited at) by each recognition that runs until stopped
  std::set<std::string> failing_loads;
  std::vector<speech::RecognizedWord> words{{"Hello", 0.0f, 0.3f, 0.9f}, {",", 0.3f, 0.35f, 0.5f},
                                            {"world", 0.4f, 0.7f, 0.8f}, {".", 0.7f, 0.75f, 0.9f}};

  void note(std::string entry) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(entry));
  }
  // Returns a copy, so a test can compare it while engines still add entries.
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex);
    return log;
  }
};

class ScriptedEngine final : public SpeechEngine {
 public:
  ScriptedEngine(std::shared_ptr<Script> script, std::string id) : script_(std::move(script)), id_(std::move(id)) {}
  Result<speech::Recognition> recognize(std::span<const float> samples, speech::StopSignal* stop) override {
    const int now = ++script_->in_flight;
    // Raises the maximum without losing a higher one from another thread: a failed exchange
    // reloads seen, and the loop ends once seen is at least now. With now 2 and seen 1 it stores
    // 2; if another thread stored 3 first, 3 stays.
    int seen = script_->max_in_flight.load();
    while (now > seen && !script_->max_in_flight.compare_exchange_weak(seen, now)) {
    }
    // Logged before the gate, so a held recognition already has its entry.
    script_->note("recognize:" + id_);
    if (auto gate = script_->recognize_gate) gate->pass();
    if (script_->run_until_stopped && stop) {
      wait_for_stop(*stop);
      // The early return needs its own decrement, or the next recognition would look like an
      // overlap.
      --script_->in_flight;
      return speech::recognition_stopped();
    }
    speech::Recognition r;
    r.words = script_->words;
    for (const auto& w : r.words) {
      // Punctuation joins the word before it and other words get a space first, so the default
      // words become "Hello, world.".
      const bool joins = !r.text.empty() && (w.text == "," || w.text == "." || w.text == "?");
      if (!r.text.empty() && !joins) r.text += ' ';
      r.text += w.text;
    }
    // This model answers with its own text, so a test can tell from the answer which engine ran.
    r.text = id_ == "fake-b" ? "from b" : r.text;
    if (id_ == "fake-b") r.words = {{"from", 0.0f, 0.1f, 1.0f}, {"b", 0.1f, 0.2f, 1.0f}};
    r.duration_secs = static_cast<float>(samples.size()) / 16000.0f;
    --script_->in_flight;
    return r;
  }

 private:
  // As the real engine's runs do: a watch of the stop ends the wait.
  void wait_for_stop(speech::StopSignal& stop) {
    // These locals are declared before the watch and so outlive it, because its callback refers to
    // them.
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
    const speech::StopWatch watch(&stop, [&] {
      std::lock_guard lock(mutex);
      ended = true;
      cv.notify_all();
    });
    // Announced once the watch is in place, so a stop given on arrival finds it set up.
    script_->stoppable_arrival.arrive();
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return ended; });
  }

  std::shared_ptr<Script> script_;
  std::string id_;
};

class ScriptedLoader final : public EngineLoader {
 public:
  explicit ScriptedLoader(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  Result<std::shared_ptr<SpeechEngine>> load(const std::string& id, const fs::path&, const fs::path&) override {
    // Logged before the gate and the failure check, so held and failing loads leave an entry too.
    script_->note("load:" + id);
    if (auto gate = script_->load_gate) gate->pass();
    if (script_->failing_loads.contains(id)) return fail("boom");
    return std::shared_ptr<SpeechEngine>(std::make_shared<ScriptedEngine>(script_, id));
  }

 private:
  std::shared_ptr<Script> script_;
};

class FakeCoordinator final : public diagnostics::CoordinatorView {
 public:
  diagnostics::CoordinatorReading read_current() const override {
    diagnostics::CoordinatorReading r;
    // While inactive the reading keeps its default values, which stands for no dictation running.
    if (active) {
      r.operation_id = 7;
      r.active_stage = diagnostics::TranscriptionLifecycleState::recording;
    }
    return r;
  }
  std::atomic<bool> active{false};
};

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, closed at the end of the statement, so the file can be read once
  // this returns.
  std::ofstream(path, std::ios::binary) << text;
}

// A data folder with a catalog of directory models: fake-a and fake-b on disk, fake-missing
// and fake-dl not; the settings store, model manager and a manager over scripted engines.
inline std::vector<float> one_second() { return std::vector<float>(16000, 0.01f); }

class ManagerFixture {
 public:
  explicit ManagerFixture(bool start_watcher = false, std::string asset_origin = "https://assets.example") {
    OrderedJson models = OrderedJson::array();
    for (const char* id : {"fake-a", "fake-b", "fake-missing", "fake-dl"}) {
      models.push_back({{"id", id},
                        {"name", std::string("Name ") + id},
                        {"description", "d"},
                        {"filename", id},
                        {"asset_path", std::string(id) + ".tar.gz"},
                        // A digest, so the catalog's models can be fetched (none matches).
                        {"expected_sha256", std::string(64, 'a')},
                        {"size_mb", 1},
                        {"is_directory", true},
                        {"engine_type", "Parakeet"},
                        {"accuracy_score", 0.5},
                        {"speed_score", 0.5},
                        {"supports_translation", false},
                        {"is_recommended", false},
                        {"supported_languages", {"en", "fr"}}});
    }
    write_file(dir.path() / "resources" / "model_catalog.json",
               OrderedJson{{"version", 1}, {"language_sets", OrderedJson::object()}, {"models", models}}.dump());
    // Empty folders are enough to count as downloaded here, since the scripted loader ignores the
    // paths it is given.
    fs::create_directories(data() / "models" / "fake-a");
    fs::create_directories(data() / "models" / "fake-b");
    store = std::make_shared<settings::SettingsStore>(data() / "settings_store.json", credentials, clock);
    (void)store->update_settings([](settings::AppSettings& s) {
      s.selected_model = "fake-a";
      s.transcription_engine_mode = settings::TranscriptionEngineMode::Local;
      // Keeps idle checks from unloading the model unless a test picks another timeout.
      s.model_unload_timeout = settings::ModelUnloadTimeout::Never;
      s.custom_words.clear();
    });
    models::ModelManagerOptions options;
    options.app_data_dir = data();
    options.resource_dir = dir.path() / "resources";
    options.asset_origin = asset_origin;
    model_manager = *models::ModelManager::create(std::make_shared<models::StoreModelSettings>(store), nullptr, options);
    // Takes the file name, which this catalog makes equal to the id.
    model_manager->set_downloading_for_file("fake-dl", true);
    TranscriptionManagerDeps deps;
    deps.models = model_manager;
    deps.settings = store;
    deps.events = events;
    deps.loader = std::make_shared<ScriptedLoader>(script);
    deps.clock = &clock;
    deps.coordinator = [c = coordinator] { return std::static_pointer_cast<diagnostics::CoordinatorView>(c); };
    // Far longer than a test runs, so a started watcher acts during a test only if it is woken.
    deps.watch_interval = std::chrono::hours(1);
    deps.start_watcher = start_watcher;
    manager = TranscriptionManager::create(std::move(deps));
  }
  fs::path data() const { return dir.path() / "data"; }
  // A failed assertion here ends this helper, not the calling test, which goes on with the old
  // settings.
  void settings(const std::function<void(settings::AppSettings&)>& change) { ASSERT_TRUE(store->update_settings(change)); }
  // Holds the engine's recognitions at a gate the test opens.
  std::shared_ptr<Gate> hold_recognitions() {
    auto gate = std::make_shared<Gate>();
    script->recognize_gate = gate;
    return gate;
  }
  // A second of audio transcribed on another thread.
  auto transcribe_in_background() {
    // The future from std::async blocks in its destructor until the call ends, so a gate holding
    // the call must be opened before the future goes away.
    return std::async(std::launch::async, [this] { return manager->recognize_in_turn(one_second()); });
  }
  std::vector<std::string> event_types() const {
    std::vector<std::string> out;
    for (const auto& e : events->events()) out.push_back(e.payload["event_type"].get<std::string>());
    return out;
  }

  // Members are destroyed in reverse order, so the manager goes before the clock it points to, and
  // the folder goes last.
  test_support::TempDir dir;
  ManualClock clock;
  std::shared_ptr<platform::FakeCredentialStore> credentials = std::make_shared<platform::FakeCredentialStore>();
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<test_support::EventRecorder> events = std::make_shared<test_support::EventRecorder>();
  std::shared_ptr<FakeCoordinator> coordinator = std::make_shared<FakeCoordinator>();
  std::shared_ptr<settings::SettingsStore> store;
  std::shared_ptr<models::ModelManager> model_manager;
  std::shared_ptr<TranscriptionManager> manager;
};

}  // namespace quillora::transcription::testing
