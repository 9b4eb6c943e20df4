// Speech runtime benchmarks.
//   speech_runtime_bench [Google Benchmark flags]   the micro-benchmarks below
//   speech_runtime_bench --model-dir DIR --wav FILE [--runs N]
//       recognises a WAV file with a Parakeet TDT model folder and reports the real-time
//       factor, peak memory, time per decoder step and the share of time outside ONNX
//       Runtime calls.
//   speech_runtime_bench --model-dir DIR --wav FILE --against-bare [--runs N] [--variants LIST]
//       recognises the file in turn with the engine (sessions made as the program makes
//       them, optimised-model cache included) and with bare ONNX Runtime sessions on the
//       same model files and thread counts, interleaved round by round, and prints each
//       side's median times and the engine's ratio to the bare sessions. Each variant
//       gives the bare sessions one more of the engine's settings, to find what costs.
//       With --paired-steps, the engine's decoder-joint steps are also timed against each
//       bare side's step by step, both driven on the same frames and tokens by turns, which
//       the encoder's time and the load's drift between whole recognitions leave out.
//   speech_runtime_bench --model-dir DIR --wav FILE --against-bare --thread-grid
//                        [--seconds 5,30,120] [--runs N]
//       the same against the bare sessions with the runtime's default spinning and with
//       none, each on 1, 2 and 4 intra-op threads, on the cores this process may use
//       (run it under taskset to choose them); for each audio length (the file repeated
//       or cut to it) the wall and CPU time per recognised second of every side, and the
//       engine's wall time over the fastest bare configuration's and its CPU time over
//       that configuration's CPU time.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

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


// ---- the engine against bare sessions ------------------------------------------------

using BenchClock = std::chrono::steady_clock;
double ms_between(BenchClock::time_point a, BenchClock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// What one recognition cost, split as the engine's timings split it.
struct SideRun {
  double total_ms = 0.0;
  double features_ms = 0.0;
  double encoder_ms = 0.0;
  double decoder_ms = 0.0;
  size_t steps = 0;
  double cpu_ms = 0.0;  // the process's CPU time meanwhile, pool threads included
  std::string text;
};

// The settings a bare variant takes from the engine; a bare session has none of them.
struct BareSettings {
  bool no_spinning = false;
  bool no_mem_pattern = false;
  bool optimise_all = false;     // ORT_ENABLE_ALL set explicitly (the runtime's default)
  bool from_cache = false;       // opened from the optimised graph the engine wrote
  bool preallocated = false;     // decoder inputs and outputs in buffers of ours, as the engine runs it
  std::optional<int> spin_us;    // the engine's bounded spinning that stops when a run returns
  std::optional<int> threads;    // intra-op threads of the mel and encoder (else the engine's count)
};

Result<BareSettings> parse_variant(std::string_view name) {
  static const std::map<std::string_view, std::function<void(BareSettings&)>> kParts{
      {"bare", [](BareSettings&) {}},
      {"no-spinning", [](BareSettings& s) { s.no_spinning = true; }},
      {"no-mem-pattern", [](BareSettings& s) { s.no_mem_pattern = true; }},
      {"optimise-all", [](BareSettings& s) { s.optimise_all = true; }},
      {"cache", [](BareSettings& s) { s.from_cache = true; }},
      {"preallocated", [](BareSettings& s) { s.preallocated = true; }},
  };
  BareSettings settings;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t plus = std::min(name.find('+', start), name.size());
    const auto part = name.substr(start, plus - start);
    start = plus + 1;
    if (part.starts_with("threads=")) {  // that many intra-op threads for the mel and encoder
      const int n = std::atoi(std::string(part.substr(8)).c_str());
      if (n <= 0) return fail(fmt::format("bad thread count in \"{}\"", part));
      settings.threads = n;
      continue;
    }
    if (part.starts_with("spin-us=")) {  // bounded spinning of that many microseconds
      const int us = std::atoi(std::string(part.substr(8)).c_str());
      if (us <= 0) return fail(fmt::format("bad spin time in \"{}\"", part));
      settings.spin_us = us;
      continue;
    }
    const auto it = kParts.find(part);
    if (it == kParts.end()) return fail(fmt::format("unknown variant part \"{}\"", part));
    it->second(settings);
  }
  return settings;
}

