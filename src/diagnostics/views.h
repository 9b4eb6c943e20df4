#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "diagnostics/observability_records.h"

// Read-only views of the subsystems that observability reads from. Each owner (the
// coordinator, the recording and transcription managers, the settings, the
// application-context store, the voice profile) implements its view and registers it
// as application state under the view's type; while a subsystem is absent its view is
// absent too, and the readers fall back to null. Every method takes the owner's own
// lock, copies out and releases it before returning.
namespace quillora::diagnostics {

// The coordinator's current operation as one consistent reading.
struct CoordinatorReading {
  std::optional<uint64_t> operation_id;
  // The stage of the current operation; none when no operation is current.
  std::optional<TranscriptionLifecycleState> active_stage;
  std::optional<TranscriptionLifecycleState> cancelled_at_stage;
  bool partial_result = false;
};

class CoordinatorView {
 public:
  virtual ~CoordinatorView() = default;
  // Read under the coordinator's mutex, released before returning.
  virtual CoordinatorReading read_current() const = 0;
};

// The settings fields that diagnostics read, from one fresh copy of the settings.
struct DiagnosticsSettings {
  std::string selected_model;
  std::string selected_language;
  std::optional<std::string> selected_microphone;
  std::optional<std::string> clamshell_microphone;
  std::optional<std::string> selected_output_device;
  std::string paste_method;        // variant name: "CtrlV", "Direct", "None", ...
  std::string clipboard_handling;  // variant name: "DontModify" or "CopyToClipboard"
  bool adaptive_voice_profile_enabled = false;
  // The stored machine profile in its owner's JSON form.
  std::optional<OrderedJson> adaptive_machine_profile;
};

class SettingsView {
 public:
  virtual ~SettingsView() = default;
  virtual DiagnosticsSettings read_settings() const = 0;
};

struct TranscriptionReading {
  std::optional<std::string> current_model_id;
  std::optional<std::string> current_model_name;  // catalog name of that model
  bool engine_loaded = false;
};

class TranscriptionView {
 public:
  virtual ~TranscriptionView() = default;
  virtual TranscriptionReading read_model_state() const = 0;
};

struct RecordingReading {
  bool is_recording = false;
  bool is_paused = false;
  bool stream_open = false;
  bool recorder_present = false;
  std::optional<std::string> last_audio_error;
  std::optional<std::string> device_resolution;
  uint64_t adaptive_silence_threshold_ms = 0;  // 0 when none
  float input_energy_ema = 0.0f;
  float input_peak_energy = 0.0f;
};

class RecordingView {
 public:
  virtual ~RecordingView() = default;
  virtual RecordingReading read_recording_state() const = 0;
  // Runs the input-device resolver with the current settings: success when it found the
  // configured device or needs none, its error otherwise. May update the stored
  // device-resolution text.
  virtual Status resolve_configured_input_device() = 0;
  // Whether the system reports a default input device.
  virtual bool has_default_input_device() const = 0;
};

// The foreground application's context, in its owner's JSON form.
class AppContextView {
 public:
  virtual ~AppContextView() = default;
  // The foreground application right now.
  virtual std::optional<OrderedJson> detect_current() const = 0;
  // The context the store recorded last.
  virtual std::optional<OrderedJson> last_recorded() const = 0;
};

struct VoiceProfileSegmentCopy {
  uint64_t sessions_count = 0;
  OrderedJson json;  // the owner's JSON form
};

class VoiceProfileView {
 public:
  virtual ~VoiceProfileView() = default;
  // A copy of the whole voice profile in its owner's JSON form.
  virtual std::optional<OrderedJson> copy_profile() const = 0;
  virtual std::optional<VoiceProfileSegmentCopy> lookup_segment(const std::string& model_id,
                                                                const std::string& language) const = 0;
};

// What the embedded application configuration says about the package.
class AppInfoView {
 public:
  virtual ~AppInfoView() = default;
  virtual std::string app_version() const = 0;
};

}  // namespace quillora::diagnostics
