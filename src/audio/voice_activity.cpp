/*
 * Decides frame by frame which audio to keep. SileroVad compares the model's probability with a
 * threshold; SmoothedVad wraps another detector and turns its single verdicts into stretches of
 * speech. A stretch opens after enough voiced frames in a row, starts with the buffered frames
 * before it and ends once the hangover is used up. Frames must arrive in order and once each,
 * since both the runner and the smoothing carry state from one to the next.
 */
#include "audio/voice_activity.h"

#include <fmt/format.h>

namespace quillora::audio {

SileroVad::SileroVad(std::unique_ptr<VadModelRunner> runner, float threshold)
    : runner_(std::move(runner)), threshold_(threshold) {}

Result<std::unique_ptr<SileroVad>> SileroVad::open(const VadModelLoader& loader, const std::filesystem::path& model,
                                                   float threshold) {
  // Calling an empty std::function would throw, so a missing loader becomes an ordinary error
  // here.
  if (!loader) return fail("Failed to create VAD: no voice-activity model runner");
  auto runner = loader(model, kVadSampleRate);
  if (!runner) return fail(fmt::format("Failed to create VAD: {}", runner.error().message));
  return std::make_unique<SileroVad>(std::move(*runner), threshold);
}

Result<bool> SileroVad::judge(std::span<const float> frame) {
  if (frame.size() != kVadFrameSamples)
    return fail(fmt::format("expected {} samples, got {}", kVadFrameSamples, frame.size()));
  auto probability = runner_->speech_probability(frame);
  if (!probability) return fail(fmt::format("Silero VAD error: {}", probability.error().message));
  // Strictly greater: a probability equal to the threshold counts as noise.
  return *probability > threshold_;
}

Result<VadFrame> SileroVad::push_frame(std::span<const float> frame) {
  auto voice = judge(frame);
  if (!voice) return tl::unexpected(voice.error());
  return *voice ? VadFrame::speech(frame) : VadFrame::noise();
}

Result<bool> SileroVad::is_voice(std::span<const float> frame) { return judge(frame); }

SmoothedVad::SmoothedVad(std::unique_ptr<VoiceActivityDetector> inner, size_t prefill_frames, size_t hangover_frames,
                         size_t onset_frames)
    : inner_(std::move(inner)),
      prefill_frames_(prefill_frames),
      hangover_frames_(hangover_frames),
      onset_frames_(onset_frames) {}

Result<VadFrame> SmoothedVad::push_frame(std::span<const float> frame) {
  // Keep a copy of the frame, reusing the storage of the one that falls out.
  std::vector<float> storage;
  if (frame_buffer_.size() >= prefill_frames_ + 1) {
    storage = std::move(frame_buffer_.front().samples);
    frame_buffer_.pop_front();
  }
  storage.assign(frame.begin(), frame.end());
  frame_buffer_.push_back(BufferedFrame{std::move(storage), false});
  while (frame_buffer_.size() > prefill_frames_ + 1) frame_buffer_.pop_front();

  auto voice = inner_->is_voice(frame);
  // After an error the frame stays buffered and unreturned and the counters keep their values, so
  // a later onset can still include it.
  if (!voice) return tl::unexpected(voice.error());

  BufferedFrame& current = frame_buffer_.back();
  if (!in_speech_) {
    if (!*voice) {
      onset_counter_ = 0;
      return VadFrame::noise();
    }
    ++onset_counter_;
    if (onset_counter_ < onset_frames_) return VadFrame::noise();
    in_speech_ = true;
    hangover_counter_ = hangover_frames_;
    onset_counter_ = 0;
    temp_out_.clear();
    // With 20 prefill frames the first onset returns up to 21 frames, 10080 samples, oldest first
    // and ending with the current one.
    for (auto& buffered : frame_buffer_) {
      if (buffered.returned) continue;  // already in the recording from the last hangover
      temp_out_.insert(temp_out_.end(), buffered.samples.begin(), buffered.samples.end());
      buffered.returned = true;
    }
    return VadFrame::speech(temp_out_);
  }
  if (*voice) {
    // Each voiced frame refills the hangover. With 20, the next 20 quiet frames are still returned
    // as speech and the 21st ends the stretch; that one stays unreturned, so it can open the
    // pre-roll of the next onset.
    hangover_counter_ = hangover_frames_;
  } else if (hangover_counter_ == 0) {
    in_speech_ = false;
    return VadFrame::noise();
  } else {
    --hangover_counter_;
  }
  current.returned = true;
  return VadFrame::speech(current.samples);
}

// Runs the full push_frame(), so it advances the buffer and counters; calling both for one frame
// would count it twice.
Result<bool> SmoothedVad::is_voice(std::span<const float> frame) {
  auto result = push_frame(frame);
  if (!result) return tl::unexpected(result.error());
  return result->is_speech();
}

// Drops the pre-roll too: the next onset can only reach back to frames pushed after this call. The
// inner detector is not reset.
void SmoothedVad::reset() {
  frame_buffer_.clear();
  temp_out_.clear();
  hangover_counter_ = 0;
  onset_counter_ = 0;
  in_speech_ = false;
}

Result<std::unique_ptr<VoiceActivityDetector>> make_smoothed_silero_vad(const VadModelLoader& loader,
                                                                        const std::filesystem::path& model) {
  auto silero = SileroVad::open(loader, model, kSileroThreshold);
  if (!silero) return tl::unexpected(silero.error());
  return std::unique_ptr<VoiceActivityDetector>(std::make_unique<SmoothedVad>(
      std::move(*silero), kVadPrefillFrames, kVadHangoverFrames, kVadOnsetFrames));
}

}  // namespace quillora::audio