const Ort::MemoryInfo& bare_cpu() {
  static const Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  return info;
}

// The joint driven the plain way: fresh input tensors each step, outputs made by the
// runtime, the states of the last step kept for the next emission.
class BareJoint final : public TdtJoint {
 public:
  BareJoint(Ort::Session& session, const ParakeetModelFacts& facts, bool preallocated)
      : session_(session), facts_(facts), preallocated_(preallocated) {}

  void reset(std::span<const float> frames) {
    frames_ = frames;
    target_ = facts_.blank_id;
    for (int s = 0; s < 2; ++s) {
      const auto& shape = s == 0 ? facts_.state1_shape : facts_.state2_shape;
      size_t n = 1;
      for (auto d : shape) n *= static_cast<size_t>(d);
      state_[s].assign(n, 0.0f);
      next_[s].assign(n, 0.0f);
    }
    joint_.assign(facts_.vocab_size + facts_.durations.size(), 0.0f);
    ms_ = 0.0;
    steps_ = 0;
  }

  std::span<const float> step(int frame) override {
    frame_.assign(frames_.begin() + static_cast<ptrdiff_t>(frame) * static_cast<ptrdiff_t>(facts_.encoder_dim),
                  frames_.begin() + static_cast<ptrdiff_t>(frame + 1) * static_cast<ptrdiff_t>(facts_.encoder_dim));
    const std::vector<int64_t> frame_shape{1, static_cast<int64_t>(facts_.encoder_dim), 1};
    const std::vector<int64_t> one{1, 1};
    const std::vector<int64_t> one_d{1};
    int32_t target_length = 1;
    std::array<Ort::Value, 5> inputs{
        Ort::Value::CreateTensor<float>(bare_cpu(), frame_.data(), frame_.size(), frame_shape.data(), 3),
        Ort::Value::CreateTensor<int32_t>(bare_cpu(), &target_, 1, one.data(), 2),
        Ort::Value::CreateTensor<int32_t>(bare_cpu(), &target_length, 1, one_d.data(), 1),
        Ort::Value::CreateTensor<float>(bare_cpu(), state_[0].data(), state_[0].size(), facts_.state1_shape.data(), 3),
        Ort::Value::CreateTensor<float>(bare_cpu(), state_[1].data(), state_[1].size(), facts_.state2_shape.data(), 3)};
    static constexpr std::array<const char*, 5> kIn{"encoder_outputs", "targets", "target_length", "input_states_1",
                                                    "input_states_2"};
    static constexpr std::array<const char*, 3> kOut{"outputs", "output_states_1", "output_states_2"};
    const auto start = BenchClock::now();
    if (preallocated_) {
      const std::vector<int64_t> joint_shape{1, 1, 1, static_cast<int64_t>(joint_.size())};
      std::array<Ort::Value, 3> outputs{
          Ort::Value::CreateTensor<float>(bare_cpu(), joint_.data(), joint_.size(), joint_shape.data(), 4),
          Ort::Value::CreateTensor<float>(bare_cpu(), next_[0].data(), next_[0].size(), facts_.state1_shape.data(), 3),
          Ort::Value::CreateTensor<float>(bare_cpu(), next_[1].data(), next_[1].size(), facts_.state2_shape.data(), 3)};
      session_.Run(Ort::RunOptions{nullptr}, kIn.data(), inputs.data(), 5, kOut.data(), outputs.data(), 3);
      ms_ += ms_between(start, BenchClock::now());
    } else {
      auto outputs = session_.Run(Ort::RunOptions{nullptr}, kIn.data(), inputs.data(), 5, kOut.data(), 3);
      ms_ += ms_between(start, BenchClock::now());
      const float* joint = outputs[0].GetTensorData<float>();
      std::copy(joint, joint + joint_.size(), joint_.begin());
      for (int s = 0; s < 2; ++s) {
        const float* state = outputs[static_cast<size_t>(s) + 1].GetTensorData<float>();
        std::copy(state, state + next_[s].size(), next_[s].begin());
      }
    }
    ++steps_;
    return joint_;
  }

