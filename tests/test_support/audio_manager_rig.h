/*
 * Builds a recording manager whose surroundings a test holds in its own hands. The constructor
 * fills the settings store, the device lists and the model file first, because the manager is
 * created from them, and then hooks a counter onto the manager's frame callback. Audio goes from a
 * fake microphone into the manager and comes back as a bump of that counter, which is what feed()
 * waits on. The rig and the manager's services share the same fakes through shared pointers, so a
 * test changes or inspects them while the manager runs.
 */
#pragma once

// An AudioRecordingManager on in-process fakes: the capture layer with named
// microphones, the output layer, the sink mute, MPRIS players, the settings store in a
// temp folder and a recording event sink. The voice-activity model is scripted to call
// every frame speech.

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/media_control.h"
#include "audio/recording_manager.h"
#include "platform/fake/fake_audio_capture.h"
#include "platform/fake/fake_audio_output.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_media_players.h"
#include "settings/settings_store.h"
#include "test_support/counter.h"
#include "test_support/event_recorder.h"
#include "test_support/temp_dir.h"

namespace quillora::test_support {

// Ignores the samples and keeps no state, so a frame of zeros scores 1.0 just like a loud one and
// there is nothing to reset.
class AlwaysVoiceRunner final : public audio::VadModelRunner {
 public:
  Result<float> speech_probability(std::span<const float>) override { return 1.0f; }
  void reset_state() override {}
};

// The reading is built from the field at each call, so a test sets operation_id at any time and
// the next read shows it.
struct FakeCoordinator final : diagnostics::CoordinatorView {
  std::optional<uint64_t> operation_id;
  diagnostics::CoordinatorReading read_current() const override { return {operation_id, {}, {}, false}; }
};

struct FakeTranscription final : diagnostics::TranscriptionView {
  std::optional<std::string> model_id;
  // The last value follows the id: it is true exactly when model_id is set, so the two cannot
  // disagree.
  diagnostics::TranscriptionReading read_model_state() const override { return {model_id, {}, model_id.has_value()}; }
};

struct AudioManagerRig {
  // Declared first and so destroyed last: the folder is still there while the rig's other members
  // are torn down.
  TempDir dir;
  std::shared_ptr<settings::SettingsStore> store;
  std::shared_ptr<platform::fake::FakeAudioHost> input = std::make_shared<platform::fake::FakeAudioHost>();
  std::vector<std::shared_ptr<platform::fake::FakeInputDevice>> mics;
  std::shared_ptr<platform::fake::FakeAudioOutputHost> output = std::make_shared<platform::fake::FakeAudioOutputHost>();
  std::vector<std::shared_ptr<platform::fake::FakeOutputDevice>> speakers;
  std::shared_ptr<platform::fake::FakeOutputMute> mute =
      std::make_shared<platform::fake::FakeOutputMute>(std::vector<std::string>{"speakers", "headphones"});
  std::shared_ptr<platform::fake::FakeMediaPlayers> players = std::make_shared<platform::fake::FakeMediaPlayers>();
  std::shared_ptr<audio::MediaController> media = std::make_shared<audio::MediaController>(players);
  std::shared_ptr<test_support::EventRecorder> events = std::make_shared<test_support::EventRecorder>();
  std::shared_ptr<FakeCoordinator> coordinator = std::make_shared<FakeCoordinator>();
  std::shared_ptr<FakeTranscription> transcription = std::make_shared<FakeTranscription>();
  std::shared_ptr<diagnostics::RuntimeObservability> observability =
      std::make_shared<diagnostics::RuntimeObservability>(0);
  // Declared before the manager, so it is destroyed after the rig lets go of the manager, whose
  // callback bumps it.
  Counter frames;  // the frames the recorder's worker has handled
  std::shared_ptr<audio::AudioRecordingManager> manager;

  // mics and speakers keep the order of the names given, so index 0 is the first name. TempDir
  // deletes its copy operations, so the rig can be neither copied nor moved, and the `this` held
  // by the frame callback keeps its address.
  explicit AudioManagerRig(std::vector<std::string> mic_names = {"Mic A"},
                           const std::function<void(settings::AppSettings&)>& seed = {},
                           std::vector<std::string> speaker_names = {"Speakers", "Headphones"}) {
    std::filesystem::create_directories(settings_dir());
    store = std::make_shared<settings::SettingsStore>(settings_dir() / "settings_store.json",
                                                      std::make_shared<platform::FakeCredentialStore>());
    // Runs before the manager is created, so the manager starts on the seeded settings; an empty
    // function leaves the store as it is.
    if (seed) (void)store->update_settings(seed);
    for (const auto& name : mic_names) {
      mics.push_back(std::make_shared<platform::fake::FakeInputDevice>(
          name, platform::StreamConfig{1, 16000, platform::SampleFormat::F32}));
      input->add_device(mics.back());
    }
    for (const auto& name : speaker_names) {
      speakers.push_back(std::make_shared<platform::fake::FakeOutputDevice>(name));
      output->add_device(speakers.back());
    }
    // The temporary stream closes at the end of this statement, so the file is complete before
    // create() runs. Its content is no real model, which does no harm because the loader in
    // services() never reads it.
    std::ofstream(dir.path() / "vad.onnx") << "model";
    manager = audio::AudioRecordingManager::create(services());
    manager->frame_callback()->set([this](std::span<const float>) { frames.bump(); });
  }

  // The settings file's folder; replacing it with a plain file makes every save fail.
  std::filesystem::path settings_dir() const { return dir.path() / "settings"; }
  void break_settings_saves() {
    // Whatever was saved so far goes too, but only below this folder: vad.onnx lies beside it and
    // stays.
    std::filesystem::remove_all(settings_dir());
    std::ofstream(settings_dir()) << "not a folder";
  }

  audio::RecordingManagerServices services() {
    audio::RecordingManagerServices s;
    s.settings = store;
    s.input_host = input;
    s.output_host = output;
    s.output_mute = mute;
    s.media = media;
    s.events = events;
    // Captures the pointer, not the rig: changes to the object's fields are seen, but assigning
    // another object to the rig's member later is not.
    s.coordinator = [c = coordinator] { return std::shared_ptr<const diagnostics::CoordinatorView>(c); };
    s.transcription = [t = transcription] { return std::shared_ptr<const diagnostics::TranscriptionView>(t); };
    s.observability = [o = observability] { return o; };
    s.vad_model_path = dir.path() / "vad.onnx";
    s.vad_loader = [](const std::filesystem::path&, uint32_t) -> Result<std::unique_ptr<audio::VadModelRunner>> {
      return std::unique_ptr<audio::VadModelRunner>(std::make_unique<AlwaysVoiceRunner>());
    };
    s.open_timeout = std::chrono::milliseconds(2000);
    return s;
  }

  // The result is dropped, so a failed save does not show here.
  void change(const std::function<void(settings::AppSettings&)>& fn) { (void)store->update_settings(fn); }

  // Hands `frames_count` frames of the value `value` to the playing microphone `mic`, one
  // frame at a time, each waited for, so that all of them reach the recording.
  void feed(size_t frames_count, float value = 0.25f, size_t mic = 0) {
    for (size_t i = 0; i < frames_count; ++i) {
      // Read before the delivery: were it read after, the frame might already be counted, and the
      // wait would be for one that never comes. With 7 frames counted, feed(3) waits for 8, 9 and
      // 10 in turn. The index `mic` is not checked against mics.
      size_t before = frames.count();
      mics[mic]->deliver(std::vector<float>(audio::kFrameSamples, value));
      frames.wait_for(before + 1);
    }
  }
};

}  // namespace quillora::test_support
