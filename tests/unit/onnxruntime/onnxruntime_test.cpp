/*
 * Loads one small model through the ONNX Runtime C++ API, runs it on four floats and checks the
 * input name, the output shape and the values.
 */
#include <array>

#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

namespace {

// The ONNX Runtime the build links is installed, loads a model and computes with it.
TEST(OnnxRuntime, RunsAGeneratedModel) {
  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "quillora-test");
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(1);
  Ort::Session session(env, AFFINE_MODEL_PATH, options);

  ASSERT_EQ(session.GetInputCount(), 1u);
  Ort::AllocatorWithDefaultOptions allocator;
  EXPECT_STREQ(session.GetInputNameAllocated(0, allocator).get(), "x");

  std::array<float, 4> input{0.0f, 1.0f, -2.5f, 100.0f};
  std::array<int64_t, 2> shape{1, 4};
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // The tensor wraps `input` without copying it, so the array must outlive the Run call.
  Ort::Value x = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(), shape.size());
  const char* input_names[] = {"x"};
  const char* output_names[] = {"y"};
  auto outputs = session.Run(Ort::RunOptions{nullptr}, input_names, &x, 1, output_names, 1);

  ASSERT_EQ(outputs.size(), 1u);
  // This points into outputs[0] and is valid only while `outputs` lives.
  const float* y = outputs[0].GetTensorData<float>();
  EXPECT_EQ(outputs[0].GetTensorTypeAndShapeInfo().GetShape(), (std::vector<int64_t>{1, 4}));
  // The expected values follow y = 2x + 1: -2.5 gives -4 and 100 gives 201.
  EXPECT_FLOAT_EQ(y[0], 1.0f);
  EXPECT_FLOAT_EQ(y[1], 3.0f);
  EXPECT_FLOAT_EQ(y[2], -4.0f);
  EXPECT_FLOAT_EQ(y[3], 201.0f);
}

}  // namespace
