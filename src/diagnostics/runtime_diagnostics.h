#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/members_of.h"
#include "core/result.h"
#include "diagnostics/observability_records.h"
#include "diagnostics/parakeet_quality.h"
#include "diagnostics/runtime_observability.h"
#include "diagnostics/views.h"
#include "core/type_collection.h"

namespace quillora::diagnostics {

enum class MicrophonePermissionState : uint8_t { unknown, granted, denied };
std::string_view to_string(MicrophonePermissionState state);

enum class AudioInputLevelState : uint8_t { unknown, silent, weak, healthy, hot };
std::string_view to_string(AudioInputLevelState state);

// The input level from the recorder's peak and moving average of input energy.
AudioInputLevelState classify_input_level(float peak, float ema);

// Denied when the last audio error speaks of a permission or a denied access; otherwise
// granted when the selected microphone is available, else unknown. An empty error text
// counts as none.
MicrophonePermissionState infer_microphone_permission(const std::optional<std::string>& last_audio_error,
                                                      std::optional<bool> microphone_available);

// A point-in-time picture of the dictation machinery for support. Members whose source
// subsystem is not registered are absent and written as null.
struct RuntimeDiagnostics {
  uint64_t captured_at_ms = 0;
  std::optional<std::string> app_version;
  TranscriptionLifecycleState lifecycle_state = TranscriptionLifecycleState::idle;
  LifecycleStateEvent last_lifecycle_event;
  std::vector<RuntimeErrorEvent> recent_errors;
  std::optional<std::string> selected_model;
  std::optional<std::string> loaded_model_id;
  std::optional<std::string> loaded_model_name;
  std::optional<bool> model_loaded;
  std::optional<std::string> paste_method;
  std::optional<std::string> clipboard_handling;
  std::optional<std::string> selected_language;
  std::optional<std::string> selected_microphone;
  std::optional<std::string> selected_output_device;
  std::optional<bool> is_recording;
  std::optional<bool> is_paused;
  std::optional<bool> microphone_stream_open;
  std::optional<bool> microphone_backend_ready;
  std::optional<bool> selected_microphone_available;
  MicrophonePermissionState microphone_permission_state = MicrophonePermissionState::unknown;
  AudioInputLevelState input_level_state = AudioInputLevelState::unknown;
  std::optional<float> input_energy_ema;
  std::optional<float> input_peak_energy;
  std::optional<uint64_t> adaptive_silence_threshold_ms;
  std::optional<uint64_t> operation_id;
  std::optional<TranscriptionLifecycleState> active_stage;
  std::optional<std::string> last_audio_error;
  bool partial_result = false;
  std::optional<std::string> device_resolution;
  std::optional<TranscriptionLifecycleState> cancelled_at_stage;
  std::optional<OrderedJson> current_app_context;
  std::optional<OrderedJson> last_transcription_app_context;
  std::optional<bool> adaptive_voice_profile_enabled;
  std::optional<OrderedJson> adaptive_voice_profile;
  std::optional<OrderedJson> active_voice_profile_segment;
  std::optional<OrderedJson> active_voice_runtime_adjustment;  // always none in a capture
  std::vector<PipelineProfileEvent> recent_pipeline_profiles;
  ParakeetDiagnosticsSnapshot parakeet_diagnostics;
  std::optional<OrderedJson> adaptive_machine_profile;
};

// Everything the capture reads; a null member stands for a subsystem that is not
// registered.
struct DiagnosticsSources {
  std::shared_ptr<RuntimeObservability> observability;
  std::shared_ptr<ParakeetDiagnosticsStore> parakeet_store;
  std::shared_ptr<const CoordinatorView> coordinator;
  std::shared_ptr<const SettingsView> settings;
  std::shared_ptr<const TranscriptionView> transcription;
  std::shared_ptr<RecordingView> recording;
  std::shared_ptr<const AppContextView> app_context;
  std::shared_ptr<const VoiceProfileView> voice_profile;
  std::shared_ptr<const AppInfoView> app_info;
  const Clock* clock = &system_clock();
};

// Takes the snapshot; reads each source under its own lock. Never fails.
RuntimeDiagnostics capture_runtime_diagnostics(const DiagnosticsSources& sources);

OrderedJson to_json(const RuntimeDiagnostics& diagnostics);
// The compact form: no whitespace.
Result<std::string> serialize_runtime_diagnostics(const RuntimeDiagnostics& diagnostics);
// The indented form: two spaces per level, no trailing newline.
Result<std::string> runtime_diagnostics_to_pretty_json(const RuntimeDiagnostics& diagnostics);

inline constexpr std::string_view kRuntimeDiagnosticsFile = "diagnostics/runtime-diagnostics.json";

// Writes the indented form to diagnostics/runtime-diagnostics.json under `app_data_dir`
// atomically, readable by the owner only (it names devices and window titles). Returns
// the file's path.
Result<std::filesystem::path> write_runtime_diagnostics_file(const RuntimeDiagnostics& diagnostics,
                                                             const std::filesystem::path& app_data_dir);
// The same under the application data directory.
Result<std::filesystem::path> write_runtime_diagnostics_file(const RuntimeDiagnostics& diagnostics);

// The pages' type descriptions (see core/type_collection.h). The description of
// `RuntimeDiagnostics` refers to the voice-profile types by name only: their owner sits
// above this library and describes them (`VoiceProfile`, `VoiceProfileSegment`,
// `VoiceRuntimeAdjustment` under "quillora::text::").
TypeRef microphone_permission_state_type_info(TypeCollection& types);
TypeRef audio_input_level_state_type_info(TypeCollection& types);
TypeRef runtime_diagnostics_type_info(TypeCollection& types);

}  // namespace quillora::diagnostics

// The snapshot's members, listed once (core/member_table.h): its JSON form, its type
// description and the feedback log's reader come from them.
QUILLORA_MEMBER_TABLE(quillora::diagnostics::RuntimeDiagnostics);
