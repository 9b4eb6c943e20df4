/*
 * Turns speech samples into text with three ONNX models: a mel front end, an encoder and a
 * decoder-joint that is stepped over the encoder's frames. Loading reads the configuration and
 * vocabulary, creates the sessions, then collects the model's sizes in one facts record, partly
 * from the declared shapes and partly from short trial runs, before the reusable decoder stepper
 * is built on them. Recognition cuts long audio into pieces, sends each through front end, encoder
 * and greedy decoding, and joins the transcripts with times counted from the start of the audio.
 * The decoder stepper and its buffers are shared by all recognitions of an engine, so a mutex lets
 * one run at a time. ONNX Runtime exceptions from trial runs and recognition are turned into error
 * results here.
 */
#include "speech/parakeet_engine.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>

#include <fmt/format.h>

#include "core/json.h"
#include "core/read_limits.h"
#include "core/log.h"
#include "speech/audio_split.h"
#include "speech/model_files.h"

namespace quillora::speech {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The frames each duration class of the known TDT export advances, when config.json
// lists none.
const std::vector<int> kExportDurations{0, 1, 2, 3, 4};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The static is built on first use, which the language makes safe across threads. It describes
// plain CPU memory for tensors laid over buffers that this code owns.
const Ort::MemoryInfo& cpu_memory() {
  static const Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  return info;
}

// Nothing is copied: the tensor borrows `data`, so the buffer must outlive the value and must not
// be reallocated while the value is in use. `count` is in elements, not bytes.
template <typename T>
Ort::Value tensor_over(T* data, size_t count, const std::vector<int64_t>& shape) {
  return Ort::Value::CreateTensor<T>(cpu_memory(), data, count, shape.data(), shape.size());
}

// A free dimension (-1) counts as 0 and makes the whole product 0, while an empty shape gives 1,
// as for a scalar. So {2, 1, 640} gives 1280 and {2, -1, 640} gives 0.
size_t element_count(const std::vector<int64_t>& shape) {
  size_t n = 1;
  for (auto d : shape) n *= static_cast<size_t>(std::max<int64_t>(d, 0));
  return n;
}

// The read is bounded by kModelConfigMaxBytes, and a read error is prefixed with the bare file
// name, so the message does not carry the whole path.
Result<ModelConfig> read_model_config(const fs::path& path) {
  const auto name = path.filename().string();
  auto text = read_file_within(path, kModelConfigMaxBytes);
  if (!text) return fail(fmt::format("{}: {}", name, text.error().message));
  return parse_model_config(*text, name);
}

// Agrees the known values of one dimension; none known is an error.
Result<size_t> agree(std::string_view what, std::initializer_list<std::pair<std::string, std::optional<int64_t>>> sources) {
  // The first positive value becomes the reference and later ones are compared with it; absent,
  // zero and negative values are passed over. So (none, 128, 128) agrees on 128, while (80, 128)
  // fails and names both sources.
  std::optional<int64_t> value;
  std::string first_source;
  for (const auto& [source, v] : sources) {
    if (!v || *v <= 0) continue;
    if (!value) {
      value = v;
      first_source = source;
    } else if (*value != *v) {
      return fail(fmt::format("{} disagrees: {} says {}, {} says {}", what, first_source, *value, source, *v));
    }
  }
  if (!value) return fail(fmt::format("{} is not given by any model file", what));
  return static_cast<size_t>(*value);
}

// A missing tensor, a shape too short for `index` and a free dimension all come back as "not
// known", which lets agree() skip them instead of treating them as a conflict.
std::optional<int64_t> dim(const TensorSpec* spec, size_t index) {
  if (!spec || spec->shape.size() <= index || spec->shape[index] <= 0) return std::nullopt;
  return spec->shape[index];
}

// The decoder-joint model driven step by step without allocations: inputs and outputs
// live in buffers of ours, the two recurrent states in two sets swapped on each emission.
class OrtJoint final : public TdtJoint {
 public:
  // The buffers get their final size first and the tensors are laid over them afterwards. From
  // then on no vector here may be resized and the object must stay where it is, since the tensors
  // hold raw pointers into the vectors and to target_ and target_length_.
  OrtJoint(Ort::Session& session, const ParakeetModelFacts& facts, std::vector<int64_t> joint_shape)
      : session_(session), facts_(facts), joint_shape_(std::move(joint_shape)) {
    frame_.assign(facts.encoder_dim, 0.0f);
    // Reads the member joint_shape_, because the parameter of nearly the same name has already
    // been moved from.
    joint_.assign(element_count(joint_shape_), 0.0f);
    for (auto& set : states_) {
      set[0].assign(element_count(facts.state1_shape), 0.0f);
      set[1].assign(element_count(facts.state2_shape), 0.0f);
    }
    // One batch, encoder_dim values, one frame: the joint sees a single encoder frame per run.
    frame_value_ = tensor_over(frame_.data(), frame_.size(), {1, static_cast<int64_t>(facts.encoder_dim), 1});
    target_value_ = tensor_over(&target_, 1, {1, 1});
    target_length_value_ = tensor_over(&target_length_, 1, {1});
    joint_value_ = tensor_over(joint_.data(), joint_.size(), joint_shape_);
    for (size_t s = 0; s < 2; ++s) {
      state_values_[s][0] = tensor_over(states_[s][0].data(), states_[s][0].size(), facts.state1_shape);
      state_values_[s][1] = tensor_over(states_[s][1].data(), states_[s][1].size(), facts.state2_shape);
    }
  }

