#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/telemetry.h"
#include "dictation/session_assembly.h"

namespace {

using namespace quillora;
using namespace quillora::dictation;

// 40 chunk texts of about 12 words, each repeating the last two words of the one before
// (an interval cut's overlap), stored out of order by two.
std::vector<std::pair<uint64_t, std::string>> chunk_texts() {
  std::vector<std::pair<uint64_t, std::string>> texts;
  std::string previous_tail = "so then";
  for (uint64_t i = 0; i < 40; ++i) {
    std::string text = previous_tail + " we looked at item " + std::to_string(i) +
                       " of the plan and agreed on the next step " + std::to_string(i);
    previous_tail = "next step " + std::to_string(i);
    texts.emplace_back(i, std::move(text));
  }
  for (size_t i = 0; i + 1 < texts.size(); i += 2) std::swap(texts[i], texts[i + 1]);
  return texts;
}

// One assembly of a 120 s recording cut into 40 chunks, its last second sent as the final
// chunk to a worker that takes it at once. Telemetry goes to a real file.
void BM_AssembleFortyChunks(benchmark::State& state) {
  const bool v3 = state.range(0) != 0;
  const auto folder = std::filesystem::temp_directory_path() / ("quillora-assembly-bench-" + std::to_string(::getpid()));
  auto telemetry = diagnostics::TranscriptionTelemetry::open(folder);
  const auto texts = chunk_texts();
  const std::vector<float> recording(120 * 16000, 0.01f);
  for (auto _ : state) {
    SessionAssemblyInput input;
    input.session.session_id = 1;
    input.session.is_parakeet_v3 = v3;
    input.session.chunk_overlap_samples = 16000;
    input.session.telemetry = telemetry;
    input.session.cursor->value = {119 * 16000, 40};
    input.session.chunk_texts->value = texts;
    input.stats = std::make_shared<Guarded<ChunkSessionStats>>();
    input.send = [](std::optional<AudioChunk> chunk) {
      benchmark::DoNotOptimize(chunk);
      return true;
    };
    auto result = assemble_session_text(std::move(input), std::span<const float>(recording));
    benchmark::DoNotOptimize(result.text);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_AssembleFortyChunks)->Arg(1)->Arg(0)->ArgName("parakeet_v3")->Unit(benchmark::kMicrosecond);

}  // namespace
