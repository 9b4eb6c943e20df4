#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "core/result.h"
#include "speech/stop_signal.h"

// Everything the speech models share about ONNX Runtime: the one process environment,
// how session options are built, the execution-provider preference with its fallback
// to the CPU, the optimised-model cache, and a readable description of a model's inputs
// and outputs.
namespace quillora::speech {

inline constexpr std::string_view kLogTarget = "quillora_app_lib::speech";

// The process-wide ONNX Runtime environment; its own log records go to our log facade.
Ort::Env& ort_env();

// The thread and provider choice one session is built with. `execution_provider` is
// one of our provider names ("cpu", "directml", "qnn", "openvino", "openvino-npu",
// "openvino-gpu", "xnnpack").
struct SessionChoice {
  int intra_op_threads = 1;
  int inter_op_threads = 1;
  std::string execution_provider = "cpu";
};

// Full graph optimisation, the two thread counts, memory-pattern optimisation off, both
// thread pools without spinning, then the chosen execution provider registered. Fails
// when the provider is unknown or this build cannot register it.
//
// With `intra_op_spin_us`, the intra-op pool's threads instead wait spinning that many
// microseconds for the next parallel piece of a run before they sleep, and the pool
// stops spinning as soon as a run returns.
Result<Ort::SessionOptions> configure_session_builder(Ort::SessionOptions options, const SessionChoice& choice,
                                                      std::optional<int> intra_op_spin_us = std::nullopt);

// The ONNX Runtime name of one of our provider names ("cpu" -> "CPUExecutionProvider"),
// or none for a name we do not know.
std::optional<std::string> onnxruntime_provider_name(std::string_view provider);
// Whether this build of ONNX Runtime carries the provider.
bool provider_available(std::string_view provider);

// How a session holds its memory. The defaults are the program's choice; the memory
// benchmark (bench/speech_memory_bench) turns each one on its own.
struct MemoryOptions {
  bool cpu_arena = true;                // ONNX Runtime's CPU memory arena
  bool shrink_arena_after_run = false;  // the arena gives its free chunks back after each run
  bool memory_pattern = false;          // planned activation buffers (off: see configure_session_builder)
  bool prepacking = true;               // weights re-laid out for the kernels at load
  // The optimised-model cache keeps its weights in a file beside the graph, which the
  // runtime maps instead of parsing them into the heap and copying them.
  bool cache_weights_apart = true;
  // The C heap gives what a model's load or unload freed back to the system.
  bool release_freed_heap = true;
};

// Gives the C heap's free pages back to the system (glibc keeps them otherwise).
void release_freed_heap();

// How a model's sessions are made: threads, providers in order of preference, the
// folder for optimised-model cache files (none: no cache) and the memory options.
struct RuntimeOptions {
  int intra_op_threads = 4;
  int inter_op_threads = 1;
  std::optional<int> intra_op_spin_us;  // see configure_session_builder
  std::vector<std::string> providers{"cpu"};
  std::optional<std::filesystem::path> cache_dir;
  MemoryOptions memory;
};

// The run options of a session made with `memory`: empty ones, or ones that shrink the
// CPU arena after the run.
Ort::RunOptions run_options_for(const MemoryOptions& memory);

// While it lives, a stop of `signal` ends the runs made with `run` (ONNX Runtime's
// terminate flag, which the runtime looks at before each operator) and refuses those
// started after it. Without a signal it does nothing.
StopWatch terminate_on_stop(StopSignal* signal, Ort::RunOptions& run);

struct CreatedSession {
  std::unique_ptr<Ort::Session> session;
  std::string provider;       // the provider the session runs on
  bool from_cache = false;    // loaded from an optimised-model cache file
  // Why the optimised model could not be written to the cache folder (empty: written,
  // read from it, or no cache asked for). The session then runs the model's own file;
  // the reason is logged at debug, and the caller warns once for a whole model load.
  std::string cache_not_written;
};

// Ok when `dir`/`name` is a regular file (or a link to one); otherwise an error that
// tells "file not found" from "not a file" (a folder, a device).
Status require_model_file(const std::filesystem::path& dir, std::string_view name);

// Creates a session for `model_path`, trying the preferred providers in order: a
// provider the runtime does not offer, or one that fails to register, is skipped with a log line,
// and "cpu" ends every list. With a cache folder, the optimised graph is written to
// "<stem>.<key>.optimized.onnx" there on first load and read from it afterwards; the key
// changes with the model file's size and time, the runtime version, the provider and the
// processor's vector extensions, so a stale cache file is never used; an unreadable one is
// rebuilt. A cache that cannot be written is no error: see CreatedSession::cache_not_written.
// Callers give each model its own folder (model-runtime-cache/<model>). Errors name the
// model file.
Result<CreatedSession> create_session(const std::filesystem::path& model_path, const RuntimeOptions& options);

// Removes what an optimised-model write that did not complete leaves in `cache_dir`:
// graphs under their temporary name and weights files without their graph. For a load
// that is abandoned (the program ends while it runs).
void remove_unfinished_cache_files(const std::filesystem::path& cache_dir);

// One input or output of a model as its graph declares it; -1 marks a free dimension.
struct TensorSpec {
  std::string name;
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::vector<int64_t> shape;
};

struct ModelSignature {
  std::vector<TensorSpec> inputs;
  std::vector<TensorSpec> outputs;

  const TensorSpec* input(std::string_view name) const;
  const TensorSpec* output(std::string_view name) const;
};

ModelSignature describe_model(const Ort::Session& session);

// "float32", "int64", ... for messages.
std::string element_type_name(ONNXTensorElementDataType type);
// "[2, ?, 640]" for messages.
std::string shape_text(const std::vector<int64_t>& shape);

// Checks that the model has the named input (or output) with the element type and,
// where `rank` is given, that many dimensions. The error says which file, which tensor
// and what is wrong.
Status expect_input(const ModelSignature& sig, const std::filesystem::path& file, std::string_view name,
                    ONNXTensorElementDataType type, std::optional<size_t> rank = std::nullopt);
Status expect_output(const ModelSignature& sig, const std::filesystem::path& file, std::string_view name,
                     ONNXTensorElementDataType type, std::optional<size_t> rank = std::nullopt);

}  // namespace quillora::speech
