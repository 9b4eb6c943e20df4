/*
 * Runs an audio import end to end, from a WAV on disk through the command handler to a stored
 * meeting, then checks the JSON answer, the model file left in the data directory and the number
 * of requests the server saw. The settings store, engine and meeting manager share one data
 * directory under a temporary folder. The served bytes and the digest given to the app both come
 * from one string, so the model has to be read first. The services are registered with the builder
 * before the app is built, and the handler is then called with that app.
 */
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "commands/command_registry.h"
#include "commands/dispatcher.h"
#include "core/executor.h"
#include "core/sha256.h"
#include "framework/app.h"
#include "meetings/audio_import.h"
#include "meetings/stores.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/settings_store.h"
#include "test_support/command_call.h"
#include "test_support/generated_model_engine.h"
#include "test_support/local_http_server.h"
#include "test_support/temp_dir.h"
#include "transcription/transcription_manager.h"
#include "transcription/wav_encoding.h"

namespace quillora::meetings {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode, so no byte is translated. A file that cannot be opened gives an empty
// string rather than an error, which is why the caller checks the model for emptiness before
// serving it.
std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A WAV file becomes a meeting through the page command: the real engine on the
// generated speech model, the real diarizer on the generated Sortformer model, served
// from 127.0.0.1 and downloaded on the way.
TEST(RealMeetingImport, AnImportedWavBecomesAMeetingWithSpeakerLabels) {
  // Declared first and so destroyed last, after the objects below that work with paths inside it.
  test_support::TempDir dir;
  const fs::path data = dir.path() / "com.quillora.desktop";
  auto store = std::make_shared<settings::SettingsStore>(data / "settings_store.json",
                                                         std::make_shared<platform::FakeCredentialStore>());
  ASSERT_TRUE(store->update_settings([](settings::AppSettings& s) {
    s.transcription_engine_mode = settings::TranscriptionEngineMode::Local;
    s.selected_model = "parakeet-tdt-0.6b-v3-multilingual";
  }));
  auto made = test_support::engine_on_generated_model(SIZED_SPEECH_MODEL, data, store);
  ASSERT_TRUE(made) << made.error().message;
  const auto engine = *made;
  auto meetings = MeetingManager::create(data);
  ASSERT_TRUE(meetings) << meetings.error().message;

  const std::string model = file_bytes(fs::path(SPEECH_TEST_MODELS) / "sortformer.onnx");
  ASSERT_FALSE(model.empty());
  // The handler captures `model` by reference, so the string must outlive the server; being
  // declared earlier, it does. The request is ignored, and whatever path is asked for gets the
  // same bytes.
  test_support::LocalHttpServer server([&](const test_support::HttpRequestSeen&, test_support::HttpConnection& c) {
    c.send_head(200, {{"Content-Length", std::to_string(model.size())}});
    c.send(model);
  });

  ManualExecutor tasks;
  auto table = commands::build_command_table();
  ASSERT_TRUE(table) << table.error().message;
  auto handler = commands::make_invoke_handler(*table, tasks);
  framework::AppBuilder builder(framework::AppOptions{.use_default_main_context = false});
  builder.manage<MeetingManager>(*meetings);
  builder.manage<transcription::TranscriptionManager>(engine);
  builder.manage<DiarizationModelSource>(
      std::make_shared<DiarizationModelSource>(DiarizationModelSource{server.origin() + "/m.onnx", sha256_hex(model)}));
  auto app = *builder.build(framework::AppManifest{});

  // Five seconds of a low hum: the generated diarizer hears all four speakers at once,
  // and the later one in its list wins the tie.
  std::vector<float> samples(5 * 16000);
  // At 16000 samples a second a 60 Hz wave takes about 267 samples, so the 80000 samples hold 300
  // full cycles at half of full scale.
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.5f * static_cast<float>(std::sin(2 * 3.14159265358979 * 60.0 * static_cast<double>(i) / 16000));
  const fs::path wav = dir.path() / "weekly sync.wav";
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the file
  // is complete before the command opens it.
  std::ofstream(wav, std::ios::binary) << *transcription::encode_wav_pcm16(samples);

  auto [success, answer] = test_support::call_command(handler, app, "transcribe_audio_to_meeting",
                                                      Json{{"path", wav.string()}}, &tasks);
  ASSERT_TRUE(success) << answer.dump();
  EXPECT_EQ(answer["app_name"], "import");
  // `rfind` with position 0 can match only at the start, so this is a prefix test: the title
  // begins with the file name without its extension, and what follows the dash is left open.
  EXPECT_EQ(answer["title"].get<std::string>().rfind("weekly sync \u2014 ", 0), 0u);
  EXPECT_EQ(answer["transcript"], "Hello world. This is Quillora!");
  ASSERT_EQ(answer["segments"].size(), 2u);
  for (const auto& segment : answer["segments"]) EXPECT_EQ(segment["speaker"], "Speaker 4");
  // The first segment carries the meeting's creation time, so segment times here are absolute and
  // not offsets from zero.
  EXPECT_EQ(answer["segments"][0]["timestamp_ms"], answer["created_at"]);
  EXPECT_EQ(file_bytes(data / std::string(kDiarizationModelFileName)), model);
  EXPECT_EQ(server.requests().size(), 1u);

  // A path that is not a WAV file: the check's own text.
  auto refused = test_support::call_command(handler, app, "transcribe_audio_to_meeting",
                                            Json{{"path", "relative.wav"}}, &tasks);
  EXPECT_FALSE(refused.first);
  EXPECT_EQ(refused.second, "Audio file path must be absolute");
}

}  // namespace
}  // namespace quillora::meetings
