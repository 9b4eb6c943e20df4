// Transcription engine benchmark: TranscriptionManager::transcribe on a model folder.
//   transcription_manager_bench --model-dir DIR [--durations 5,60,600]
// installs the folder under a temporary data folder as a user would, then reports the
// model load time (cold: no optimised-model cache yet; warm: from the cache), the
// real-time factor of a first (cold) and a second (warm) recognition of each duration,
// the peak memory, and our own share: the time transcribe() spends outside ONNX Runtime.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "models/store_model_settings.h"
#include "platform/fake/fake_credential_store.h"
#include "transcription/transcription_manager.h"

namespace quillora::transcription {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The Parakeet loader, keeping the last recognition's runtime timings.
class TimedLoader final : public EngineLoader {
 public:
  struct Engine final : SpeechEngine {
    Engine(std::shared_ptr<SpeechEngine> inner, TimedLoader* owner) : inner(std::move(inner)), owner(owner) {}
    Result<speech::Recognition> recognize(std::span<const float> samples) override {
      auto r = inner->recognize(samples);
      if (r) {
        std::lock_guard lock(owner->mutex);
        owner->last = r->timings;
      }
      return r;
    }
    std::shared_ptr<SpeechEngine> inner;
    TimedLoader* owner;
  };
  Result<std::shared_ptr<SpeechEngine>> load(const std::string& id, const fs::path& dir,
                                             const fs::path& cache) override {
    auto engine = parakeet_->load(id, dir, cache);
    if (!engine) return engine;
    return std::shared_ptr<SpeechEngine>(std::make_shared<Engine>(std::move(*engine), this));
  }
  speech::RecognitionTimings last_timings() {
    std::lock_guard lock(mutex);
    return last;
  }
  std::mutex mutex;
  speech::RecognitionTimings last;

 private:
  std::shared_ptr<EngineLoader> parakeet_ = parakeet_engine_loader();
};

std::vector<float> speech_like(double seconds) {
  std::vector<float> audio(static_cast<size_t>(seconds * speech::kSampleRate));
  std::mt19937 rng(9);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  for (size_t i = 0; i < audio.size(); ++i)
    audio[i] = 0.2f * std::sin(0.05f * static_cast<float>(i % 16000)) + noise(rng);
  return audio;
}

int run(const std::string& model_dir, const std::vector<double>& durations) {
  char pattern[] = "/tmp/quillora-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path data = pattern;
  const std::string id = "parakeet-tdt-0.6b-v3-multilingual";
  const fs::path folder = data / "models" / "parakeet-tdt-0.6b-v3-int8";
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(model_dir)) {
    if (!entry.is_regular_file()) continue;
    std::error_code ec;
    fs::create_hard_link(entry.path(), folder / entry.path().filename(), ec);
    if (ec) fs::copy_file(entry.path(), folder / entry.path().filename());
  }
  auto store = std::make_shared<settings::SettingsStore>(data / "settings_store.json",
                                                         std::make_shared<platform::FakeCredentialStore>());
  (void)store->update_settings([&](settings::AppSettings& s) {
    s.selected_model = id;
    s.transcription_engine_mode = settings::TranscriptionEngineMode::Local;
    s.model_unload_timeout = settings::ModelUnloadTimeout::Never;
  });
  models::ModelManagerOptions options;
  options.app_data_dir = data;
  auto models = models::ModelManager::create(std::make_shared<models::StoreModelSettings>(store), nullptr, options);
  if (!models) {
    std::fprintf(stderr, "%s\n", models.error().message.c_str());
    return 1;
  }
  auto loader = std::make_shared<TimedLoader>();
  TranscriptionManagerDeps deps;
  deps.models = *models;
  deps.settings = store;
  deps.loader = loader;
  deps.start_watcher = false;
  auto manager = TranscriptionManager::create(std::move(deps));

  const double rss_start = peak_rss_mib();
  auto start = Clock::now();
  if (auto loaded = manager->load_model(id); !loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
    return 1;
  }
  const double cold_load = ms_since(start);
  manager->unload_model();
  start = Clock::now();
  (void)manager->load_model(id);
  const double warm_load = ms_since(start);
  fmt::print("model: {}\nload: cold {:.0f} ms, warm (optimised-model cache) {:.0f} ms\n", model_dir, cold_load,
             warm_load);

  int status = 0;
  for (double seconds : durations) {
    const auto audio = speech_like(seconds);
    // A fresh engine for the cold run: the first recognition after a load.
    manager->unload_model();
    (void)manager->load_model(id);
    for (const char* kind : {"cold", "warm"}) {
      start = Clock::now();
      auto out = manager->transcribe(audio);
      const double total = ms_since(start);
      if (!out) {
        std::fprintf(stderr, "%s\n", out.error().message.c_str());
        status = 1;
        break;
      }
      const auto t = loader->last_timings();
      const double runtime = t.features_ms + t.encoder_ms + t.decoder_ort_ms;
      const double own = total - runtime;
      fmt::print(
          "{:.0f} s {}: {:.1f} ms, real-time factor {:.4f}; ONNX Runtime {:.1f} ms (encoder {:.1f}, decoder {:.1f} in "
          "{} steps); our own share {:.1f} ms ({:.2f} %); {} characters\n",
          seconds, kind, total, total / 1000.0 / seconds, runtime, t.encoder_ms, t.decoder_ort_ms, t.decoder_steps, own,
          total > 0 ? 100.0 * own / total : 0.0, out->text.size());
    }
  }
  fmt::print("peak memory: {:.1f} MiB (before loading {:.1f} MiB)\n", peak_rss_mib(), rss_start);
  manager.reset();
  std::error_code ec;
  fs::remove_all(data, ec);
  return status;
}

}  // namespace
}  // namespace quillora::transcription

int main(int argc, char** argv) {
  CLI::App app{"Times TranscriptionManager::transcribe on a Parakeet TDT model folder"};
  std::string model_dir;
  std::vector<double> durations{5, 60, 600};
  app.add_option("--model-dir", model_dir, "Parakeet TDT model folder")->required();
  app.add_option("--durations", durations, "audio lengths in seconds")->delimiter(',')->check(CLI::Range(0.5, 3600.0));
  CLI11_PARSE(app, argc, argv);
  return quillora::transcription::run(model_dir, durations);
}
