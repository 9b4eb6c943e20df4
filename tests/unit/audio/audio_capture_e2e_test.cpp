// Records real speech through a real sound server: a private PulseAudio daemon whose
// default microphone is a pipe source fed by this test with espeak-ng speech (converted
// to 16 kHz 16-bit mono by sox), gated by the real Silero model.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "audio/recorder.h"
#include "audio/recording_manager.h"
#include "audio/silero_model_runner.h"
#include "core/log.h"
#include "platform/linux/pulse_audio_capture.h"
#include "test_support/audio_manager_rig.h"
#include "test_support/sound_server.h"

namespace quillora::audio {
namespace {

Result<std::vector<float>> samples_of(Result<RecordingSnapshot> stopped) {
  if (!stopped) return tl::unexpected(stopped.error());
  return std::move(stopped->samples);
}

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test_support::find_program;
using test_support::SoundServer;

// A sentence spoken by espeak-ng, brought to raw 16 kHz 16-bit mono by sox.
std::vector<int16_t> spoken_sentence(const SoundServer& server) {
  const fs::path wav = server.folder() / "speech.wav";
  const fs::path raw = server.folder() / "speech.raw";
  auto spoken = server.run({find_program("espeak-ng"), "-v", "en", "-s", "150", "-w", wav.string(),
                            "The quick brown fox jumps over the lazy dog, and then it rests."});
  EXPECT_EQ(spoken.exit_status, 0) << spoken.err;
  auto converted = server.run({find_program("sox"), wav.string(), "-r", "16000", "-c", "1", "-b", "16", "-e",
                               "signed-integer", "-t", "raw", raw.string()});
  EXPECT_EQ(converted.exit_status, 0) << converted.err;
  std::ifstream in(raw, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

class FrameLog {
 public:
  void add(std::span<const float> frame) {
    {
      std::lock_guard lock(mutex_);
      samples_.insert(samples_.end(), frame.begin(), frame.end());
    }
    changed_.notify_all();
  }
  bool wait_for(size_t samples) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return samples_.size() >= samples; });
  }
  std::vector<float> samples() {
    std::lock_guard lock(mutex_);
    return samples_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> samples_;
};

TEST(AudioCaptureEndToEnd, RealSpeechThroughARealSoundServerIsRecordedAndSilenceGatedOut) {
  SoundServer server;
  ASSERT_TRUE(server.running());
  auto speech = spoken_sentence(server);
  ASSERT_GT(speech.size(), 16000u);

  auto host = platform::linux_audio::make_pulse_audio_host("quillora-test");
  auto devices = host->input_devices();
  ASSERT_TRUE(devices) << devices.error().message;
  ASSERT_EQ(devices->size(), 1u);  // the pipe source; the sink's monitor is no microphone
  EXPECT_EQ(*devices->front()->name(), "Test_microphone");  // the description, as the user sees it
  auto device = host->default_input_device();
  ASSERT_TRUE(device);
  EXPECT_EQ(*device->name(), "Test_microphone");
  EXPECT_EQ(*device->default_input_config(), (platform::StreamConfig{1, 16000, platform::SampleFormat::I16}));

  // 2 s of silence, the sentence, 2 s of silence; whole frames.
  const size_t silence = 32000;
  std::vector<int16_t> fed(silence, 0);
  fed.insert(fed.end(), speech.begin(), speech.end());
  fed.resize(fed.size() + silence, 0);
  fed.resize((fed.size() + kFrameSamples - 1) / kFrameSamples * kFrameSamples, 0);

  RecorderOptions options;
  auto vad = make_smoothed_silero_vad(silero_model_loader(), QUILLORA_SILERO_MODEL);
  ASSERT_TRUE(vad) << vad.error().message;
  options.vad = std::make_shared<VadHandle>();
  options.vad->detector = std::move(*vad);
  FrameLog live;
  options.frame_callback = std::make_shared<FrameCallbackSlot>();
  options.frame_callback->set([&live](std::span<const float> frame) { live.add(frame); });
  std::vector<RecorderError> errors;
  options.error_callback = std::make_shared<RecorderErrorCallback>([&](const RecorderError& e) { errors.push_back(e); });

  AudioRecorder recorder(host, options);
  ASSERT_TRUE(recorder.open());
  ASSERT_TRUE(recorder.start());
  ASSERT_TRUE(recorder.snapshot());  // the worker is recording before any audio arrives
  server.feed(fed);
  ASSERT_TRUE(live.wait_for(fed.size()));
  auto recorded = samples_of(recorder.stop());
  ASSERT_TRUE(recorded);
  recorder.close();
  EXPECT_TRUE(errors.empty());

  // The capture path: every fed sample came back exactly, in order.
  auto captured = live.samples();
  ASSERT_EQ(captured.size(), fed.size());
  for (size_t i = 0; i < fed.size(); ++i)
    ASSERT_EQ(captured[i], static_cast<float>(fed[i]) / 32768.0f) << "sample " << i;

  // The gate: the recording is one stretch of the fed audio, in whole frames, holding all
  // of the sentence and little of the silence around it.
  ASSERT_FALSE(recorded->empty());
  ASSERT_EQ(recorded->size() % kFrameSamples, 0u);
  size_t start = captured.size();
  for (size_t at = 0; at + recorded->size() <= captured.size(); at += kFrameSamples)
    if (std::equal(recorded->begin(), recorded->end(), captured.begin() + static_cast<long>(at))) {
      start = at;
      break;
    }
  ASSERT_LT(start, captured.size()) << "the recording is not one stretch of the captured audio";
  size_t first_voice = silence, last_voice = silence + speech.size();
  while (first_voice < last_voice && fed[first_voice] == 0) ++first_voice;
  while (last_voice > first_voice && fed[last_voice - 1] == 0) --last_voice;
  EXPECT_LE(start, first_voice);
  EXPECT_GE(start + recorded->size(), last_voice);
  // Pre-roll and hangover keep 600 ms each side at most (plus the model's own lag).
  EXPECT_GE(start, silence - 24 * kFrameSamples);
  EXPECT_LE(start + recorded->size(), silence + speech.size() + 24 * kFrameSamples);
}

TEST(AudioCaptureEndToEnd, ANamedMicrophoneThatDisappearsIsReportedAsLost) {
  SoundServer server;
  ASSERT_TRUE(server.running());
  auto host = platform::linux_audio::make_pulse_audio_host("quillora-test");
  auto device = platform::find_input_device(*host, "Test_microphone");
  ASSERT_TRUE(device);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<RecorderError> errors;
  RecorderOptions options;
  options.error_callback = std::make_shared<RecorderErrorCallback>([&](const RecorderError& e) {
    std::lock_guard lock(mutex);
    errors.push_back(e);
    changed.notify_all();
  });
  AudioRecorder recorder(host, options);
  ASSERT_TRUE(recorder.open(device));
  ASSERT_TRUE(recorder.start());
  ASSERT_TRUE(recorder.snapshot());
  server.feed(std::vector<int16_t>(4800, 1000));
  std::this_thread::sleep_for(200ms);
  auto unloaded = server.run({find_program("pactl"), "unload-module", "module-pipe-source"});
  ASSERT_EQ(unloaded.exit_status, 0) << unloaded.err;
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !errors.empty(); }));
    EXPECT_EQ(errors[0].kind, RecorderError::Kind::Stream);
    EXPECT_EQ(errors[0].message, "The microphone is no longer available: it was unplugged, or the sound server stopped.");
  }
  auto recorded = samples_of(recorder.stop());
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->size(), 4800u);  // what came before the loss stays
  recorder.close();
}

