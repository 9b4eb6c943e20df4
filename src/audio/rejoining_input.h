#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/audio_capture.h"

// An input device whose streams come back by themselves: a stream that ended on its own
// (the device went away, the sound server stopped or restarted) is built again, with the
// same configuration and the same callbacks, as soon as a device can be found, so its
// owner's audio simply goes on after a gap. The gap is not filled.
namespace quillora::audio {

struct RejoinOptions {
  // How often a stream that ended tries to come back.
  std::chrono::milliseconds every{100};
  // The device to build the next stream on, looked up again at each attempt (the device
  // of a restarted server is a new one); none: not there now. Empty: the first device.
  std::function<std::shared_ptr<platform::AudioInputDevice>()> find_device;
  // Told once a stream that ended runs again, on the thread that brought it back: how long
  // no audio came, and at which attempt it came back. It must take no lock that is held
  // while a stream is destroyed.
  std::function<void(std::chrono::milliseconds gap, int attempt)> rejoined;
};

// `device` as it is (its name and configurations), except that the streams it builds
// come back after they ended, every error of theirs passed on to the owner's error
// callback as it came. A stream ends for good only when it is destroyed.
std::shared_ptr<platform::AudioInputDevice> rejoining_input_device(std::shared_ptr<platform::AudioInputDevice> device,
                                                                   RejoinOptions options);

}  // namespace quillora::audio
