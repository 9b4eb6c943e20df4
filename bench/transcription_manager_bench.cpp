// Transcription engine benchmark: TranscriptionManager::recognize_in_turn on a model folder.
//   transcription_manager_bench --model-dir DIR [--durations 5,60,600]
// installs the folder under a temporary data folder as a user would, then reports the
// model load time (cold: no optimised-model cache yet; warm: from the cache), the
// real-time factor of a first (cold) and a second (warm) recognition of each duration,
// the peak memory, and our own share: the time recognize_in_turn() spends outside ONNX Runtime.
//   transcription_manager_bench --model-dir DIR --dictations 20 [--speech-secs 3]
// instead times what a user waits from key release to text, as p50/p95 over N
// dictations each: the first dictation after start (no model loaded; the load starts at
// key down, as the dictation start does, and overlaps the speech) and a warm one (model
// loaded and already used once). Each first dictation gets a fresh manager; the model's
// files and the optimised-model cache are what a start after the first would find.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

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
    Result<speech::Recognition> recognize(std::span<const float> samples, speech::StopSignal* stop) override {
      auto r = inner->recognize(samples, stop);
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

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const double at = p * static_cast<double>(values.size() - 1);
  const auto low = static_cast<size_t>(at);
  const size_t high = std::min(low + 1, values.size() - 1);
  return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

// Key down starts the load (as the dictation start does), the user speaks for
// `speech_secs`, key release asks for the text.
int first_dictations(const std::function<std::shared_ptr<TranscriptionManager>()>& make_manager, int runs,
                     double speech_secs) {
  const auto audio = speech_like(speech_secs);
  std::vector<double> first, warm, load;
  for (int i = 0; i < runs; ++i) {
    auto manager = make_manager();
    const auto key_down = Clock::now();
    manager->start_background_load();
    while (!manager->is_model_loaded() && ms_since(key_down) < speech_secs * 1000.0)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (manager->is_model_loaded()) load.push_back(ms_since(key_down));
    std::this_thread::sleep_until(key_down + std::chrono::duration<double>(speech_secs));
    auto release = Clock::now();
    auto out = manager->recognize_in_turn(audio);
    if (!out || out->text.empty()) {
      std::fprintf(stderr, "first dictation failed: %s\n", out ? "no text" : out.error().message.c_str());
      return 1;
    }
    first.push_back(ms_since(release));
    release = Clock::now();
    out = manager->recognize_in_turn(audio);
    if (!out || out->text.empty()) return 1;
    warm.push_back(ms_since(release));
  }
  fmt::print("key release -> text over {} dictations of {:.1f} s (p50 / p95 ms):\n", runs, speech_secs);
  fmt::print("  first after start  {:8.1f} {:8.1f}\n", percentile(first, 0.5), percentile(first, 0.95));
  fmt::print("  warm               {:8.1f} {:8.1f}\n", percentile(warm, 0.5), percentile(warm, 0.95));
  if (load.size() == first.size())
    fmt::print("  model load from key down  {:8.1f} {:8.1f} (done before key release in every run)\n",
               percentile(load, 0.5), percentile(load, 0.95));
  else
    fmt::print("  model load outlasted the speech in {} of {} runs\n", first.size() - load.size(), first.size());
  return 0;
}

int run(const std::string& model_dir, const std::vector<double>& durations, int dictations, double speech_secs) {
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
  auto make_manager = [&] {
    TranscriptionManagerDeps deps;
    deps.models = *models;
    deps.settings = store;
    deps.loader = loader;
    deps.start_watcher = false;
    return TranscriptionManager::create(std::move(deps));
  };
  if (dictations > 0) {
    // The optimised-model cache is made once, as by the first start ever.
    if (auto loaded = make_manager()->load_model(id); !loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
      return 1;
    }
    const int status = first_dictations(make_manager, dictations, speech_secs);
    std::error_code ec;
    fs::remove_all(data, ec);
    return status;
  }
  auto manager = make_manager();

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
      auto out = manager->recognize_in_turn(audio);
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
  CLI::App app{"Times TranscriptionManager::recognize_in_turn on a Parakeet TDT model folder"};
  std::string model_dir;
  std::vector<double> durations{5, 60, 600};
  int dictations = 0;
  double speech_secs = 3.0;
  app.add_option("--model-dir", model_dir, "Parakeet TDT model folder")->required();
  app.add_option("--dictations", dictations, "time this many first and warm dictations instead")
      ->check(CLI::Range(0, 1000));
  app.add_option("--speech-secs", speech_secs, "how long each dictation speaks")->check(CLI::Range(0.5, 60.0));
  app.add_option("--durations", durations, "audio lengths in seconds")->delimiter(',')->check(CLI::Range(0.5, 3600.0));
  CLI11_PARSE(app, argc, argv);
  return quillora::transcription::run(model_dir, durations, dictations, speech_secs);
}
