// Speed of the settings' text forms on the default record: the export document, the
// compact page value and the import reader.
#include <benchmark/benchmark.h>

#include "settings/defaults.h"
#include "settings/settings_export.h"
#include "settings/settings_import.h"
#include "settings/settings_value.h"

namespace {

using namespace quillora::settings;

void BM_WritePublicSettingsJson(benchmark::State& state) {
  const AppSettings settings = build_default_settings();
  for (auto _ : state) benchmark::DoNotOptimize(write_public_settings_json(settings));
}
BENCHMARK(BM_WritePublicSettingsJson);

void BM_SerializeAppSettings(benchmark::State& state) {
  const AppSettings settings = build_default_settings();
  for (auto _ : state) benchmark::DoNotOptimize(serialize_app_settings(settings));
}
BENCHMARK(BM_SerializeAppSettings);

void BM_DeserializeAppSettings(benchmark::State& state) {
  const std::string text = *write_public_settings_json(build_default_settings());
  for (auto _ : state) benchmark::DoNotOptimize(deserialize_app_settings(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DeserializeAppSettings);

// An unknown member nested 100000 deep is skipped without recursion.
void BM_DeserializeSkipsDeepUnknownMember(benchmark::State& state) {
  const std::string text = R"({"bindings": {}, "push_to_talk": true, "audio_feedback": true, "future": )" +
                           std::string(100000, '[') + std::string(100000, ']') + "}";
  for (auto _ : state) benchmark::DoNotOptimize(deserialize_app_settings(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DeserializeSkipsDeepUnknownMember);

}  // namespace
