#include <benchmark/benchmark.h>

#include <string>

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

// One console decision on a message pattern: an ordinary pattern over a typical record,
// and a runaway one that backtracks until the matcher's time limit stops it.
void BM_MessagePatternDecision(benchmark::State& state) {
  auto filter = *log::LogFilter::parse("debug/\\[paste\\].*done");
  const std::string message = "[paste] clipboard restored after 12 ms, 340 characters inserted, done";
  for (auto _ : state) benchmark::DoNotOptimize(filter.allows_message(message));
}
BENCHMARK(BM_MessagePatternDecision);

void BM_RunawayMessagePatternDecision(benchmark::State& state) {
  auto filter = *log::LogFilter::parse("debug/(a+)+$");
  const std::string message = std::string(200, 'a').append("b");
  for (auto _ : state) benchmark::DoNotOptimize(filter.allows_message(message));
}
BENCHMARK(BM_RunawayMessagePatternDecision)->Unit(benchmark::kMicrosecond);

void BM_FloatToJsonText(benchmark::State& state) {
  float v = 0.123456f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(json_f32(v).dump());
    v += 0.001f;
  }
}
BENCHMARK(BM_FloatToJsonText);

}  // namespace
