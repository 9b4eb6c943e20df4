#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "history/file_transcription.h"
#include "history/history_manager.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/settings_store.h"
#include "test_support/event_recorder.h"
#include "test_support/generated_model_engine.h"
#include "test_support/temp_dir.h"
#include "transcription/transcription_manager.h"
#include "transcription/wav_encoding.h"

namespace quillora::history {
namespace {

namespace fs = std::filesystem;

// Imports through the real engine on the generated speech model, installed by hand: one
// that becomes a file row, and one stopped while its piece is recognised.
TEST(RealEngineImport, AnImportedWavBecomesAFileRowAndAStopEndsThePieceRunning) {
  test_support::TempDir dir;
  const fs::path data = dir.path() / "com.quillora.desktop";
  auto store = std::make_shared<settings::SettingsStore>(data / "settings_store.json",
                                                         std::make_shared<platform::FakeCredentialStore>());
  ASSERT_TRUE(store->update_settings(
      [](settings::AppSettings& s) { s.transcription_engine_mode = settings::TranscriptionEngineMode::Local; }));
  auto made = test_support::engine_on_generated_model(SIZED_SPEECH_MODEL, data, store);
  ASSERT_TRUE(made) << made.error().message;
  const auto engine = *made;
  auto events = std::make_shared<test_support::EventRecorder>();
  auto history = HistoryManager::create(HistoryManagerDeps{data, store, events, nullptr});
  ASSERT_TRUE(history) << history.error().message;

  const fs::path wav = dir.path() / "Memo.WAV";
  std::ofstream(wav, std::ios::binary) << *transcription::encode_wav_pcm16(std::vector<float>(5 * 16000, 0.0f));
  const Recognizer recognize = [&](std::span<const float> samples, speech::StopSignal* stop) {
    return engine->recognize_in_turn(samples, std::nullopt, transcription::TranscribeCaller::FileImport, stop);
  };
  auto refused = import_audio_file(**history, wav.string(), engine_ready(*engine), recognize, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Model is not loaded for transcription.");

  ASSERT_TRUE(engine->load_model("parakeet-tdt-0.6b-v3-multilingual"));
  auto detail = import_audio_file(**history, wav.string(), engine_ready(*engine), recognize, true);
  ASSERT_TRUE(detail) << detail.error().message;
  EXPECT_EQ(detail->text, "Hello world. This is Quillora!");
  ASSERT_EQ(detail->segments.size(), 2u);
  EXPECT_EQ(detail->segments[1].end_ms, 5000);
  auto rows = (*history)->list_entries();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].file_name, "file::Memo.WAV");
  EXPECT_EQ((*rows)[0].transcription_text, "Hello world. This is Quillora!");
  EXPECT_EQ(events->names(), std::vector<std::string>{"history-updated"});

  // A minute of audio is one piece, whose recognition takes this model seconds. Stopped
  // once the import has begun, the import answers as stopped, and the piece never ends:
  // the stop reached its recognition (a stop seen only between pieces would first hear
  // the piece's end).
  const fs::path minute = dir.path() / "Minute.wav";
  std::ofstream(minute, std::ios::binary) << *transcription::encode_wav_pcm16(std::vector<float>(60 * 16000, 0.0f));
  speech::StopSignal stop;
  std::promise<void> begun;
  std::vector<uint64_t> heard;
  ImportControl control;
  control.stop = &stop;
  control.progress = [&](const PieceProgress& at) {
    if (heard.empty()) begun.set_value();
    heard.push_back(at.done_ms);
  };
  auto running = std::async(std::launch::async, [&] {
    return import_audio_file(**history, minute.string(), engine_ready(*engine), recognize, false, control);
  });
  begun.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop.stop();
  auto stopped = running.get();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, kImportCancelled);
  EXPECT_EQ(heard, std::vector<uint64_t>{0});
  EXPECT_EQ((*history)->list_entries()->size(), 1u) << "a stopped import stores nothing";
}

}  // namespace
}  // namespace quillora::history
