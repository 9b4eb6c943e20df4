/*
 * Cuts incoming audio into fixed-size frames and sends each one to the pre-roll ring or, while
 * recording, through the voice detector into the recording. Partial frames wait in the caller's
 * FrameAssembly between blocks. The detector sits behind a mutex in VadHandle, where its making is
 * announced, finished and waited for, so frames can flow before it exists.
 */
#include "audio/frames.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/log.h"

namespace quillora::audio {
namespace {

// The callback runs with the slot's mutex held, so it must not lock the same slot again.
void notify(const std::shared_ptr<SpeechActivitySlot>& slot, bool is_silence, float rms) {
  if (!slot) return;
  std::lock_guard lock(slot->mutex);
  if (slot->callback) slot->callback(is_silence, rms);
}

}  // namespace

// Test and set happen under one lock, so of two callers at once only one gets true. That one must
// call finish_making, even after a failure, or waiters sit until their deadline.
bool VadHandle::begin_making() {
  std::lock_guard lock(mutex);
  if (detector || making.load()) return false;
  making.store(true);
  return true;
}

void VadHandle::finish_making(std::unique_ptr<VoiceActivityDetector> made_detector) {
  {
    std::lock_guard lock(mutex);
    if (made_detector) detector = std::move(made_detector);
    making.store(false);
  }
  made.notify_all();
}

// True means only that no making is under way: the detector may still be absent.
bool VadHandle::wait_made(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex);
  return made.wait_until(lock, deadline, [&] { return !making.load(); });
}

float frame_rms(std::span<const float> frame) {
  if (frame.empty()) return 0.0f;
  float sum = 0.0f;
  for (float s : frame) sum += s * s;
  return std::sqrt(sum / static_cast<float>(frame.size()));
}

std::vector<float> apply_gain(std::span<const float> frame, float gain) {
  // This path does not clamp: 1.2 stays 1.2 at gain 1, while 0.3 at gain 4 becomes 1.0.
  if (gain == 1.0f) return std::vector<float>(frame.begin(), frame.end());
  std::vector<float> out(frame.size());
  for (size_t i = 0; i < frame.size(); ++i) out[i] = std::clamp(frame[i] * gain, -1.0f, 1.0f);
  return out;
}

void process_frame(std::span<const float> frame, const FrameRouting& routing, RecordingBuffer& recording) {
  const float rms = frame_rms(frame);
  if (!routing.vad) {
    recording.append(frame);
    return;
  }
  // Held to the end of the function, so the error and activity callbacks below run under it and
  // must not take this mutex themselves.
  std::lock_guard vad_lock(routing.vad->mutex);
  if (!routing.vad->detector) {
    recording.append(frame);
    return;
  }
  auto result = routing.vad->detector->push_frame(frame);
  // A frame the detector fails on is left out of the recording, and neither activity slot hears of
  // it.
  if (!result) {
    std::string message = fmt::format("VAD failed while processing frame: {}", result.error().message);
    log::error(kRecorderLogTarget, "{}", message);
    if (routing.error_callback && *routing.error_callback)
      (*routing.error_callback)(RecorderError{RecorderError::Kind::Vad, std::move(message)});
    return;
  }
  const bool speech = result->is_speech();
  if (speech) recording.append(result->samples());
  notify(routing.speech_activity_callback, !speech, rms);
  notify(routing.pace_callback, !speech, rms);
}

void assemble_frames(std::span<const float> block, FrameAssembly& state,
                     const std::shared_ptr<FrameCallbackSlot>& frame_callback, float gain, bool recording,
                     const FrameRouting& routing, RecordingBuffer& recording_buffer) {
  while (!block.empty()) {
    // With 100 samples pending, a block of 1000 gives 380 to complete one frame, then 480 for a
    // second, and the last 140 stay pending.
    size_t take = std::min(block.size(), kFrameSamples - state.pending.size());
    state.pending.insert(state.pending.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
    block = block.subspan(take);
    if (state.pending.size() < kFrameSamples) break;
    // The callback sees the samples before the gain; the ring and the recording get them after it.
    if (frame_callback) {
      std::lock_guard lock(frame_callback->mutex);
      if (frame_callback->callback) frame_callback->callback(state.pending);
    }
    std::vector<float> gained = apply_gain(state.pending, gain);
    if (recording) {
      process_frame(gained, routing, recording_buffer);
    } else {
      state.preroll.push_back(std::move(gained));
      // Not lowered when old frames drop out, so differences between two readings stay valid.
      ++state.preroll_entered;
      while (state.preroll.size() > state.preroll_limit) state.preroll.pop_front();
    }
    state.pending.clear();
  }
}

}  // namespace quillora::audio
