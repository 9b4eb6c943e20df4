#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "audio/feedback_sounds.h"
#include "test_support/audio_manager_rig.h"
#include "test_support/temp_dir.h"

namespace quillora::audio {
namespace {

using settings::AppSettings;
using settings::SoundTheme;
namespace fs = std::filesystem;

// A mono WAV of `count` samples of `value`, 8 kHz unless told.
void write_wav(const fs::path& path, size_t count, float value, int rate = 8000) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  std::vector<float> samples(count, value);
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(count));
  sf_close(file);
}

struct SoundsRig {
  test_support::AudioManagerRig rig{{"Mic A"}};
  fs::path resources = rig.dir.path() / "resources";
  fs::path data = rig.dir.path() / "data";
  std::shared_ptr<FeedbackSounds> sounds;

  SoundsRig() {
    fs::create_directories(resources);
    fs::create_directories(data);
    for (const char* name : {"marimba_start.wav", "marimba_stop.wav", "pop_start.wav", "pop_stop.wav"})
      write_wav(resources / name, 100, 0.5f);
    sounds = std::make_shared<FeedbackSounds>(rig.store, rig.output, resources, data);
  }
  size_t played(size_t speaker) { return rig.speakers[speaker]->played().size(); }
};

TEST(FeedbackSounds, PathsComeFromTheThemeTable) {
  SoundsRig s;
  struct Case {
    SoundTheme theme;
    FeedbackSound sound;
    fs::path path;
  } cases[] = {
      {SoundTheme::Marimba, FeedbackSound::Start, s.resources / "marimba_start.wav"},
      {SoundTheme::Marimba, FeedbackSound::Stop, s.resources / "marimba_stop.wav"},
      {SoundTheme::Pop, FeedbackSound::Start, s.resources / "pop_start.wav"},
      {SoundTheme::Pop, FeedbackSound::Stop, s.resources / "pop_stop.wav"},
      {SoundTheme::Custom, FeedbackSound::Start, s.data / "custom_start.wav"},
      {SoundTheme::Custom, FeedbackSound::Stop, s.data / "custom_stop.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.sounds->resolve_feedback_sound_path(c.theme, c.sound), c.path);
}

TEST(FeedbackSounds, VolumeIsClampedToItsRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float stored, gain;
  } cases[] = {{1.0f, 1.0f}, {0.5f, 0.5f}, {0.0f, 0.0f}, {-1.0f, 0.0f}, {2.5f, 1.0f},
               {nan, 1.0f},  {std::numeric_limits<float>::infinity(), 1.0f}};
  for (const auto& c : cases) {
    EXPECT_EQ(feedback_volume(c.stored), c.gain) << c.stored;
    SoundsRig s;
    s.rig.change([&](AppSettings& a) { a.audio_feedback_volume = c.stored; });
    ASSERT_TRUE(s.sounds->play_sound_file(s.resources / "pop_start.wav"));
    auto played = s.rig.speakers[0]->played();
    ASSERT_EQ(played.size(), 1u);
    ASSERT_EQ(played[0].samples.size(), 100u);
    EXPECT_FLOAT_EQ(played[0].samples[50], 0.5f * c.gain) << c.stored;
    EXPECT_EQ(played[0].sample_rate, 8000u);
  }
}

TEST(FeedbackSounds, TheOutputDeviceComesFromTheSettings) {
  struct Case {
    std::optional<std::string> stored;
    std::function<void(SoundsRig&)> script;
    int device;  // the speaker that played; -1: the playback failed
  } cases[] = {
      {{}, nullptr, 0},
      {"Default", nullptr, 0},
      {"Headphones", nullptr, 1},
      {"1", nullptr, 0},          // a list position is no name: the default plays it
      {"Unplugged", nullptr, 0},  // gone: the default plays it
      {"Headphones", [](SoundsRig& s) { s.rig.speakers[0]->fail_name("unreadable"); }, -1},
      {{}, [](SoundsRig& s) { s.rig.output->set_default(std::nullopt); }, -1},
      {"Headphones", [](SoundsRig& s) { s.rig.output->fail_listing("server gone"); }, -1},
  };
  for (const auto& c : cases) {
    SoundsRig s;
    s.rig.change([&](AppSettings& a) { a.selected_output_device = c.stored; });
    if (c.script) c.script(s);
    auto played = s.sounds->play_sound_file(s.resources / "marimba_stop.wav");
    EXPECT_EQ(played.has_value(), c.device >= 0) << c.stored.value_or("<none>");
    EXPECT_EQ(s.played(0), c.device == 0 ? 1u : 0u) << c.stored.value_or("<none>");
    EXPECT_EQ(s.played(1), c.device == 1 ? 1u : 0u) << c.stored.value_or("<none>");
  }
}

TEST(FeedbackSounds, AMissingCustomFileIsAnErrorNamingThePath) {
  SoundsRig s;
  auto path = s.sounds->resolve_feedback_sound_path(SoundTheme::Custom, FeedbackSound::Start);
  auto played = s.sounds->play_sound_file(path);
  ASSERT_FALSE(played);
  EXPECT_NE(played.error().message.find(path.string()), std::string::npos) << played.error().message;
}

// The decoder keeps a sound to 60 s of its own sample rate.
TEST(FeedbackSounds, DecodingKeepsToSixtySecondsOfTheSoundsRate) {
  test_support::TempDir dir;
  const struct {
    int rate;
    size_t samples;
    bool decodes;
  } cases[] = {{1000, 60'000, true}, {1000, 60'001, false}, {100, 6'100, false}};
  for (const auto& c : cases) {
    const fs::path path = dir.path() / "sound.wav";
    write_wav(path, c.samples, 0.25f, c.rate);
    auto sound = decode_sound_file(path);
    ASSERT_EQ(sound.has_value(), c.decodes) << c.samples << " samples at " << c.rate << " Hz";
    if (sound) {
      EXPECT_EQ(sound->samples.size(), c.samples);
    }
  }
}

TEST(FeedbackSounds, DecodingTakesMemoryForTheSamplesPresentNotTheClaimedLength) {
  test_support::TempDir dir;
  // An eight-channel FLAC of 100 frames whose stream header claims 2.8 million.
  const fs::path flac = dir.path() / "claims_long.flac";
  {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 8;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(flac.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> samples(100 * 8, 0.5f);
    sf_writef_float(file, samples.data(), 100);
    sf_close(file);
  }
  {
    std::fstream file(flac, std::ios::in | std::ios::out | std::ios::binary);
    // The stream information follows "fLaC" and its block header; the total frame count
    // is the low 36 bits of its bytes 10 to 17.
    char bytes[8];
    file.seekg(8 + 10);
    file.read(bytes, 8);
    uint64_t bits = 0;
    for (char b : bytes) bits = bits << 8 | static_cast<uint8_t>(b);
    bits = (bits & ~((uint64_t{1} << 36) - 1)) | 2'800'000;
    for (int i = 7; i >= 0; --i, bits >>= 8) bytes[i] = static_cast<char>(bits & 0xFF);
    file.seekp(8 + 10);
    file.write(bytes, 8);
  }
  auto sound = decode_sound_file(flac);
  ASSERT_TRUE(sound) << sound.error().message;
  EXPECT_LE(sound->samples.size(), 100u * 8);
  EXPECT_LT(sound->samples.capacity(), size_t{1} << 20) << "room taken for the claimed length";
}

TEST(FeedbackSounds, TheTestSoundIgnoresTheSwitchButNotTheName) {
  SoundsRig s;
  s.rig.change([](AppSettings& a) { a.audio_feedback = false; });
  s.sounds->play_test_sound("Start");
  EXPECT_EQ(s.played(0), 0u);
  s.sounds->play_test_sound("start");
  EXPECT_EQ(s.played(0), 1u);
  s.sounds->play_feedback_sound(FeedbackSound::Start);  // off for the dictation
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(s.played(0), 1u);
}

// An output whose sounds play until the test lets them end.
class HeldOutput final : public platform::AudioOutputDevice {
 public:
  Result<std::string> name() const override { return std::string("Held"); }
  Status play(const platform::PcmSound&) override {
    std::unique_lock lock(mutex_);
    ++playing_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    --playing_;
    changed_.notify_all();
    return ok();
  }
  bool wait_playing(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return playing_ == n; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int playing_ = 0;
  bool released_ = false;
};

TEST(FeedbackSounds, DictationSoundsReturnAtOnceAndOverlap) {
  test_support::AudioManagerRig rig{{"Mic A"}, [](AppSettings& a) { a.audio_feedback = true; }, {}};
  auto held = std::make_shared<HeldOutput>();
  rig.output->add_device(held);
  FeedbackSounds sounds(rig.store, rig.output, QUILLORA_SOUND_DIR, rig.dir.path());
  sounds.play_feedback_sound(FeedbackSound::Start);
  sounds.play_feedback_sound(FeedbackSound::Stop);
  EXPECT_TRUE(held->wait_playing(2));  // both play at once, neither blocked the caller
  held->release();
  EXPECT_TRUE(held->wait_playing(0));
}

}  // namespace
}  // namespace quillora::audio
