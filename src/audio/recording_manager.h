#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "audio/media_control.h"
#include "audio/recorder.h"
#include "audio/rejoining_input.h"
#include "audio/speaking_pace.h"
#include "audio/voice_activity.h"
#include "core/result.h"
#include "core/event_sink.h"
#include "diagnostics/runtime_observability.h"
#include "diagnostics/views.h"
#include "platform/audio_capture.h"
#include "platform/audio_output.h"
#include "settings/settings_store.h"

// The one owner of the microphone: the stream, the recording of the binding that holds
// it, the microphone mode and choice, the output mute, "mic-level" and runtime errors.
// One class, one file per job: the stream and its recording (recording_manager.cpp), the
// output mute (recording_manager_mute.cpp), the device lists and the microphone choice
// (recording_manager_devices.cpp).
namespace quillora::audio {

inline constexpr std::string_view kManagerLogTarget = "quillora_app_lib::managers::audio";
inline constexpr std::string_view kRecordingOverlayLabel = "recording_overlay";
inline constexpr size_t kShortRecordingSamples = 16000;
inline constexpr size_t kPaddedRecordingSamples = 20000;

// A recording of 1 to 15999 samples, padded with zeros to 20000; others unchanged.
std::vector<float> pad_short_recording(std::vector<float> samples);

// A stopped recording and the absolute index of its first sample (past the 300 s cap the
// oldest samples are gone).
struct StoppedRecording {
  std::vector<float> samples;
  uint64_t first_sample = 0;
};

// What a look at the running recording found.
struct ActiveRecordingSnapshot {
  enum class Outcome {
    Taken,        // `snapshot` holds the recording
    NoRecording,  // no binding holds a recording
    NoRecorder,   // no recorder, or it gave no answer in time
  };
  Outcome outcome = Outcome::NoRecording;
  RecordingSnapshot snapshot;
};

enum class MicrophoneMode { AlwaysOn = 0, OnDemand = 1 };
std::string_view debug_name(MicrophoneMode mode);

// One device of a list: its position among the devices of its direction, its name
// ("Unknown" when unreadable) and whether it is the system's default of that direction.
struct InputDeviceEntry {
  std::string index;
  std::string name;
  bool is_default = false;
  std::shared_ptr<platform::AudioInputDevice> device;
};
struct OutputDeviceEntry {
  std::string index;
  std::string name;
  bool is_default = false;
  std::shared_ptr<platform::AudioOutputDevice> device;
};

// What the manager works with. The three lookups read application state at each use, so
// a coordinator or transcription manager registered later is seen; each may be empty.
struct RecordingManagerServices {
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<platform::AudioHost> input_host;
  std::shared_ptr<platform::AudioOutputHost> output_host;
  std::shared_ptr<platform::OutputMute> output_mute;
  std::shared_ptr<MediaController> media;
  std::shared_ptr<EventSink> events;
  std::function<std::shared_ptr<const diagnostics::CoordinatorView>()> coordinator;
  std::function<std::shared_ptr<const diagnostics::TranscriptionView>()> transcription;
  std::function<std::shared_ptr<diagnostics::RuntimeObservability>()> observability;
  // The voice-activity model; empty: the file beside the program.
  std::filesystem::path vad_model_path;
  // How the model is loaded; empty: the speech runtime's Silero runner.
  VadModelLoader vad_loader;
  // How long a stream open may take before it counts as failed.
  std::chrono::milliseconds open_timeout{5000};
  // A lost stream (the sound server restarted, the device came back) is opened again in
  // the background this often, kLostStreamReopenAttempts times at most, so that the next
  // dictation records from its key press; none: only the next start opens it.
  std::optional<std::chrono::milliseconds> reopen_lost_stream_every;
  // A stream that ends by itself (the sound server restarted, the device went and came
  // back) is built again this often on the device the microphone choice it was opened
  // with names, also while a recording holds it: the recording goes on after the gap.
  // None: it stays lost until it is opened again.
  std::optional<std::chrono::milliseconds> rejoin_lost_stream_every;
};

// Lock order, everywhere: active_binding → mode → is_open → did_mute → recorder →
// is_recording; last_error and resolved_device_key are taken alone. No lock is held
// while waiting on the main thread, and the recorder's callbacks (its worker thread)
// take none of the first six, so closing the recorder under them cannot deadlock.
class AudioRecordingManager final : public diagnostics::RecordingView,
                                    public std::enable_shared_from_this<AudioRecordingManager> {
 public:
  static std::shared_ptr<AudioRecordingManager> create(RecordingManagerServices services);
  ~AudioRecordingManager() override;

  // --- the stream ------------------------------------------------------------------
  // Opens the stream; an open one is kept unless it was lost or the stored microphone
  // choice changed since it was opened, and no recording holds it: then it is closed and
  // opened again on the device the choice now names.
  Status start_microphone_stream();
  void stop_microphone_stream();
  // Closes the stream unless a recording holds it (checked under the same lock), so a
  // recording that starts meanwhile is never cut off.
  void stop_microphone_stream_unless_recording();

  // --- recordings ------------------------------------------------------------------
  // `pressed_at`: when the user asked (the key went down; none: now). The recording holds
  // the audio from that moment on, with the pre-roll before it, however long the start
  // took to get here or waited for an opening stream.
  bool try_start_recording(const std::string& binding_id,
                           std::optional<std::chrono::steady_clock::time_point> pressed_at = std::nullopt);
  // The whole recording when `binding_id` holds it (1 to 15999 samples padded with
  // zeros to 20000), none otherwise.
  std::optional<std::vector<float>> stop_recording(const std::string& binding_id);
  // The same, with the absolute index of the first sample returned; `released_at`: when
  // the user let go (none: now), the recording's last moment.
  std::optional<StoppedRecording> stop_recording_kept(
      const std::string& binding_id, std::optional<std::chrono::steady_clock::time_point> released_at = std::nullopt);
  // A copy of the running recording from the absolute index `from_sample` on; waits at
  // most `deadline` for the recorder, holding the recorder slot meanwhile.
  ActiveRecordingSnapshot snapshot_active_recording(uint64_t from_sample,
                                                    std::chrono::milliseconds deadline = AudioRecorder::kSnapshotDeadline);
  // Drops the recording, removes this manager's mute and resumes the media it paused.
  void cancel_recording();
  bool toggle_pause();

  // --- output mute -----------------------------------------------------------------
  void apply_mute();
  void remove_mute();

  // --- mode --------------------------------------------------------------------------
  Status update_mode(MicrophoneMode mode);
  // Applies the stored microphone choice: reopens an open stream, opens one in
  // always-on mode, waits for the next open otherwise. The microphone refresh that a
  // model change asks for.
  Status update_selected_device();

  // --- devices -----------------------------------------------------------------------
  // The device the stored choice names; none: the system default.
  Result<std::shared_ptr<platform::AudioInputDevice>> resolve_input_device(const settings::AppSettings& settings);
  // Records that the system's default input device will be used ("default-device" in
  // the resolved-device slot) without opening anything.
  void note_default_device();
  Result<std::vector<InputDeviceEntry>> list_input_devices();
  Result<std::vector<OutputDeviceEntry>> list_output_devices();

  // --- readings ----------------------------------------------------------------------
  bool is_open() const;
  bool is_recording() const;  // a binding holds the recording
  std::optional<std::string> active_binding() const;
  MicrophoneMode mode() const;
  bool is_paused() const { return paused_->load(); }
  std::optional<std::string> last_error() const;
  std::optional<std::string> resolved_device_key() const;
  uint64_t learned_pause_ms() const { return pace_->learned_pause_ms(); }
  void set_whisper_boost(bool on) { whisper_boost_.store(on); }
  bool whisper_boost() const { return whisper_boost_.load(); }
  std::shared_ptr<FrameCallbackSlot> frame_callback() const { return frame_callback_; }
  std::shared_ptr<SpeechActivitySlot> speech_activity_callback() const { return speech_activity_callback_; }

  // The microphone level test of the settings runs (its page shows the levels).
  // The stream's worker hears of it at once: it asks for short blocks while the levels show.
  void set_level_test(bool running);

  // --- the recorder's callbacks (its worker thread) ----------------------------------
  // The level callback: "mic-level" to every page (zeros while paused, a value that is
  // not finite as null), and again to the recording overlay's page; only while a
  // recording or the level test runs. An idle open stream (the standby, always-on
  // between dictations) sends none: nothing shows them, and a page flooded with them
  // stalls.
  void on_levels(std::vector<float> levels);
  // A lost stream or a failed detector: kept as the last error and reported as a
  // runtime error; the recording goes on. A lost stream comes back by itself
  // (`rejoin_lost_stream_every`), also under the recording, or is closed and opened again
  // at the next start, or before it in the background (`reopen_lost_stream_every`).
  void on_recorder_error(const RecorderError& error);

  // --- diagnostics::RecordingView ---------------------------------------------------
  diagnostics::RecordingReading read_recording_state() const override;
  Status resolve_configured_input_device() override;
  bool has_default_input_device() const override;

 private:
  explicit AudioRecordingManager(RecordingManagerServices services);
  void init();

  // The bodies, with active_binding (write) already held by the caller.
  Status start_stream_locked();
  void stop_stream_locked(std::optional<std::string>& active_binding);
  // The same with open_mutex_ held too.
  void close_stream_open_locked(std::optional<std::string>& active_binding);
  // An open stream that must be opened again before its next use (open_mutex_ held).
  bool stream_stale_open_locked(const settings::AppSettings& settings) const;
  void set_system_output_mute_locked(bool muted);  // did_mute held
  void set_last_error(std::optional<std::string> text);
  // How the stream opened as `opening` with the choice in `settings` comes back by itself.
  RejoinOptions rejoin_options(const settings::AppSettings& settings, uint64_t opening) const;
  // Looks up, at each call, the device the choice in `settings` names on the server as
  // it is then: the system default when it names none, nothing when it is gone. Holds
  // nothing of the manager.
  std::function<std::shared_ptr<platform::AudioInputDevice>()> chosen_input_finder(
      const settings::AppSettings& settings) const;
  // Opens a lost stream again on a thread of its own, once no recording holds it.
  void reopen_lost_stream_later();
  // Starts making the open stream's voice-activity detector on a thread of its own,
  // unless it is there or being made (recorder_mutex_ held). A failure is reported as the
  // detector's error, and the recording that waited for it keeps every frame.
  void make_detector_locked();

  RecordingManagerServices services_;

  mutable std::shared_mutex binding_mutex_;
  std::optional<std::string> active_binding_;
  mutable std::shared_mutex mode_mutex_;
  MicrophoneMode mode_ = MicrophoneMode::OnDemand;
  mutable std::mutex open_mutex_;
  bool is_open_ = false;
  // The microphone choice (index, name) the open stream was opened with.
  std::pair<std::optional<std::string>, std::optional<std::string>> open_choice_;
  mutable std::mutex mute_mutex_;
  bool did_mute_ = false;
  std::optional<std::string> muted_sink_;  // the sink this manager muted
  mutable std::mutex recorder_mutex_;
  std::unique_ptr<AudioRecorder> recorder_;
  // The open stream's detector handle (empty until a recording makes the detector), and
  // the thread that made it last; both under recorder_mutex_.
  std::shared_ptr<VadHandle> vad_;
  std::thread detector_maker_;
  mutable std::mutex error_mutex_;
  std::optional<std::string> last_error_;
  mutable std::mutex device_key_mutex_;
  std::optional<std::string> resolved_device_key_;

  std::shared_ptr<std::atomic<bool>> paused_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> whisper_boost_{false};
  // Whether the open stream is lost (set by the recorder's worker, cleared when the
  // stream rejoins by itself or is opened again; read under open_mutex_), and which
  // opening of the stream it is about. Shared with the stream's rejoin, which may outlive
  // nothing of the manager but this.
  struct StreamHealth {
    std::atomic<bool> lost{false};
    std::atomic<uint64_t> opening{0};
  };
  std::shared_ptr<StreamHealth> health_ = std::make_shared<StreamHealth>();
  // A background reopen is under way.
  std::atomic<bool> reopening_{false};
  // Whether the recorder records: written with recorder_mutex_ held, read by the
  // recorder's callbacks (which take no lock of ours) to know whom the levels are for,
  // a recording or the level test.
  std::atomic<bool> recording_{false};
  // Shared with the recorder, whose stream hands its audio over in short blocks meanwhile
  // so that the levels flow smoothly.
  std::shared_ptr<std::atomic<bool>> level_test_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<FrameCallbackSlot> frame_callback_ = std::make_shared<FrameCallbackSlot>();
  std::shared_ptr<SpeechActivitySlot> speech_activity_callback_ = std::make_shared<SpeechActivitySlot>();
  std::shared_ptr<SpeechActivitySlot> pace_callback_ = std::make_shared<SpeechActivitySlot>();
  std::shared_ptr<SpeakingPaceTracker> pace_;
};

}  // namespace quillora::audio