  // `frames` to decode from the start state; a stop given to an earlier recognition no
  // longer ends the steps.
  void reset(std::span<const float> frames) {
    // The terminate flag stays set in the run options until it is cleared, so without this the
    // first step after a stopped recognition would fail at once.
    run_options_.UnsetTerminate();
    // Keeps a view, not a copy: the caller's frames must stay alive until the last step.
    frames_ = frames;
    // Decoding starts as if blank had been the last token, with the zeroed states of set 0 as
    // input. Both sets are cleared, so nothing of the previous audio remains.
    target_ = facts_.blank_id;
    current_ = 0;
    for (auto& set : states_) {
      std::fill(set[0].begin(), set[0].end(), 0.0f);
      std::fill(set[1].begin(), set[1].end(), 0.0f);
    }
  }

  // Frames must be stored one after another, so with an encoder_dim of 1024 frame 3 starts at
  // value 3072. There is no range check; `frame` must lie within the frames given to reset(). The
  // returned view is into joint_, so the next run overwrites it.
  std::span<const float> step(int frame) override {
    // The copy is needed because frame_value_ is tied to frame_'s address; changing the frame
    // means changing the contents of that buffer.
    std::memcpy(frame_.data(), frames_.data() + static_cast<size_t>(frame) * facts_.encoder_dim,
                facts_.encoder_dim * sizeof(float));
    run();
    // Token logits come first, then the duration logits. check_joint_width() has made sure at load
    // that the two together fill joint_ exactly.
    return std::span<const float>(joint_).subspan(0, facts_.vocab_size + facts_.durations.size());
  }

  // Makes the states written by the last run the input of the next one. If accept() is not called,
  // as after a blank, the next run reads the same states and target again and overwrites the
  // unused output, so the decoder's memory moves on only with an emitted token.
  void accept(int token) override {
    target_ = token;
    current_ ^= 1;
  }

  // Runs once with the current inputs; used on its own by the load-time probe.
  void run() {
    // With current_ at 0 the run reads set 0 and writes set 1; after accept() it reads set 1 and
    // writes set 0. Input and output never share a buffer within a run.
    const auto next = current_ ^ 1;
    std::array<Ort::Value*, 5> inputs{&frame_value_, &target_value_, &target_length_value_,
                                      &state_values_[current_][0], &state_values_[current_][1]};
    // The C interface takes an array of pointers, so the state tensors can change roles by picking
    // other pointers, without moving any value. The output pointers are not null, which makes the
    // runtime write into our buffers instead of allocating.
    std::array<OrtValue*, 5> raw_inputs{};
    for (size_t i = 0; i < inputs.size(); ++i) raw_inputs[i] = *inputs[i];
    std::array<OrtValue*, 3> raw_outputs{joint_value_, state_values_[next][0], state_values_[next][1]};
    const auto start = Clock::now();
    // Values are matched to names by position, so the arrays above must keep the order of
    // kInputNames and kOutputNames. A failed or terminated run throws here, before the counters
    // below are advanced.
    Ort::ThrowOnError(Ort::GetApi().Run(session_, run_options_, kInputNames.data(), raw_inputs.data(), raw_inputs.size(),
                                        kOutputNames.data(), raw_outputs.size(), raw_outputs.data()));
    ort_ms_ += ms_since(start);
    ++steps_;
  }

  // The options of every step's run, for a recognition's stop to end them.
  Ort::RunOptions& run_options() { return run_options_; }
  double ort_ms() const { return ort_ms_; }
  size_t steps() const { return steps_; }
  // The counters add up over steps, so they are cleared before each piece; recognize_piece() then
  // adds the piece's own share to the timings.
  void clear_counters() {
    ort_ms_ = 0.0;
    steps_ = 0;
  }

  // The order matters beyond run(): the probe pairs output i with input i + 2, so output_states_1
  // (index 1) belongs to input_states_1 (index 3).
  static constexpr std::array<const char*, 5> kInputNames{"encoder_outputs", "targets", "target_length",
                                                          "input_states_1", "input_states_2"};
  static constexpr std::array<const char*, 3> kOutputNames{"outputs", "output_states_1", "output_states_2"};

