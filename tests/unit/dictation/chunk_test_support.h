#pragma once

#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "diagnostics/telemetry.h"
#include "dictation/chunk_records.h"
#include "dictation/dictation_ports.h"
#include "platform/fake/fake_text_language.h"
#include "test_support/temp_dir.h"

// Fixtures of the chunk-text and assembly tests: a speech engine that answers from a
// script and remembers what it was given, and a telemetry log in a temporary folder.
namespace quillora::dictation::chunk_test {

inline transcription::TranscriptionOutput said(std::string text) {
  transcription::TranscriptionOutput out;
  out.text = std::move(text);
  return out;
}

inline transcription::TranscriptionOutput timed(std::string text, std::vector<transcription::TimedWord> words) {
  auto out = said(std::move(text));
  out.words = std::move(words);
  return out;
}

class ScriptedEngine final : public DictationEngine {
 public:
  std::deque<Result<transcription::TranscriptionOutput>> script;
  std::vector<std::vector<float>> inputs;
  bool is_model_loaded() override { return true; }
  void start_background_load() override {}
  std::optional<std::string> current_model_id() override { return "parakeet-tdt-0.6b-v3-int8"; }
  std::optional<models::ModelInfo> current_model_info() override { return std::nullopt; }
  Result<transcription::TranscriptionOutput> recognize_speech(std::span<const float> samples,
                                                            std::optional<context::AppTranscriptionContext>) override {
    inputs.emplace_back(samples.begin(), samples.end());
    if (script.empty()) return said("");
    auto next = std::move(script.front());
    script.pop_front();
    return next;
  }
  Status load_model(const std::string&) override { return ok(); }
  void maybe_unload_immediately(std::string_view) override {}
};

struct TelemetryLog {
  test_support::TempDir dir;
  ManualClock clock;
  std::shared_ptr<diagnostics::TranscriptionTelemetry> telemetry = diagnostics::TranscriptionTelemetry::open(
      dir.path(), {.max_file_bytes = diagnostics::TranscriptionTelemetry::kDefaultMaxFileBytes, .clock = &clock});

  // Every record of `event`, in order.
  std::vector<Json> records(std::string_view event) const {
    std::ifstream in(dir.path() / "transcription_telemetry.jsonl");
    std::vector<Json> out;
    for (std::string line; std::getline(in, line);) {
      auto j = Json::parse(line);
      if (j["event"] == event) out.push_back(std::move(j));
    }
    return out;
  }
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const auto& r : records("chunk_text_stage")) out.push_back(r["stage"].get<std::string>());
    return out;
  }
};

// A session of the chunk-text rules on the scripted engine.
struct ChunkRig {
  ScriptedEngine engine;
  std::optional<context::AppTranscriptionContext> app_context;
  TelemetryLog log;
  Guarded<ChunkSessionStats> stats;
  std::string language = "de";
  bool v3 = true;
  // Every text reads as the selected language unless listed.
  platform::FakeTextLanguageIdentifier identifier{{}, "de"};

  ChunkTextSession session() {
    return ChunkTextSession{engine, app_context, *log.telemetry, stats, 42, v3, language, &identifier};
  }
};

inline std::vector<float> audio(size_t n, float value = 0.1f) { return std::vector<float>(n, value); }

}  // namespace quillora::dictation::chunk_test
