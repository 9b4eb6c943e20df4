// Start, stop, cancel, stream stop and mute from several threads at once. Under the
// tsan preset ThreadSanitizer reports any data race and any two locks taken in opposite
// orders (a deadlock waiting to happen); in the default build the test still checks that
// nothing hangs and the manager ends in a consistent state.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/audio_manager_rig.h"

namespace quillora::audio {
namespace {

TEST(AudioRecordingManagerConcurrency, StartStopCancelStreamAndMuteFromManyThreads) {
  test_support::AudioManagerRig rig({"Mic A"}, [](settings::AppSettings& s) { s.mute_while_recording = true; });
  rig.players->add("org.mpris.MediaPlayer2.music", "Playing");
  constexpr int kRounds = 60;
  std::atomic<bool> feeding{true};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (rig.manager->try_start_recording("transcribe")) {
        rig.manager->apply_mute();
        rig.media->pause_active_media();
      }
      (void)rig.manager->stop_recording("transcribe");
      rig.manager->remove_mute();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      (void)rig.manager->try_start_recording("transcribe_with_post_process");
      rig.manager->toggle_pause();
      rig.manager->cancel_recording();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      rig.manager->stop_microphone_stream();
      (void)rig.manager->start_microphone_stream();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      rig.manager->apply_mute();
      rig.manager->remove_mute();
      (void)rig.manager->read_recording_state();
      (void)rig.manager->update_mode(i % 2 ? MicrophoneMode::AlwaysOn : MicrophoneMode::OnDemand);
    }
  });
  std::thread feeder([&] {
    std::vector<float> frame(kFrameSamples, 0.1f);
    while (feeding.load()) {
      rig.mics[0]->deliver(frame);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (auto& t : threads) t.join();
  feeding.store(false);
  feeder.join();

  rig.manager->cancel_recording();
  rig.manager->stop_microphone_stream();
  EXPECT_FALSE(rig.manager->is_recording());
  EXPECT_FALSE(rig.manager->is_open());
  EXPECT_FALSE(rig.mute->muted("speakers"));
  EXPECT_EQ(rig.players->status("org.mpris.MediaPlayer2.music"), "Playing");
}

}  // namespace
}  // namespace quillora::audio