 private:
  // Refers to the session owned by Sessions::decoder, which must outlive this object.
  Ort::Session& session_;
  Ort::RunOptions run_options_;
  // Refers to the engine's own facts rather than a copy, so they must stay in place and unchanged
  // in size while this object exists.
  const ParakeetModelFacts& facts_;
  std::vector<int64_t> joint_shape_;
  std::span<const float> frames_;
  std::vector<float> frame_;
  std::vector<float> joint_;
  // First index: the set, read or written in turn; second index: which of the model's two
  // recurrent states.
  std::array<std::array<std::vector<float>, 2>, 2> states_;
  // The last accepted token, or blank before the first one. It is an int32 because the model's
  // "targets" input is checked to have that type.
  int32_t target_ = 0;
  int32_t target_length_ = 1;
  // The state set the next run reads, either 0 or 1; the other set receives the output.
  size_t current_ = 0;
  // These values start out empty and are filled in the constructor's body, once the buffers they
  // point to have their size.
  Ort::Value frame_value_{nullptr};
  Ort::Value target_value_{nullptr};
  Ort::Value target_length_value_{nullptr};
  Ort::Value joint_value_{nullptr};
  std::array<std::array<Ort::Value, 2>, 2> state_values_{{{Ort::Value{nullptr}, Ort::Value{nullptr}},
                                                          {Ort::Value{nullptr}, Ort::Value{nullptr}}}};
  double ort_ms_ = 0.0;
  size_t steps_ = 0;
};

// Learns the joint output's shape by running it once on a silent frame.
Result<std::vector<int64_t>> probe_joint_shape(Ort::Session& session, const ParakeetModelFacts& facts) {
  // Uses buffers of its own and lets the runtime allocate the outputs, because OrtJoint cannot
  // size its output buffer before this shape is known. Needs blank_id, encoder_dim and both state
  // shapes in `facts`.
  std::vector<float> frame(facts.encoder_dim, 0.0f);
  std::vector<float> state1(element_count(facts.state1_shape), 0.0f);
  std::vector<float> state2(element_count(facts.state2_shape), 0.0f);
  int32_t target = facts.blank_id;
  int32_t target_length = 1;
  std::array<Ort::Value, 5> inputs{
      tensor_over(frame.data(), frame.size(), {1, static_cast<int64_t>(facts.encoder_dim), 1}),
      tensor_over(&target, 1, {1, 1}), tensor_over(&target_length, 1, {1}),
      tensor_over(state1.data(), state1.size(), facts.state1_shape),
      tensor_over(state2.data(), state2.size(), facts.state2_shape)};
  try {
    auto outputs = session.Run(Ort::RunOptions{nullptr}, OrtJoint::kInputNames.data(), inputs.data(), inputs.size(),
                               OrtJoint::kOutputNames.data(), OrtJoint::kOutputNames.size());
    // OrtJoint feeds each output state back as an input from a buffer of fixed size, so the shapes
    // must match exactly, including the batch dimension of 1.
    for (size_t i = 1; i < 3; ++i) {
      const auto shape = outputs[i].GetTensorTypeAndShapeInfo().GetShape();
      const auto& expected = i == 1 ? facts.state1_shape : facts.state2_shape;
      if (shape != expected) {
        return fail(fmt::format("{}: {} has shape {}, but {} is {}", kDecoderJointModelFile, OrtJoint::kOutputNames[i],
                                shape_text(shape), OrtJoint::kInputNames[i + 2], shape_text(expected)));
      }
    }
    return outputs[0].GetTensorTypeAndShapeInfo().GetShape();
  } catch (const Ort::Exception& e) {
    return fail(fmt::format("{}: a trial step failed: {}", kDecoderJointModelFile, e.what()));
  }
}

}  // namespace

// What the engine needs to run the models. Members are destroyed in reverse order, so `joint`,
// which refers to the decoder's session, goes before that session does.
struct ParakeetTdtEngine::Sessions {
  CreatedSession mel;
  CreatedSession encoder;
  CreatedSession decoder;
  // Created last in load(), once the joint's real shape has been probed and checked.
  std::unique_ptr<OrtJoint> joint;
  // Copied from the engine's options; decides whether a front-end run shrinks the CPU arena
  // afterwards.
  MemoryOptions memory;

  struct FrontEnd {
    std::vector<Ort::Value> features;  // features, features_lens
    std::vector<Ort::Value> encoded;   // outputs, encoded_lengths
  };
  // Mel features and encoder for one piece of audio; throws Ort::Exception, also when
  // `stop` ends a run.
  FrontEnd run_front_end(std::span<const float> samples, double* features_ms, double* encoder_ms, StopSignal* stop) {
    // The length tensor points at this local, which therefore has to live until the mel run has
    // returned. The const_cast below is there because tensor creation wants a mutable pointer; the
    // samples serve as an input.
    int64_t length = static_cast<int64_t>(samples.size());
    std::array<Ort::Value, 2> mel_inputs{
        tensor_over(const_cast<float*>(samples.data()), samples.size(), {1, length}), tensor_over(&length, 1, {1})};
    static constexpr std::array<const char*, 2> kMelIn{"waveforms", "waveforms_lens"};
    static constexpr std::array<const char*, 2> kMelOut{"features", "features_lens"};
    static constexpr std::array<const char*, 2> kEncIn{"audio_signal", "length"};
    static constexpr std::array<const char*, 2> kEncOut{"outputs", "encoded_lengths"};
    FrontEnd out;
    auto start = Clock::now();
    // One set of run options serves both models, so a stop reaches whichever is running. `watch`
    // is declared after `run` and thus ends before the options it acts on are destroyed.
    Ort::RunOptions run = run_options_for(memory);
    const auto watch = terminate_on_stop(stop, run);
    out.features = mel.session->Run(run, kMelIn.data(), mel_inputs.data(), 2, kMelOut.data(), 2);
    // Added to, not assigned, so the times of several pieces sum up; a null pointer means the
    // caller does not want the time.
    if (features_ms) *features_ms += ms_since(start);
    start = Clock::now();
    // The mel outputs go in directly, features as "audio_signal" and features_lens as "length",
    // without a copy.
    out.encoded = encoder.session->Run(run, kEncIn.data(), out.features.data(), 2,
                                       kEncOut.data(), 2);
    if (encoder_ms) *encoder_ms += ms_since(start);
    return out;
  }
};