  void accept(int token) override {
    target_ = token;
    std::swap(state_, next_);
  }

  double ms() const { return ms_; }
  size_t steps() const { return steps_; }

 private:
  Ort::Session& session_;
  const ParakeetModelFacts& facts_;
  bool preallocated_;
  std::span<const float> frames_;
  std::vector<float> frame_;
  std::vector<float> joint_;
  std::array<std::vector<float>, 2> state_;
  std::array<std::vector<float>, 2> next_;
  int32_t target_ = 0;
  double ms_ = 0.0;
  size_t steps_ = 0;
};

// The three sessions opened with nothing but the engine's thread counts (and whatever
// the variant adds), recognising with the same greedy loop.
class BareRecognizer {
 public:
  static Result<std::unique_ptr<BareRecognizer>> open(const std::filesystem::path& model_dir,
                                                      const std::filesystem::path& cache_dir,
                                                      const ParakeetEngineOptions& engine_options,
                                                      const ParakeetModelFacts& facts, const BareSettings& settings) {
    auto bare = std::unique_ptr<BareRecognizer>(new BareRecognizer(facts, settings));
    bare->decoder_options_ = engine_options.decoder;
    try {
      auto open_one = [&](std::string_view file, int intra) -> Result<std::unique_ptr<Ort::Session>> {
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(intra);
        options.SetInterOpNumThreads(engine_options.runtime.inter_op_threads);
        if (settings.optimise_all) options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        if (settings.no_mem_pattern) options.DisableMemPattern();
        if (settings.no_spinning) {
          options.AddConfigEntry("session.intra_op.allow_spinning", "0");
          options.AddConfigEntry("session.inter_op.allow_spinning", "0");
        } else if (settings.spin_us) {
          options.AddConfigEntry("session.intra_op.allow_spinning", "1");
          options.AddConfigEntry("session.intra_op.spin_duration_us", std::to_string(*settings.spin_us).c_str());
          options.AddConfigEntry("session.force_spinning_stop", "1");
        }
        std::filesystem::path path = model_dir / file;
        if (settings.from_cache) {
          const std::string stem = std::filesystem::path(file).stem().string() + ".";
          std::optional<std::filesystem::path> found;
          std::error_code ec;
          for (const auto& entry : std::filesystem::directory_iterator(cache_dir, ec)) {
            const auto name = entry.path().filename().string();
            if (name.starts_with(stem) && name.ends_with(".optimized.onnx")) found = entry.path();
          }
          if (!found) return fail(fmt::format("no optimised-model cache file for {} in {}", file, cache_dir.string()));
          path = *found;
        }
        return std::make_unique<Ort::Session>(ort_env(), path.c_str(), options);
      };
      const int intra = settings.threads.value_or(engine_options.runtime.intra_op_threads);
      auto mel = open_one(kMelModelFile, intra);
      if (!mel) return tl::unexpected(mel.error());
      auto encoder = open_one(kEncoderModelFile, intra);
      if (!encoder) return tl::unexpected(encoder.error());
      auto decoder = open_one(kDecoderJointModelFile, engine_options.decoder_intra_op_threads);
      if (!decoder) return tl::unexpected(decoder.error());
      bare->mel_ = std::move(*mel);
      bare->encoder_ = std::move(*encoder);
      bare->decoder_ = std::move(*decoder);
    } catch (const Ort::Exception& e) {
      return fail(fmt::format("bare sessions: {}", e.what()));
    }
    bare->joint_ = std::make_unique<BareJoint>(*bare->decoder_, bare->facts_, settings.preallocated);
    return bare;
  }

  SideRun recognize(std::span<const float> samples) {
    SideRun run;
    const auto started = BenchClock::now();
    const std::vector<float> by_frame = encode(samples, run);
    joint_->reset(by_frame);
    const TdtLayout layout{facts_.vocab_size, facts_.blank_id, facts_.durations};
    const auto tokens = greedy_decode(*joint_, static_cast<int>(by_frame.size() / facts_.encoder_dim), layout,
                                      decoder_options_);
    run.decoder_ms = joint_->ms();
    run.steps = joint_->steps();
    run.total_ms = ms_between(started, BenchClock::now());
    run.text = fmt::format("{} tokens", tokens.size());
    return run;
  }

