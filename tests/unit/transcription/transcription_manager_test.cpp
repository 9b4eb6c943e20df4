/*
 * Drives the transcription manager through loading, queued recognition, stopping, idle unloading
 * and the shaping of its output. Tests of ordering hold a scripted engine or loader at a gate,
 * start rival calls on other threads, check that they wait, then open the gate and compare answers
 * and the script's log. Tests of idle time advance a manual clock instead of sleeping.
 * Table-driven tests build a new fixture for each case, so no loaded model or log entry carries
 * over.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "speech/model_files.h"
#include "speech/stop_signal.h"

#include "manager_fixture.h"

namespace quillora::transcription {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::ManagerFixture;
using testing::one_second;
using testing::write_file;
namespace fs = std::filesystem;

// The limit is generous because a passing test returns as soon as the result is ready; a stuck
// call uses it up.
template <typename T>
bool finishes_soon(std::future<T>& f) {
  return f.wait_for(10s) == std::future_status::ready;
}
// A true answer costs the full 100 ms and shows that the call has not ended by then. Tests also
// rely on that pause to let the other thread join the queue before they start the next call.
template <typename T>
bool still_waiting(std::future<T>& f) {
  return f.wait_for(100ms) == std::future_status::timeout;
}

// Dictation, command mode and meeting import load the selected model themselves when none is
// loaded; file import and reprocessing need one loaded beforehand. Either way a failed attempt
// must leave no engine and no current model id behind.
TEST(TranscriptionManager, WhoLoadsWhenNothingIsLoaded) {
  struct Case {
    TranscribeCaller caller;
    const char* selected;
    // Loads fake-a before the call, whatever the case selects.
    bool preload;
    const char* error;  // "" for success
  };
  const Case cases[] = {
      {TranscribeCaller::Dictation, "fake-a", false, ""},
      {TranscribeCaller::CommandMode, "fake-a", false, ""},
      {TranscribeCaller::MeetingImport, " fake-a\t", false, ""},  // the selection is trimmed
      {TranscribeCaller::FileImport, "fake-a", false, "Model is not loaded for transcription."},
      {TranscribeCaller::Reprocess, "fake-a", false, "Model is not loaded for transcription."},
      {TranscribeCaller::Dictation, "", false, "Model is not loaded for transcription."},
      {TranscribeCaller::Dictation, "fake-missing", false, "Model not downloaded: fake-missing"},
      {TranscribeCaller::Dictation, "fake-dl", false, "Model is still downloading: fake-dl"},
      {TranscribeCaller::Dictation, "nope", false, "Model not found: nope"},
      // The engine's refusal reaches the dictation with its code.
      {TranscribeCaller::Dictation, "fake-b", false, "Failed to load model fake-b: boom"},
      {TranscribeCaller::FileImport, "fake-a", true, ""},
      {TranscribeCaller::Reprocess, "", true, ""},
  };
  for (const auto& c : cases) {
    ManagerFixture f;
    // Set for all cases but felt only by the one that selects fake-b, the others never asking the
    // loader for it.
    f.script->failing_loads = {"fake-b"};
    if (c.preload) {
      ASSERT_TRUE(f.manager->load_model("fake-a"));
    }
    // The engine mode does not matter once a local recognition is asked for.
    f.settings([&](settings::AppSettings& s) {
      // Changed after the preload, so the last case shows that a loaded engine serves a
      // recognition even when the selection is empty.
      s.selected_model = c.selected;
      s.transcription_engine_mode = settings::TranscriptionEngineMode::GroqCloud;
    });
    auto out = f.manager->recognize_in_turn(one_second(), std::nullopt, c.caller);
    const std::string label = std::string(c.selected) + " caller " + std::to_string(static_cast<int>(c.caller));
    if (*c.error == '\0') {
      ASSERT_TRUE(out) << label << ": " << out.error().message;
      EXPECT_EQ(out->text, "Hello, world.") << label;
      EXPECT_TRUE(f.manager->is_model_loaded()) << label;
    } else {
      ASSERT_FALSE(out) << label;
      EXPECT_EQ(out.error().message, c.error) << label;
      // Only a refusal by the engine carries a code. "Failed to load model fake-b: boom" expects
      // the unusable-model code, while "Model not found: nope" expects an empty one.
      const bool refused = std::string_view(c.error).starts_with("Failed to load model");
      EXPECT_EQ(out.error().code, refused ? std::string(speech::kSpeechModelUnusableCode) : std::string()) << label;
      EXPECT_FALSE(f.manager->is_model_loaded()) << label;
      EXPECT_EQ(f.manager->current_model_id(), std::nullopt) << label;
    }
  }
}

// fake-a is selected and could be loaded, so the empty log shows that the manager answered before
// asking for any engine. The answer is a success with empty text, not an error, and its optional
// parts stay unset.
TEST(TranscriptionManager, EmptyAudioAnswersAtOnceWithoutLoading) {
  ManagerFixture f;
  auto out = f.manager->recognize_in_turn({});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text, "");
  EXPECT_FALSE(out->confidence_payload);
  EXPECT_FALSE(out->segments);
  EXPECT_TRUE(f.script->entries().empty());
}

// Follows one manager through a good load, a refused one and three catalog refusals, then unloads.
// The steps build on each other: the refused load of fake-b is what removes fake-a, and the event
// count covers all the loads before it.
TEST(TranscriptionManager, LoadEventsAndErrors) {
  ManagerFixture f;
  f.script->failing_loads = {"fake-b"};
  // The id is trimmed here as well, as the plain "fake-a" in the next check and in the event
  // payload shows.
  ASSERT_TRUE(f.manager->load_model(" fake-a "));
  EXPECT_EQ(f.manager->current_model_id(), "fake-a");
  EXPECT_EQ(f.manager->current_model_info()->name, "Name fake-a");
  auto failed = f.manager->load_model("fake-b");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Failed to load model fake-b: boom");
  // A model the engine refused is told apart from one not installed, and remembered.
  EXPECT_EQ(failed.error().code, speech::kSpeechModelUnusableCode);
  EXPECT_EQ(f.manager->load_failure("fake-b"), "boom");
  EXPECT_EQ(f.manager->load_failure("fake-a"), std::nullopt);
  EXPECT_FALSE(f.manager->is_model_loaded()) << "the old engine went when the new load started";
  EXPECT_EQ(f.manager->current_model_id(), std::nullopt) << "cleared when the load failed";
  EXPECT_EQ(f.manager->load_model("nope").error().message, "Model not found: nope");
  EXPECT_EQ(f.manager->load_model("fake-missing").error().message, "Model not downloaded: fake-missing");
  EXPECT_EQ(f.manager->load_model("fake-dl").error().message, "Model is still downloading: fake-dl");
  EXPECT_EQ(f.manager->load_model("nope").error().code, "") << "no engine refused it";
  // Three catalog refusals have come since fake-b failed, and none of them may overwrite the
  // remembered engine failure.
  EXPECT_EQ(f.manager->load_failure("fake-b"), "boom") << "refusals of the catalog leave it";

  const auto events = f.events->events();
  // Two loads reached the loader and each emitted a start and an end: started and completed for
  // fake-a, then started and failed for fake-b. That puts the failure at index 3.
  ASSERT_EQ(events.size(), 4u) << "catalog refusals emit nothing";
  EXPECT_EQ(events[0].name, "model-state-changed");
  EXPECT_EQ(events[0].payload.dump(),
            R"({"event_type":"loading_started","model_id":"fake-a","model_name":"Name fake-a","error":null})");
  EXPECT_EQ(events[1].payload["event_type"], "loading_completed");
  EXPECT_EQ(events[3].payload.dump(),
            R"({"event_type":"loading_failed","model_id":"fake-b","model_name":"Name fake-b",)"
            R"("error":"Failed to load model fake-b: boom"})");

  f.events->clear();
  // The failed load already left nothing loaded, so neither call has an engine to drop. Each still
  // emits its event, and the model id in the second is null.
  f.manager->unload_model();
  f.manager->unload_model();  // harmless with nothing loaded
  EXPECT_EQ(f.event_types(), (std::vector<std::string>{"unloaded", "unloaded"}));
  EXPECT_EQ(f.events->events()[1].payload["model_id"], nullptr);
}

TEST(TranscriptionManager, LoadRecordsTheActiveRuntimeModelAndUnloadClearsIt) {
  ManagerFixture f;
  // The profile is optional, so it is stored first; without it there would be nowhere to record
  // the running model, and the checks below would dereference an empty optional.
  f.settings([](settings::AppSettings& s) { s.adaptive_machine_profile = settings::AdaptiveMachineProfile{}; });
  ASSERT_TRUE(f.manager->load_model("fake-a"));
  EXPECT_EQ(f.store->get_settings().adaptive_machine_profile->active_runtime_model_id, "fake-a");
  f.manager->unload_model();
  EXPECT_EQ(f.store->get_settings().adaptive_machine_profile->active_runtime_model_id, std::nullopt);
}

TEST(TranscriptionManager, RecognitionsNeverOverlap) {
  ManagerFixture f;
  ASSERT_TRUE(f.manager->load_model("fake-a"));
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) ASSERT_TRUE(f.manager->recognize_in_turn(one_second()));
    });
  for (auto& t : threads) t.join();
  // Exactly 1, not merely at most 1: a zero would mean that no recognition reached the engine.
  EXPECT_EQ(f.script->max_in_flight.load(), 1);
  // One load plus 6 threads with 5 recognitions each: 1 + 30 = 31.
  EXPECT_EQ(f.script->entries().size(), 31u);
}

TEST(TranscriptionManager, ALoadWaitsForTheRunningRecognitionWhichKeepsItsEngine) {
  ManagerFixture f;
  ASSERT_TRUE(f.manager->load_model("fake-a"));
  auto gate = f.hold_recognitions();
  auto running = f.transcribe_in_background();
  // Makes sure the recognition holds the engine before the load is asked for; otherwise the load
  // might go first and the test would check nothing.
  gate->await_arrival();
  auto load = std::async(std::launch::async, [&] { return f.manager->load_model("fake-b"); });
  EXPECT_TRUE(still_waiting(load));
  // A load counts as loading from the moment it waits, but the current id changes only when its
  // turn comes, so fake-a is still reported below.
  EXPECT_TRUE(f.manager->is_model_loading());
  EXPECT_EQ(f.manager->current_model_id(), "fake-a");
  gate->open();
  ASSERT_TRUE(finishes_soon(running));
  ASSERT_TRUE(finishes_soon(load));
  EXPECT_EQ(running.get()->text, "Hello, world.") << "the recognition ended on its own engine";
  EXPECT_TRUE(load.get());
  EXPECT_EQ(f.manager->current_model_id(), "fake-b");
  EXPECT_FALSE(f.manager->is_model_loading());
  EXPECT_EQ(f.script->entries(), (std::vector<std::string>{"load:fake-a", "recognize:fake-a", "load:fake-b"}));
}

// The engine has to outlive the manager's letting go of it, because the scripted engine still
// reads its own members after the gate opens.
TEST(TranscriptionManager, UnloadNeverBlocksAndTheRunningRecognitionFinishes) {
  ManagerFixture f;
  ASSERT_TRUE(f.manager->load_model("fake-a"));
  auto gate = f.hold_recognitions();
  auto running = f.transcribe_in_background();
  gate->await_arrival();
  // Called on the test's own thread with the gate shut: if unloading waited for the recognition,
  // the test would hang here.
  f.manager->unload_model();  // returns while the recognition still runs
  EXPECT_FALSE(f.manager->is_model_loaded());
  gate->open();
  ASSERT_TRUE(finishes_soon(running));
  EXPECT_EQ(running.get()->text, "Hello, world.");
  // Checked again after the end, since a finishing recognition must not put its engine back.
  EXPECT_FALSE(f.manager->is_model_loaded());
}

TEST(TranscriptionManager, AnUnloadDuringALoadDiscardsIt) {
  ManagerFixture f;
  auto gate = std::make_shared<Gate>();
  f.script->load_gate = gate;
  auto load = std::async(std::launch::async, [&] { return f.manager->load_model("fake-a"); });
  // Here the load has its turn and is inside the loader, unlike a load still waiting behind a
  // recognition, so the current id has already changed.
  gate->await_arrival();
  EXPECT_TRUE(f.manager->is_model_loading());
  EXPECT_EQ(f.manager->current_model_id(), "fake-a") << "set when the load starts";
  f.manager->unload_model();
  gate->open();
  ASSERT_TRUE(finishes_soon(load));
  // The loader itself succeeds once the gate opens. The load is still reported as failed, because
  // the unload came in between and the new engine must not be installed.
  EXPECT_FALSE(load.get());
  EXPECT_FALSE(f.manager->is_model_loaded());
  EXPECT_EQ(f.manager->current_model_id(), std::nullopt);
}

// The program's end does not wait for a load: the manager says one runs, and what its
// optimised-model write left unfinished in the model's cache folder is gone, while a
// finished cache of the same folder stays.
TEST(TranscriptionManager, ALoadRunningAtTheEndIsAbandonedWithoutItsUnfinishedCache) {
  ManagerFixture f;
  EXPECT_FALSE(f.manager->abandon_running_load()) << "nothing loads";
  auto gate = std::make_shared<Gate>();
  f.script->load_gate = gate;
  auto load = std::async(std::launch::async, [&] { return f.manager->load_model("fake-a"); });
  gate->await_arrival();
  const fs::path cache = f.model_manager->model_runtime_cache_dir() / "fake-a";
  // The encoder has a temporary graph and weights but no finished graph, so both files count as
  // unfinished. The decoder has its finished graph beside its weights, so its weights must stay
  // although their name ends the same way.
  write_file(cache / "encoder.0123.optimized.onnx.tmp", "half a graph");
  write_file(cache / "encoder.0123.optimized.onnx.weights", "half the weights");
  write_file(cache / "decoder.4567.optimized.onnx", "graph");
  write_file(cache / "decoder.4567.optimized.onnx.weights", "weights");
  EXPECT_TRUE(f.manager->abandon_running_load());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(cache)) left.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"decoder.4567.optimized.onnx", "decoder.4567.optimized.onnx.weights"}));
  // Abandoning does not end the loader's call, which still stands at the gate; it must be let
  // through before the fixture goes away.
  gate->open();
  ASSERT_TRUE(finishes_soon(load));
}

TEST(TranscriptionManager, AWaitingLoadGoesBeforeEarlierRecognitions) {
  ManagerFixture f;
  ASSERT_TRUE(f.manager->load_model("fake-a"));
  auto gate = f.hold_recognitions();
  auto first = f.transcribe_in_background();
  gate->await_arrival(1);
  auto second = f.transcribe_in_background();
  // The pause lets the second recognition queue up before the load is asked for. Without it the
  // load might simply arrive first, and its precedence would not be tested.
  EXPECT_TRUE(still_waiting(second));
  auto load = std::async(std::launch::async, [&] { return f.manager->load_model("fake-b"); });
  EXPECT_TRUE(still_waiting(load));
  // The gate stays open, so the second recognition passes it freely when its turn comes after the
  // load.
  gate->open();
  ASSERT_TRUE(finishes_soon(first));
  ASSERT_TRUE(finishes_soon(second));
  ASSERT_TRUE(finishes_soon(load));
  // Only the fake-b engine gives this text, so the recognition asked for before the load ran on
  // the model loaded after it.
  EXPECT_EQ(second.get()->text, "from b") << "the waiting load ran first";
  EXPECT_EQ(f.script->entries(),
            (std::vector<std::string>{"load:fake-a", "recognize:fake-a", "load:fake-b", "recognize:fake-b"}));
}

// A stop given before the call, while the engine runs or after the answer: the first two
// answer as stopped (never as a failure), the last keeps its text; in every case the
// manager is free again for the next recognition.
TEST(TranscriptionManager, AStopBeforeDuringOrAfterTheRecognition) {
  enum class When { Before, During, After };
  struct Case {
    const char* name;
    When when;
    std::vector<std::string> engine_log;  // after the load
  };
  const Case cases[] = {
      {"before: the engine is never asked", When::Before, {}},
      {"during: the engine's recognition ends", When::During, {"recognize:fake-a"}},
      {"after: too late to change the answer", When::After, {"recognize:fake-a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerFixture f;
    ASSERT_TRUE(f.manager->load_model("fake-a"));
    // Makes the engine wait for a stop in the middle case alone; in the others it would answer at
    // once if asked.
    f.script->run_until_stopped = c.when == When::During;
    // Passed by address and declared before the future, so it outlives the call that watches it.
    speech::StopSignal stop;
    if (c.when == When::Before) stop.stop();
    auto call = std::async(std::launch::async, [&] {
      return f.manager->recognize_in_turn(one_second(), std::nullopt, TranscribeCaller::FileImport, &stop);
    });
    if (c.when == When::During) {
      // Waits until the engine is watching the stop, so this case tests a running recognition and
      // not one stopped beforehand.
      f.script->stoppable_arrival.await_arrival();
      stop.stop();
    }
    ASSERT_TRUE(finishes_soon(call));
    auto answer = call.get();
    if (c.when == When::After) {
      // The call has already returned, so this stop can no longer reach it and the text must
      // stand.
      stop.stop();
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(answer->text, "Hello, world.");
    } else {
      ASSERT_FALSE(answer);
      EXPECT_TRUE(speech::is_recognition_stopped(answer.error())) << answer.error().message;
    }
    auto entries = f.script->entries();
    // Skips the first entry, the load of fake-a, which is the same in all three cases.
    EXPECT_EQ(std::vector<std::string>(entries.begin() + 1, entries.end()), c.engine_log);
    f.script->run_until_stopped = false;
    // A turn that a stopped call failed to hand back would leave this plain recognition waiting.
    auto next = f.manager->recognize_in_turn(one_second());
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(next->text, "Hello, world.");
  }
}

// A recognition waiting its turn behind another recognition or a load: its stop answers
// at once while the other still runs, it never reaches the engine, and the ones queued
// behind it still get their turns.
TEST(TranscriptionManager, AStopWhileWaitingForTheTurnAnswersAtOnce) {
  for (const bool behind_load : {false, true}) {
    SCOPED_TRACE(behind_load ? "behind a load" : "behind a recognition");
    ManagerFixture f;
    ASSERT_TRUE(f.manager->load_model("fake-a"));
    auto gate = std::make_shared<Gate>();
    std::future<Status> load;
    std::future<Result<TranscriptionOutput>> first;
    if (behind_load) {
      // Set after fake-a has loaded, or that first load would stop at the gate and the test would
      // hang.
      f.script->load_gate = gate;
      load = std::async(std::launch::async, [&] { return f.manager->load_model("fake-b"); });
    } else {
      f.script->recognize_gate = gate;
      first = f.transcribe_in_background();
    }
    // The first call must hold the engine before the others start, so that both of them really
    // queue behind it.
    gate->await_arrival();
    speech::StopSignal stop;
    auto stopped = std::async(std::launch::async, [&] {
      return f.manager->recognize_in_turn(one_second(), std::nullopt, TranscribeCaller::FileImport, &stop);
    });
    // Beyond showing that the call waits, the pause puts it in the queue ahead of the next
    // recognition.
    EXPECT_TRUE(still_waiting(stopped));
    auto behind = f.transcribe_in_background();
    EXPECT_TRUE(still_waiting(behind));
    stop.stop();
    ASSERT_TRUE(finishes_soon(stopped));
    auto answer = stopped.get();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(speech::is_recognition_stopped(answer.error())) << answer.error().message;
    // Leaving the queue must not pass the turn on: the call at the gate still has it, so the one
    // behind stays put.
    EXPECT_TRUE(still_waiting(behind)) << "the other one still holds the engine";
    gate->open();
    ASSERT_TRUE(finishes_soon(behind));
    EXPECT_TRUE(behind.get());
    if (behind_load) {
      ASSERT_TRUE(finishes_soon(load));
      EXPECT_TRUE(load.get());
      // The stopped recognition leaves no entry. The one behind it runs on fake-b because the load
      // came first; in the other branch the two entries for fake-a belong to the first recognition
      // and the one behind.
      EXPECT_EQ(f.script->entries(), (std::vector<std::string>{"load:fake-a", "load:fake-b", "recognize:fake-b"}));
    } else {
      ASSERT_TRUE(finishes_soon(first));
      EXPECT_TRUE(first.get());
      EXPECT_EQ(f.script->entries(),
                (std::vector<std::string>{"load:fake-a", "recognize:fake-a", "recognize:fake-a"}));
    }
  }
}

// A listener that asks the manager about itself from inside the event.
class CallingBackSink final : public EventSink {
 public:
  // Runs on whichever thread emits the event. If the manager held a lock these queries need while
  // emitting, the call would never return.
  void emit(std::string_view, const OrderedJson&) noexcept override {
    if (auto m = manager.lock()) {
      (void)m->is_model_loaded();
      (void)m->is_model_loading();
      (void)m->current_model_id();
      (void)m->current_model_info();
      (void)m->load_status();
      (void)m->read_model_state();
      ++calls;
    }
  }
  // Weak because the manager's dependencies hold this sink; a shared pointer back would keep both
  // alive for ever. Until the test sets it, events are ignored and not counted.
  std::weak_ptr<TranscriptionManager> manager;
  std::atomic<int> calls{0};
};

TEST(TranscriptionManager, AListenerCallingBackNeverDeadlocks) {
  // Lends its store, models and script to a second manager, which is needed because the sink has
  // to be handed over at creation.
  ManagerFixture f;
  auto sink = std::make_shared<CallingBackSink>();
  TranscriptionManagerDeps deps;
  deps.models = f.model_manager;
  deps.settings = f.store;
  deps.events = sink;
  deps.loader = std::make_shared<testing::ScriptedLoader>(f.script);
  deps.start_watcher = false;
  auto manager = TranscriptionManager::create(std::move(deps));
  sink->manager = manager;
  auto done = std::async(std::launch::async, [&] {
    EXPECT_TRUE(manager->load_model("fake-a"));
    EXPECT_TRUE(manager->recognize_in_turn(one_second()));
    manager->unload_model();
    EXPECT_TRUE(manager->recognize_in_turn(one_second()));  // loads again
    EXPECT_FALSE(manager->load_model("fake-missing"));
  });
  ASSERT_TRUE(finishes_soon(done));
  // Two for the first load, one for the unload and two for the load that the second recognition
  // starts. The refused fake-missing adds none.
  EXPECT_EQ(sink->calls.load(), 5);
}

// The model goes once the idle time reaches the limit, not just past it: 120 s is enough for two
// minutes and 119 s is not. The immediate setting still leaves 2000 ms, and an active dictation
// keeps the model however long it has been idle.
TEST(TranscriptionManager, IdleUnloadPolicy) {
  using T = settings::ModelUnloadTimeout;
  struct Case {
    T timeout;
    std::chrono::milliseconds idle;
    bool dictation;
    bool unloads;
  };
  const Case cases[] = {
      {T::Never, 48h, false, false},       {T::Immediately, 1999ms, false, false},
      {T::Immediately, 2000ms, false, true}, {T::Sec5, 5s, false, true},
      {T::Min2, 119s, false, false},       {T::Min2, 120s, false, true},
      {T::Min30, 1800s, true, false},      {T::Hour1, 3600s, false, true},
  };
  for (const auto& c : cases) {
    ManagerFixture f;
    ASSERT_TRUE(f.manager->load_model("fake-a"));
    f.settings([&](settings::AppSettings& s) { s.model_unload_timeout = c.timeout; });
    f.coordinator->active = c.dictation;
    // The load marked the start of the idle time, so this advance is the whole idle time the check
    // sees.
    f.clock.advance(c.idle);
    EXPECT_EQ(f.manager->unload_if_idle(), c.unloads) << static_cast<int>(c.timeout) << " " << c.idle.count();
    EXPECT_EQ(f.manager->is_model_loaded(), !c.unloads);
  }

  // A recognition restarts the idle time.
  ManagerFixture f;
  ASSERT_TRUE(f.manager->load_model("fake-a"));
  f.settings([](settings::AppSettings& s) { s.model_unload_timeout = T::Sec5; });
  f.clock.advance(4s);
  ASSERT_TRUE(f.manager->recognize_in_turn(one_second()));
  f.clock.advance(4s);
  // 8 s have passed since the load but only 4 s since the recognition, below the limit of 5 s. One
  // more second reaches it.
  EXPECT_FALSE(f.manager->unload_if_idle());
  f.clock.advance(1s);
  EXPECT_TRUE(f.manager->unload_if_idle());
}

// The watcher looks every second while a model is loaded: a look reads the stored
// timeout, never the whole record, whose read asks the credential store for every key.
TEST(TranscriptionManager, TheIdleCheckAsksNoCredentialStore) {
  using T = settings::ModelUnloadTimeout;
  using Op = platform::FakeCredentialStore::Operation;
  ManagerFixture f;
  ASSERT_TRUE(f.manager->load_model("fake-a"));
  f.settings([](settings::AppSettings& s) { s.model_unload_timeout = T::Sec5; });
  auto asked = [&] { return f.credentials->calls(Op::check) + f.credentials->calls(Op::read); };
  // Taken after the load and the settings change, so whatever those asked of the credential store
  // is not counted.
  const auto before = asked();
  // The clock has not moved, so the model is not yet idle long enough and each look ends without
  // unloading.
  for (int tick = 0; tick < 3; ++tick) EXPECT_FALSE(f.manager->unload_if_idle());
  EXPECT_EQ(asked(), before);
  f.clock.advance(5s);
  EXPECT_TRUE(f.manager->unload_if_idle()) << "the stored timeout still decides";
}

TEST(TranscriptionManager, NothingUnloadsWhileARecognitionRuns) {
  ManagerFixture f;
  ASSERT_TRUE(f.manager->load_model("fake-a"));
  f.settings([](settings::AppSettings& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::Immediately; });
  auto gate = f.hold_recognitions();
  auto running = f.transcribe_in_background();
  gate->await_arrival();
  // Well past the 2000 ms that the immediate setting allows, so only the running recognition can
  // be what keeps the model.
  f.clock.advance(10s);
  EXPECT_FALSE(f.manager->unload_if_idle());
  gate->open();
  ASSERT_TRUE(finishes_soon(running));
  // Gives the manager the full idle time again, counted from the end of the recognition.
  f.clock.advance(2s);
  EXPECT_TRUE(f.manager->unload_if_idle());
}

TEST(TranscriptionManager, MaybeUnloadImmediatelyWakesTheWatcher) {
  ManagerFixture f(/*start_watcher=*/true);  // the watcher would look again only after an hour
  ASSERT_TRUE(f.manager->load_model("fake-a"));
  f.settings([](settings::AppSettings& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::Immediately; });
  // Being woken is not enough by itself: the idle time must also have reached the immediate
  // setting's 2000 ms.
  f.clock.advance(2s);
  f.manager->maybe_unload_immediately("coordinator-complete");
  // The unload happens on the watcher's thread, so the test polls for up to 500 x 10 ms, about 5
  // s, and the check below decides.
  for (int i = 0; i < 500 && f.manager->is_model_loaded(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(f.manager->is_model_loaded());
}

TEST(TranscriptionManager, BackgroundLoadOfTheSelectedModel) {
  ManagerFixture f;
  auto gate = std::make_shared<Gate>();
  f.script->load_gate = gate;
  f.manager->start_background_load();
  // Checked without any pause: the load has to be marked as running before the call returns, or a
  // second call right after it could start another.
  EXPECT_TRUE(f.manager->is_model_loading());
  f.manager->start_background_load();  // one is running: no second
  gate->open();
  for (int i = 0; i < 500 && !f.manager->is_model_loaded(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(f.manager->is_model_loaded());
  f.manager->start_background_load();  // loaded: nothing
  // Lets any load the third call might have started finish, so that it would show up in the log.
  for (int i = 0; i < 500 && f.manager->is_model_loading(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(f.script->entries(), (std::vector<std::string>{"load:fake-a"}));

  ManagerFixture cloud;
  // Loading ahead is for the local engine mode alone, unlike a local recognition asked for
  // directly, which loads in cloud mode too.
  cloud.settings([](settings::AppSettings& s) { s.transcription_engine_mode = settings::TranscriptionEngineMode::GroqCloud; });
  cloud.manager->start_background_load();
  EXPECT_FALSE(cloud.manager->is_model_loading());
}

class RecordingMatcher final : public CustomWordMatcher {
 public:
  std::string apply_custom_words(const std::string& text, std::span<const VocabularyTerm> terms,
                                 std::string_view language) override {
    // The span does not own its terms, so they are copied for checks made after the call. The
    // terms of the latest call replace earlier ones.
    seen.assign(terms.begin(), terms.end());
    seen_language = std::string(language);
    ++calls;
    // Adds a word that the engine never heard, which leaves the text with one word more than there
    // are timings and scores for.
    return text == "Hello, world." ? "Hello, wide world." : text;
  }
  std::vector<VocabularyTerm> seen;
  std::string seen_language;
  int calls = 0;
};

class FixedSources final : public VocabularySources {
 public:
  std::vector<std::string> voice_profile_terms(const std::string& model_id, const std::string& language) override {
    // Keeps the arguments so the test can see which model and language the manager asked about.
    asked = model_id + "/" + language;
    return {"Kubernetes"};
  }
  std::vector<LearnedWord> adaptive_words(const std::string&) override { return {{"gRPC", {"grip"}}}; }
  std::string asked;
};

// Runs the same audio twice, first with no vocabulary and then with terms from three places, to
// show which stages run and what a text change does to word times and scores.
TEST(TranscriptionManager, OutputStagesWordsSegmentsAndConfidence) {
  ManagerFixture f;
  auto matcher = std::make_shared<RecordingMatcher>();
  f.manager->set_custom_word_matcher(matcher);

  // The settings hold no custom words and no sources are set yet, so the matcher is not called and
  // its stage is missing from the timings, while the adaptive vocabulary stage is listed all the
  // same.
  auto plain = f.manager->recognize_in_turn(one_second());  // no terms: the matching is skipped
  ASSERT_TRUE(plain);
  EXPECT_EQ(matcher->calls, 0);
  std::vector<std::string> steps;
  for (const auto& s : plain->stage_timings) steps.push_back(s.step);
  EXPECT_EQ(steps, (std::vector<std::string>{"stt.recognize", "stt.apply_adaptive_vocabulary"}));
  ASSERT_TRUE(plain->confidence_payload);
  EXPECT_TRUE(plain->confidence_payload->mapping_stable);
  // A punctuation mark is merged into its word, and the expected score is the lower of the two:
  // "Hello" 0.9 with "," 0.5 gives 0.5, and "world" 0.8 with "." 0.9 gives 0.8.
  EXPECT_EQ(plain->confidence_payload->words,
            (std::vector<ConfidenceWord>{{"Hello,", 0.5f}, {"world.", 0.8f}}));
  // The mean of the two merged words: (0.5 + 0.8) / 2 = 0.65.
  EXPECT_FLOAT_EQ(plain->confidence_payload->overall_confidence, 0.65f);
  // The segment ends at 1.0, the length of the audio, not at 0.75 where the last recognized word
  // ends.
  EXPECT_EQ(*plain->segments, (std::vector<TimedSegment>{{"Hello, world.", 0.0f, 1.0f}}));
  ASSERT_TRUE(plain->first_pass);
  EXPECT_EQ(plain->first_pass->word_count, 2u);

  auto sources = std::make_shared<FixedSources>();
  f.manager->set_vocabulary_sources(sources);
  // The matcher gets one list in a fixed order: this custom word, then the voice profile's term,
  // then the learned word.
  f.settings([](settings::AppSettings& s) {
    s.custom_words = {"Figma"};
    s.selected_language = "fr";
  });
  auto changed = f.manager->recognize_in_turn(one_second());
  ASSERT_TRUE(changed);
  EXPECT_EQ(sources->asked, "fake-a/fr");
  // A learned word keeps the forms it was learned from; the matcher hears the language.
  EXPECT_EQ(matcher->seen, (std::vector<VocabularyTerm>{{"Figma", 14}, {"Kubernetes", 10}, {"gRPC", 8, {"grip"}}}));
  EXPECT_EQ(matcher->seen_language, "fr");
  EXPECT_EQ(changed->text, "Hello, wide world.");
  steps.clear();
  for (const auto& s : changed->stage_timings) {
    steps.push_back(s.step);
    EXPECT_LE(s.started_at_ms, s.finished_at_ms);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"stt.recognize", "stt.apply_adaptive_vocabulary", "stt.apply_custom_words"}));
  ASSERT_TRUE(changed->words);
  ASSERT_EQ(changed->words->size(), 3u);
  EXPECT_EQ((*changed->words)[1].text, "wide");
  // The inserted word has no counterpart in the engine's output, so its start is NaN, which has to
  // be tested with isnan because NaN equals nothing, itself included.
  EXPECT_TRUE(std::isnan((*changed->words)[1].start_secs));
  // The word after the insertion keeps the start the engine gave "world"; it is matched by its
  // text and not by its position, which has shifted by one.
  EXPECT_FLOAT_EQ((*changed->words)[2].start_secs, 0.4f);
  // With three words in the text against two merged words from the engine, the scores no longer
  // map one to one.
  EXPECT_FALSE(changed->confidence_payload->mapping_stable);
}

}  // namespace
}  // namespace quillora::transcription
