#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/event_sink.h"
#include "core/executor.h"
#include "core/json.h"
#include "core/result.h"
#include "dictation/shortcut_ports.h"

namespace quillora::settings {
class SettingsStore;
}

namespace quillora::dictation {

class CommandMode;

// The dictation start and stop that a `TranscribeAction` runs.
class DictationControl {
 public:
  virtual ~DictationControl() = default;
  // `pressed_at`: when the key went down; the recording holds the audio from then on.
  virtual void start_dictation(const std::string& binding_id, PressMoment pressed_at) = 0;
  virtual void stop_dictation(const std::string& binding_id, bool post_process) = 0;
};

// The recording manager's whisper-mode switch. `set_whisper_mode` changes the flag at
// once and applies it; it fails only when reopening an open stream failed.
class WhisperModeControl {
 public:
  virtual ~WhisperModeControl() = default;
  virtual bool whisper_mode() = 0;
  virtual Status set_whisper_mode(bool on) = 0;
};

// What the actions reach; each member may be empty, its action then only logs.
struct ActionServices {
  std::function<std::shared_ptr<DictationControl>()> dictation;
  // The cancel path, run on `async`.
  std::function<void()> cancel_current_operation;
  std::shared_ptr<Executor> async;
  std::shared_ptr<settings::SettingsStore> settings;
  std::function<std::shared_ptr<WhisperModeControl>()> whisper;
  // To all windows.
  std::shared_ptr<EventSink> events;
  // Command mode; none: a press is only logged.
  std::shared_ptr<CommandMode> command_mode;
  std::string package_name = "com.quillora.desktop";
};

// The action table: binding id (exact match) to its action. Built once; never changes.
class ActionMap final : public ActionTable {
 public:
  explicit ActionMap(ActionServices services);
  std::shared_ptr<ShortcutAction> lookup_action(std::string_view binding_id) override;

 private:
  std::map<std::string, std::shared_ptr<ShortcutAction>, std::less<>> entries_;
};

}  // namespace quillora::dictation

namespace quillora::audio {
class AudioRecordingManager;
}

namespace quillora::dictation {
// The recording manager's switch: the gain applies at the next stream open; an open
// always-on stream without a recording is reopened at once.
std::shared_ptr<WhisperModeControl> make_whisper_mode_control(std::shared_ptr<audio::AudioRecordingManager> manager);
}  // namespace quillora::dictation
