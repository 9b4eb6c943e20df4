// Detection of the foreground application and the read of the text before the caret,
// on the real X server named by DISPLAY (run under tests/e2e/insertion/with_desktop.py
// with a program holding the focus), plus the title classifiers alone.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "insertion/app_context_detection.h"
#include "platform/linux/x11_services.h"

namespace {

using namespace quillora;

void BM_DetectAppContext(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no DISPLAY");
    return;
  }
  auto foreground = platform::linux_x11::make_x11_foreground_window();
  for (auto _ : state) benchmark::DoNotOptimize(insertion::detect_app_context(*foreground));
}
BENCHMARK(BM_DetectAppContext)->Unit(benchmark::kMicrosecond);

void BM_ReadTextBeforeCaret(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no DISPLAY");
    return;
  }
  auto caret = platform::linux_x11::make_atspi_caret_text_reader();
  for (auto _ : state) benchmark::DoNotOptimize(caret->read_text_before_caret());
}
BENCHMARK(BM_ReadTextBeforeCaret)->Unit(benchmark::kMicrosecond);

void BM_ClassifyBrowserTitle(benchmark::State& state) {
  const std::string title = "Pull request #4821 · some-org/some-repository-name — Mozilla Firefox :5173";
  for (auto _ : state) {
    benchmark::DoNotOptimize(insertion::classify_title_keywords(title));
    benchmark::DoNotOptimize(insertion::detect_code_language(title));
  }
}
BENCHMARK(BM_ClassifyBrowserTitle);

}  // namespace