namespace {

// The feature frames the encoder's trial run is given: a multiple of every power-of-two
// subsampling up to 32, so that the frame count divides exactly, and short, for the
// encoder costs as much per frame as in any recognition and the load waits for it.
constexpr int64_t kTrialEncoderFrames = 96;

// Feature hop and subsampling as the models really behave: the hop from the mel model on
// 4 s of silence (cheap, and long enough that the frame count rounds to the hop), the
// subsampling from the encoder on the first kTrialEncoderFrames of those features.
Status measure_frame_layout(ParakeetTdtEngine::Sessions& sessions, ParakeetModelFacts& facts,
                            std::optional<size_t> configured_subsampling) {
  // Needs facts.feature_size to be set already, and fills in hop_samples and subsampling_factor.
  std::vector<float> silence(4 * kSampleRate, 0.0f);
  static constexpr std::array<const char*, 2> kMelIn{"waveforms", "waveforms_lens"};
  static constexpr std::array<const char*, 2> kMelOut{"features", "features_lens"};
  static constexpr std::array<const char*, 2> kEncIn{"audio_signal", "length"};
  static constexpr std::array<const char*, 2> kEncOut{"outputs", "encoded_lengths"};
  try {
    int64_t samples = static_cast<int64_t>(silence.size());
    std::array<Ort::Value, 2> mel_inputs{tensor_over(silence.data(), silence.size(), {1, samples}),
                                         tensor_over(&samples, 1, {1})};
    const Ort::RunOptions run = run_options_for(sessions.memory);
    auto features = sessions.mel.session->Run(run, kMelIn.data(), mel_inputs.data(), 2, kMelOut.data(), 2);
    const auto features_shape = features[0].GetTensorTypeAndShapeInfo().GetShape();
    if (features_shape.size() != 3 || static_cast<size_t>(features_shape[1]) != facts.feature_size) {
      return fail(fmt::format("{}: produced features of shape {}, expected [1, {}, frames]", kMelModelFile,
                              shape_text(features_shape), facts.feature_size));
    }
    // The frame count is taken from the length output, since the tensor itself may be wider. It
    // must cover the trial frames copied below and must not exceed the tensor's width; the lower
    // bound also keeps the division from meeting zero.
    const int64_t feature_frames = features[1].GetTensorData<int64_t>()[0];
    if (feature_frames < kTrialEncoderFrames || feature_frames > features_shape[2]) {
      return fail(fmt::format("{}: 4 s of audio gave {} feature frames", kMelModelFile, feature_frames));
    }
    // Rounding absorbs an extra frame at the edge: 64000 samples in 401 frames give 159.6, hence a
    // hop of 160.
    facts.hop_samples = static_cast<size_t>(std::lround(static_cast<double>(silence.size()) / feature_frames));

    // The first frames of every feature row.
    const auto rows = static_cast<size_t>(features_shape[1]);
    // Each feature row spans the tensor's full width, so row r starts at r * stride in the source
    // but at r * 96 in the compact trial buffer. Copying one contiguous block would mix later
    // frames of one row into the next.
    const auto stride = static_cast<size_t>(features_shape[2]);
    const float* all = features[0].GetTensorData<float>();
    std::vector<float> trial(rows * kTrialEncoderFrames);
    for (size_t r = 0; r < rows; ++r)
      std::copy_n(all + r * stride, kTrialEncoderFrames, trial.begin() + static_cast<ptrdiff_t>(r * kTrialEncoderFrames));
    int64_t trial_frames = kTrialEncoderFrames;
    std::array<Ort::Value, 2> encoder_inputs{
        tensor_over(trial.data(), trial.size(), {1, static_cast<int64_t>(rows), kTrialEncoderFrames}),
        tensor_over(&trial_frames, 1, {1})};
    auto encoded = sessions.encoder.session->Run(run, kEncIn.data(), encoder_inputs.data(), 2, kEncOut.data(), 2);
    const int64_t encoder_frames = encoded[1].GetTensorData<int64_t>()[0];
    // Zero would break the division below, and more frames out than in cannot be a subsampling.
    if (encoder_frames <= 0 || encoder_frames > trial_frames) {
      return fail(fmt::format("{} and {}: {} feature frames gave {} encoder frames", kMelModelFile, kEncoderModelFile,
                              trial_frames, encoder_frames));
    }
    // For example, 96 feature frames that give 12 encoder frames mean a subsampling of 8.
    const auto measured = static_cast<size_t>(std::lround(static_cast<double>(trial_frames) / encoder_frames));
    // The configured factor is a cross-check and never replaces the measured one: a wrong factor
    // would shift every word's time.
    if (configured_subsampling && *configured_subsampling != measured) {
      return fail(fmt::format("{}: subsampling_factor is {}, but {} turns {} feature frames into {}", kModelConfigFile,
                              *configured_subsampling, kEncoderModelFile, trial_frames, encoder_frames));
    }
    facts.subsampling_factor = measured;
  } catch (const Ort::Exception& e) {
    return fail(fmt::format("{} and {}: a trial run failed: {}", kMelModelFile, kEncoderModelFile, e.what()));
  }
  return ok();
}

// The mel, encoder and decoder-joint sessions, created in that order; one warning for
// the load, however many of its models found the cache unwritable.
Result<std::unique_ptr<ParakeetTdtEngine::Sessions>> create_sessions(const fs::path& model_dir,
                                                                     const ParakeetEngineOptions& options) {
  // The first failure ends the load and its error is passed on unchanged, as create_session()
  // already names the model file. Sessions made up to then are freed with the unique_ptr.
  auto sessions = std::make_unique<ParakeetTdtEngine::Sessions>();
  sessions->memory = options.runtime.memory;
  auto mel = create_session(model_dir / kMelModelFile, options.runtime);
  if (!mel) return tl::unexpected(mel.error());
  sessions->mel = std::move(*mel);
  auto encoder = create_session(model_dir / kEncoderModelFile, options.runtime);
  if (!encoder) return tl::unexpected(encoder.error());
  sessions->encoder = std::move(*encoder);
  // The decoder-joint runs once per step on a single frame, so it has its own thread count; the
  // other runtime settings are shared with the front end.
  RuntimeOptions decoder_runtime = options.runtime;
  decoder_runtime.intra_op_threads = options.decoder_intra_op_threads;
  auto decoder = create_session(model_dir / kDecoderJointModelFile, decoder_runtime);
  if (!decoder) return tl::unexpected(decoder.error());
  sessions->decoder = std::move(*decoder);
  for (const CreatedSession* created : {&sessions->mel, &sessions->encoder, &sessions->decoder}) {
    // The cache_dir test also guards the dereference in the warning below.
    if (created->cache_not_written.empty() || !options.runtime.cache_dir) continue;
    log::warn(kLogTarget, "[speech] the optimised-model cache cannot be written in {}: the model loads from its own files",
              options.runtime.cache_dir->string());
    break;
  }
  return sessions;
}

// The inputs and outputs the three models declare.
struct ModelSignatures {
  ModelSignature mel;
  ModelSignature encoder;
  ModelSignature decoder;
};

// Needs all three sessions to exist; reads what the graphs declare and runs nothing.
ModelSignatures describe_models(const ParakeetTdtEngine::Sessions& sessions) {
  ModelSignatures signatures;
  signatures.mel = describe_model(*sessions.mel.session);
  signatures.encoder = describe_model(*sessions.encoder.session);
  signatures.decoder = describe_model(*sessions.decoder.session);
  return signatures;
}

// Every input and output the engine feeds or reads, with its element type and rank.
Status check_signatures(const ModelSignatures& signatures) {
  // The list below is evaluated in full before the loop starts, and the loop reports the first
  // failure in list order. The types have to match the buffers used later, such as int64 lengths
  // for the front end but int32 targets for the joint. The joint's "outputs" has no rank given,
  // because its shape is learned from the probe.
  const auto& mel_sig = signatures.mel;
  const auto& enc_sig = signatures.encoder;
  const auto& dec_sig = signatures.decoder;
  const fs::path mel_file(kMelModelFile), enc_file(kEncoderModelFile), dec_file(kDecoderJointModelFile);
  constexpr auto f32 = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  constexpr auto i64 = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
  constexpr auto i32 = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
  for (const auto& check : {
           expect_input(mel_sig, mel_file, "waveforms", f32, 2), expect_input(mel_sig, mel_file, "waveforms_lens", i64, 1),
           expect_output(mel_sig, mel_file, "features", f32, 3), expect_output(mel_sig, mel_file, "features_lens", i64, 1),
           expect_input(enc_sig, enc_file, "audio_signal", f32, 3), expect_input(enc_sig, enc_file, "length", i64, 1),
           expect_output(enc_sig, enc_file, "outputs", f32, 3), expect_output(enc_sig, enc_file, "encoded_lengths", i64, 1),
           expect_input(dec_sig, dec_file, "encoder_outputs", f32, 3), expect_input(dec_sig, dec_file, "targets", i32, 2),
           expect_input(dec_sig, dec_file, "target_length", i32, 1),
           expect_input(dec_sig, dec_file, "input_states_1", f32, 3), expect_input(dec_sig, dec_file, "input_states_2", f32, 3),
           expect_output(dec_sig, dec_file, "outputs", f32), expect_output(dec_sig, dec_file, "output_states_1", f32, 3),
           expect_output(dec_sig, dec_file, "output_states_2", f32, 3)}) {
    if (!check) return tl::unexpected(check.error());
  }
  return ok();
}

// The feature size, the encoder output size and the decoder's state shapes, agreed
// between config.json and the models.
Status read_model_dimensions(const ModelSignatures& signatures, const ModelConfig& config, ParakeetModelFacts& facts) {
  // Index 1 is the feature axis of [batch, features, frames]. Free dimensions drop out, so one
  // fixed value among the config file and the two models is enough.
  auto feature_size = agree("the feature size",
                            {{std::string(kModelConfigFile), config.features_size ? std::optional<int64_t>(*config.features_size) : std::nullopt},
                             {std::string(kMelModelFile), dim(signatures.mel.output("features"), 1)},
                             {std::string(kEncoderModelFile), dim(signatures.encoder.input("audio_signal"), 1)}});
  if (!feature_size) return tl::unexpected(feature_size.error());
  facts.feature_size = *feature_size;
  // The encoder's output and the joint's input must name the same size, since frames are copied
  // from one to the other with this width.
  auto encoder_dim = agree("the encoder output size", {{std::string(kEncoderModelFile), dim(signatures.encoder.output("outputs"), 1)},
                                                       {std::string(kDecoderJointModelFile), dim(signatures.decoder.input("encoder_outputs"), 1)}});
  if (!encoder_dim) return tl::unexpected(encoder_dim.error());
  facts.encoder_dim = *encoder_dim;
  // A declared state of [2, ?, 640] becomes {2, 1, 640}: the batch dimension is set to 1 whatever
  // the model declares, and the other two fix the buffer size.
  for (auto [name, target] : {std::pair{"input_states_1", &facts.state1_shape}, std::pair{"input_states_2", &facts.state2_shape}}) {
    const auto* spec = signatures.decoder.input(name);
    // check_signatures() must have passed before this, as it makes sure that the input exists and
    // has three dimensions; the error text reads spec->shape.
    if (!dim(spec, 0) || !dim(spec, 2)) {
      return fail(fmt::format("{}: {} has shape {}; its layer and size dimensions must be fixed", kDecoderJointModelFile,
                              name, shape_text(spec->shape)));
    }
    *target = {spec->shape[0], 1, spec->shape[2]};
  }
  return ok();
}

// The joint's width against the vocabulary and the durations (facts.durations set).
Status check_joint_width(const std::vector<int64_t>& joint_shape, const ParakeetModelFacts& facts,
                         bool durations_from_config) {
  // The joint gives the token logits, then the duration logits. The durations are known
  // beforehand, so a joint of another width means the vocabulary is not this model's: a
  // shifted split would read duration logits as tokens or drop the last tokens.
  const size_t joint_size = element_count(joint_shape);
  // With 1025 tokens and 5 durations, for instance, the joint must give 1030 values per step. Only
  // the total is compared, so leading dimensions of 1 do not matter.
  if (joint_size != facts.vocab_size + facts.durations.size()) {
    // The message says whether the durations came from the config file or from the built-in list,
    // so the reader knows which number to question.
    const auto durations_source = durations_from_config
                                      ? fmt::format("the {} durations {} lists", facts.durations.size(), kModelConfigFile)
                                      : fmt::format("the TDT export's {} durations (0 to {})", facts.durations.size(),
                                                    kExportDurations.back());
    return fail(fmt::format("{}: {} tokens and {} make {} values per step, but {} gives {}", kVocabularyFile,
                            facts.vocab_size, durations_source, facts.vocab_size + facts.durations.size(),
                            kDecoderJointModelFile, joint_size));
  }
  return ok();
}

}  // namespace