TEST(AudioCaptureEndToEnd, TheMicrophoneStreamReconnectsAfterTheSoundServerRestarts) {
  SoundServer server;
  ASSERT_TRUE(server.running());
  test_support::AudioManagerRig rig;  // the settings, the scripted detector and the sinks
  auto services = rig.services();
  services.input_host = platform::linux_audio::make_pulse_audio_host("quillora-test");
  auto manager = AudioRecordingManager::create(services);
  FrameLog frames;
  manager->frame_callback()->set([&](std::span<const float> frame) { frames.add(frame); });

  ASSERT_TRUE(manager->try_start_recording("transcribe"));
  server.feed(std::vector<int16_t>(4800, 1000));
  ASSERT_TRUE(frames.wait_for(4800));
  ASSERT_TRUE(manager->stop_recording("transcribe"));

  ASSERT_TRUE(server.restart());
  const std::string lost = "The microphone is no longer available: it was unplugged, or the sound server stopped.";
  for (int i = 0; i < 200 && manager->last_error() != lost; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(manager->last_error(), lost);

  ASSERT_TRUE(manager->try_start_recording("transcribe"));
  const size_t before = frames.samples().size();
  server.feed(std::vector<int16_t>(4800, 2000));
  ASSERT_TRUE(frames.wait_for(before + 4800));
  auto recording = manager->stop_recording("transcribe");
  ASSERT_TRUE(recording);
  EXPECT_NEAR(*std::max_element(recording->begin(), recording->end()), 2000.0f / 32768.0f, 1e-4);
}

// With rejoining, a recording that the sound server's restart cut goes on on the stream
// that came back: it holds what was heard before the restart and what came after it.
TEST(AudioCaptureEndToEnd, ARecordingGoesOnAcrossASoundServerRestart) {
  SoundServer server;
  ASSERT_TRUE(server.running());
  test_support::AudioManagerRig rig;
  auto services = rig.services();
  services.input_host = platform::linux_audio::make_pulse_audio_host("quillora-test");
  services.rejoin_lost_stream_every = 100ms;
  auto manager = AudioRecordingManager::create(services);
  FrameLog frames;
  manager->frame_callback()->set([&](std::span<const float> frame) { frames.add(frame); });
  auto record_streams = [&] {
    auto outputs = server.run({find_program("pactl"), "list", "short", "source-outputs"});
    return outputs.exit_status == 0 && !outputs.out.empty();
  };

  ASSERT_TRUE(manager->try_start_recording("transcribe"));
  server.feed(std::vector<int16_t>(4800, 1000));
  ASSERT_TRUE(frames.wait_for(4800));
  ASSERT_TRUE(server.restart());
  bool back = false;
  for (int i = 0; i < 100 && !(back = record_streams()); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(back) << "the stream did not come back";
  EXPECT_TRUE(manager->is_recording());
  const size_t before = frames.samples().size();
  server.feed(std::vector<int16_t>(4800, 2000));
  ASSERT_TRUE(frames.wait_for(before + 4800));
  auto recording = manager->stop_recording("transcribe");
  ASSERT_TRUE(recording);
  const auto heard = [&](int16_t value) {
    return std::count_if(recording->begin(), recording->end(),
                         [&](float v) { return std::abs(v - static_cast<float>(value) / 32768.0f) < 1e-4f; });
  };
  EXPECT_GE(heard(1000), 4800);
  EXPECT_GE(heard(2000), 4800);
}

// A microphone that keeps hearing the room, as a real one does: a sample every 1/16000 s,
// written into the pipe source 10 ms at a time. Each sample tells its own place in the
// stream (a ramp of 60000 steps, ±30000: 3.75 s), so a recording shows which stretch it
// holds; a click (full scale, above the ramp) can be put at any place to come.
class LiveMicrophone {
 public:
  static constexpr uint64_t kRamp = 60000;
  static constexpr int16_t kClick = 32767;

  explicit LiveMicrophone(const SoundServer& server) : fd_(::open((server.folder() / "mic.fifo").c_str(), O_WRONLY)) {
    EXPECT_GE(fd_, 0) << std::strerror(errno);
    if (fd_ >= 0) thread_ = std::thread([this] { run(); });
  }
  ~LiveMicrophone() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  uint64_t written() const { return written_.load(); }
  void click_at(uint64_t at) { click_.store(at); }

  // The place in the stream of a sample that came back, among places up to `latest`.
  static uint64_t place_of(float sample, uint64_t latest) {
    const auto value = static_cast<int64_t>(std::lround(sample * 32768.0f)) + 30000;
    const auto step = static_cast<uint64_t>(std::clamp<int64_t>(value, 0, static_cast<int64_t>(kRamp) - 1));
    return latest - ((latest % kRamp + kRamp - step) % kRamp);
  }

 private:
  int16_t sample_at(uint64_t place) const {
    if (place == click_.load()) return kClick;
    return static_cast<int16_t>(static_cast<int64_t>(place % kRamp) - 30000);
  }

  void run() {
    constexpr uint64_t kChunk = 160;
    const auto start = std::chrono::steady_clock::now();
    std::vector<int16_t> chunk(kChunk);
    while (!stop_.load()) {
      const uint64_t at = written_.load();
      for (uint64_t i = 0; i < kChunk; ++i) chunk[i] = sample_at(at + i);
      const char* bytes = reinterpret_cast<const char*>(chunk.data());
      size_t left = chunk.size() * sizeof(int16_t);
      while (left > 0) {
        const ssize_t n = ::write(fd_, bytes, left);
        if (n <= 0) return;
        bytes += n;
        left -= static_cast<size_t>(n);
      }
      written_.store(at + kChunk);
      std::this_thread::sleep_until(start + std::chrono::microseconds((at + kChunk) * 1'000'000 / 16000));
    }
  }

  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> click_{UINT64_MAX};
  std::thread thread_;
};

bool stream_connected(const SoundServer& server) {
  auto outputs = server.run({find_program("pactl"), "list", "short", "source-outputs"});
  return outputs.exit_status == 0 && !outputs.out.empty();
}

// Presses the key (`press` starts the recording; it may wait) with the room heard for a
// while, plays a click 100 ms after key-down, and checks the recording: the audio from
// key-down on is in it, and a click 100 ms after key-down lies 100 ms after the key-down
// sample. Before it comes the pre-roll: at most 17 frames of what the microphone heard
// just before.
void expect_the_audio_from_key_down(AudioRecordingManager& manager, LiveMicrophone& mic,
                                    const std::function<bool()>& press) {
  const uint64_t key_down = mic.written();
  const uint64_t click = key_down + 1600;  // 100 ms after the key press
  mic.click_at(click);
  ASSERT_TRUE(press());
  std::this_thread::sleep_for(600ms);
  auto stopped = manager.stop_recording("transcribe");
  const uint64_t latest = mic.written();
  ASSERT_TRUE(stopped);
  const std::vector<float>& recording = *stopped;
  ASSERT_GT(recording.size(), 1u);
  // The stretch the recording holds: where its first sample was in the stream.
  const uint64_t first = LiveMicrophone::place_of(recording[0], latest);
  EXPECT_LE(first, key_down) << "audio from the key press on is missing";
  EXPECT_LE(key_down - first, 17 * kFrameSamples + 1600) << "more than the pre-roll before the key press";
  // The click lies 100 ms after the key-down sample, where the stream had it, and
  // nothing else in the recording is as loud.
  ASSERT_GT(recording.size(), click - first);
  const auto loudest = static_cast<uint64_t>(std::max_element(recording.begin(), recording.end()) - recording.begin());
  EXPECT_FLOAT_EQ(recording[loudest], static_cast<float>(LiveMicrophone::kClick) / 32768.0f);
  EXPECT_NEAR((static_cast<double>(loudest) - static_cast<double>(key_down - first)) / 16.0, 100.0, 30.0)
      << "the click is not 100 ms after the key-down sample";
}

// The first dictation records from its key press: the stream is open before it (the
// start-up's standby opens it; after a sound server restart it is opened again in the
// background).
TEST(AudioCaptureEndToEnd, TheFirstDictationHoldsTheAudioFromItsKeyPressAlsoAfterARestart) {
  SoundServer server;
  ASSERT_TRUE(server.running());
  test_support::AudioManagerRig rig;  // every frame is speech: the gate keeps everything
  auto services = rig.services();
  services.input_host = platform::linux_audio::make_pulse_audio_host("quillora-test");
  services.reopen_lost_stream_every = 200ms;
  auto manager = AudioRecordingManager::create(services);
  ASSERT_TRUE(manager->start_microphone_stream());  // the start-up's standby
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a sound server restart" : "after start");
    if (restarted) {
      ASSERT_TRUE(server.restart());
      // The loss as reported: `last_error()` holds it only until the background reopen
      // succeeds, which on a slow machine may come before the restart returns.
      const std::string lost = "The microphone is no longer available: it was unplugged, or the sound server stopped.";
      std::optional<std::string> reported;
      for (int i = 0; i < 200 && !reported; ++i) {
        for (const auto& e : rig.events->named("runtime-error"))
          if (e.payload.value("code", "") == "AUDIO_STREAM_LOST") reported = e.payload.value("message", "");
        if (!reported) std::this_thread::sleep_for(50ms);
      }
      ASSERT_EQ(reported, lost);
      // Opened again with no dictation asking for it.
      bool connected = false;
      for (int i = 0; i < 200 && !(connected = stream_connected(server)); ++i) std::this_thread::sleep_for(100ms);
      ASSERT_TRUE(connected) << "the lost stream was not opened again";
    }
    LiveMicrophone mic(server);
    std::this_thread::sleep_for(1500ms);  // the room has been heard for a while
    expect_the_audio_from_key_down(*manager, mic, [&] { return manager->try_start_recording("transcribe"); });
  }
}

// Pressed right after launch: the standby opens the stream without the voice-activity
// model, and the press that comes during (or just after) the opening starts loading it,
// slowly, as on a loaded machine at launch. The start waits for the opening only, never
// for the model, and the recording still holds the audio from its key-down on, judged
// by the model once it is there.
TEST(AudioCaptureEndToEnd, AKeyPressRightAfterTheStandbyHoldsTheAudioFromItsKeyDownWhileTheModelLoads) {
  SoundServer server;
  ASSERT_TRUE(server.running());
  test_support::AudioManagerRig rig;
  auto services = rig.services();
  services.input_host = platform::linux_audio::make_pulse_audio_host("quillora-test");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> loads{0};
  std::atomic<bool> released_in_time{false};
  services.vad_loader = [&](const std::filesystem::path&, uint32_t) -> Result<std::unique_ptr<VadModelRunner>> {
    loads.fetch_add(1);
    // Until the test lets it end: a start that waited for the model would wait here.
    released_in_time.store(released.wait_for(10s) == std::future_status::ready);
    return std::unique_ptr<VadModelRunner>(std::make_unique<test_support::AlwaysVoiceRunner>());
  };
  auto manager = AudioRecordingManager::create(services);
  // Another program records all along, so the source hears the room in real time: what
  // it heard before our stream existed is gone, as with a real microphone, rather than
  // kept in the pipe for the first reader.
  test_support::BackgroundProgram other({"sh", "-c", "exec parec --device=mic > /dev/null"}, {.search_path = true});
  ASSERT_TRUE(other.started());
  bool connected = false;
  for (int i = 0; i < 100 && !(connected = stream_connected(server)); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(connected);
  LiveMicrophone mic(server);
  std::this_thread::sleep_for(1500ms);  // the room has been heard for a while
  // The stream is open before the key goes down: what the source played before our
  // stream existed cannot be in any recording, and a loaded machine may take longer than
  // any fixed pause to connect it.
  ASSERT_TRUE(manager->start_microphone_stream());
  std::thread loading;
  expect_the_audio_from_key_down(*manager, mic, [&] {
    EXPECT_EQ(loads.load(), 0) << "the standby loaded the model";
    const bool started = manager->try_start_recording("transcribe");
    // The model loads for another 400 ms of the room, then the recording is judged.
    loading = std::thread([&release] {
      std::this_thread::sleep_for(400ms);
      release.set_value();
    });
    return started;
  });
  if (loading.joinable()) loading.join();
  EXPECT_EQ(loads.load(), 1);
  EXPECT_TRUE(released_in_time.load()) << "the start waited for the model";
}

}  // namespace
}  // namespace quillora::audio
