/*
 * Exercises the recording manager through a rig of scripted microphones, speakers, media players,
 * settings and an event recorder. The usual path is to set the settings, open a stream or start a
 * recording, feed frames, stop, then compare the samples, the manager's state and the events sent
 * to the pages. Table-driven tests build a new rig for each row, so no key, error or mute carries
 * over between rows. Device losses and model loads show up asynchronously, so those tests poll for
 * a result or sleep longer than the interval under test. Where a test needs other services, it
 * creates a manager from the rig's services after changing them, and must then set the frame
 * callback again if it counts frames.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_support/audio_manager_rig.h"

namespace quillora::audio {
namespace {

using settings::AppSettings;
using test_support::AudioManagerRig;

// Whether `done` holds within five seconds, asked every 10 ms.
bool eventually(const std::function<bool()>& done) {
  // The condition is asked before the first sleep, so one that already holds costs no waiting. 500
  // rounds of 10 ms make up the five seconds, not counting the time `done` itself takes.
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // This asks once more instead of remembering the loop's answer, so `done` must be free of side
  // effects and must stay true once it is true. A state that only flickers could end the loop and
  // still give false here.
  return done();
}

// The runtime error the manager reported, the latest of them once there is one; none
// when five seconds pass without.
std::optional<test_support::EventRecorder::Recorded> reported_runtime_error(const AudioManagerRig& rig) {
  // Holds a copy, so the result stays valid after the list of events it came from is gone.
  std::optional<test_support::EventRecorder::Recorded> reported;
  for (int i = 0; i < 500 && !reported; ++i) {
    // The scan has no break, so with several runtime errors in the list the last one wins.
    for (const auto& e : rig.events->events())
      if (e.name == "runtime-error") reported = e;
    if (!reported) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Empty after a timeout; callers assert on it before they read the payload.
  return reported;
}

// The settings change is handed to the rig's constructor because the mode and the boost are read
// when the manager is created. The second rig takes the defaults and shows that both are off
// unless asked for.
TEST(AudioRecordingManager, ModeAndWhisperBoostFollowTheSettingsAtConstruction) {
  AudioManagerRig on({"Mic A"}, [](AppSettings& s) {
    s.always_on_microphone = true;
    s.whisper_mode = true;
  });
  EXPECT_EQ(on.manager->mode(), MicrophoneMode::AlwaysOn);
  EXPECT_TRUE(on.manager->whisper_boost());
  AudioManagerRig off;
  EXPECT_EQ(off.manager->mode(), MicrophoneMode::OnDemand);
  EXPECT_FALSE(off.manager->whisper_boost());
}

// The list holds "Mic A" at positions 0 and 2 and "Mic B" at 1, which makes "Mic A" ambiguous by
// name. A stored index is tried first, and a stored name must then match the device found there.
// The name alone decides only when the index is out of range or absent: index 5 with "Mic B" gives
// "name-fallback:Mic B", while no index with "Mic B" gives "name:Mic B". Names are compared with
// their case, so "mic b" finds nothing.
TEST(AudioRecordingManager, ResolvesTheStoredMicrophone) {
  struct Case {
    std::optional<std::string> index, name;
    std::string device;  // the chosen device's name; empty: the system default
    std::string key_or_error;
  } cases[] = {
      {{}, {}, "", "default-device"},
      {"1", {}, "Mic B", "index:1"},
      {"1", "Mic B", "Mic B", "index:1"},
      {"1", "Mic A", "", "Selected microphone 'Mic B' moved or changed; expected 'Mic A' at index '1'"},
      {"5", {}, "", "Selected microphone index '5' is no longer available"},
      {"5", "Mic B", "Mic B", "name-fallback:Mic B"},
      {"5", "Mic A", "", "Selected microphone 'Mic A' is ambiguous (2 matching devices)"},
      {"5", "Gone", "", "Selected microphone 'Gone' is no longer available"},
      {{}, "Mic B", "Mic B", "name:Mic B"},
      {{}, "Mic A", "", "Selected microphone 'Mic A' is ambiguous (2 matching devices)"},
      {{}, "mic b", "", "Selected microphone 'mic b' is no longer available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key_or_error);
    AudioManagerRig rig({"Mic A", "Mic B", "Mic A"});
    // The changed settings are a copy that is passed straight to the resolution and not written
    // back to the store, so the row tests the argument alone.
    AppSettings settings = rig.store->get_settings();
    settings.selected_microphone_index = c.index;
    settings.selected_microphone = c.name;
    auto resolved = rig.manager->resolve_input_device(settings);
    // One column serves both outcomes: the error texts in the table start with "Selected", and the
    // keys start with "default", "index" or "name".
    if (c.key_or_error.starts_with("Selected")) {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().message, c.key_or_error);
      EXPECT_EQ(rig.manager->resolved_device_key(), std::nullopt);  // a failure keeps the previous key
      continue;
    }
    ASSERT_TRUE(resolved) << resolved.error().message;
    // There are two layers here: the result of the resolution, and inside it a device pointer that
    // is null for the system default. The null is turned into an empty string to match the table.
    EXPECT_EQ(*resolved ? *(*resolved)->name() : std::string(), c.device);
    EXPECT_EQ(rig.manager->resolved_device_key(), c.key_or_error);
  }
}

// A stored name makes the resolution list the devices. The direct open returns the error to its
// caller, while a start on demand, which opens the stream itself, returns only false and leaves
// the text in last_error().
TEST(AudioRecordingManager, AFailedListingFailsTheResolutionAndTheStream) {
  AudioManagerRig rig({"Mic A"}, [](AppSettings& s) { s.selected_microphone = "Mic A"; });
  rig.input->fail_listing("server gone");
  EXPECT_EQ(rig.manager->start_microphone_stream().error().message,
            "Failed to list audio input devices: server gone");
  EXPECT_FALSE(rig.manager->is_open());
  EXPECT_FALSE(rig.manager->try_start_recording("transcribe"));
  EXPECT_EQ(rig.manager->last_error(), "Failed to list audio input devices: server gone");
}

TEST(AudioRecordingManager, ListsDevicesWithIndexNameAndDefault) {
  AudioManagerRig rig({"Mic A", "Mic B"});
  rig.input->set_default(1);
  // A device whose name cannot be read stays in the list as "Unknown". Dropping it would shift the
  // positions after it, and the stored index is such a position.
  rig.mics[0]->fail_name("unreadable");
  auto inputs = rig.manager->list_input_devices();
  ASSERT_TRUE(inputs);
  ASSERT_EQ(inputs->size(), 2u);
  EXPECT_EQ((*inputs)[0].index, "0");
  EXPECT_EQ((*inputs)[0].name, "Unknown");
  EXPECT_FALSE((*inputs)[0].is_default);
  EXPECT_EQ((*inputs)[1].name, "Mic B");
  EXPECT_TRUE((*inputs)[1].is_default);
  auto outputs = rig.manager->list_output_devices();
  ASSERT_TRUE(outputs);
  ASSERT_EQ(outputs->size(), 2u);
  EXPECT_EQ((*outputs)[0].name, "Speakers");
  EXPECT_TRUE((*outputs)[0].is_default);
  EXPECT_EQ((*outputs)[1].index, "1");
  EXPECT_FALSE((*outputs)[1].is_default);
}

// Padding applies from 1 to 15999 samples. An empty recording stays empty, and 16000 samples or
// more come back as they are, so 15999 samples end up longer than 16000 do.
TEST(AudioRecordingManager, ShortRecordingsArePaddedTo20000Samples) {
  struct Case {
    size_t in, out;
  } cases[] = {{0, 0}, {1, 20000}, {8000, 20000}, {15999, 20000}, {16000, 16000}, {30000, 30000}};
  for (const auto& c : cases) {
    auto padded = pad_short_recording(std::vector<float>(c.in, 0.5f));
    ASSERT_EQ(padded.size(), c.out) << c.in;
    // Only the tail is checked, and it must be silence: for 8000 samples in, these are positions
    // 8000 to 19999.
    for (size_t i = c.in; i < padded.size(); ++i) ASSERT_EQ(padded[i], 0.0f);
  }
  // Through a real stop: ten frames come back as 20000 samples.
  AudioManagerRig rig;
  ASSERT_TRUE(rig.manager->try_start_recording("transcribe"));
  rig.feed(10);
  auto recording = rig.manager->stop_recording("transcribe");
  ASSERT_TRUE(recording);
  ASSERT_EQ(recording->size(), 20000u);
  // Ten frames of 480 samples make 4800, so position 4799 is the last one fed and 4800 the first
  // of the padding.
  EXPECT_EQ((*recording)[4799], 0.25f);
  EXPECT_EQ((*recording)[4800], 0.0f);
}

TEST(AudioRecordingManager, ASecondStartChangesNothingAndAForeignStopIsIgnored) {
  AudioManagerRig rig;
  ASSERT_TRUE(rig.manager->try_start_recording("transcribe"));
  // toggle_pause() returns the new state, so true means paused. The pause is set first so that a
  // refused start which touched the running recording would show.
  EXPECT_TRUE(rig.manager->toggle_pause());
  EXPECT_FALSE(rig.manager->try_start_recording("transcribe"));
  EXPECT_FALSE(rig.manager->try_start_recording("transcribe_with_post_process"));
  EXPECT_TRUE(rig.manager->is_paused());  // the refused start did not resume it
  EXPECT_EQ(rig.manager->active_binding(), "transcribe");

  // A stop must name the binding that started the recording. Another name gives nothing back and
  // leaves the recording running.
  EXPECT_EQ(rig.manager->stop_recording("transcribe_with_post_process"), std::nullopt);
  EXPECT_FALSE(rig.manager->is_paused());  // a stop clears the pause, whoever asks
  EXPECT_TRUE(rig.manager->is_recording());
  // 40 frames are 19200 samples, above the 16000 limit, so the size can be compared without
  // padding getting in the way.
  rig.feed(40);
  auto recording = rig.manager->stop_recording("transcribe");
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->size(), 40 * kFrameSamples);
  EXPECT_FALSE(rig.manager->is_recording());
  // The first stop ended the session, so even the right binding now gets nothing.
  EXPECT_EQ(rig.manager->stop_recording("transcribe"), std::nullopt);
}

// In always-on mode a start does not open the stream itself; it relies on one opened earlier. That
// is why both starts fail here, although the same call opens the stream in on-demand mode.
TEST(AudioRecordingManager, AStartWithoutARunningRecorderFails) {
  AudioManagerRig rig({"Mic A"}, [](AppSettings& s) { s.always_on_microphone = true; });
  // Always on, nothing opened yet: no recorder.
  EXPECT_FALSE(rig.manager->try_start_recording("transcribe"));
  EXPECT_EQ(rig.manager->last_error(), "Recorder not available");
  // A recorder whose stream was closed has no worker: still no start.
  ASSERT_TRUE(rig.manager->start_microphone_stream());
  rig.manager->stop_microphone_stream();
  EXPECT_FALSE(rig.manager->try_start_recording("transcribe"));
  EXPECT_EQ(rig.manager->last_error(), "Recorder not available");
  EXPECT_FALSE(rig.manager->is_recording());
}

// Each row breaks a different step of opening: finding the model file, building the input stream,
// finding a default device. The first is returned to the caller but not kept in last_error(),
// which is why its expected value is empty; the other two appear in both places.
TEST(AudioRecordingManager, StreamOpenFailuresCarryTheirTexts) {
  struct Case {
    std::function<void(AudioManagerRig&)> script;
    std::string error;
    std::optional<std::string> last_error;
  } cases[] = {
      {[](AudioManagerRig& r) { std::filesystem::remove(r.dir.path() / "vad.onnx"); },
       "Failed to resolve VAD path: ", std::nullopt},
      {[](AudioManagerRig& r) { r.mics[0]->fail_build("busy"); },
       "Failed to open recorder: failed to build input stream: busy",
       "Failed to open recorder: failed to build input stream: busy"},
      {[](AudioManagerRig& r) { r.input->set_default(std::nullopt); }, "Failed to open recorder: No input device found",
       "Failed to open recorder: No input device found"},
  };
  for (const auto& c : cases) {
    AudioManagerRig rig;
    c.script(rig);
    auto opened = rig.manager->start_microphone_stream();
    ASSERT_FALSE(opened);
    // Compared by prefix, since the text about the missing model file goes on with details that
    // the table leaves out.
    EXPECT_TRUE(opened.error().message.starts_with(c.error)) << opened.error().message;
    EXPECT_FALSE(rig.manager->is_open());
    EXPECT_FALSE(rig.mics[0]->streaming());
    EXPECT_EQ(rig.manager->last_error(), c.last_error);
  }
}

// The standby opens the stream without the voice-activity model: the model (and the
// runtime under it) is loaded when the first recording starts, on a thread of its own,
// and the frames heard meanwhile wait for it. A model that fails to load is reported as
// the detector's failure, and that recording keeps every frame.
TEST(AudioRecordingManager, TheFirstRecordingLoadsTheDetectorAndKeepsWhatItHeardMeanwhile) {
  for (const bool loads : {true, false}) {
    SCOPED_TRACE(loads ? "the model loads" : "the model is broken");
    AudioManagerRig rig;
    // Shared, because the loader is copied into the services and runs on another thread, where it
    // must bump the same counter the test reads.
    auto calls = std::make_shared<test_support::Counter>();
    // The promise is declared after the rig and so is destroyed before it. If an assertion ends
    // the test early, the abandoned promise makes the future ready, and a load still waiting can
    // end before the manager goes away.
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    auto services = rig.services();
    // Speech only in the frames of value 0.5; the load waits until the test lets it end.
    services.vad_loader = [calls, released, loads](const std::filesystem::path&,
                                                   uint32_t) -> Result<std::unique_ptr<VadModelRunner>> {
      calls->bump();
      // A shared future can be waited on repeatedly. The second load of the broken model therefore
      // passes straight through, as the promise was fulfilled during the first recording.
      released.wait();
      if (!loads) return fail("broken model");
      // Decides by the first sample of the frame, which is enough because a fed frame holds one
      // value throughout. An exact comparison works since 0.5 has an exact float form.
      struct HalfIsVoice final : VadModelRunner {
        Result<float> speech_probability(std::span<const float> frame) override {
          return frame[0] == 0.5f ? 1.0f : 0.0f;
        }
        void reset_state() override {}
      };
      return std::unique_ptr<VadModelRunner>(std::make_unique<HalfIsVoice>());
    };
    // Replaces the manager the rig made, as the loader is given at creation. The new manager has
    // its own frame callback, so the rig's frame counter has to be connected again on the next
    // line.
    rig.manager = AudioRecordingManager::create(services);
    rig.manager->frame_callback()->set([&rig](std::span<const float>) { rig.frames.bump(); });

    ASSERT_TRUE(rig.manager->start_microphone_stream());  // the standby
    rig.feed(30, 0.1f);
    // Longer than the recorder looks back to tell a backlog (frames fed this fast are one).
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    EXPECT_EQ(calls->count(), 0u) << "an idle standby loads no model";
    ASSERT_TRUE(rig.manager->try_start_recording("transcribe"));
    // Waits until the loader has been entered, so that the frames fed next really arrive while the
    // model is loading.
    ASSERT_TRUE(calls->wait_for(1));
    rig.feed(40, 0.1f);
    rig.feed(30, 0.5f);  // speech while the model is still loading
    rig.feed(40, 0.1f);
    // Has to come before the stop: the waiting frames cannot be judged until the load ends, and
    // only this thread can end it.
    release->set_value();
    auto recording = rig.manager->stop_recording("transcribe");
    ASSERT_TRUE(recording);
    if (loads) {
      // The 30 speech frames, with the smoothing's 20 frames before and after them.
      ASSERT_EQ(recording->size(), (20 + 30 + 20) * kFrameSamples);
      // 30 frames of 480 samples are 14400 values of 0.5. With the exact size above, this shows
      // that no speech was lost while the model was loading.
      EXPECT_EQ(std::count(recording->begin(), recording->end(), 0.5f), static_cast<long>(30 * kFrameSamples));
      EXPECT_EQ(rig.manager->last_error(), std::nullopt);
    } else {
      // All 110 frames heard since the start, after what the pre-roll keeps of the moment
      // before (the idle frames came 450 ms before the press: fewer than its 17).
      EXPECT_GE(recording->size(), 110 * kFrameSamples);
      // A range, because how many frames the pre-roll adds depends on timing: at least 110 frames
      // or 52800 samples, at most 17 more frames or 60960 samples.
      EXPECT_LE(recording->size(), (kPrerollFrames + 110) * kFrameSamples);
      EXPECT_EQ(std::count(recording->begin(), recording->end(), 0.5f), static_cast<long>(30 * kFrameSamples));
      auto reported = reported_runtime_error(rig);
      ASSERT_TRUE(reported);
      EXPECT_EQ(reported->payload["code"], "VAD_FAILED");
      // Each layer puts its own text in front of the loader's "broken model", and the event and
      // last_error() carry the same full message.
      EXPECT_EQ(reported->payload["message"], "Failed to create SileroVad: Failed to create VAD: broken model");
      EXPECT_EQ(rig.manager->last_error(), "Failed to create SileroVad: Failed to create VAD: broken model");
    }
    // The next recording on the same stream loads nothing when the model is there, and
    // tries again when it was not.
    ASSERT_TRUE(rig.manager->try_start_recording("transcribe"));
    rig.feed(5, 0.5f);
    ASSERT_TRUE(rig.manager->stop_recording("transcribe"));
    // The count is 1 when the first load gave a model that is kept for the stream, and 2 when the
    // failure left nothing to keep. A failed load is thus not final.
    EXPECT_EQ(calls->count(), loads ? 1u : 2u);
  }
}

// The list of changes is compared as well as the end state, since a needless mute and unmute would
// leave the same end state. Muting needs the setting on and the stream open. A mute made by the
// user is left in place and is not in the list, and a state that cannot be read counts as not
// muted.
TEST(AudioRecordingManager, MutesOnlyWhatItMayAndUnmutesOnlyWhatItMuted) {
  enum class Setup { Normal, SettingOff, StreamClosed, MutedByUser, Unreadable, DefaultChanged };
  struct Case {
    Setup setup;
    bool speakers_muted_while;  // after apply_mute
    bool speakers_muted_after;  // after remove_mute
    std::vector<std::string> changes;
  } cases[] = {
      {Setup::Normal, true, false, {"speakers=1", "speakers=0"}},
      {Setup::SettingOff, false, false, {}},
      {Setup::StreamClosed, false, false, {}},
      {Setup::MutedByUser, true, true, {}},
      {Setup::Unreadable, true, false, {"speakers=1", "speakers=0"}},
      {Setup::DefaultChanged, true, false, {"speakers=1", "speakers=0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.setup));
    AudioManagerRig rig({"Mic A"}, [&](AppSettings& s) { s.mute_while_recording = c.setup != Setup::SettingOff; });
    // Without an open stream apply_mute() must do nothing, so this row skips the opening.
    if (c.setup != Setup::StreamClosed) {
      ASSERT_TRUE(rig.manager->start_microphone_stream());
    }
    if (c.setup == Setup::MutedByUser) rig.mute->set_muted_by_user("speakers", true);
    if (c.setup == Setup::Unreadable) rig.mute->fail_reading("no answer");
    rig.manager->apply_mute();
    EXPECT_EQ(rig.mute->muted("speakers"), c.speakers_muted_while);
    // The default moves between mute and unmute. remove_mute() must go back to the device it
    // muted, not to the current default, or the speakers would stay silent.
    if (c.setup == Setup::DefaultChanged) rig.mute->set_default("headphones");
    rig.manager->remove_mute();
    EXPECT_EQ(rig.mute->muted("speakers"), c.speakers_muted_after);
    EXPECT_FALSE(rig.mute->muted("headphones"));
    EXPECT_EQ(rig.mute->changes(), c.changes);
  }
}

TEST(AudioRecordingManager, ClosingTheStreamUnmutesAndEndsTheRecording) {
  AudioManagerRig rig({"Mic A"}, [](AppSettings& s) { s.mute_while_recording = true; });
  ASSERT_TRUE(rig.manager->try_start_recording("transcribe"));
  rig.manager->apply_mute();
  ASSERT_TRUE(rig.mute->muted("speakers"));
  // No remove_mute() and no stop_recording() come before this: closing the stream has to do both,
  // or the speakers would stay muted with nothing left to unmute them.
  rig.manager->stop_microphone_stream();
  EXPECT_FALSE(rig.mute->muted("speakers"));
  EXPECT_FALSE(rig.manager->is_open());
  EXPECT_FALSE(rig.manager->is_recording());
}

TEST(AudioRecordingManager, CancelDropsTheRecordingAndUndoesMuteAndMedia) {
  AudioManagerRig rig({"Mic A"}, [](AppSettings& s) { s.mute_while_recording = true; });
  rig.players->add("org.mpris.MediaPlayer2.music", "Playing");
  ASSERT_TRUE(rig.manager->try_start_recording("transcribe"));
  rig.manager->apply_mute();
  // The media pause is made on the media controller and not through the manager, yet the manager's
  // cancel is expected to undo it.
  rig.media->pause_active_media();
  ASSERT_EQ(rig.players->status("org.mpris.MediaPlayer2.music"), "Paused");
  rig.manager->toggle_pause();

  rig.manager->cancel_recording();
  EXPECT_FALSE(rig.manager->is_recording());
  EXPECT_FALSE(rig.manager->is_paused());
  EXPECT_FALSE(rig.mute->muted("speakers"));
  EXPECT_EQ(rig.players->status("org.mpris.MediaPlayer2.music"), "Playing");
  // The list of paused players must be emptied too, not just acted on, so that nothing is left
  // over for a later resume.
  EXPECT_TRUE(rig.media->paused().empty());
  EXPECT_TRUE(rig.manager->is_open());  // the stream stays for the next dictation
  // The cancel has to free the session completely; a binding left behind would make this start
  // fail.
  EXPECT_TRUE(rig.manager->try_start_recording("transcribe"));
}

TEST(AudioRecordingManager, ALostStreamIsReportedAndTheRecordingGoesOn) {
  AudioManagerRig rig({"Mic A"}, [](AppSettings& s) { s.selected_microphone = "Mic A"; });
  // Set before the start so that the error event has an operation and a model to name; the payload
  // checks below look for both.
  rig.coordinator->operation_id = 7;
  rig.transcription->model_id = "parakeet-tdt-0.6b-v3-multilingual";
  ASSERT_TRUE(rig.manager->try_start_recording("transcribe"));
  // 50 frames are 24000 samples, enough to stay clear of the padding, so the size after the loss
  // can be checked exactly.
  rig.feed(50);
  rig.mics[0]->lose_device();

  const std::string lost = "The microphone is no longer available: it was unplugged, or the sound server stopped.";
  auto reported = reported_runtime_error(rig);
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->payload["code"], "AUDIO_STREAM_LOST");
  EXPECT_EQ(reported->payload["stage"], "capture");
  EXPECT_EQ(reported->payload["message"], lost);
  EXPECT_EQ(reported->payload["operation_id"], 7);
  EXPECT_EQ(reported->payload["device_name"], "Mic A");
  EXPECT_EQ(reported->payload["model_id"], "parakeet-tdt-0.6b-v3-multilingual");
  // The recording goes on with what it has: its operation is not moved to error.
  EXPECT_NE(rig.observability->lifecycle_state(), diagnostics::TranscriptionLifecycleState::error);
  EXPECT_TRUE(rig.events->named("transcription-lifecycle").empty());
  EXPECT_EQ(rig.manager->last_error(), lost);
  // is_open() stays true for a lost stream while the recording holds it, so it does not tell
  // whether the device still delivers.
  EXPECT_TRUE(rig.manager->is_open());
  EXPECT_TRUE(rig.manager->is_recording());

  auto recording = rig.manager->stop_recording("transcribe");
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->size(), 50 * kFrameSamples);  // what came before the loss stays
}

// With background reopening, a lost stream is open again before the next dictation once
// its device is back; a recording keeps the lost stream until it ends.
TEST(AudioRecordingManager, ALostStreamIsOpenedAgainInTheBackgroundOnceItsDeviceIsBack) {
  AudioManagerRig rig({"Mic A"}, [](AppSettings& s) { s.selected_microphone = "Mic A"; });
  auto services = rig.services();
  // At 20 ms between attempts, the sleeps of 100 and 150 ms below leave room for several attempts
  // each.
  services.reopen_lost_stream_every = std::chrono::milliseconds(20);
  auto manager = audio::AudioRecordingManager::create(services);
  ASSERT_TRUE(manager->start_microphone_stream());
  ASSERT_TRUE(manager->try_start_recording("transcribe"));
  auto mic = rig.mics[0];
  mic->lose_device();
  rig.input->remove_device(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(manager->is_recording());
  // Nothing was fed, yet the stop must still return a recording. No value at all would mean that
  // the loss had ended the session.
  ASSERT_TRUE(manager->stop_recording("transcribe"));
  // Gone: the attempts fail, and go on.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(mic->streaming());
  EXPECT_FALSE(manager->is_open());
  // Back: open again with no dictation asking.
  rig.input->add_device(mic);
  // Both are asked in one poll: the device must be streaming and the manager must count the stream
  // as open.
  EXPECT_TRUE(eventually([&] { return mic->streaming() && manager->is_open(); }));
  // A successful opening clears the error that the loss left behind.
  EXPECT_EQ(manager->last_error(), std::nullopt);
}

// With rejoining, a stream lost while a recording holds it is back as soon as its device
// is: the recording goes on and holds the audio before each loss and after each return,
// and the stream that came back is no lost one (the next start keeps it).
TEST(AudioRecordingManager, ARecordingGoesOnOnTheStreamThatRejoined) {
  struct Case {
    const char* what;
    bool away_a_while;  // the device is gone from the list until after the loss
  } cases[] = {{"the device is back at once", false}, {"the device is away for a while", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AudioManagerRig rig({"Mic A"}, [](AppSettings& s) {
      s.selected_microphone = "Mic A";
      s.always_on_microphone = true;
    });
    auto services = rig.services();
    // Rejoining works while a recording holds the stream, reopening when none does. Both are
    // switched on here to show that they do not get in each other's way.
    services.rejoin_lost_stream_every = std::chrono::milliseconds(10);
    services.reopen_lost_stream_every = std::chrono::milliseconds(20);
    auto manager = audio::AudioRecordingManager::create(services);
    manager->frame_callback()->set([&](std::span<const float>) { rig.frames.bump(); });
    ASSERT_TRUE(manager->start_microphone_stream());
    ASSERT_TRUE(manager->try_start_recording("transcribe"));
    auto mic = rig.mics[0];
    rig.feed(20, 0.25f);
    for (int loss = 1; loss <= 2; ++loss) {
      SCOPED_TRACE(loss);
      mic->lose_device();
      // The loss must have been noticed before the device is taken from the list or the stream is
      // looked at again.
      ASSERT_TRUE(eventually([&] { return manager->last_error().has_value(); }));
      if (c.away_a_while) {
        rig.input->remove_device(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        EXPECT_FALSE(mic->streaming());
        rig.input->add_device(mic);
      }
      // Feeding has to wait for this, since frames delivered before the stream is back would have
      // nowhere to go and the total below would fall short.
      ASSERT_TRUE(eventually([&] { return mic->streaming(); }));
      EXPECT_TRUE(manager->is_recording());
      // The value marks which stretch a frame belongs to: 0.25 before the first loss, 0.5 after it
      // and 0.75 after the second.
      rig.feed(20, 0.25f * static_cast<float>(loss + 1));
    }
    // One report for each loss. The failed attempts to rejoin while the device is away add none.
    EXPECT_EQ(rig.events->named("runtime-error").size(), 2u);
    auto recording = manager->stop_recording("transcribe");
    ASSERT_TRUE(recording);
    // Three stretches of 20 frames make 28800 samples, with no gap filled in and no frame doubled.
    // The stretches therefore start at samples 0, 9600 and 19200, where the next checks look.
    ASSERT_EQ(recording->size(), 60 * kFrameSamples);
    EXPECT_EQ((*recording)[0], 0.25f);
    EXPECT_EQ((*recording)[20 * kFrameSamples], 0.5f);
    EXPECT_EQ((*recording)[40 * kFrameSamples], 0.75f);
    // Not lost any more: the next dictation records on the same stream, the background
    // reopening leaves it alone.
    // (An opening would have cleared the loss's error.)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(manager->last_error(),
              "The microphone is no longer available: it was unplugged, or the sound server stopped.");
    ASSERT_TRUE(manager->try_start_recording("transcribe"));
    ASSERT_TRUE(mic->streaming());
    rig.feed(3, 0.9f);
    auto next = manager->stop_recording("transcribe");
    ASSERT_TRUE(next);
    // Three frames are 1440 samples and get padded, so the fed values are counted instead of
    // comparing the size.
    EXPECT_EQ(std::count(next->begin(), next->end(), 0.9f), static_cast<std::ptrdiff_t>(3 * kFrameSamples));
  }
}

// A lost stream looks open, so a start that trusted that would record nothing. The start has to
// open it anew, in always-on mode too, although there a start does not open a stream that was
// never opened.
TEST(AudioRecordingManager, ALostStreamIsOpenedAgainAtTheNextStart) {
  struct Case {
    bool always_on;
    std::optional<std::string> chosen;  // the stored microphone
    bool device_returns;                // false: it is gone from the list
    std::optional<std::string> start_error;
  } cases[] = {
      {false, {}, true, {}},
      {true, {}, true, {}},
      {false, "Mic A", true, {}},
      {false, "Mic A", false, "Selected microphone 'Mic A' is no longer available"},
      {true, "Mic A", false, "Selected microphone 'Mic A' is no longer available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("always_on={} chosen={} returns={}", c.always_on, c.chosen.value_or("-"),
                             c.device_returns));
    AudioManagerRig rig({"Mic A", "Mic B"}, [&](AppSettings& s) {
      s.always_on_microphone = c.always_on;
      s.selected_microphone = c.chosen;
    });
    if (c.always_on) {
      ASSERT_TRUE(rig.manager->start_microphone_stream());
    }
    ASSERT_TRUE(rig.manager->try_start_recording("transcribe"));
    rig.feed(5);
    rig.mics[0]->lose_device();
    ASSERT_TRUE(rig.manager->stop_recording("transcribe"));
    // Removed only after the stop, so the recording ends normally and the missing device is first
    // met by the next start.
    if (!c.device_returns) rig.input->remove_device(0);

    const bool started = rig.manager->try_start_recording("transcribe");
    EXPECT_EQ(started, !c.start_error);
    if (c.start_error) {
      EXPECT_EQ(rig.manager->last_error(), c.start_error);
      // The failed renewal also lets go of the lost stream, so the manager no longer claims to be
      // open.
      EXPECT_FALSE(rig.manager->is_open());
      continue;
    }
    EXPECT_EQ(rig.manager->last_error(), std::nullopt);
    ASSERT_TRUE(rig.mics[0]->streaming());
    rig.feed(3, 0.5f);
    auto recording = rig.manager->stop_recording("transcribe");
    ASSERT_TRUE(recording);
    // The first recording was fed another value, so 0.5 at the very start shows that nothing from
    // the lost stream reached the new recording.
    EXPECT_EQ((*recording)[0], 0.5f);
    // The new stream is not renewed again without cause.
    ASSERT_TRUE(rig.manager->try_start_recording("transcribe"));
    EXPECT_TRUE(rig.mics[0]->streaming());
  }
}

// Switching in the middle of a recording would cut it, so the choice waits for the next start.
// That start must compare the open stream's device with the stored choice even in always-on mode,
// where it could otherwise just keep the stream.
TEST(AudioRecordingManager, AMicrophoneChosenDuringARecordingIsUsedByTheNextOne) {
  for (bool always_on : {false, true}) {
    SCOPED_TRACE(always_on);
    AudioManagerRig rig({"Mic A", "Mic B"}, [&](AppSettings& s) { s.always_on_microphone = always_on; });
    if (always_on) {
      ASSERT_TRUE(rig.manager->start_microphone_stream());
    }
    ASSERT_TRUE(rig.manager->try_start_recording("transcribe"));
    rig.change([](AppSettings& s) {
      s.selected_microphone_index = "1";
      s.selected_microphone = "Mic B";
    });
    // The running recording keeps its stream, even through a start that asks for one.
    ASSERT_TRUE(rig.manager->start_microphone_stream());
    EXPECT_TRUE(rig.mics[0]->streaming());
    rig.feed(2);
    ASSERT_TRUE(rig.manager->stop_recording("transcribe"));

    ASSERT_TRUE(rig.manager->try_start_recording("transcribe"));
    EXPECT_FALSE(rig.mics[0]->streaming());
    EXPECT_TRUE(rig.mics[1]->streaming());
    EXPECT_EQ(rig.manager->resolved_device_key(), "index:1");
  }
}

TEST(AudioRecordingManager, DetectorFailuresAreReportedAsVadFailed) {
  AudioManagerRig rig;
  // Calls the handler directly, with no stream open. The kind of the error alone picks the code
  // and the stage, and the device name is null as no device is in use.
  rig.manager->on_recorder_error(RecorderError{RecorderError::Kind::Vad, "model broke"});
  auto events = rig.events->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "runtime-error");
  EXPECT_EQ(events.back().payload["code"], "VAD_FAILED");
  EXPECT_EQ(events.back().payload["stage"], "vad");
  EXPECT_EQ(events.back().payload["device_name"], nullptr);
}

// JSON has no way to write NaN or infinity, so such levels go out as null and the others keep
// their places. While paused, all levels become 0.0 and the non-finite ones are not passed on as
// null. The inputs that are sent unchanged have exact binary forms, which makes the comparison of
// texts reliable.
TEST(AudioRecordingManager, LevelsGoToAllPagesAndAgainToTheOverlay) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    bool paused;
    std::vector<float> levels;
    std::string payload;
  } cases[] = {
      {false, {0.5f, 0.25f}, "[0.5,0.25]"},
      {false, {nan, inf, 0.125f}, "[null,null,0.125]"},
      {true, {0.5f, nan, 1.0f}, "[0.0,0.0,0.0]"},
  };
  for (const auto& c : cases) {
    AudioManagerRig rig;
    // An idle open stream's levels go nowhere.
    rig.manager->on_levels(c.levels);
    EXPECT_TRUE(rig.events->events().empty());
    // The level test lets levels out without a recording. The call before it must have sent
    // nothing, or the count of two below would be off.
    rig.manager->set_level_test(true);
    if (c.paused) rig.manager->toggle_pause();
    rig.manager->on_levels(c.levels);
    auto events = rig.events->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "mic-level");
    EXPECT_EQ(events[0].target, std::nullopt);
    EXPECT_EQ(events[0].payload.dump(), c.payload);
    EXPECT_EQ(events[1].name, "mic-level");
    EXPECT_EQ(events[1].target, "recording_overlay");
    EXPECT_EQ(events[1].payload.dump(), c.payload);
  }
}

// The levels go to the pages while a recording runs, and stop with it.
TEST(AudioRecordingManager, LevelsFlowWhileARecordingRuns) {
  AudioManagerRig rig;
  // Counts only "mic-level", as a start or a stop may send events of other names. One call of
  // on_levels() adds two: one for all pages and one for the overlay.
  auto levels = [&] {
    auto names = rig.events->names();
    return std::count(names.begin(), names.end(), "mic-level");
  };
  ASSERT_TRUE(rig.manager->try_start_recording("transcribe"));
  rig.manager->on_levels({0.5f});
  EXPECT_EQ(levels(), 2);
  ASSERT_TRUE(rig.manager->stop_recording("transcribe"));
  // Shows that the levels stop because the recording ended and not because the stream was closed.
  EXPECT_TRUE(rig.manager->is_open());
  rig.manager->on_levels({0.5f});
  EXPECT_EQ(levels(), 2);
}

TEST(AudioRecordingManager, ModeChanges) {
  AudioManagerRig rig({"Mic A"}, [](AppSettings& s) { s.always_on_microphone = true; });
  ASSERT_TRUE(rig.manager->start_microphone_stream());
  // Going to on-demand closes the standby stream at once instead of leaving it open until the next
  // recording ends.
  ASSERT_TRUE(rig.manager->update_mode(MicrophoneMode::OnDemand));
  EXPECT_FALSE(rig.manager->is_open());
  EXPECT_EQ(rig.manager->mode(), MicrophoneMode::OnDemand);

  rig.mics[0]->fail_build("busy");
  // Always-on needs the stream open, so a failed opening fails the change and the old mode stays
  // in force. A new mode kept here would promise a stream that is not there.
  EXPECT_FALSE(rig.manager->update_mode(MicrophoneMode::AlwaysOn));
  EXPECT_EQ(rig.manager->mode(), MicrophoneMode::OnDemand);

  // A fresh rig, because the first one's microphone now refuses to build a stream and no recording
  // could start on it.
  AudioManagerRig busy;
  ASSERT_TRUE(busy.manager->try_start_recording("transcribe"));
  EXPECT_EQ(busy.manager->update_mode(MicrophoneMode::AlwaysOn).error().message,
            "Cannot change microphone mode while a dictation session is active");
  EXPECT_EQ(busy.manager->update_selected_device().error().message,
            "Cannot change microphone device while a dictation session is active");
}

// With the stream closed, a device choice is accepted and nothing is opened. With it open and no
// recording running, the stream moves to the new device at once, without waiting for the next
// start.
TEST(AudioRecordingManager, ApplyingADeviceChoiceOpensOnlyWhatIsDue) {
  AudioManagerRig on_demand({"Mic A", "Mic B"});
  ASSERT_TRUE(on_demand.manager->update_selected_device());
  EXPECT_FALSE(on_demand.manager->is_open());

  AudioManagerRig open({"Mic A", "Mic B"});
  ASSERT_TRUE(open.manager->start_microphone_stream());
  EXPECT_TRUE(open.mics[0]->streaming());
  // Only the index is stored, without a name to check it against, so the key is plain "index:1".
  open.change([](AppSettings& s) { s.selected_microphone_index = "1"; });
  ASSERT_TRUE(open.manager->update_selected_device());
  EXPECT_FALSE(open.mics[0]->streaming());
  EXPECT_TRUE(open.mics[1]->streaming());
  EXPECT_EQ(open.manager->resolved_device_key(), "index:1");
}

// No frame is fed, so this recording has no pauses of its own to add. The history given at the
// start must come through the stop unchanged, neither emptied nor cut short.
TEST(AudioRecordingManager, StopSavesThePauseHistory) {
  AudioManagerRig rig({"Mic A"}, [](AppSettings& s) { s.speaking_rate_pauses = {400, 500}; });
  ASSERT_TRUE(rig.manager->try_start_recording("transcribe"));
  ASSERT_TRUE(rig.manager->stop_recording("transcribe"));
  EXPECT_EQ(rig.store->get_settings().speaking_rate_pauses, (std::vector<uint64_t>{400, 500}));
}

}  // namespace
}  // namespace quillora::audio
