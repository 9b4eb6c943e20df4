#pragma once

#include <atomic>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "diagnostics/telemetry.h"
#include "dictation/chunk_records.h"
#include "dictation/chunk_worker.h"
#include "dictation/dictation_ports.h"
#include "dictation/session_assembly.h"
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

// An engine with the V3 model loaded; what it hears is up to the test.
class LoadedEngine : public DictationEngine {
 public:
  bool is_model_loaded() override { return true; }
  void start_background_load() override {}
  std::optional<std::string> current_model_id() override { return "parakeet-tdt-0.6b-v3-int8"; }
  std::optional<models::ModelInfo> current_model_info() override { return std::nullopt; }
  Status load_model(const std::string&) override { return ok(); }
  void maybe_unload_immediately(std::string_view) override {}
};

class ScriptedEngine final : public LoadedEngine {
 public:
  std::deque<Result<transcription::TranscriptionOutput>> script;
  std::vector<std::vector<float>> inputs;
  Result<transcription::TranscriptionOutput> recognize_speech(std::span<const float> samples,
                                                            std::optional<context::AppTranscriptionContext>) override {
    inputs.emplace_back(samples.begin(), samples.end());
    if (script.empty()) return said("");
    auto next = std::move(script.front());
    script.pop_front();
    return next;
  }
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

// The real chunk worker (overlap trim, seam record, filters and retries) on a thread of its
// own for `session`, which it gives no telemetry and fresh stats: it answers with
// `engine`, the dictation's language is `language` and every text reads as `reads_as`
// (German unless told). The real assembly then ends it.
class ChunkWorkerRig {
 public:
  ChunkWorkerRig(ChunkingSession& session, std::shared_ptr<DictationEngine> engine, std::string language = "de",
                 std::string reads_as = "de")
      : session_(session) {
    session.telemetry = diagnostics::TranscriptionTelemetry::disabled();
    session.stats = std::make_shared<Guarded<ChunkSessionStats>>();
    auto [tx, rx] = ChunkChannel::make();
    tx_.emplace(std::move(tx));
    ChunkWorkerState w;
    w.chunks = std::move(rx);
    w.selected_language = std::move(language);
    w.cancel_flag = std::make_shared<std::atomic<bool>>(false);
    w.chunk_texts = session.chunk_texts;
    w.chunk_seams = session.chunk_seams;
    w.engine = std::move(engine);
    w.telemetry = session.telemetry;
    w.stats = session.stats;
    w.pending_chunks = session.pending_chunks;
    w.final_chunk_candidate = session.final_chunk_candidate;
    w.failed_chunks = session.failed_chunks;
    w.is_parakeet_v3 = session.is_parakeet_v3;
    w.language_identifier = std::make_shared<platform::FakeTextLanguageIdentifier>(
        std::map<std::string, std::string, std::less<>>{}, std::move(reads_as));
    worker_ = std::thread(
        [state = std::make_shared<ChunkWorkerState>(std::move(w))] { run_chunk_worker(std::move(*state)); });
  }
  ~ChunkWorkerRig() {
    tx_.reset();  // a worker never assembled ends on the closed channel
    if (worker_.joinable()) worker_.join();
  }
  ChunkWorkerRig(const ChunkWorkerRig&) = delete;
  ChunkWorkerRig& operator=(const ChunkWorkerRig&) = delete;

  // A chunk for the worker, counted as pending first as the dispatcher counts it.
  void send(AudioChunk chunk) {
    session_.pending_chunks->fetch_add(1);
    tx_->send(std::move(chunk));
  }

  // The session's text as the real assembly makes it of what the worker heard and of
  // `recording`.
  std::string assemble(std::span<const float> recording) {
    auto tx = *tx_;
    session_.send = [tx](std::optional<AudioChunk> chunk) { return tx.send(std::move(chunk)); };
    SessionAssemblyInput input;
    input.session = session_;
    input.stats = session_.stats;
    input.send = session_.send;
    input.join_worker = [this] { worker_.join(); };
    return assemble_session_text(std::move(input), recording).text;
  }

 private:
  ChunkingSession& session_;
  std::optional<ChunkChannel::Sender> tx_;
  std::thread worker_;
};

}  // namespace quillora::dictation::chunk_test
