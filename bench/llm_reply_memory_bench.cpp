// Peak resident size while a chat request meets a reply that never ends or runs to
// 50 MB, for each provider shape (an OpenAI-style server and the Gemini one), from a
// server on 127.0.0.1. The reply cap must keep the peak near the cap, whatever the
// server sends: a run whose peak grows by more than kAllowedGrowth fails.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "core/http_client.h"
#include "llm/llm_client.h"
#include "settings/records.h"
#include "test_support/local_http_server.h"

namespace {

using quillora::test_support::HttpConnection;
using quillora::test_support::HttpRequestSeen;
using quillora::test_support::LocalHttpServer;

constexpr uint64_t k50MB = 50ull << 20;
// The cap, the copies a reply makes on its way (body, parse, text) and the allocator's slack.
constexpr int64_t kAllowedGrowth = 6 * static_cast<int64_t>(quillora::http::kMaxReplyBytes) + (16 << 20);

// VmHWM of this process in bytes, after clear_peak() its peak since then.
int64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) * 1024;
  return -1;
}
int64_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6)) * 1024;
  return -1;
}
bool clear_peak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

// state.range(0): 0 the OpenAI shape, 1 the Gemini shape; range(1): 0 endless, 1 50 MB.
void BM_ChatReplyPeakResident(benchmark::State& state) {
  const bool gemini = state.range(0) == 1;
  const bool endless = state.range(1) == 0;
  LocalHttpServer server([endless](const HttpRequestSeen&, HttpConnection& c) {
    const std::string piece = R"({"choices":[{"message":{"content":")" + std::string(64 * 1024 - 36, 'a');
    // No length either way: the client learns the size only by receiving it.
    c.send_head(200, {{"Content-Type", "application/json"}});
    c.send_until_closed(piece, endless ? 8 * k50MB : k50MB);
  });
  quillora::settings::PostProcessProvider provider;
  provider.id = gemini ? "gemini" : "openai";
  provider.base_url = server.origin();
  quillora::llm::ChatClientConfig config;
  config.gemini_api_base = server.origin();
  int64_t growth = 0;
  for (auto _ : state) {
    const int64_t before = resident_bytes();
    if (!clear_peak()) {
      state.SkipWithError("cannot reset the peak resident size");
      return;
    }
    auto result = quillora::llm::send_chat_completion(provider, "key", "model", "text", std::nullopt, std::nullopt,
                                                       config);
    growth = std::max(growth, peak_resident_bytes() - before);
    if (result) {
      state.SkipWithError("a reply past the cap was taken");
      return;
    }
  }
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / (1 << 20);
  if (growth > kAllowedGrowth) state.SkipWithError("the peak resident size grew past the cap's bound");
}
BENCHMARK(BM_ChatReplyPeakResident)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"gemini", "sized"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
