// Serving a compiled-in page: lookup, Brotli decoding and the nonce, per request.
#include <benchmark/benchmark.h>

#include "framework/page_server.h"
#include "shell/compiled_pages.h"

namespace {

// Built once at namespace scope, so no iteration pays for constructing the string.
const std::string kPolicy = "default-src 'self'";

void BM_ServeMainPage(benchmark::State& state) {
  const auto& table = quillora::pages::compiled_pages();
  for (auto _ : state) benchmark::DoNotOptimize(quillora::framework::serve_page(table, "/desktop/index.html", kPolicy));
}
BENCHMARK(BM_ServeMainPage);

// The largest script module of the pages.
void BM_ServeLargestModule(benchmark::State& state) {
  const auto& table = quillora::pages::compiled_pages();
  const quillora::framework::AssetEntry* largest = nullptr;
  for (const auto& entry : table.entries())
    if (entry.path.ends_with(".js") && (!largest || entry.size > largest->size)) largest = &entry;
  size_t bytes = 0;
  for (auto _ : state) {
    auto response = quillora::framework::serve_page(table, largest->path, kPolicy);
    // Sums the bodies actually returned, so the reported throughput rests on bytes served and not
    // on the table's size field.
    bytes += response.body.size();
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(std::string(largest->path));
}
BENCHMARK(BM_ServeLargestModule);

}  // namespace
