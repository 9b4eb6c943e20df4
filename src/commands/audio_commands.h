#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "core/json.h"
#include "core/result.h"
#include "core/type_collection.h"

namespace quillora::framework {
class App;
}

namespace quillora::commands {

// Where the audio commands send their warm-up requests ("microphone-mode-changed",
// ...): the start-up warm-up registers one as application state; while none is
// registered the requests are dropped.
class StartupWarmupRequester {
 public:
  virtual ~StartupWarmupRequester() = default;
  virtual void request_startup_warmup(std::string_view reason) = 0;
};

// One entry of a device list for the pages.
struct AudioDevice {
  std::string index;
  std::string name;
  bool is_default = false;
  bool operator==(const AudioDevice&) const = default;
};
OrderedJson to_json(const AudioDevice& device);

struct CustomSounds {
  bool start = false;
  bool stop = false;
};
OrderedJson to_json(const CustomSounds& sounds);

// A dictation session is active while the coordinator holds an operation; false
// without a coordinator.
bool is_dictation_session_active(const std::shared_ptr<framework::App>& app);

// The audio commands: microphone and recording modes, the microphone, clamshell and
// output device choices, the level test, the access probe and the sound checks.
Status register_audio_commands(CommandTable& table);

// The pages' type descriptions of a device and of the sound check (see
// core/type_collection.h).
TypeRef audio_device_type_info(TypeCollection& types);
TypeRef custom_sounds_type_info(TypeCollection& types);

}  // namespace quillora::commands
