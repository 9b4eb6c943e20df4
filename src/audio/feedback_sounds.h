#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "platform/audio_output.h"
#include "settings/enums.h"
#include "settings/settings_store.h"

// The start and stop sounds: which file the theme names, on which output device, at
// which volume, each on an output stream and a thread of its own.
namespace quillora::audio {

inline constexpr std::string_view kFeedbackLogTarget = "quillora_app_lib::platform::audio_feedback";

enum class FeedbackSound { Start = 0, Stop = 1 };

// The linear gain a stored volume plays at: within [0, 1], 1 for a value that is not a
// number.
float feedback_volume(float stored);

// Decodes a sound file (WAV and the other formats libsndfile reads) to float samples.
Result<platform::PcmSound> decode_sound_file(const std::filesystem::path& path);

class FeedbackSounds {
 public:
  // `resource_dir`: the read-only resources beside the program; `app_data_dir`: where
  // the custom sounds are. Empty: the program's own folders.
  FeedbackSounds(std::shared_ptr<settings::SettingsStore> settings, std::shared_ptr<platform::AudioOutputHost> output,
                 std::filesystem::path resource_dir = {}, std::filesystem::path app_data_dir = {});

  // For the dictation: returns at once; the sound (when sounds are on) plays on a
  // detached thread, so that two sounds close together overlap.
  void play_feedback_sound(FeedbackSound sound);
  // The file of the fixed table: the built-in themes in the resources, the custom one in
  // the application data folder.
  std::filesystem::path resolve_feedback_sound_path(settings::SoundTheme theme, FeedbackSound sound) const;
  // Plays the file on the chosen output device at the stored volume; returns when it has
  // been played.
  Status play_sound_file(const std::filesystem::path& path);
  // The pages' test: "start" or "stop" (anything else is logged and ignored), played on
  // the calling thread whatever `audio_feedback` says. Never fails.
  void play_test_sound(std::string_view sound_type);

 private:
  std::shared_ptr<settings::SettingsStore> settings_;
  std::shared_ptr<platform::AudioOutputHost> output_;
  std::filesystem::path resource_dir_;
  std::filesystem::path app_data_dir_;
};

}  // namespace quillora::audio