  // The encoder's output for `samples`, frame after frame, as the decoder steps read it;
  // the mel's and the encoder's times go to `run`.
  std::vector<float> encode(std::span<const float> samples, SideRun& run) {
    int64_t length = static_cast<int64_t>(samples.size());
    const std::vector<int64_t> wave_shape{1, length};
    const std::vector<int64_t> one{1};
    std::array<Ort::Value, 2> mel_in{
        Ort::Value::CreateTensor<float>(bare_cpu(), const_cast<float*>(samples.data()), samples.size(),
                                        wave_shape.data(), 2),
        Ort::Value::CreateTensor<int64_t>(bare_cpu(), &length, 1, one.data(), 1)};
    static constexpr std::array<const char*, 2> kMelIn{"waveforms", "waveforms_lens"};
    static constexpr std::array<const char*, 2> kMelOut{"features", "features_lens"};
    static constexpr std::array<const char*, 2> kEncIn{"audio_signal", "length"};
    static constexpr std::array<const char*, 2> kEncOut{"outputs", "encoded_lengths"};
    auto start = BenchClock::now();
    auto features = mel_->Run(Ort::RunOptions{nullptr}, kMelIn.data(), mel_in.data(), 2, kMelOut.data(), 2);
    run.features_ms = ms_between(start, BenchClock::now());
    start = BenchClock::now();
    auto encoded = encoder_->Run(Ort::RunOptions{nullptr}, kEncIn.data(), features.data(), 2, kEncOut.data(), 2);
    run.encoder_ms = ms_between(start, BenchClock::now());
    const auto shape = encoded[0].GetTensorTypeAndShapeInfo().GetShape();
    const auto total_frames = static_cast<size_t>(shape[2]);
    const size_t frames =
        std::min(total_frames, static_cast<size_t>(std::max<int64_t>(encoded[1].GetTensorData<int64_t>()[0], 0)));
    const float* source = encoded[0].GetTensorData<float>();
    std::vector<float> by_frame(frames * facts_.encoder_dim);
    for (size_t d = 0; d < facts_.encoder_dim; ++d) {
      for (size_t t = 0; t < frames; ++t) by_frame[t * facts_.encoder_dim + d] = source[d * total_frames + t];
    }
    return by_frame;
  }

  BareJoint& joint() { return *joint_; }
  // Whether the pools keep spinning after a run returns (the runtime's default spinning).
  bool spins_past_runs() const { return !settings_.no_spinning && !settings_.spin_us; }
  const TdtDecoderOptions& decoder_options() const { return decoder_options_; }

 private:
  BareRecognizer(const ParakeetModelFacts& facts, const BareSettings& settings) : facts_(facts), settings_(settings) {}

  ParakeetModelFacts facts_;
  BareSettings settings_;
  TdtDecoderOptions decoder_options_;
  std::unique_ptr<Ort::Session> mel_;
  std::unique_ptr<Ort::Session> encoder_;
  std::unique_ptr<Ort::Session> decoder_;
  std::unique_ptr<BareJoint> joint_;
};

