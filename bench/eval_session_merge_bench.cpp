#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "core/json.h"
#include "eval/bench_config.h"

// The benchmark tool's write-back of a refreshed sign-in into a stored record of many
// members: the merge keeps every member in its place, so its cost follows the record's
// size. The ordered parse alone (what the merge once did) is measured beside it.
namespace {

using namespace quillora;

std::string stored_record(int64_t members) {
  std::string text = R"({"token":"old","refresh_token":"r")";
  for (int64_t i = 0; i < members; ++i) text += fmt::format(R"(,"member_{}":"value {}")", i, i);
  return text + "}";
}

void BM_MergeRefreshedSession(benchmark::State& state) {
  const std::string stored = stored_record(state.range(0));
  const eval::StoredCloudSession refreshed{"new-token", std::string("new-refresh")};
  for (auto _ : state) {
    auto merged = eval::merge_refreshed_session(stored, refreshed);
    if (!merged) state.SkipWithError(merged.error().message.c_str());
    benchmark::DoNotOptimize(merged);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MergeRefreshedSession)->Arg(7500)->Arg(15000)->Arg(30000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_OrderedParseOfTheSameRecord(benchmark::State& state) {
  const std::string stored = stored_record(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(parse_ordered_json(stored));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OrderedParseOfTheSameRecord)->Arg(7500)->Arg(15000)->Arg(30000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
