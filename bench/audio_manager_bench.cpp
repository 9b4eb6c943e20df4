// The recording manager's costs on the dictation's road: starting a recording on an
// open stream, applying the output mute on the real sound server, and pausing media over
// the real session bus. The last two need a sound server and a session bus and report
// an error when there is none (run them under a private pulseaudio and
// dbus-run-session, as the tests do).
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "audio/media_control.h"
#include "audio/recording_manager.h"
#include "platform/fake/fake_audio_capture.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/linux/pulse_audio_capture.h"
#include "platform/linux/pulse_audio_output.h"

namespace quillora::audio {
namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path path = fs::temp_directory_path() / ("quillora-bench-" + std::to_string(::getpid()));
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
};

std::shared_ptr<settings::SettingsStore> store_in(const Folder& folder, bool mute) {
  auto store = std::make_shared<settings::SettingsStore>(folder.path / "settings_store.json",
                                                         std::make_shared<platform::FakeCredentialStore>());
  (void)store->update_settings([&](settings::AppSettings& s) { s.mute_while_recording = mute; });
  return store;
}

void BM_TryStartRecordingOnAnOpenStream(benchmark::State& state) {
  Folder folder;
  auto host = std::make_shared<platform::fake::FakeAudioHost>();
  host->add_device(std::make_shared<platform::fake::FakeInputDevice>(
      "Mic", platform::StreamConfig{1, 16000, platform::SampleFormat::F32}));
  RecordingManagerServices services;
  services.settings = store_in(folder, false);
  services.input_host = host;
  services.vad_model_path = QUILLORA_SILERO_MODEL;
  auto manager = AudioRecordingManager::create(services);
  if (!manager->start_microphone_stream()) {
    state.SkipWithError("the stream did not open");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(manager->try_start_recording("transcribe"));
    state.PauseTiming();
    manager->cancel_recording();
    state.ResumeTiming();
  }
}
// Fixed counts: the untimed undo between runs waits on the worker, which the
// benchmark's own time budget does not see.
BENCHMARK(BM_TryStartRecordingOnAnOpenStream)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_ApplyMuteOnTheSoundServer(benchmark::State& state) {
  Folder folder;
  auto mute = platform::linux_audio::make_pulse_output_mute("quillora-bench");
  if (!mute->default_sink_muted()) {
    state.SkipWithError("no sound server");
    return;
  }
  RecordingManagerServices services;
  services.settings = store_in(folder, true);
  services.input_host = platform::linux_audio::make_pulse_audio_host("quillora-bench");
  services.output_mute = mute;
  services.vad_model_path = QUILLORA_SILERO_MODEL;
  auto manager = AudioRecordingManager::create(services);
  if (!manager->start_microphone_stream()) {
    state.SkipWithError("no microphone on the sound server");
    return;
  }
  for (auto _ : state) {
    manager->apply_mute();
    state.PauseTiming();
    manager->remove_mute();
    state.ResumeTiming();
  }
  manager->stop_microphone_stream();
}
BENCHMARK(BM_ApplyMuteOnTheSoundServer)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_PauseActiveMediaOnTheSessionBus(benchmark::State& state) {
  auto players = platform::make_mpris_media_players();
  if (!players->players()) {
    state.SkipWithError("no session bus");
    return;
  }
  MediaController media(players);
  for (auto _ : state) {
    media.pause_active_media();
    state.PauseTiming();
    media.resume_paused_media();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PauseActiveMediaOnTheSessionBus)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
}  // namespace quillora::audio
