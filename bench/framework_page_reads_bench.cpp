// Peak resident size while a page reads eight 60 MiB recordings at once, each read on
// its own thread, up to the answer's text as the web engine reads it from the window
// host (a piece at a time, the read's bytes counted until it is over). The page's reads
// in flight are capped, so the peak stays near what the cap admits instead of growing
// with every read, and each admitted read holds its bytes once, as the answer's base64: a
// run whose peak grows by more than 1.5 times the bytes admitted fails. bench/page_answers
// measures the same on the real program, through its web view.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "core/executor.h"
#include "framework/answer_text.h"
#include "framework/app.h"
#include "framework/file_operations.h"
#include "framework/file_scope.h"
#include "framework/invoke.h"
#include "framework/page_bridge.h"

namespace {

namespace fs = std::filesystem;
using namespace quillora;
using namespace quillora::framework;

constexpr uint64_t kFileBytes = 60ull << 20;
constexpr int kReads = 8;
// A read holds one copy of the file plus its encoded answer: base64 (4/3) with the pieces
// being read and the allocator's slack stays below one and a half times its bytes.
constexpr double kAllowedGrowthPerByte = 1.5;

int64_t status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::stoll(line.substr(std::string_view(field).size())) * 1024;
  return -1;
}
bool clear_peak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

// Runs each task on a thread of its own, as a pool with a free thread for every read would.
class ThreadPerTask final : public Executor {
 public:
  ~ThreadPerTask() override { join(); }
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(task));
  }
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

void BM_EightConcurrentPageReads(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("quillora-page-reads-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "recording.wav";
  {
    std::ofstream out(file, std::ios::binary);
    const std::string block(1 << 20, 'r');
    for (uint64_t i = 0; i < kFileBytes / block.size(); ++i) out << block;
  }
  AppBuilder builder({.use_default_main_context = false});
  builder.facility_access([](std::string_view, const std::optional<std::string>&) { return std::nullopt; });
  auto app = builder.build(AppManifest{});
  if (!app) {
    state.SkipWithError("no application");
    return;
  }
  auto pool = std::make_shared<ThreadPerTask>();
  (*app)->manage<Executor>(pool);
  (*app)->manage(std::make_shared<FileScope>([](const fs::path&, const std::vector<fs::path>&) { return true; }));

  int64_t growth = 0;
  int admitted = 0;
  for (auto _ : state) {
    const int64_t before = status_bytes("VmRSS:");
    if (!clear_peak()) {
      state.SkipWithError("cannot reset the peak resident size");
      break;
    }
    std::atomic<int> answered{0}, succeeded{0};
    for (int i = 0; i < kReads; ++i) {
      Invoke invoke{"plugin:fs|read_file", Json{{"path", file.string()}}, std::string("main"), *app,
                    std::make_shared<InvokeReply>(InvokeReply::KeepingSender(
                        [&](bool success, OrderedJson value, AnswerHold hold) {
                          // As the window host does: the answer's text read by the engine in
                          // pieces, what it keeps held until the last one.
                          AnswerText text = hold.source ? AnswerText(std::move(hold.source))
                                                        : AnswerText(success, std::move(value));
                          std::string piece(8192, '\0');
                          size_t bytes = 0;
                          while (size_t n = text.read(piece.data(), piece.size())) bytes += n;
                          benchmark::DoNotOptimize(bytes);
                          hold.keep.reset();
                          if (success) ++succeeded;
                          ++answered;
                        }))};
      dispatch_invoke([](Invoke&) { return false; }, std::move(invoke));
    }
    pool->join();
    growth = std::max(growth, status_bytes("VmHWM:") - before);
    admitted = succeeded.load();
    if (answered.load() != kReads) state.SkipWithError("a read was never answered");
  }
  const double admitted_bytes = static_cast<double>(admitted) * static_cast<double>(kFileBytes);
  const double per_byte = admitted_bytes > 0 ? static_cast<double>(growth) / admitted_bytes : 0.0;
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / (1 << 20);
  state.counters["reads_admitted"] = admitted;
  state.counters["growth_per_admitted_byte"] = per_byte;
  std::fprintf(stderr, "peak growth %.1f MiB for %d reads of %llu MiB admitted: %.2f x the bytes admitted\n",
               static_cast<double>(growth) / (1 << 20), admitted, static_cast<unsigned long long>(kFileBytes >> 20),
               per_byte);
  if (per_byte > kAllowedGrowthPerByte) state.SkipWithError("the peak grew past 1.5 x the bytes admitted");
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_EightConcurrentPageReads)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