// Fits the intra-op thread count to the usable cores and leaves the rest at the RuntimeOptions
// defaults: the CPU provider, one inter-op thread and no cache folder.
RuntimeOptions engine_runtime_options() {
  RuntimeOptions runtime;
  runtime.intra_op_threads = fitted_intra_op_threads(usable_cores());
  return runtime;
}

ParakeetEngineOptions default_engine_options() {
  ParakeetEngineOptions options;
  options.decoder = decoder_options_from_env();
  return options;
}

// The sessions are dropped by hand because members are destroyed after this body; otherwise their
// memory would still be in use when the heap is asked to give back its free pages.
ParakeetTdtEngine::~ParakeetTdtEngine() {
  sessions_.reset();
  if (options_.runtime.memory.release_freed_heap) release_freed_heap();
}

Result<std::unique_ptr<ParakeetTdtEngine>> ParakeetTdtEngine::load(const fs::path& model_dir,
                                                                   const ParakeetEngineOptions& options) {
  // With an error code the check does not throw; a path that cannot be examined is reported as a
  // folder not found.
  std::error_code ec;
  if (!fs::is_directory(model_dir, ec)) return fail(fmt::format("Model folder not found: {}", model_dir.string()));
  // Each file looked at before any is read: a FIFO would hold the read, a device never end.
  if (auto problem = check_model_files(model_dir))
    return fail_code(std::string(kSpeechModelUnusableCode), problem->text);
  const auto started = Clock::now();
  std::unique_ptr<ParakeetTdtEngine> engine(new ParakeetTdtEngine());
  engine->options_ = options;
  auto& threads = engine->threads_;
  threads.usable_cores = usable_cores();
  threads.front_end_threads = options.runtime.intra_op_threads;
  threads.decoder_threads = options.decoder_intra_op_threads;
  // The machine is watched while the small files are read: the window costs the load
  // only what is left of it after them.
  std::future<std::optional<IdleCores>> idle;
  // The idle cores are measured only when the option asks for it and the result could change the
  // decision for this thread count.
  const bool by_idle_cores = options.spin_by_idle_cores &&
                             idle_decides_spinning(threads.usable_cores, threads.front_end_threads);
  if (by_idle_cores) {
    // The future comes from std::async, so its destructor waits for the task: an early return
    // below, say for a bad config file, still lasts until the measurement ends. An empty measuring
    // function gives no result instead of throwing.
    idle = std::async(std::launch::async, [measure = options.measure_idle_cores]() -> std::optional<IdleCores> {
      return measure ? measure() : std::nullopt;
    });
  }
  auto config = read_model_config(model_dir / kModelConfigFile);
  if (!config) return tl::unexpected(config.error());
  auto vocab = Vocabulary::load(model_dir / kVocabularyFile);
  if (!vocab) return tl::unexpected(vocab.error());
  engine->vocab_ = std::move(*vocab);
  // With this option on, a spin time set by the caller is dropped and replaced by our own
  // decision; with it off, the caller's value stands. This has to be settled before the sessions
  // are created, as their thread pools are configured from it.
  if (options.spin_by_idle_cores) {
    auto& spin = engine->options_.runtime.intra_op_spin_us;
    spin.reset();
    if (by_idle_cores) {
      // Waits for whatever is left of the measuring window.
      threads.idle = idle.get();
      if (spinning_pays(threads.usable_cores, threads.front_end_threads, threads.idle)) spin = kEngineSpinUs;
    }
  }
  threads.spin_us = engine->options_.runtime.intra_op_spin_us;

  // Passes the engine's copy of the options, which holds the spin decision, and not the caller's.
  auto created = create_sessions(model_dir, engine->options_);
  if (!created) return tl::unexpected(created.error());
  std::unique_ptr<Sessions> sessions = std::move(*created);
  const ModelSignatures signatures = describe_models(*sessions);
  if (auto checked = check_signatures(signatures); !checked) return tl::unexpected(checked.error());

  auto& facts = engine->facts_;
  // The order from here on matters: the dimensions are needed by the frame measurement, the
  // dimensions and the blank id by the joint probe, and the durations by the width check.
  facts.vocab_size = engine->vocab_.size();
  facts.blank_id = engine->vocab_.blank_id();
  // The encoder's provider stands for the whole engine in the facts; sessions fall back one by
  // one, so the others may run on a different one.
  facts.provider = sessions->encoder.provider;
  if (auto read = read_model_dimensions(signatures, *config, facts); !read) return tl::unexpected(read.error());
  if (auto measured = measure_frame_layout(*sessions, facts, config->subsampling_factor); !measured) {
    return tl::unexpected(measured.error());
  }
  auto joint_shape = probe_joint_shape(*sessions->decoder.session, facts);
  if (!joint_shape) return tl::unexpected(joint_shape.error());
  // A list in config.json wins over the built-in durations. A wrong count is caught by the width
  // check that follows.
  facts.durations = config->durations ? *config->durations : kExportDurations;
  if (auto width = check_joint_width(*joint_shape, facts, config->durations.has_value()); !width) {
    return tl::unexpected(width.error());
  }
  // Takes the engine's own facts_, whose address stays the same when the unique_ptr to the engine
  // is returned.
  sessions->joint = std::make_unique<OrtJoint>(*sessions->decoder.session, engine->facts_, std::move(*joint_shape));
  // Handed over once every check has passed; on an earlier failure the local sessions are freed
  // before the engine.
  engine->sessions_ = std::move(sessions);
  // Reading and optimising the graphs freed far more than the sessions keep.
  if (options.runtime.memory.release_freed_heap) release_freed_heap();

  log::info(kLogTarget, "[speech] {}", threads.describe());
  log::info(kLogTarget,
            "[speech] Parakeet TDT model loaded from {} in {:.0f} ms: {} tokens (blank {}), {} durations, {} features "
            "every {} samples, subsampling {}, encoder size {}, provider {}",
            model_dir.string(), ms_since(started), facts.vocab_size, facts.blank_id, facts.durations.size(),
            facts.feature_size, facts.hop_samples, facts.subsampling_factor, facts.encoder_dim, facts.provider);
  return engine;
}

