#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/fake/fake_credential_store.h"
#include "settings/app_version.h"
#include "settings/defaults.h"
#include "settings/load_passes.h"
#include "settings/machine_scoring.h"
#include "settings/settings_store.h"

namespace {

using namespace quillora;
using namespace quillora::settings;

// A record the passes leave as it is, with a current machine profile and a model.
AppSettings settled_record() {
  AppSettings s = build_default_settings();
  s.selected_model = "parakeet-tdt-0.6b-v3-multilingual";
  s.adaptive_profile_applied = true;
  s.adaptive_machine_profile = build_machine_profile({}, application_version());
  s.adaptive_machine_profile->active_runtime_model_id = s.selected_model;
  return s;
}

// Passes 1 to 6 on a record that needs nothing: what every settings read adds.
void BM_LoadTimePassesOnSettledRecord(benchmark::State& state) {
  LoadTimePasses passes(std::make_shared<platform::FakeCredentialStore>(), std::string(application_version()));
  const AppSettings settled = settled_record();
  for (auto _ : state) {
    AppSettings record = settled;
    benchmark::DoNotOptimize(passes.run(record, SettingsLoadPasses::Read::full));
  }
}
BENCHMARK(BM_LoadTimePassesOnSettledRecord);

// A whole get_settings from the store's memory: conversion, passes, key reads.
void BM_GetSettingsWithPasses(benchmark::State& state) {
  char tmpl[] = "/tmp/quillora-settings-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  auto credentials = std::make_shared<platform::FakeCredentialStore>();
  SettingsStore store(dir / "settings_store.json", credentials);
  install_load_time_passes(store, credentials, std::string(application_version()));
  (void)store.write_settings(settled_record());
  for (auto _ : state) benchmark::DoNotOptimize(store.get_settings());
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GetSettingsWithPasses);

}  // namespace
