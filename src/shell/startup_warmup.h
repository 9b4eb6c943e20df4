#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/json.h"
#include "core/page_events.h"
#include "config/shell_controls.h"
#include "config/startup_warmup_status.h"
#include "core/result.h"
#include "transcription/service_hooks.h"

namespace quillora::framework {
class App;
}
namespace quillora::audio {
class AudioRecordingManager;
}

// The start-up warm-up status: whether a dictation can start now and, if not, why. It is
// recomputed on request from the settings and the live managers, stored as application
// state and pushed to the pages with "startup-warmup-changed".
namespace quillora::shell {

inline constexpr std::string_view kWarmupLogTarget = "quillora_app_lib::runtime::startup_warmup";
// The blocking reason of a model whose files the engine cannot use.
inline constexpr std::string_view kModelUnusableBlocking = "MODEL_UNUSABLE";
inline constexpr std::string_view kStartupWarmupChangedEvent = page_events::kStartupWarmupChanged.name;

// The status record itself is declared below the commands (config/startup_warmup_status.h).
using config::StartupWarmupPhase;
using config::StartupWarmupReason;
using config::StartupWarmupStatus;

// The settings a refresh reads.
struct StartupWarmupSnapshot {
  std::string model;
  std::optional<std::string> selected_microphone;
  std::optional<std::string> clamshell_microphone;
  bool use_cloud = false;
  bool always_on = false;
};

// The recording manager's side of the microphone preflight. The audio subsystem registers
// it as application state; while it is absent the preflight answers "Audio manager
// unavailable".
class StartupMicrophone {
 public:
  virtual ~StartupMicrophone() = default;
  // The stream's is_open flag, read under the manager's lock.
  virtual bool is_open() const = 0;
  // Whether the system reports a default input device.
  virtual bool has_default_input_device() const = 0;
  // Stores "default-device" in the manager's resolved-device slot.
  virtual void note_default_device() = 0;
  // resolve_input_device with the current settings: success for a device or the system
  // default, its error text otherwise.
  virtual Status resolve_input_device() = 0;
};

// The preflight's view of the recording manager; registered with the manager, so a
// manager that was never built leaves the preflight without one.
std::shared_ptr<StartupMicrophone> make_startup_microphone(std::weak_ptr<audio::AudioRecordingManager> manager);

// The model side of the decision, read from the model and transcription managers.
struct WarmupModelReading {
  bool catalog_entry = false;  // the model manager is registered and knows the id
  std::string name;            // display name of the entry
  bool downloaded = false;
  bool loaded = false;  // the transcription manager holds a loaded engine for exactly this id
  // No model is selected and there is no cloud to turn to: what the user must do.
  std::optional<std::string> missing_model;
  // The model's folder holds a file the engine cannot use, or the engine refused its last
  // load: the file and why, in the engine's words. It wins over the rows above.
  std::optional<std::string> unusable_model;
};

// The preflight's outcome.
struct MicrophonePreflight {
  bool audio_manager = false;
  bool ready = false;
  std::optional<std::string> error;
};

// The preflight of the microphone (never opens a stream). `microphone` none: no audio
// manager registered.
MicrophonePreflight preflight_microphone(const StartupWarmupSnapshot& snapshot, StartupMicrophone* microphone);

// The decision tables: the status for a snapshot, the preflight and the model reading,
// with updated_at_ms 0.
StartupWarmupStatus decide_startup_warmup(const StartupWarmupSnapshot& snapshot, const MicrophonePreflight& mic,
                                          const WarmupModelReading& model);

// Reads the snapshot from the settings and the live managers out of the application.
StartupWarmupSnapshot read_startup_warmup_snapshot(framework::App& app);
StartupWarmupStatus evaluate_startup_warmup(framework::App& app, const StartupWarmupSnapshot& snapshot);

// The managed warm-up state. Every refresh takes the next generation; an evaluation that
// finishes after a newer refresh has started is dropped, and the stored copy is emitted
// while the lock is held, so an older refresh never stores or emits last.
class StartupWarmupState final : public transcription::StartupWarmupRefresher,
                                 public config::StartupWarmupStatusView {
 public:
  using Evaluate = std::function<StartupWarmupStatus(std::string_view reason, uint64_t generation)>;
  using Emit = std::function<void(const StartupWarmupStatus& status)>;

  StartupWarmupState(StartupWarmupStatus initial, Evaluate evaluate, Emit emit, const Clock& clock = system_clock());

  // Re-evaluates, stores the result unless a newer refresh started meanwhile and emits it.
  void refresh_startup_warmup(std::string_view reason) override;
  // The reduced warm-up request: a debug line, then a refresh.
  void request_startup_warmup(std::string_view reason);
  // A copy of the stored status (get_startup_warmup_status).
  StartupWarmupStatus status() const;
  // The copy in its JSON form, for the pages.
  OrderedJson startup_warmup_status_json() const override { return to_json(status()); }
  uint64_t generation() const { return generation_.load(); }

 private:
  Evaluate evaluate_;
  Emit emit_;
  const Clock& clock_;
  mutable std::mutex mutex_;
  StartupWarmupStatus status_;
  std::atomic<uint64_t> generation_{0};
};

// The state the setup step registers: evaluated now, generation 0, emitting to every
// page through the application while it lives.
std::shared_ptr<StartupWarmupState> make_startup_warmup_state(framework::App& app);

}  // namespace quillora::shell
