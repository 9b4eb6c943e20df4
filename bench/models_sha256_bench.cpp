/*
 * Times hashing a temporary file of filler bytes, written before the timed loop and removed after
 * it, so its creation stays out of the figures.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/sha256.h"

namespace {

// Digest of a model-sized file on disk, the check every download ends with.
void BM_Sha256File(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "quillora-sha256-bench.bin";
  // The argument counts MiB: 64 << 20 is 67108864 bytes, which the loop below writes as 64 whole
  // blocks.
  const size_t size = static_cast<size_t>(state.range(0)) << 20;
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::string block(1 << 20, 'q');
    for (size_t written = 0; written < size; written += block.size()) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  for (auto _ : state) benchmark::DoNotOptimize(quillora::sha256_file_hex(path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
  std::filesystem::remove(path);
}
BENCHMARK(BM_Sha256File)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