Result<Recognition> ParakeetTdtEngine::recognize(std::span<const float> samples, StopSignal* stop) {
  // The joint's buffers, states and counters belong to the engine, so two recognitions at once
  // would overwrite each other. The clock starts after the lock, which keeps waiting time out of
  // total_ms.
  std::lock_guard lock(run_mutex_);
  const auto started = Clock::now();
  Recognition result;
  result.duration_secs = static_cast<float>(samples.size()) / kSampleRate;
  // Comes before the models because a NaN or infinity would spread through their arithmetic. The
  // error gives the index of the first bad sample, and audio too short to decode is checked as
  // well.
  for (size_t i = 0; i < samples.size(); ++i) {
    if (!std::isfinite(samples[i])) {
      return fail(fmt::format("Speech recognition refused the audio: sample {} is not a finite number", i));
    }
  }
  // Less than one encoder frame of audio is no error: the result has its duration but no text.
  if (samples.size() < facts_.frame_samples()) return result;

  const auto frame = facts_.frame_samples();
  SplitPlan plan;
  plan.align = frame;
  // Rounded down to whole encoder frames, so a piece stays within the limit: with 1280 samples a
  // frame, 300000 becomes 234 * 1280 = 299520.
  plan.max_samples = static_cast<size_t>(options_.max_piece_secs * kSampleRate) / frame * frame;
  plan.search_samples = static_cast<size_t>(options_.split_search_secs * kSampleRate);
  // At least one sample, even when the configured time rounds down to nothing.
  plan.window = std::max<size_t>(1, static_cast<size_t>(options_.split_window_secs * kSampleRate));
  auto cuts = plan_split_points(samples, plan);
  // The end of the audio closes the last piece, so audio without split points goes through the
  // loop once, as a whole.
  cuts.push_back(samples.size());

  Transcript whole;
  size_t start = 0;
  for (size_t cut : cuts) {
    if (stop && stop->stopped()) return recognition_stopped();
    const auto piece = samples.subspan(start, cut - start);
    // The piece's start in seconds is passed along so that word times refer to the whole audio; a
    // piece starting at sample 320000 of 16 kHz audio gets an offset of 20 s.
    auto transcript = recognize_piece(piece, static_cast<float>(start) / kSampleRate, result.timings, stop);
    // An error or stop in one piece ends the recognition, and the text of earlier pieces is not
    // returned.
    if (!transcript) return tl::unexpected(transcript.error());
    append_transcript(whole, std::move(*transcript));
    ++result.timings.pieces;
    start = cut;
  }
  result.text = std::move(whole.text);
  result.words = std::move(whole.words);
  result.timings.total_ms = ms_since(started);
  if (cuts.size() > 1) {
    log::debug(kLogTarget, "[speech] {:.1f} s of audio recognised in {} pieces", result.duration_secs, cuts.size());
  }
  return result;
}

