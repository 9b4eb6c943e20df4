// Output through a real sound server: feedback sounds played into a null sink and read
// back from its monitor, the sink mute, and the recording manager's mute on that daemon.
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "audio/feedback_sounds.h"
#include "audio/recording_manager.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/linux/pulse_audio_capture.h"
#include "platform/linux/pulse_audio_output.h"
#include "test_support/sound_server.h"

namespace quillora::audio {
namespace {

using namespace std::chrono_literals;
using test_support::SoundServer;

// Reads the monitor of "out" on its own thread and keeps the loudest sample.
class MonitorPeak {
 public:
  MonitorPeak() {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 16000, 1};
    int error = 0;
    // Small fragments, so that what the sink played arrives at once.
    pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                        static_cast<uint32_t>(-1), 640};
    stream_ = pa_simple_new(nullptr, "quillora-test", PA_STREAM_RECORD, "out.monitor", "monitor", &spec, nullptr,
                            &attr, &error);
    if (!stream_) return;
    thread_ = std::thread([this] {
      std::vector<float> chunk(160);
      while (!stop_.load()) {
        if (pa_simple_read(stream_, chunk.data(), chunk.size() * sizeof(float), nullptr) < 0) return;
        for (float s : chunk) peak_.store(std::max(peak_.load(), std::fabs(s)));
      }
    });
  }
  ~MonitorPeak() { finish(); }
  bool ok() const { return stream_ != nullptr; }
  float finish() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (stream_) pa_simple_free(stream_);
    stream_ = nullptr;
    return peak_.load();
  }

 private:
  pa_simple* stream_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<float> peak_{0.0f};
};

std::shared_ptr<settings::SettingsStore> store_in(const SoundServer& server) {
  return std::make_shared<settings::SettingsStore>(server.folder() / "settings_store.json",
                                                   std::make_shared<platform::FakeCredentialStore>());
}

TEST(AudioOutputEndToEnd, OutputDevicesAreTheSinksByDescription) {
  SoundServer server({"load-module module-null-sink sink_name=other sink_properties=device.description=Other"});
  ASSERT_TRUE(server.running());
  auto host = platform::linux_audio::make_pulse_output_host("quillora-test");
  auto devices = host->output_devices();
  ASSERT_TRUE(devices) << devices.error().message;
  std::vector<std::string> names;
  for (auto& d : *devices) names.push_back(*d->name());
  EXPECT_EQ(names, (std::vector<std::string>{"Test_output", "Other"}));
  auto fallback = host->default_output_device();
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback->name(), "Test_output");
}

TEST(AudioOutputEndToEnd, TheSoundIsHeardAtVolumeOneAndSilentAtZero) {
  SoundServer server;
  ASSERT_TRUE(server.running());
  auto store = store_in(server);
  FeedbackSounds sounds(store, platform::linux_audio::make_pulse_output_host("quillora-test"), QUILLORA_SOUND_DIR,
                        server.folder());
  struct Case {
    float volume;
    std::optional<std::string> device;
    bool heard;
  } cases[] = {{1.0f, std::nullopt, true}, {0.0f, std::nullopt, false}, {1.0f, "Test_output", true}};
  for (const auto& c : cases) {
    (void)store->update_settings([&](settings::AppSettings& s) {
      s.audio_feedback_volume = c.volume;
      s.selected_output_device = c.device;
    });
    MonitorPeak monitor;
    ASSERT_TRUE(monitor.ok());
    std::this_thread::sleep_for(200ms);
    auto played = sounds.play_sound_file(sounds.resolve_feedback_sound_path(settings::SoundTheme::Pop,
                                                                            FeedbackSound::Start));
    ASSERT_TRUE(played) << played.error().message;
    std::this_thread::sleep_for(300ms);
    float peak = monitor.finish();
    if (c.heard)
      EXPECT_GT(peak, 0.1f) << c.volume;
    else
      EXPECT_EQ(peak, 0.0f);
  }
}

TEST(AudioOutputEndToEnd, TheMuteSwitchUnmutesTheSinkItMuted) {
  SoundServer server({"load-module module-null-sink sink_name=other sink_properties=device.description=Other"});
  ASSERT_TRUE(server.running());
  auto mute = platform::linux_audio::make_pulse_output_mute("quillora-test");
  ASSERT_EQ(mute->default_sink_muted(), false);
  auto muted = mute->mute_default_sink();
  ASSERT_TRUE(muted) << muted.error().message;
  EXPECT_EQ(*muted, "out");
  EXPECT_TRUE(server.sink_muted("out"));
  EXPECT_EQ(mute->default_sink_muted(), true);

  // The manager on the real daemon: a default changed meanwhile keeps its own mute.
  server.run({test_support::find_program("pactl"), "set-sink-mute", "out", "0"});
  auto store = store_in(server);
  (void)store->update_settings([](settings::AppSettings& s) { s.mute_while_recording = true; });
  RecordingManagerServices services;
  services.settings = store;
  services.input_host = platform::linux_audio::make_pulse_audio_host("quillora-test");
  services.output_mute = mute;
  services.vad_model_path = QUILLORA_SILERO_MODEL;
  auto manager = AudioRecordingManager::create(services);
  ASSERT_TRUE(manager->start_microphone_stream());
  manager->apply_mute();
  EXPECT_TRUE(server.sink_muted("out"));
  server.run({test_support::find_program("pactl"), "set-default-sink", "other"});
  manager->remove_mute();
  EXPECT_FALSE(server.sink_muted("out"));
  EXPECT_FALSE(server.sink_muted("other"));
  manager->stop_microphone_stream();
}

}  // namespace
}  // namespace quillora::audio
