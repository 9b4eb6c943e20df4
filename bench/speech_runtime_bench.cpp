// Speech runtime benchmarks.
//   speech_runtime_bench [Google Benchmark flags]   the micro-benchmarks below
//   speech_runtime_bench --model-dir DIR --wav FILE [--runs N]
//       recognises a WAV file with a Parakeet TDT model folder and reports the real-time
//       factor, peak memory, time per decoder step and the share of time outside ONNX
//       Runtime calls.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include <CLI/CLI.hpp>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sndfile.h>
#include <soxr.h>

#include "speech/log_mel.h"
#include "speech/parakeet_engine.h"
#include "speech/silero_vad.h"
#include "speech/tdt_decoder.h"

namespace quillora::speech {
namespace {

// Parakeet TDT 0.6B v3's joint: 8193 tokens (blank last) and 5 durations.
const TdtLayout kParakeetLayout{8193, 8192, {0, 1, 2, 3, 4}};

// Joint outputs with a blank on two frames of three and a word piece on the third, like
// ordinary speech, drawn once so the loop measures only our decoding work.
class ReplayJoint : public TdtJoint {
 public:
  ReplayJoint() {
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 2.0f);
    for (int kind = 0; kind < 3; ++kind) {
      std::vector<float> v(kParakeetLayout.joint_size());
      for (auto& x : v) x = noise(rng);
      v[kind == 2 ? 17 : 8192] = 20.0f;                      // token or blank
      v[kParakeetLayout.vocab_size + (kind == 2 ? 1 : 2)] = 20.0f;  // duration
      outputs_.push_back(std::move(v));
    }
  }
  std::span<const float> step(int frame) override { return outputs_[static_cast<size_t>(frame) % 3]; }
  void accept(int) override {}

 private:
  std::vector<std::vector<float>> outputs_;
};

void BM_TdtDecodeTenSeconds(benchmark::State& state) {
  ReplayJoint joint;
  size_t tokens = 0;
  for (auto _ : state) {
    auto out = greedy_decode(joint, 125, kParakeetLayout, {});  // 10 s of encoder frames
    tokens = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_TdtDecodeTenSeconds);

void BM_TdtChooseStep(benchmark::State& state) {
  ReplayJoint joint;
  const auto logits = joint.step(2);
  TdtDecoderOptions options;
  options.blank_margin = 0.5f;
  for (auto _ : state) benchmark::DoNotOptimize(choose_step(logits, kParakeetLayout, options));
}
BENCHMARK(BM_TdtChooseStep);

void BM_MelFilterBank(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(slaney_mel_filter_bank());
}
BENCHMARK(BM_MelFilterBank);

void BM_LogMelTenSeconds(benchmark::State& state) {
  const LogMelExtractor extractor(slaney_mel_filter_bank());
  std::vector<float> audio(160000);
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  for (auto& s : audio) s = noise(rng);
  for (auto _ : state) benchmark::DoNotOptimize(extractor.compute(audio));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 160000);
}
BENCHMARK(BM_LogMelTenSeconds)->Unit(benchmark::kMillisecond);

void BM_SileroVadFrame(benchmark::State& state) {
  auto vad = SileroVadModel::load(QUILLORA_SILERO_MODEL);
  if (!vad) {
    state.SkipWithError(vad.error().message.c_str());
    return;
  }
  std::vector<float> frame(SileroVadModel::kFrameSamples);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = 0.3f * std::sin(0.07f * static_cast<float>(i));
  for (auto _ : state) benchmark::DoNotOptimize((*vad)->probability(frame));
}
BENCHMARK(BM_SileroVadFrame)->Unit(benchmark::kMicrosecond);

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

Result<std::vector<float>> read_wav_16k(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return fail(fmt::format("{}: {}", path, sf_strerror(nullptr)));
  std::vector<float> interleaved(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const auto read = sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  std::vector<float> mono(static_cast<size_t>(read));
  for (size_t i = 0; i < mono.size(); ++i) {
    float sum = 0.0f;
    for (int c = 0; c < info.channels; ++c) sum += interleaved[i * static_cast<size_t>(info.channels) + static_cast<size_t>(c)];
    mono[i] = sum / static_cast<float>(info.channels);
  }
  if (info.samplerate == kSampleRate) return mono;
  const double ratio = static_cast<double>(kSampleRate) / info.samplerate;
  std::vector<float> out(static_cast<size_t>(std::ceil(static_cast<double>(mono.size()) * ratio)) + 16);
  size_t done = 0;
  const auto quality = soxr_quality_spec(SOXR_HQ, 0);
  const auto error = soxr_oneshot(info.samplerate, kSampleRate, 1, mono.data(), mono.size(), nullptr, out.data(),
                                  out.size(), &done, nullptr, &quality, nullptr);
  if (error) return fail(fmt::format("{}: resampling failed: {}", path, error));
  out.resize(done);
  return out;
}

int run_file(const std::string& model_dir, const std::string& wav, int runs) {
  const double rss_before = peak_rss_mib();
  auto audio = read_wav_16k(wav);
  if (!audio) {
    std::fprintf(stderr, "%s\n", audio.error().message.c_str());
    return 1;
  }
  auto options = default_engine_options();
  const auto load_start = std::chrono::steady_clock::now();
  auto engine = ParakeetTdtEngine::load(model_dir, options);
  if (!engine) {
    std::fprintf(stderr, "%s\n", engine.error().message.c_str());
    return 1;
  }
  const double load_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - load_start).count();
  const double seconds = static_cast<double>(audio->size()) / kSampleRate;
  fmt::print("model: {} (provider {})\naudio: {:.2f} s from {}\nload: {:.0f} ms\n", model_dir,
             (*engine)->facts().provider, seconds, wav, load_ms);
  Recognition last;
  for (int run = 0; run < runs; ++run) {
    auto result = (*engine)->recognize(*audio);
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().message.c_str());
      return 1;
    }
    const auto& t = result->timings;
    const double outside = t.outside_runtime_ms();
    fmt::print(
        "run {}: {:.1f} ms, real-time factor {:.4f}; features {:.1f} ms, encoder {:.1f} ms, decoder {:.1f} ms in {} "
        "steps ({:.3f} ms per step); outside ONNX Runtime {:.2f} ms ({:.2f} %); {} pieces\n",
        run + 1, t.total_ms, t.total_ms / 1000.0 / std::max(seconds, 1e-9), t.features_ms, t.encoder_ms,
        t.decoder_ort_ms, t.decoder_steps, t.decoder_steps ? t.decoder_ort_ms / static_cast<double>(t.decoder_steps) : 0.0,
        outside, t.total_ms > 0 ? 100.0 * outside / t.total_ms : 0.0, t.pieces);
    last = std::move(*result);
  }
  fmt::print("peak memory: {:.1f} MiB (before loading {:.1f} MiB)\nwords: {}\ntext: {}\n", peak_rss_mib(), rss_before,
             last.words.size(), last.text);
  return 0;
}

}  // namespace
}  // namespace quillora::speech

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--model-dir")) {
      CLI::App app{"Recognises a WAV file with a Parakeet TDT model folder and reports timings"};
      std::string model_dir;
      std::string wav;
      int runs = 3;
      app.add_option("--model-dir", model_dir, "Parakeet TDT model folder")->required();
      app.add_option("--wav", wav, "WAV file (any rate; mixed to mono)")->required();
      app.add_option("--runs", runs, "recognitions to time")->check(CLI::Range(1, 100));
      CLI11_PARSE(app, argc, argv);
      return quillora::speech::run_file(model_dir, wav, runs);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
