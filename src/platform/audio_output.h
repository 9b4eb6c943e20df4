#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

// The audio device layer for output: the output devices, playing a decoded sound on one
// of them, and the mute switch of the system's default output.
namespace quillora::platform {

// A decoded sound: interleaved 32-bit float samples.
struct PcmSound {
  std::vector<float> samples;
  uint32_t sample_rate = 0;
  uint16_t channels = 1;
};

class AudioOutputDevice {
 public:
  virtual ~AudioOutputDevice() = default;
  // The name the user sees.
  virtual Result<std::string> name() const = 0;
  // Plays the sound on this device on an output stream of its own and returns once it
  // has been played to its end. Several plays may run at once.
  virtual Status play(const PcmSound& sound) = 0;
};

class AudioOutputHost {
 public:
  virtual ~AudioOutputHost() = default;
  virtual Result<std::vector<std::shared_ptr<AudioOutputDevice>>> output_devices() = 0;
  // None when the system has no default output device (or cannot be reached).
  virtual std::shared_ptr<AudioOutputDevice> default_output_device() = 0;
};

// The mute switch of the output. Sinks are named by the layer's internal names, so that
// the one muted can be unmuted even after the default has changed.
class OutputMute {
 public:
  virtual ~OutputMute() = default;
  // Whether the current default output is muted.
  virtual Result<bool> default_sink_muted() = 0;
  // Mutes the current default output; gives the internal name of the one it muted.
  virtual Result<std::string> mute_default_sink() = 0;
  virtual Status set_sink_muted(const std::string& sink, bool muted) = 0;
};

}  // namespace quillora::platform
