#include <benchmark/benchmark.h>

#include "core/json.h"
#include "core/log.h"
#include "core/log_filter.h"

namespace {

using namespace quillora;

// The cost of a record that no target wants: what every disabled debug line in a hot
// path pays.
void BM_DisabledRecord(benchmark::State& state) {
  log::Config config;
  config.console = false;
  log::init(config);
  log::set_file_log_level(3);
  for (auto _ : state) log::debug("quillora_app_lib::managers::audio", "frame {} energy {}", 42, 0.5);
  log::shutdown();
}
BENCHMARK(BM_DisabledRecord);

void BM_ConsoleFilterDecision(benchmark::State& state) {
  auto filter = *log::LogFilter::parse("info,quillora_app_lib::managers=debug,quillora_app_lib::managers::audio=trace");
  for (auto _ : state)
    benchmark::DoNotOptimize(filter.allows(log::Level::debug, "quillora_app_lib::managers::history"));
}
BENCHMARK(BM_ConsoleFilterDecision);

void BM_FloatToJsonText(benchmark::State& state) {
  float v = 0.123456f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(json_f32(v).dump());
    v += 0.001f;
  }
}
BENCHMARK(BM_FloatToJsonText);

}  // namespace
