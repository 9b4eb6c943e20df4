#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "audio/recorder_callbacks.h"
#include "audio/recording_buffer.h"
#include "audio/voice_activity.h"

// Frame assembly: 16 kHz samples cut into 480-sample frames, each routed to the frame
// callback, through the gain, and into the pre-roll ring or through the gate into the
// recording.
namespace quillora::audio {

inline constexpr size_t kFrameSamples = 480;
inline constexpr size_t kPrerollFrames = 17;
// What a running stream's ring keeps (5 s): a start that reached the recorder late (its
// key press waited for a busy main loop, for the stream's opening) still replays the
// audio from its key-down on; a start replays the newest kPrerollFrames and what came
// since the press.
inline constexpr size_t kPrerollHoldFrames = 5 * 16000 / kFrameSamples;
inline constexpr float kWhisperModeGain = 4.0f;

// The microphone gain: 4.0 with the whisper-mode boost, 1.0 otherwise.
inline float microphone_gain(bool whisper_mode) { return whisper_mode ? kWhisperModeGain : 1.0f; }

// The shared, mutex-guarded detector; absent means every frame is recorded. A stream opens
// without it: the owner makes it (off the capture path) when the first recording asks,
// and a recording that starts meanwhile waits in the pre-roll ring for it.
struct VadHandle {
  std::mutex mutex;
  std::unique_ptr<VoiceActivityDetector> detector;
  // Set (with `mutex` held) while the detector is being made; `made` is told when it ends,
  // with or without a detector.
  std::atomic<bool> making{false};
  std::condition_variable made;

  // Marks the making begun; false when a detector is there or already being made.
  bool begin_making();
  // Ends the making, with the detector or none (it failed).
  void finish_making(std::unique_ptr<VoiceActivityDetector> made_detector);
  // Waits until no detector is being made, at most until `deadline`; false on timeout.
  bool wait_made(std::chrono::steady_clock::time_point deadline);
};

// Where processed frames go besides the recording.
struct FrameRouting {
  std::shared_ptr<VadHandle> vad;
  std::shared_ptr<RecorderErrorCallback> error_callback;
  std::shared_ptr<SpeechActivitySlot> speech_activity_callback;
  std::shared_ptr<SpeechActivitySlot> pace_callback;
};

// The worker's frame state: the frame being filled and the pre-roll ring, which keeps
// its newest `preroll_limit` frames.
struct FrameAssembly {
  std::vector<float> pending;
  std::deque<std::vector<float>> preroll;
  size_t preroll_limit = kPrerollFrames;
  // Every frame that ever entered the ring: the frames since a moment are the difference.
  uint64_t preroll_entered = 0;
};

// Root mean square in 32-bit float; 0 for an empty frame.
float frame_rms(std::span<const float> frame);

// Gain 1.0 exactly copies the frame unchanged; any other gain multiplies and clamps to [-1, 1].
std::vector<float> apply_gain(std::span<const float> frame, float gain);

// One frame after gain: through the detector (when there is one) into the recording, with
// the speech-activity slots told the outcome.
void process_frame(std::span<const float> frame, const FrameRouting& routing, RecordingBuffer& recording);

// Cuts a block of 16 kHz samples into frames; leftovers stay pending.
void assemble_frames(std::span<const float> block, FrameAssembly& state,
                     const std::shared_ptr<FrameCallbackSlot>& frame_callback, float gain, bool recording,
                     const FrameRouting& routing, RecordingBuffer& recording_buffer);

}  // namespace quillora::audio
