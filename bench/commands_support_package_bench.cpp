/*
 * Times the export of a support package: listing a folder of log files and writing them with
 * diagnostics, report and public settings to a zip. The logs and the fixed contents are made once
 * in a temporary folder, which is removed after the loop, and each iteration writes to the same
 * zip path.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "commands/export_commands.h"
#include "core/log.h"
#include "settings/defaults.h"
#include "settings/settings_export.h"

namespace {

using namespace quillora;
namespace fs = std::filesystem;

// The support package of the diagnostics page with five full log files (the log's size
// cap each), as the export command writes it on the thread that delivers commands.
void BM_SupportPackageFiveFullLogs(benchmark::State& state) {
  char pattern[] = "/tmp/quillora-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  const fs::path logs = dir / "logs";
  fs::create_directories(logs);
  // The fixed seed gives the same sequence of numbers in every run.
  std::mt19937 random(7);
  for (int i = 0; i < 5; ++i) {
    std::string text;
    // Each file stops at the first line that reaches the cap, so it exceeds the cap by less than
    // one line.
    while (text.size() < log::kDefaultMaxFileBytes) {
      text += "2026-01-01T00:00:00.000Z INFO quillora_app_lib::commands operation " + std::to_string(random()) +
              " finished in " + std::to_string(random() % 1000) + " ms\n";
    }
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is listed.
    std::ofstream(logs / ("quillora-" + std::to_string(i) + ".log")) << text;
  }
  commands::SupportPackageContents contents;
  contents.diagnostics_json = std::string(4000, ' ');
  contents.support_report = "The dictation stopped after a minute.";
  contents.public_settings_json = *settings::write_public_settings_json(settings::build_default_settings());
  for (auto _ : state) {
    auto files = commands::list_log_files(logs);
    contents.log_files = *files;
    if (!commands::write_support_package(dir / "support.zip", contents)) state.SkipWithError("export failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 5 * static_cast<int64_t>(log::kDefaultMaxFileBytes));
  fs::remove_all(dir);
}
BENCHMARK(BM_SupportPackageFiveFullLogs)->Unit(benchmark::kMillisecond);

}  // namespace