// Gives out the engine's real joint, reset and ready to step over the caller's frames, which must
// be frame-major and outlive the steps. It takes no lock, so it must not be used while recognize()
// runs, and it needs a loaded engine.
TdtJoint& ParakeetTdtEngine::decoder_joint_over(std::span<const float> frames) {
  auto& joint = *sessions_->joint;
  joint.reset(frames);
  joint.clear_counters();
  return joint;
}

Result<Transcript> ParakeetTdtEngine::recognize_piece(std::span<const float> samples, float offset_secs,
                                                      RecognitionTimings& timings, StopSignal* stop) {
  // Splitting can leave a short rest at the end; it adds an empty transcript rather than a
  // failure.
  if (samples.size() < facts_.frame_samples()) return Transcript{};
  try {
    auto front = sessions_->run_front_end(samples, &timings.features_ms, &timings.encoder_ms, stop);
    auto& encoded = front.encoded;
    // The shape is checked before the raw pointer is indexed, since the copy below relies on one
    // batch and encoder_dim rows.
    const auto shape = encoded[0].GetTensorTypeAndShapeInfo().GetShape();
    if (shape.size() != 3 || shape[0] != 1 || static_cast<size_t>(shape[1]) != facts_.encoder_dim) {
      return fail(fmt::format("{}: produced outputs of shape {}, expected [1, {}, frames]", kEncoderModelFile,
                              shape_text(shape), facts_.encoder_dim));
    }
    const auto total_frames = static_cast<size_t>(shape[2]);
    const int64_t declared = encoded[1].GetTensorData<int64_t>()[0];
    // Frames past the declared length are padding and are not decoded. The clamp keeps the count
    // within the tensor: 50 frames with 48 declared give 48, and a negative length gives 0.
    const size_t frames = std::min(total_frames, static_cast<size_t>(std::max<int64_t>(declared, 0)));

    // Frame-major copy so that each decoder step reads one contiguous vector.
    const float* source = encoded[0].GetTensorData<float>();
    std::vector<float> by_frame(frames * facts_.encoder_dim);
    // The encoder stores one row per dimension, so the row stride is total_frames even when fewer
    // frames are used. With 2 dimensions and 3 frames, the value for d = 0, t = 1 moves from index
    // 1 to index 2.
    for (size_t d = 0; d < facts_.encoder_dim; ++d) {
      const float* row = source + d * total_frames;
      for (size_t t = 0; t < frames; ++t) by_frame[t * facts_.encoder_dim + d] = row[t];
    }

    auto& joint = *sessions_->joint;
    // Must come before terminate_on_stop(): reset() clears the terminate flag, and in the other
    // order it could wipe out a stop that had just been given.
    joint.reset(by_frame);
    joint.clear_counters();
    const auto watch = terminate_on_stop(stop, joint.run_options());
    TdtLayout layout{facts_.vocab_size, facts_.blank_id, facts_.durations};
    const auto tokens = greedy_decode(joint, static_cast<int>(frames), layout, options_.decoder, stop);
    // Added after decoding, so a piece whose step throws does not count towards the decoder
    // timings.
    timings.decoder_ort_ms += joint.ort_ms();
    timings.decoder_steps += joint.steps();
    // Decoding may end early on a stop without throwing, so the tokens are dropped here rather
    // than returned as if they were the full text.
    if (stop && stop->stopped()) return recognition_stopped();
    return build_transcript(tokens, vocab_, facts_.frame_secs(), offset_secs);
  } catch (const Ort::Exception& e) {
    // A run the stop ended is the stop's answer, not a failure.
    if (stop && stop->stopped()) return recognition_stopped();
    return fail(fmt::format("Speech recognition failed: {}", e.what()));
  }
}

}  // namespace quillora::speech
