// The cost of one 30 ms device buffer through the capture path of the audio worker:
// conversion to mono float, the spectrum, resampling to 16 kHz, framing with gain, and
// the voice-activity gate (SmoothedVad over the real Silero model) into the recording.
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/frames.h"
#include "audio/resampler.h"
#include "audio/sample_conversion.h"
#include "audio/silero_model_runner.h"
#include "audio/visualizer.h"

namespace quillora::audio {
namespace {

// 30 ms of a voiced-like signal (two tones and noise) as interleaved 16-bit samples.
std::vector<int16_t> device_buffer(uint32_t rate, uint16_t channels, size_t index) {
  // At 48 kHz this is 1440 frames, so a stereo buffer holds 2880 samples; at 16 kHz it is 480.
  const size_t frames = rate * 30 / 1000;
  std::vector<int16_t> out(frames * channels);
  uint32_t noise = 12345u + static_cast<uint32_t>(index);
  for (size_t i = 0; i < frames; ++i) {
    // Time runs on from the previous buffer through `index * frames`, so consecutive buffers join
    // without a phase jump in the tones.
    double t = static_cast<double>(index * frames + i) / rate;
    noise = noise * 1664525u + 1013904223u;
    // The parts add up to at most 0.52 in magnitude, about 17039 after scaling, so the cast to
    // int16_t cannot overflow.
    double v = 0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1250 * t) +
               0.02 * (static_cast<double>(noise >> 16) / 32768.0 - 1.0);
    for (uint16_t c = 0; c < channels; ++c) out[i * channels + c] = static_cast<int16_t>(v * 32767);
  }
  return out;
}

// Resampler, visualizer, frame assembly and recording outlive the loop, so each iteration
// continues the stream of the last one. Signal generation and model loading come before the loop
// and are not timed.
void run_capture_path(benchmark::State& state, uint32_t rate, uint16_t channels, bool gate) {
  std::vector<std::vector<int16_t>> buffers;
  for (size_t i = 0; i < 64; ++i) buffers.push_back(device_buffer(rate, channels, i));

  FrameRouting routing;
  // Without the gate `routing.vad` stays null, which is the only difference between the gated and
  // ungated 48 kHz runs.
  if (gate) {
    auto vad = make_smoothed_silero_vad(silero_model_loader(), QUILLORA_SILERO_MODEL);
    if (!vad) {
      state.SkipWithError(vad.error().message.c_str());
      return;
    }
    routing.vad = std::make_shared<VadHandle>();
    routing.vad->detector = std::move(*vad);
  }
  std::unique_ptr<SampleRateConverter> converter;
  // At the target rate the converter stays null and the resampler is built without one.
  if (rate != kTargetSampleRate) converter = std::move(*SampleRateConverter::create(rate));
  FrameResampler resampler(std::move(converter));
  SpectrumVisualizer visualizer(rate);
  SpectrumCallback spectrum = [](std::vector<float> levels) { benchmark::DoNotOptimize(levels.data()); };
  FrameAssembly frames;
  RecordingBuffer recording;
  std::vector<float> mono;

  size_t index = 0;
  for (auto _ : state) {
    const auto& buffer = buffers[index++ % buffers.size()];
    // The size passed is a count of samples over all channels, not bytes or frames: 2880 for 48
    // kHz stereo.
    mix_to_mono(platform::SampleFormat::I16,
                platform::InputBuffer{reinterpret_cast<const std::byte*>(buffer.data()), buffer.size()}, channels,
                mono);
    visualizer.feed(mono, &spectrum);
    // Assembly runs inside the resampler's callback, on the span it hands over, so its cost is
    // part of the push.
    resampler.push(mono, [&](std::span<const float> resampled) {
      assemble_frames(resampled, frames, nullptr, kWhisperModeGain, true, routing, recording);
    });
    // Emptying the recording at half the cap keeps it from growing with the iteration count; the
    // clearing itself is timed.
    if (recording.size() > kRecordingCapSamples / 2) recording.clear();
  }
  state.SetLabel("per 30 ms of device audio");
}

void BM_CaptureFrame48kStereoGated(benchmark::State& state) { run_capture_path(state, 48000, 2, true); }
void BM_CaptureFrame16kMonoGated(benchmark::State& state) { run_capture_path(state, 16000, 1, true); }
void BM_CaptureFrame48kStereoNoGate(benchmark::State& state) { run_capture_path(state, 48000, 2, false); }

BENCHMARK(BM_CaptureFrame48kStereoGated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureFrame16kMonoGated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureFrame48kStereoNoGate)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillora::audio
