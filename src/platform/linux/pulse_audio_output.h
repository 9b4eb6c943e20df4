#pragma once

#include <memory>
#include <string>

#include "platform/audio_output.h"

namespace quillora::platform::linux_audio {

// Output devices are the sound server's sinks, named by their descriptions; a sound
// plays on a playback stream of its own connection. The default device follows the
// server's default sink.
std::shared_ptr<AudioOutputHost> make_pulse_output_host(std::string client_name = "Quillora");

// The mute of the server's default sink.
std::shared_ptr<OutputMute> make_pulse_output_mute(std::string client_name = "Quillora");

}  // namespace quillora::platform::linux_audio