// The CPU time the whole process has used.
double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double median_of(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

double load_average() {
  double loads[1] = {0.0};
  return getloadavg(loads, 1) == 1 ? loads[0] : -1.0;
}

// The file's audio repeated, or cut, to `seconds`.
std::vector<float> audio_of_length(const std::vector<float>& source, double seconds) {
  const auto wanted = static_cast<size_t>(seconds * kSampleRate);
  std::vector<float> out;
  out.reserve(wanted);
  while (!source.empty() && out.size() < wanted)
    out.insert(out.end(), source.begin(), source.begin() + static_cast<ptrdiff_t>(std::min(source.size(), wanted - out.size())));
  return out;
}

// The bare configurations the engine's thread choice is held against.
std::vector<std::string> thread_grid_variants() {
  std::vector<std::string> variants;
  for (int threads : {1, 2, 4}) {
    variants.push_back(fmt::format("threads={}", threads));
    variants.push_back(fmt::format("threads={}+no-spinning", threads));
  }
  return variants;
}

struct Side {
  std::string name;
  std::function<SideRun(std::span<const float>)> recognize;
  std::vector<SideRun> runs;
  bool bare = false;
};

double paired_ratio(const Side& side, const Side& reference, double (*field)(const SideRun&)) {
  std::vector<double> values;
  for (size_t i = 0; i < side.runs.size() && i < reference.runs.size(); ++i) {
    const double r = field(reference.runs[i]);
    if (r > 0) values.push_back(field(side.runs[i]) / r);
  }
  return median_of(values);
}

double side_median(const Side& side, double (*field)(const SideRun&)) {
  std::vector<double> values;
  for (const auto& run : side.runs) values.push_back(field(run));
  return median_of(values);
}

// Waits until no thread of the process has run for two slices of 5 ms in a row, at most
// 2 s; returns the time waited. A pool the runtime lets spin on after its run (its default
// spinning goes on for some 60 ms) would otherwise still spin when the next side starts:
// on busy cores it takes their time, on idle ones it keeps them awake for the next side's
// threads, and since the rounds rotate the sides in one cycle, the same side always
// follows it. A pool that sleeps once a run returns costs 10 ms here.
double wait_until_idle() {
  constexpr auto kSlice = std::chrono::milliseconds(5);
  constexpr double kIdleCpuMs = 0.25;  // of a 5 ms slice: no thread spun through it
  constexpr int kQuietSlices = 2;
  const auto start = BenchClock::now();
  int quiet = 0;
  while (quiet < kQuietSlices && ms_between(start, BenchClock::now()) < 2000.0) {
    const double before = cpu_ms();
    std::this_thread::sleep_for(kSlice);
    quiet = cpu_ms() - before < kIdleCpuMs ? quiet + 1 : 0;
  }
  return ms_between(start, BenchClock::now());
}

// One warm-up each, then rounds that take the sides in a rotating order, each side once
// the process is idle; each run's CPU time is the whole process's over it, pool threads
// included. Returns the longest wait for the process to go idle.
double measure_sides(std::vector<Side>& sides, std::span<const float> audio, int runs) {
  for (auto& side : sides) {
    side.runs.clear();
    side.recognize(audio);
  }
  double longest_wait_ms = 0.0;
  for (int round = 0; round < runs; ++round) {
    for (size_t k = 0; k < sides.size(); ++k) {
      auto& side = sides[(k + static_cast<size_t>(round)) % sides.size()];
      longest_wait_ms = std::max(longest_wait_ms, wait_until_idle());
      const double cpu_before = cpu_ms();
      side.runs.push_back(side.recognize(audio));
      side.runs.back().cpu_ms = cpu_ms() - cpu_before;
    }
  }
  return longest_wait_ms;
}

void print_sides(const std::vector<Side>& sides, double seconds, const Side* reference) {
  auto total = [](const SideRun& r) { return r.total_ms; };
  auto encoder = [](const SideRun& r) { return r.encoder_ms; };
  auto step = [](const SideRun& r) { return r.steps ? r.decoder_ms / static_cast<double>(r.steps) : 0.0; };
  auto cpu = [](const SideRun& r) { return r.cpu_ms; };
  // What the encoder's and the decoder's runs leave of the whole: the mel features,
  // moving frames, the search, the words.
  auto rest = [](const SideRun& r) { return r.total_ms - r.encoder_ms - r.decoder_ms; };
  fmt::print("{:<34} {:>9} {:>9} {:>9} {:>12} {:>11} {:>6} {:>8}  {}\n", "side", "total ms", "wall ms/s",
             "CPU ms/s", "encoder ms/s", "ms per step", "steps", "other ms",
             reference ? fmt::format("to {}: total, encoder, step, CPU", reference->name) : std::string());
  for (const auto& side : sides) {
    // Each round's figure over the reference's in the same round, then the median of
    // those: the load of a shared machine drifts, the two sides of a round see the same.
    std::string ratios;
    if (reference) {
      ratios = fmt::format("{:.3f}, {:.3f}, {:.3f}, {:.3f}", paired_ratio(side, *reference, total),
                           paired_ratio(side, *reference, encoder), paired_ratio(side, *reference, step),
                           paired_ratio(side, *reference, cpu));
    }
    fmt::print("{:<34} {:>9.1f} {:>9.1f} {:>9.1f} {:>12.1f} {:>11.3f} {:>6} {:>8.1f}  {}\n", side.name,
               side_median(side, total), side_median(side, total) / seconds, side_median(side, cpu) / seconds,
               side_median(side, encoder) / seconds, side_median(side, step),
               side.runs.empty() ? 0 : side.runs.back().steps, side_median(side, rest), ratios);
  }
}

// The engine's decoder-joint and a bare one driven on the same frames and tokens, step by
// step, taking turns at which goes first, so that both see the same load; each step is
// timed as the decoding loop sees it (the bare one's includes making its input tensors).
// The tokens are the engine's; a step whose two joint outputs differ is counted.
class PairedJoint final : public TdtJoint {
 public:
  PairedJoint(TdtJoint& engine, TdtJoint& bare) : engine_(engine), bare_(bare) {}

  std::span<const float> step(int frame) override {
    auto timed = [frame](TdtJoint& joint, std::vector<double>& into) {
      const auto start = BenchClock::now();
      const auto out = joint.step(frame);
      into.push_back(ms_between(start, BenchClock::now()));
      return out;
    };
    std::span<const float> engine_out;
    std::span<const float> bare_out;
    if (engine_ms_.size() % 2 == 0) {
      engine_out = timed(engine_, engine_ms_);
      bare_out = timed(bare_, bare_ms_);
    } else {
      bare_out = timed(bare_, bare_ms_);
      engine_out = timed(engine_, engine_ms_);
    }
    if (!std::equal(engine_out.begin(), engine_out.end(), bare_out.begin(), bare_out.end())) ++differing_;
    return engine_out;
  }

  void accept(int token) override {
    engine_.accept(token);
    bare_.accept(token);
  }

  const std::vector<double>& engine_ms() const { return engine_ms_; }
  const std::vector<double>& bare_ms() const { return bare_ms_; }
  size_t differing() const { return differing_; }

 private:
  TdtJoint& engine_;
  TdtJoint& bare_;
  std::vector<double> engine_ms_;
  std::vector<double> bare_ms_;
  size_t differing_ = 0;
};

// The engine's decoder steps against one bare side's, paired step by step over `passes`
// decodings of the audio's encoder output (the bare side's).
void compare_steps(ParakeetTdtEngine& engine, BareRecognizer& bare, const std::string& name,
                   std::span<const float> audio, int passes) {
  if (bare.spins_past_runs()) {
    // Its pool would still spin through the engine's step that follows each of its own.
    fmt::print("decoder steps not paired with {}: its pools spin on after each step\n", name);
    return;
  }
  SideRun unused;
  const std::vector<float> frames = bare.encode(audio, unused);
  const auto& facts = engine.facts();
  const TdtLayout layout{facts.vocab_size, facts.blank_id, facts.durations};
  const int frame_count = static_cast<int>(frames.size() / facts.encoder_dim);
  std::vector<double> engine_ms;
  std::vector<double> bare_ms;
  std::vector<double> ratios;
  size_t differing = 0;
  for (int pass = 0; pass <= passes; ++pass) {  // the first pass warms both up
    BareJoint& bare_joint = bare.joint();
    bare_joint.reset(frames);
    PairedJoint paired(engine.decoder_joint_over(frames), bare_joint);
    greedy_decode(paired, frame_count, layout, bare.decoder_options());
    if (pass == 0) continue;
    for (size_t i = 0; i < paired.engine_ms().size(); ++i) {
      engine_ms.push_back(paired.engine_ms()[i]);
      bare_ms.push_back(paired.bare_ms()[i]);
      if (paired.bare_ms()[i] > 0) ratios.push_back(paired.engine_ms()[i] / paired.bare_ms()[i]);
    }
    differing += paired.differing();
  }
  std::sort(ratios.begin(), ratios.end());
  if (ratios.empty()) return;
  fmt::print("decoder steps paired with {}: engine {:.3f} ms, {} {:.3f} ms (medians of {} steps); engine to {}: {:.3f} "
             "(median of the steps' ratios; middle half {:.3f} to {:.3f}); {} steps whose joint outputs differ\n",
             name, median_of(engine_ms), name, median_of(bare_ms), engine_ms.size(), name, median_of(ratios),
             ratios[ratios.size() / 4], ratios[(ratios.size() * 3) / 4], differing);
}

// Spins of the engine's pool to compare: none (0 in the list), or microseconds.
int run_against_bare(const std::string& model_dir, const std::string& wav, int runs, std::vector<std::string> variants,
                     const std::vector<int>& engine_spins, bool thread_grid, const std::vector<double>& lengths,
                     bool paired_steps) {
  auto audio = read_wav_16k(wav);
  if (!audio) {
    std::fprintf(stderr, "%s\n", audio.error().message.c_str());
    return 1;
  }
  if (thread_grid) variants = thread_grid_variants();
  // The engine's sessions as the program makes them: with an optimised-model cache in a
  // folder of its own, written by a first load and read by the one measured.
  char cache_template[] = "/tmp/speech-runtime-bench-XXXXXX";
  if (!mkdtemp(cache_template)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path cache_dir(cache_template);
  struct RemoveCache {
    std::filesystem::path dir;
    ~RemoveCache() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } remove_cache{cache_dir};
  auto options = default_engine_options();
  options.runtime.cache_dir = cache_dir;
  if (auto first = ParakeetTdtEngine::load(model_dir, options); !first) {
    std::fprintf(stderr, "%s\n", first.error().message.c_str());
    return 1;
  }
  std::vector<Side> sides;
  std::vector<std::unique_ptr<ParakeetTdtEngine>> engines;
  std::vector<std::unique_ptr<BareRecognizer>> bares;
  // Without --engine-spins, one engine that decides its spinning from the load as the
  // program's does (-1 here).
  std::vector<int> spins = engine_spins;
  if (spins.empty()) spins.push_back(-1);
  for (int spin : spins) {
    auto engine_options = options;
    if (spin >= 0) {
      engine_options.spin_by_idle_cores = false;
      engine_options.runtime.intra_op_spin_us = spin > 0 ? std::optional<int>(spin) : std::nullopt;
    }
    auto engine = ParakeetTdtEngine::load(model_dir, engine_options);
    if (!engine) {
      std::fprintf(stderr, "%s\n", engine.error().message.c_str());
      return 1;
    }
    ParakeetTdtEngine* raw = engine->get();
    engines.push_back(std::move(*engine));
    const std::string name = engine_spins.empty() ? std::string("engine")
                             : spin > 0            ? fmt::format("engine, spin {} us", spin)
                                                   : "engine, no spinning";
    sides.push_back({name, [raw](std::span<const float> samples) {
                       auto r = raw->recognize(samples);
                       if (!r) throw std::runtime_error(r.error().message);
                       return SideRun{r->timings.total_ms, r->timings.features_ms, r->timings.encoder_ms,
                                      r->timings.decoder_ort_ms, r->timings.decoder_steps, 0.0, r->text};
                     }, {}, false});
  }
  for (const auto& variant : variants) {
    auto settings = parse_variant(variant);
    if (!settings) {
      std::fprintf(stderr, "%s\n", settings.error().message.c_str());
      return 1;
    }
    auto bare = BareRecognizer::open(model_dir, cache_dir, options, engines.front()->facts(), *settings);
    if (!bare) {
      std::fprintf(stderr, "%s: %s\n", variant.c_str(), bare.error().message.c_str());
      return 1;
    }
    BareRecognizer* raw = bare->get();
    bares.push_back(std::move(*bare));
    sides.push_back({variant, [raw](std::span<const float> samples) { return raw->recognize(samples); }, {}, true});
  }
  fmt::print("model: {}\naudio from {}\nengine threads: {}\n", model_dir, wav, engines.front()->threads().describe());
  std::vector<double> cut = lengths;
  if (cut.empty()) cut.push_back(static_cast<double>(audio->size()) / kSampleRate);
  for (double length : cut) {
    const auto samples = lengths.empty() ? *audio : audio_of_length(*audio, length);
    const double seconds = static_cast<double>(samples.size()) / kSampleRate;
    const double load_before = load_average();
    double longest_wait_ms = 0.0;
    try {
      longest_wait_ms = measure_sides(sides, samples, runs);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    const double load_after = load_average();
    // The pools must sleep once a run has returned: the program is idle between dictations.
    const double cpu_before_idle = cpu_ms();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double idle_cpu_ms = cpu_ms() - cpu_before_idle;

    auto total = [](const SideRun& r) { return r.total_ms; };
    auto cpu = [](const SideRun& r) { return r.cpu_ms; };
    // The reference: the first bare side, or in the grid the fastest bare configuration.
    const Side* reference = nullptr;
    for (const auto& side : sides) {
      if (!side.bare) continue;
      if (!reference || (thread_grid && side_median(side, total) < side_median(*reference, total))) reference = &side;
    }
    fmt::print("\naudio: {:.2f} s\n", seconds);
    print_sides(sides, seconds, reference);
    fmt::print("rounds: {}, load average {:.2f} before and {:.2f} after; {:.1f} ms of CPU in the idle second after; "
               "each side began once the process was idle, after up to {:.0f} ms\n",
               runs, load_before, load_after, idle_cpu_ms, longest_wait_ms);
    if (reference) {
      std::vector<double> values;
      for (size_t i = 0; i < sides[0].runs.size(); ++i)
        values.push_back(sides[0].runs[i].total_ms / reference->runs[i].total_ms);
      std::sort(values.begin(), values.end());
      fmt::print("engine to {}: {:.3f} (median of the rounds' ratios; middle half {:.3f} to {:.3f})\n", reference->name,
                 median_of(values), values[values.size() / 4], values[(values.size() * 3) / 4]);
      if (thread_grid) {
        fmt::print("{:.0f} s: engine wall {:.3f}x and CPU {:.3f}x the fastest bare configuration ({}: {:.1f} ms wall, "
                   "{:.1f} ms CPU per recognised second)\n",
                   seconds, paired_ratio(sides[0], *reference, total), paired_ratio(sides[0], *reference, cpu),
                   reference->name, side_median(*reference, total) / seconds, side_median(*reference, cpu) / seconds);
      }
    }
    if (paired_steps) {
      try {
        for (size_t i = 0; i < bares.size(); ++i) compare_steps(*engines.front(), *bares[i], variants[i], samples, runs);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
      }
    }
  }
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
      bool against_bare = false;
      std::vector<std::string> variants{"bare"};
      std::vector<int> engine_spins;
      bool thread_grid = false;
      bool paired_steps = false;
      std::vector<double> lengths;
      app.add_option("--model-dir", model_dir, "Parakeet TDT model folder")->required();
      app.add_option("--wav", wav, "WAV file (any rate; mixed to mono)")->required();
      app.add_option("--runs", runs, "recognitions to time")->check(CLI::Range(1, 1000));
      app.add_flag("--against-bare", against_bare, "compare the engine with bare ONNX Runtime sessions");
      app.add_option("--variants", variants,
                     "bare sessions to compare, each \"bare\" or parts joined by +: no-spinning, no-mem-pattern, "
                     "optimise-all, cache, preallocated, spin-us=N, threads=N")
          ->delimiter(',');
      app.add_option("--engine-spins", engine_spins,
                     "engines to compare, each with its pool spinning this many microseconds (0: not at all); "
                     "default: the engine's own choice")
          ->delimiter(',');
      app.add_flag("--thread-grid", thread_grid,
                   "compare with bare sessions of default spinning and of none, on 1, 2 and 4 threads (in place of "
                   "--variants)");
      app.add_flag("--paired-steps", paired_steps,
                   "also time the engine's decoder steps against each bare side's, step by step on the same frames "
                   "and tokens (the engine's first when it compares several)");
      app.add_option("--seconds", lengths, "audio lengths to measure, the file repeated or cut to each")
          ->delimiter(',')
          ->check(CLI::Range(0.5, 3600.0));
      CLI11_PARSE(app, argc, argv);
      if (against_bare) return quillora::speech::run_against_bare(model_dir, wav, runs, variants, engine_spins, thread_grid,
                                                                lengths, paired_steps);
      return quillora::speech::run_file(model_dir, wav, runs);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
