/*
 * Runs a recurrent voice-activity model in ONNX Runtime, one fixed-size frame at a time, and
 * returns a probability for each frame. load() checks the model's declared inputs and outputs,
 * then wraps the object's own buffers in tensors once, so probability() only copies samples in,
 * runs the session and reads output_. Two sets of state buffers take turns, one read while the
 * other is written. Frames must come in stream order, with reset() between unrelated streams, and
 * calls on one object must not overlap, since nothing here locks.
 */
#include "speech/silero_vad.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "speech/onnx_session.h"

namespace quillora::speech {
namespace {

const Ort::MemoryInfo& cpu_memory() {
  static const Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  return info;
}

// The order must match the value arrays built in probability(), because Run pairs names with
// values by position.
constexpr std::array<const char*, 4> kInputs{"input", "sr", "h", "c"};
constexpr std::array<const char*, 3> kOutputs{"output", "hn", "cn"};

}  // namespace

// These tensors own no data: each points into a buffer of the model object, which must not be
// resized or replaced while they exist. The first index of states picks the set, the second picks
// h (0) or c (1).
struct SileroVadModel::Values {
  Ort::Value frame{nullptr};
  Ort::Value sr{nullptr};
  Ort::Value output{nullptr};
  std::array<std::array<Ort::Value, 2>, 2> states{{{Ort::Value{nullptr}, Ort::Value{nullptr}},
                                                   {Ort::Value{nullptr}, Ort::Value{nullptr}}}};
};

SileroVadModel::SileroVadModel() = default;
SileroVadModel::~SileroVadModel() = default;

Result<std::unique_ptr<SileroVadModel>> SileroVadModel::load(const std::filesystem::path& path) {
  const auto name = path.filename().string();
  RuntimeOptions runtime;
  runtime.intra_op_threads = 1;
  runtime.inter_op_threads = 1;
  runtime.providers = {"cpu"};
  auto created = create_session(path, runtime);
  if (!created) return tl::unexpected(created.error());

  const auto sig = describe_model(*created->session);
  constexpr auto f32 = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  // This must pass before the shapes below are used, as they dereference the inputs found by name.
  for (const auto& check : {expect_input(sig, path, "input", f32, 2),
                            expect_input(sig, path, "sr", ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64),
                            expect_input(sig, path, "h", f32, 3), expect_input(sig, path, "c", f32, 3),
                            expect_output(sig, path, "output", f32), expect_output(sig, path, "hn", f32, 3),
                            expect_output(sig, path, "cn", f32, 3)}) {
    if (!check) {
      return fail(fmt::format("{} (a Silero version 4 model has the inputs input, sr, h, c)", check.error().message));
    }
  }
  const auto& h = sig.input("h")->shape;
  // Layers and size must be fixed because they set the buffer length; the batch h[1] is not tested
  // here, as 1 is used for it below.
  if (h[0] <= 0 || h[2] <= 0 || sig.input("c")->shape != h) {
    return fail(fmt::format("{}: state inputs h {} and c {} must share a fixed [layers, batch, size] shape", name,
                            shape_text(h), shape_text(sig.input("c")->shape)));
  }

  std::unique_ptr<SileroVadModel> model(new SileroVadModel());
  model->session_ = std::move(created->session);
  model->state_shape_ = {h[0], 1, h[2]};
  // A model may declare sr as a scalar or with a dimension; an empty shape makes a scalar tensor,
  // and both forms hold one value.
  model->sr_shape_ = sig.input("sr")->shape.empty() ? std::vector<int64_t>{} : std::vector<int64_t>{1};
  model->frame_.assign(kFrameSamples, 0.0f);
  // For example, h of [2, -1, 64] gives 2 * 64 = 128 floats per state.
  const size_t state_size = static_cast<size_t>(h[0] * h[2]);
  for (auto& set : model->states_) {
    for (auto& s : set) s.assign(state_size, 0.0f);
  }
  auto values = std::make_unique<Values>();
  const std::array<int64_t, 2> frame_shape{1, static_cast<int64_t>(kFrameSamples)};
  const std::array<int64_t, 2> output_shape{1, 1};
  values->frame = Ort::Value::CreateTensor<float>(cpu_memory(), model->frame_.data(), kFrameSamples,
                                                  frame_shape.data(), frame_shape.size());
  values->sr = Ort::Value::CreateTensor<int64_t>(cpu_memory(), &model->sample_rate_, 1, model->sr_shape_.data(),
                                                 model->sr_shape_.size());
  values->output = Ort::Value::CreateTensor<float>(cpu_memory(), &model->output_, 1, output_shape.data(),
                                                   output_shape.size());
  for (size_t s = 0; s < 2; ++s) {
    for (size_t k = 0; k < 2; ++k) {
      values->states[s][k] = Ort::Value::CreateTensor<float>(cpu_memory(), model->states_[s][k].data(), state_size,
                                                             model->state_shape_.data(), model->state_shape_.size());
    }
  }
  model->values_ = std::move(values);
  return model;
}

Result<float> SileroVadModel::probability(std::span<const float> frame) {
  if (frame.size() != kFrameSamples) return fail(fmt::format("expected {} samples, got {}", kFrameSamples, frame.size()));
  std::memcpy(frame_.data(), frame.data(), kFrameSamples * sizeof(float));
  // Flips between 0 and 1: with current_ 0 this run reads set 0 and writes set 1, and the next
  // does the reverse.
  const size_t next = current_ ^ 1;
  std::array<const OrtValue*, 4> inputs{values_->frame, values_->sr, values_->states[current_][0],
                                        values_->states[current_][1]};
  std::array<OrtValue*, 3> outputs{values_->output, values_->states[next][0], values_->states[next][1]};
  try {
    Ort::ThrowOnError(Ort::GetApi().Run(*session_, nullptr, kInputs.data(), inputs.data(), inputs.size(),
                                        kOutputs.data(), outputs.size(), outputs.data()));
  } catch (const Ort::Exception& e) {
    return fail(e.what());
  }
  // Tested before current_ moves, so after a failed run or a NaN the next call still starts from
  // the last good state.
  if (!std::isfinite(output_)) return fail(fmt::format("the model gave a non-finite probability ({})", output_));
  current_ = next;
  return std::clamp(output_, 0.0f, 1.0f);
}

// Zeroes the buffers in place, which keeps the tensors' pointers valid.
void SileroVadModel::reset() {
  for (auto& set : states_) {
    for (auto& s : set) std::fill(s.begin(), s.end(), 0.0f);
  }
  current_ = 0;
}

}  // namespace quillora::speech
