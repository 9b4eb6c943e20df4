/*
 * Adapts the speech runtime's Silero model to the voice-activity runner interface. The loader
 * checks the sample rate, loads the model and gives it to a runner that owns it and forwards each
 * call.
 */
#include "audio/silero_model_runner.h"

#include <fmt/format.h>

#include "core/paths.h"
#include "speech/silero_vad.h"

namespace quillora::audio {
namespace {

class SileroModelRunner final : public VadModelRunner {
 public:
  explicit SileroModelRunner(std::unique_ptr<speech::SileroVadModel> model) : model_(std::move(model)) {}
  Result<float> speech_probability(std::span<const float> frame) override { return model_->probability(frame); }
  void reset_state() override { model_->reset(); }

 private:
  std::unique_ptr<speech::SileroVadModel> model_;
};

}  // namespace

std::filesystem::path default_vad_model_path() { return paths::resource_dir() / speech::kSileroVadModelPath; }

VadModelLoader silero_model_loader() {
  return [](const std::filesystem::path& model, uint32_t sample_rate) -> Result<std::unique_ptr<VadModelRunner>> {
    // Checked before loading, so a wrong rate is reported as such even when the model file could
    // not be loaded either.
    if (sample_rate != speech::SileroVadModel::kSampleRate)
      return fail(fmt::format("the voice-activity model runs at {} Hz, not {} Hz",
                              speech::SileroVadModel::kSampleRate, sample_rate));
    auto loaded = speech::SileroVadModel::load(model);
    // The model's own load error reaches the caller unchanged.
    if (!loaded) return tl::unexpected(loaded.error());
    return std::unique_ptr<VadModelRunner>(std::make_unique<SileroModelRunner>(std::move(*loaded)));
  };
}

}  // namespace quillora::audio
