#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/event_sink.h"
#include "core/executor.h"
#include "core/json.h"
#include "dictation/cloud_transcription.h"
#include "insertion/insertion_services.h"
#include "llm/llm_client.h"
#include "platform/foreground_window.h"
#include "settings/binding_ids.h"
#include "transcription/transcription_output.h"

namespace quillora::audio {
class AudioRecordingManager;
}

// Command mode: the text selected in another program is copied, a short spoken command
// is recorded and transcribed, the language model applies it to the text and the answer
// is pasted over the selection. One run is a chain of steps; its waits are on the timer
// and its blocking calls (the copy, the engine, the chat request) on the blocking pool,
// so no thread sleeps through a run.
namespace quillora::dictation {

inline constexpr std::string_view kCommandModeLogTarget = "quillora_app_lib::runtime::command_mode";
using settings::kCommandModeBinding;

// The fixed times of a run.
inline constexpr std::chrono::milliseconds kCommandCopyDelay{250};
inline constexpr std::chrono::milliseconds kCommandClipboardPoll{100};
inline constexpr int kCommandClipboardChecks = 4;
inline constexpr std::chrono::milliseconds kCommandRecordingCheck{80};
inline constexpr int64_t kCommandMaxRecordingSecs = 8;
inline constexpr int64_t kCommandSpeechStartGuardMs = 500;
inline constexpr uint64_t kCommandDefaultSilenceMs = 1200;

// The recording manager as command mode uses it.
class CommandRecorder {
 public:
  virtual ~CommandRecorder() = default;
  virtual bool try_start_recording(const std::string& binding_id) = 0;
  virtual std::optional<std::vector<float>> stop_recording(const std::string& binding_id) = 0;
  // Puts `on_frame` in the speech-activity slot: called on the audio worker for every
  // frame after the voice-activity gate, with silent = false for speech. An empty
  // function empties the slot.
  virtual void set_speech_activity(std::function<void(bool silent)> on_frame) = 0;
  // The learned end-of-speech pause; 0 while none is known.
  virtual uint64_t adaptive_silence_threshold_ms() = 0;
};

std::shared_ptr<CommandRecorder> make_command_recorder(std::shared_ptr<audio::AudioRecordingManager> manager);

using CommandChat = std::function<llm::ChatResult(const settings::PostProcessProvider& provider, const std::string& key,
                                                  const std::string& model, const std::string& system,
                                                  const std::string& user)>;

struct CommandModeServices {
  std::shared_ptr<settings::SettingsStore> settings;
  // Text insertion's services (clipboard, keystroke simulator, paste), read at each run.
  std::function<insertion::InsertionServices()> insertion;
  // The window that has the focus; none: the paste does not check it.
  std::shared_ptr<platform::ForegroundWindow> foreground;
  std::shared_ptr<CommandRecorder> recorder;
  // The local engine's recognition of the spoken command; empty: not initialized.
  std::function<Result<transcription::TranscriptionOutput>(std::vector<float> samples)> transcribe;
  // The sign-in token, the key of the built-in provider.
  TokenReader auth_token;
  // The chat request; empty: llm::send_chat_completion.
  CommandChat chat;
  // To every window.
  std::shared_ptr<EventSink> events;
  // The waits of a run.
  std::shared_ptr<insertion::DelayScheduler> timer;
  // Where the copy, the transcription and the chat request run.
  std::shared_ptr<Executor> blocking;
  const Clock* clock = &system_clock();
};

class CommandMode {
 public:
  explicit CommandMode(CommandModeServices services) : s_(std::move(services)) {}
  // The "command_mode" binding's press: starts a run unless no language-model provider
  // is chosen; returns at once.
  void start();

 private:
  CommandModeServices s_;
};

}  // namespace quillora::dictation
