/*
 * Turns a start or stop event into a sound on an output device. The theme and the event select a
 * file name, which becomes a path in the resource or the application data folder; the file is then
 * decoded whole, scaled by the stored volume and handed to the device. The dictation's call does
 * this on a detached thread, the test call on the caller's own. Settings are read anew for each
 * play, so no device or volume is kept between sounds. Failures travel up as results and end in
 * the log.
 */
#include "audio/feedback_sounds.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "core/paths.h"

namespace quillora::audio {
namespace {

constexpr std::string_view kAudioCommandsLogTarget = "quillora_app_lib::commands::audio";

std::string_view file_name(settings::SoundTheme theme, FeedbackSound sound) {
  const bool start = sound == FeedbackSound::Start;
  switch (theme) {
    case settings::SoundTheme::Marimba: return start ? "marimba_start.wav" : "marimba_stop.wav";
    case settings::SoundTheme::Pop: return start ? "pop_start.wav" : "pop_stop.wav";
    case settings::SoundTheme::Custom: return start ? "custom_start.wav" : "custom_stop.wav";
  }
  // Reached only by a value outside the three enumerators, which then plays as Marimba.
  return start ? "marimba_start.wav" : "marimba_stop.wav";
}

// The output device the settings name: absent or "Default" is the system's default; a
// name no device bears falls back to the default with a warning.
Result<std::shared_ptr<platform::AudioOutputDevice>> choose_device(platform::AudioOutputHost& output,
                                                                   const std::optional<std::string>& stored) {
  if (!stored || *stored == "Default") {
    log::debug(kFeedbackLogTarget, "Using default device");
  } else {
    // The search stops at the first device bearing the name. A device whose name cannot be read
    // ends it with that error, without trying the devices after it or the default.
    auto devices = output.output_devices();
    if (!devices) return tl::unexpected(devices.error());
    for (const auto& device : *devices) {
      auto name = device->name();
      if (!name) return tl::unexpected(name.error());
      if (*name == *stored) return device;
    }
    log::warn(kFeedbackLogTarget, "Device '{}' not found, using default device", *stored);
  }
  auto device = output.default_output_device();
  if (!device) return fail("no default output device available");
  return device;
}

}  // namespace

float feedback_volume(float stored) {
  // Must come before the clamp: every comparison with NaN is false, so std::clamp would hand the
  // NaN back and it would spread to each sample. Otherwise 1.7 gives 1.0 and -0.2 gives 0.0.
  if (std::isnan(stored)) return 1.0f;
  return std::clamp(stored, 0.0f, 1.0f);
}

Result<platform::PcmSound> decode_sound_file(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // With no handle to ask, sf_strerror(nullptr) gives the reason the last open failed.
  if (!file) return fail(fmt::format("{}: {}", path.string(), sf_strerror(nullptr)));
  platform::PcmSound sound;
  sound.sample_rate = static_cast<uint32_t>(info.samplerate);
  sound.channels = static_cast<uint16_t>(info.channels);
  // A short sound: a length the header claims beyond 60 s (of the file's rate, at most
  // 384 kHz) is refused rather than allocated.
  if (info.channels <= 0 || info.channels > 32 || info.samplerate <= 0 || info.frames < 0 ||
      info.frames > 60 * std::min<sf_count_t>(info.samplerate, 384000)) {
    sf_close(file);
    return fail(fmt::format("{}: not a playable sound", path.string()));
  }
  // Read block by block: the buffer grows with the samples the file holds, not with the
  // length its header claims.
  constexpr sf_count_t kBlockFrames = 4096;
  const auto channels = static_cast<size_t>(info.channels);
  std::vector<float> block(static_cast<size_t>(kBlockFrames) * channels);
  // libsndfile counts frames here, one sample per channel each, so the insert multiplies by the
  // channel count. A stereo file of 10000 frames is read as 4096, 4096 and 1808 frames, and the
  // last pass copies 3616 floats, leaving the stale rest of the block out. A file shorter than its
  // header claims ends the loop early and keeps what was read.
  for (sf_count_t done = 0; done < info.frames;) {
    const sf_count_t read = sf_readf_float(file, block.data(), std::min(kBlockFrames, info.frames - done));
    if (read <= 0) break;
    sound.samples.insert(sound.samples.end(), block.begin(), block.begin() + static_cast<long>(read) * info.channels);
    done += read;
  }
  sf_close(file);
  return sound;
}

FeedbackSounds::FeedbackSounds(std::shared_ptr<settings::SettingsStore> settings,
                               std::shared_ptr<platform::AudioOutputHost> output, std::filesystem::path resource_dir,
                               std::filesystem::path app_data_dir)
    : settings_(std::move(settings)),
      output_(std::move(output)),
      resource_dir_(resource_dir.empty() ? paths::resource_dir() : std::move(resource_dir)),
      app_data_dir_(app_data_dir.empty() ? paths::app_data_dir() : std::move(app_data_dir)) {}

std::filesystem::path FeedbackSounds::resolve_feedback_sound_path(settings::SoundTheme theme,
                                                                  FeedbackSound sound) const {
  const auto& folder = theme == settings::SoundTheme::Custom ? app_data_dir_ : resource_dir_;
  return folder / file_name(theme, sound);
}

// The switch and the theme are read here, on the caller's thread; device and volume are read later
// by play_sound_file on the new thread, so a change in between already applies to this sound.
void FeedbackSounds::play_feedback_sound(FeedbackSound sound) {
  auto settings = settings_->get_settings();
  if (!settings.audio_feedback) return;
  auto path = resolve_feedback_sound_path(settings.sound_theme, sound);
  // The thread owns what it uses, so the sound may outlive the caller.
  std::thread([settings = settings_, output = output_, path, resources = resource_dir_, data = app_data_dir_] {
    // A second object built from the copied pointers and folders, so that the thread never touches
    // `this`.
    FeedbackSounds sounds(settings, output, resources, data);
    if (auto played = sounds.play_sound_file(path); !played)
      log::error(kFeedbackLogTarget, "Failed to play sound '{}': {}", path.string(), played.error().message);
  }).detach();
}

Status FeedbackSounds::play_sound_file(const std::filesystem::path& path) {
  auto settings = settings_->get_settings();
  // The device is settled before the file is decoded, so a missing output costs no decoding.
  auto device = choose_device(*output_, settings.selected_output_device);
  if (!device) return tl::unexpected(device.error());
  auto sound = decode_sound_file(path);
  if (!sound) return tl::unexpected(sound.error());
  const float gain = feedback_volume(settings.audio_feedback_volume);
  // The gain is never above 1, so scaling cannot make a sample louder than it was decoded; at
  // exactly 1 the pass over the samples is skipped.
  if (gain != 1.0f)
    for (float& sample : sound->samples) sample *= gain;
  return (*device)->play(*sound);
}

void FeedbackSounds::play_test_sound(std::string_view sound_type) {
  FeedbackSound sound;
  // The match is exact and case-sensitive: "Start" counts as unknown. `sound` has no value until
  // one of the two branches sets it, so the last branch has to return.
  if (sound_type == "start") {
    sound = FeedbackSound::Start;
  } else if (sound_type == "stop") {
    sound = FeedbackSound::Stop;
  } else {
    log::warn(kAudioCommandsLogTarget, "Unknown sound type: {}", sound_type);
    return;
  }
  auto path = resolve_feedback_sound_path(settings_->get_settings().sound_theme, sound);
  if (auto played = play_sound_file(path); !played)
    log::error(kFeedbackLogTarget, "Failed to play sound '{}': {}", path.string(), played.error().message);
}

}  // namespace quillora::audio
