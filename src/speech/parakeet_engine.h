#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "speech/engine_threads.h"
#include "speech/model_config.h"
#include "speech/onnx_session.h"
#include "speech/stop_signal.h"
#include "speech/tdt_decoder.h"
#include "speech/transcript.h"
#include "speech/vocabulary.h"

namespace quillora::speech {

inline constexpr std::string_view kMelModelFile = "nemo128.onnx";
inline constexpr std::string_view kEncoderModelFile = "encoder-model.int8.onnx";
inline constexpr std::string_view kDecoderJointModelFile = "decoder_joint-model.int8.onnx";
inline constexpr std::string_view kVocabularyFile = "vocab.txt";
inline constexpr std::string_view kModelConfigFile = "config.json";
// The ceiling of config.json, checked before it is read (the real one is a few hundred
// bytes; vocab.txt has its own, kVocabularyMaxBytes).
inline constexpr uint64_t kModelConfigMaxBytes = 4ull << 20;

inline constexpr int kSampleRate = 16000;


// What a Parakeet TDT model folder says about itself, read from its files and the
// models' declared inputs and outputs.
struct ParakeetModelFacts {
  size_t vocab_size = 0;
  int blank_id = 0;
  std::vector<int> durations;
  size_t feature_size = 0;
  size_t hop_samples = 0;          // samples per feature frame, measured on the mel model
  size_t subsampling_factor = 0;   // feature frames per encoder frame, measured and checked
  size_t encoder_dim = 0;
  std::vector<int64_t> state1_shape;  // [layers, 1, hidden]
  std::vector<int64_t> state2_shape;
  std::string provider;  // the execution provider the encoder runs on

  size_t frame_samples() const { return subsampling_factor * hop_samples; }
  float frame_secs() const { return static_cast<float>(frame_samples()) / kSampleRate; }
};

// The runtime options of the mel and encoder sessions, fitted to this process: one
// intra-op thread per core it may use (its CPU affinity), at most kMaxIntraOpThreads.
RuntimeOptions engine_runtime_options();

struct ParakeetEngineOptions {
  RuntimeOptions runtime = engine_runtime_options();
  // Whether the sessions' pools spin is decided at load, from the cores the rest of the
  // machine leaves idle just then (idle_cores_now, watched while the model's first files
  // are read; spinning_pays), in place of `runtime.intra_op_spin_us`. A spinning pool
  // answers each parallel operator at once where a sleeping one waits for its threads to
  // wake, which on idle cores shortened the encoder's runs by a sixth; where the pool
  // fills the process's cores, or the rest of the machine leaves it no idle ones, its
  // spinning threads take the cores the run and the other programs need, and cost more
  // than that (bench/speech_runtime_bench --against-bare --thread-grid).
  bool spin_by_idle_cores = true;
  std::optional<IdleCores> (*measure_idle_cores)() = [] { return idle_cores_now(); };
  // The decoder-joint's steps split over the same cores as the encoder's runs.
  int decoder_intra_op_threads = runtime.intra_op_threads;
  TdtDecoderOptions decoder;
  // Audio longer than this is cut at quiet points (the encoder's position table ends
  // near 400 s).
  double max_piece_secs = 300.0;
  double split_search_secs = 60.0;
  double split_window_secs = 0.5;
};

// The options with the decoder knobs from the environment.
ParakeetEngineOptions default_engine_options();

struct RecognitionTimings {
  double features_ms = 0.0;      // mel model runs
  double encoder_ms = 0.0;       // encoder runs
  double decoder_ort_ms = 0.0;   // decoder-joint runs
  double total_ms = 0.0;         // the whole call
  size_t decoder_steps = 0;
  size_t pieces = 0;

  double outside_runtime_ms() const { return total_ms - features_ms - encoder_ms - decoder_ort_ms; }
};

struct Recognition {
  std::string text;
  std::vector<RecognizedWord> words;
  float duration_secs = 0.0f;
  RecognitionTimings timings;
};

// One loaded Parakeet TDT model: mel features, encoder and decoder-joint sessions and
// the vocabulary. Recognitions run one at a time; the object may be shared by threads.
class ParakeetTdtEngine {
 public:
  static Result<std::unique_ptr<ParakeetTdtEngine>> load(const std::filesystem::path& model_dir,
                                                         const ParakeetEngineOptions& options);
  ~ParakeetTdtEngine();

  // Mono 16 kHz samples of any length. Audio shorter than one encoder frame gives an
  // empty recognition. Equal input gives equal output. With `stop`, a stop given before
  // or during the call ends it soon (before the next piece or decoder step, or inside the
  // model run under way) with recognition_stopped().
  Result<Recognition> recognize(std::span<const float> samples, StopSignal* stop = nullptr);

  const ParakeetModelFacts& facts() const { return facts_; }
  const Vocabulary& vocabulary() const { return vocab_; }
  // The threads the sessions were made with, as the load logged them.
  const EngineThreads& threads() const { return threads_; }

  // The decoder-joint as recognize() drives it, set to decode `frames` (encoder output,
  // frame after frame, encoder_dim values each) from the start state. For the runtime
  // benchmark, which times its steps against bare sessions; it stays valid until the
  // next call or recognition, and must not be used while a recognition runs.
  TdtJoint& decoder_joint_over(std::span<const float> frames);

  // The ONNX Runtime side, defined where it is used.
  struct Sessions;

 private:
  ParakeetTdtEngine() = default;

  Result<Transcript> recognize_piece(std::span<const float> samples, float offset_secs, RecognitionTimings& timings,
                                     StopSignal* stop);

  std::unique_ptr<Sessions> sessions_;
  ParakeetModelFacts facts_;
  Vocabulary vocab_;
  ParakeetEngineOptions options_;
  EngineThreads threads_;
  std::mutex run_mutex_;
};

}  // namespace quillora::speech
