// Peak resident size while a request meets a reply that never ends or runs to 50 MB,
// for each provider shape (an OpenAI-style chat server, the Gemini one, and the cloud
// speech service's transcription reply), from a server on 127.0.0.1. The reply cap must keep the peak near the cap, whatever the
// server sends: a run whose peak grows by more than kAllowedGrowth fails.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "core/http_client.h"
#include "dictation/cloud_transcription.h"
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

// state.range(0): 0 the OpenAI shape, 1 the Gemini shape, 2 the cloud transcription;
// range(1): 0 endless, 1 50 MB.
void BM_ReplyPeakResident(benchmark::State& state) {
  const bool gemini = state.range(0) == 1;
  const bool transcription = state.range(0) == 2;
  const bool endless = state.range(1) == 0;
  LocalHttpServer server([endless, transcription](const HttpRequestSeen&, HttpConnection& c) {
    const std::string opening = transcription ? R"({"text":")" : R"({"choices":[{"message":{"content":")";
    const std::string piece = opening + std::string(64 * 1024 - opening.size(), 'a');
    // No length either way: the client learns the size only by receiving it.
    c.send_head(200, {{"Content-Type", "application/json"}});
    c.send_until_closed(piece, endless ? 8 * k50MB : k50MB);
  });
  quillora::settings::PostProcessProvider provider;
  provider.id = gemini ? "gemini" : "openai";
  provider.base_url = server.origin();
  quillora::llm::ChatClientConfig config;
  config.gemini_api_base = server.origin();
  quillora::dictation::CloudTranscriptionConfig cloud;
  cloud.api_host = server.origin();
  const std::vector<float> samples(16000, 0.25f);
  const quillora::settings::AppSettings settings;
  const quillora::dictation::TokenReader read_token = [] {
    return quillora::Result<std::optional<std::string>>(std::optional<std::string>("token"));
  };
  int64_t growth = 0;
  for (auto _ : state) {
    const int64_t before = resident_bytes();
    if (!clear_peak()) {
      state.SkipWithError("cannot reset the peak resident size");
      return;
    }
    const bool taken = transcription ? static_cast<bool>(quillora::dictation::transcribe_with_quillora_cloud(
                                           samples, settings, read_token, cloud))
                                     : static_cast<bool>(quillora::llm::send_chat_completion(
                                           provider, "key", "model", "text", std::nullopt, std::nullopt, config));
    growth = std::max(growth, peak_resident_bytes() - before);
    if (taken) {
      state.SkipWithError("a reply past the cap was taken");
      return;
    }
  }
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / (1 << 20);
  if (growth > kAllowedGrowth) state.SkipWithError("the peak resident size grew past the cap's bound");
}
BENCHMARK(BM_ReplyPeakResident)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"shape", "ends"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
