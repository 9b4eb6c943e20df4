#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "audio/channel.h"
#include "audio/frames.h"
#include "audio/recorder_callbacks.h"
#include "audio/sample_conversion.h"
#include "core/result.h"
#include "platform/audio_capture.h"

// The microphone recorder: one capture stream on one input device and the worker thread
// that turns it into 16 kHz mono frames, a pre-roll ring and the gated recording.
namespace quillora::audio {

// The optional parts the owner gives a recorder; shared with the owner.
struct RecorderOptions {
  std::shared_ptr<VadHandle> vad;
  std::shared_ptr<SpectrumCallback> spectrum_callback;
  std::shared_ptr<RecorderErrorCallback> error_callback;
  std::shared_ptr<std::atomic<bool>> paused;
  // Set while someone watches the levels outside a recording (the level test): the stream
  // then hands its audio over in short blocks, as while recording. When given, an idle
  // stream nobody watches feeds no spectrum; absent, the spectrum is always fed.
  std::shared_ptr<std::atomic<bool>> levels_watched;
  std::shared_ptr<FrameCallbackSlot> frame_callback;
  std::shared_ptr<SpeechActivitySlot> speech_activity_callback;
  std::shared_ptr<SpeechActivitySlot> pace_callback;
  float gain = 1.0f;
  // How long open() waits for the worker to report its stream running or failed.
  std::chrono::milliseconds open_timeout{5000};
};

// The running recording as a snapshot sees it. Past the 300 s cap the oldest samples are
// gone: `first_sample` is the absolute index (since the recording's start) of samples[0],
// so offsets a reader keeps stay valid.
struct RecordingSnapshot {
  std::vector<float> samples;
  uint64_t first_sample = 0;
  uint64_t total_samples = 0;
};

// The worker's commands, in this order.
namespace cmd {
// With the moment the user asked for the recording: the pre-roll replays what came since
// then besides its usual frames before.
struct Start {
  std::optional<std::chrono::steady_clock::time_point> pressed_at;
};
// With the moment the stop was asked for and, where known, the earlier one the user let
// go at: the recording ends with the audio heard then.
struct Stop {
  std::shared_ptr<std::promise<RecordingSnapshot>> reply;
  std::chrono::steady_clock::time_point asked_at{};
  std::optional<std::chrono::steady_clock::time_point> released_at;
};
// Answered with the samples from the absolute index `from_sample` on.
struct Snapshot {
  std::shared_ptr<std::promise<RecordingSnapshot>> reply;
  uint64_t from_sample = 0;
};
struct Shutdown {};
}  // namespace cmd
using Cmd = std::variant<cmd::Start, cmd::Stop, cmd::Snapshot, cmd::Shutdown>;

// The configuration the worker opens a device with: among the supported configurations
// whose rate range holds 16000 Hz the best format (F32, then I16, then I32, then any; the
// first of equal rank wins) at 16000 Hz; without one, the device's default configuration.
Result<platform::StreamConfig> choose_stream_config(const platform::AudioInputDevice& device);

class AudioRecorder {
 public:
  AudioRecorder(std::shared_ptr<platform::AudioHost> host, RecorderOptions options = {});
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // Starts the worker on `device` (the host's default input device when none) and waits
  // until its stream runs or failed, at most `open_timeout`: a device that hangs fails
  // the open (its worker is left to end on its own) rather than block the caller. Succeeds at once when a worker already runs.
  Status open(std::shared_ptr<platform::AudioInputDevice> device = nullptr);
  // Begins a recording (replaying the pre-roll, and all the stream heard since
  // `pressed_at` when the start came late: the press waited for a busy main loop or for
  // the stream's opening; at most 5 s); does not wait.
  Status start(std::optional<std::chrono::steady_clock::time_point> pressed_at = std::nullopt);
  // How long snapshot() waits for the worker's answer by default.
  static constexpr std::chrono::milliseconds kSnapshotDeadline{1000};

  // Ends the recording with the audio the stream heard at `released_at` (when the user
  // let go; none: now), waiting for what is still on its way (bounded) or taking off what
  // came after it, and returns all of it that is kept, with the absolute index of its
  // first sample.
  Result<RecordingSnapshot> stop(std::optional<std::chrono::steady_clock::time_point> released_at = std::nullopt);
  // A copy of the recording so far from the absolute index `from_sample` on (or from
  // its oldest kept sample); the recording goes on. Fails when the worker does not
  // answer within `deadline`.
  Result<RecordingSnapshot> snapshot(uint64_t from_sample = 0, std::chrono::milliseconds deadline = kSnapshotDeadline);
  // Has the worker look again at what it follows between blocks (whether the levels are
  // watched) now rather than at the next block.
  void wake();
  // Ends the worker and forgets the device.
  void close();

  bool is_open() const { return cmd_tx_.has_value(); }

 private:
  // Sends to the worker and wakes it from its wait for audio.
  bool send(Cmd command);

  std::shared_ptr<platform::AudioHost> host_;
  RecorderOptions options_;
  std::optional<Channel<Cmd>::Sender> cmd_tx_;
  std::shared_ptr<Channel<SampleBlock>::Nudger> wake_;
  std::shared_ptr<platform::AudioInputDevice> device_;
  std::thread worker_;
};

}  // namespace quillora::audio
