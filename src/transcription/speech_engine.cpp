/*
 * Puts the Parakeet recogniser behind the interfaces the manager works with. The loader builds an
 * engine from the default options plus the caller's cache folder and wraps it in an adapter, which
 * owns it and forwards recognitions with their stop signal.
 */
#include "transcription/speech_engine.h"

namespace quillora::transcription {

namespace {
class ParakeetEngine final : public SpeechEngine {
 public:
  explicit ParakeetEngine(std::unique_ptr<speech::ParakeetTdtEngine> engine) : engine_(std::move(engine)) {}
  Result<speech::Recognition> recognize(std::span<const float> samples, speech::StopSignal* stop) override {
    return engine_->recognize(samples, stop);
  }

 private:
  std::unique_ptr<speech::ParakeetTdtEngine> engine_;
};

class ParakeetLoader final : public EngineLoader {
 public:
  // The model id is not used: the folder alone decides what is loaded.
  Result<std::shared_ptr<SpeechEngine>> load(const std::string&, const std::filesystem::path& dir,
                                             const std::filesystem::path& cache_dir) override {
    auto options = speech::default_engine_options();
    options.runtime.cache_dir = cache_dir;
    auto engine = speech::ParakeetTdtEngine::load(dir, options);
    if (!engine) return tl::unexpected(engine.error());
    return std::shared_ptr<SpeechEngine>(std::make_shared<ParakeetEngine>(std::move(*engine)));
  }
};
}  // namespace

std::shared_ptr<EngineLoader> parakeet_engine_loader() { return std::make_shared<ParakeetLoader>(); }

}  // namespace quillora::transcription
