#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "core/result.h"
#include "speech/parakeet_engine.h"
#include "speech/stop_signal.h"

namespace quillora::transcription {

// A loaded speech engine as the manager uses it. The Parakeet engine in the program; a
// scripted one in tests.
class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  // With `stop` (none: nothing stops it), a stop given before or during the call ends it
  // soon with speech::recognition_stopped().
  virtual Result<speech::Recognition> recognize(std::span<const float> samples, speech::StopSignal* stop) = 0;
};

// Builds the engine of one model folder; `cache_dir` holds its optimised-model files.
class EngineLoader {
 public:
  virtual ~EngineLoader() = default;
  virtual Result<std::shared_ptr<SpeechEngine>> load(const std::string& model_id, const std::filesystem::path& dir,
                                                     const std::filesystem::path& cache_dir) = 0;
};

// ParakeetTdtEngine::load with the decoder knobs from the environment.
std::shared_ptr<EngineLoader> parakeet_engine_loader();

}  // namespace quillora::transcription
