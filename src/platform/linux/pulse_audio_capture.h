#pragma once

#include <memory>
#include <string>

#include "platform/audio_capture.h"

namespace quillora::platform::linux_audio {

// The audio device layer on the PulseAudio sound server (also PipeWire's PulseAudio
// service), spoken to directly through libpulse. Devices are the server's sources other
// than sink monitors, named by their source names; each reports the source's own sample
// format, rate and channel count as its one configuration. The default device follows the
// server's default source.
std::shared_ptr<AudioHost> make_pulse_audio_host(std::string client_name = "Quillora");

}  // namespace quillora::platform::linux_audio
