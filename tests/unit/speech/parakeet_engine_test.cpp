#include "speech/parakeet_engine.h"

#include <sys/stat.h>

#include <sched.h>
#include <sys/mount.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "core/files.h"
#include "speech/model_files.h"
#include "speech_test_support.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace quillora::speech {
namespace {

using test_support::LogCapture;
using test_support::TempDir;
namespace fs = std::filesystem;

// The generated model's tokens: 0 <unk>, 1 ▁hello, 2 ▁wor, 3 ld, 4 ",", 5 ?, 6 ▁ça, 7 <blk>.
enum Token { kUnk = 0, kHello = 1, kWor = 2, kLd = 3, kComma = 4, kQuestion = 5, kCa = 6 };
constexpr size_t kFrameSamples = 1280;
constexpr size_t kJoint = 13;
constexpr size_t kRows = 4;

// Audio whose samples script the generated decoder: at an encoder frame, the decoder reads
// row (tokens emitted so far mod 4) of 4 x 13 logits from the frame's first samples.
class ScriptedAudio {
 public:
  explicit ScriptedAudio(size_t frames) : samples_(frames * kFrameSamples, 0.0f) {}
  ScriptedAudio& emit(size_t frame, int token, int duration) {
    float* row = &samples_[frame * kFrameSamples + (emitted_++ % kRows) * kJoint];
    row[token] = 5.0f;
    row[8 + duration] = 5.0f;
    return *this;
  }
  // The decoder starts afresh on each piece of split audio.
  ScriptedAudio& new_piece() {
    emitted_ = 0;
    return *this;
  }
  const std::vector<float>& samples() const { return samples_; }

 private:
  std::vector<float> samples_;
  size_t emitted_ = 0;
};

ParakeetEngineOptions options() {
  ParakeetEngineOptions o;
  o.runtime.intra_op_threads = 1;
  return o;
}

std::unique_ptr<ParakeetTdtEngine> load(const ParakeetEngineOptions& o = options(),
                                        const fs::path& dir = testing::test_models() / "parakeet") {
  auto engine = ParakeetTdtEngine::load(dir, o);
  EXPECT_TRUE(engine) << engine.error().message;
  return engine ? std::move(*engine) : nullptr;
}

TEST(ParakeetEngine, ReadsModelFactsFromFilesAndShapes) {
  auto engine = load();
  ASSERT_TRUE(engine);
  const auto& f = engine->facts();
  EXPECT_EQ(f.vocab_size, 8u);
  EXPECT_EQ(f.blank_id, 7);
  EXPECT_EQ(f.durations, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(f.feature_size, 64u);
  EXPECT_EQ(f.subsampling_factor, 8u);
  EXPECT_EQ(f.hop_samples, 160u);
  EXPECT_EQ(f.encoder_dim, 64u);
  EXPECT_EQ(f.state1_shape, (std::vector<int64_t>{2, 1, 8}));
  EXPECT_EQ(f.state2_shape, (std::vector<int64_t>{1, 1, 4}));
  EXPECT_FLOAT_EQ(f.frame_secs(), 0.08f);
  EXPECT_EQ(f.provider, "cpu");
}

TEST(ParakeetEngine, MeasuresTheSubsamplingWhenTheConfigLeavesItOut) {
  TempDir dir;
  fs::copy(testing::test_models() / "parakeet", dir.path() / "model", fs::copy_options::recursive);
  std::ofstream(dir.path() / "model" / "config.json", std::ios::trunc) << R"({"model_type": "nemo-conformer-tdt"})";
  auto engine = load(options(), dir.path() / "model");
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->facts().subsampling_factor, 8u);
  EXPECT_EQ(engine->facts().feature_size, 64u);
}

TEST(ParakeetEngine, RecognisesScriptedSpeechIntoTimedWords) {
  auto engine = load();
  ASSERT_TRUE(engine);
  ScriptedAudio audio(12);
  audio.emit(2, kHello, 1).emit(3, kComma, 0).emit(3, kWor, 0).emit(3, kLd, 2).emit(7, kQuestion, 1).emit(9, kCa, 1);
  const auto r = engine->recognize(audio.samples());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->text, "hello, world? \xC3\xA7""a");
  const std::vector<std::pair<std::string, float>> expected{
      {"hello", 0.16f}, {",", 0.24f}, {"world", 0.24f}, {"?", 0.56f}, {"\xC3\xA7""a", 0.72f}};
  ASSERT_EQ(r->words.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(r->words[i].text, expected[i].first);
    EXPECT_NEAR(r->words[i].start_secs, expected[i].second, 1e-5) << expected[i].first;
    EXPECT_GT(r->words[i].confidence, 0.9f);
    EXPECT_LE(r->words[i].confidence, 1.0f);
  }
  EXPECT_NEAR(r->duration_secs, 12 * 0.08f, 1e-5);
  EXPECT_EQ(r->timings.pieces, 1u);
  EXPECT_GT(r->timings.decoder_steps, 0u);

  const auto again = engine->recognize(audio.samples());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text, r->text);
  for (size_t i = 0; i < r->words.size(); ++i) {
    EXPECT_EQ(again->words[i].start_secs, r->words[i].start_secs);
    EXPECT_EQ(again->words[i].confidence, r->words[i].confidence);
  }
}

// A stop given before the call refuses it with the stop's answer, not a failure; a signal
// never stopped changes nothing, and neither does the stop to the next recognition. (A
// stop while the engine runs: history's real-engine import test, on the model of real
// decoding sizes, whose runs last long enough.)
TEST(ParakeetEngine, AStoppedRecognitionAnswersSoWithoutHarmToTheNext) {
  auto engine = load();
  ASSERT_TRUE(engine);
  ScriptedAudio audio(12);
  audio.emit(2, kHello, 1).emit(3, kComma, 0).emit(3, kWor, 0).emit(3, kLd, 2);
  StopSignal given;
  given.stop();
  const auto refused = engine->recognize(audio.samples(), &given);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_recognition_stopped(refused.error())) << refused.error().message;
  StopSignal never;
  const auto r = engine->recognize(audio.samples(), &never);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->text, "hello, world");
}

TEST(ParakeetEngine, PerFrameCapStopsATokenLoop) {
  auto o = options();
  o.decoder.max_tokens_per_step = 3;
  auto engine = load(o);
  ASSERT_TRUE(engine);
  ScriptedAudio audio(4);
  for (int i = 0; i < 4; ++i) audio.emit(1, kHello, 0);  // every row of frame 1: "hello", stay
  const auto r = engine->recognize(audio.samples());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->text, "hello hello hello");
  for (const auto& w : r->words) EXPECT_NEAR(w.start_secs, 0.08f, 1e-6);
}

TEST(ParakeetEngine, DecoderKnobsComeFromTheEnvironment) {
  setenv("PARAKEET_TDT_MAX_TOKENS_PER_STEP", "2", 1);
  setenv("PARAKEET_TDT_BLANK_TOP1_NONBLANK_MARGIN", "0.9", 1);
  auto o = default_engine_options();
  unsetenv("PARAKEET_TDT_MAX_TOKENS_PER_STEP");
  unsetenv("PARAKEET_TDT_BLANK_TOP1_NONBLANK_MARGIN");
  o.runtime.intra_op_threads = 1;
  auto engine = load(o);
  ASSERT_TRUE(engine);
  ScriptedAudio audio(6);
  for (int i = 0; i < 4; ++i) audio.emit(1, kHello, 0);
  // Frame 3 (row 2: two tokens emitted so far): "wor" at 0.5 against the blank's bias of
  // 1 loses by less than the margin 0.9 and is taken; silent rows lose by 1 and stay blank.
  std::vector<float> samples = audio.samples();
  samples[3 * kFrameSamples + 2 * kJoint + kWor] = 0.5f;
  const auto r = engine->recognize(samples);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->text, "hello hello wor");
}

TEST(ParakeetEngine, EmptyAndSubFrameAudioGiveEmptyText) {
  auto engine = load();
  ASSERT_TRUE(engine);
  for (size_t n : {size_t{0}, size_t{1}, kFrameSamples - 1}) {
    const std::vector<float> samples(n, 0.1f);
    const auto r = engine->recognize(samples);
    ASSERT_TRUE(r) << n;
    EXPECT_EQ(r->text, "");
    EXPECT_TRUE(r->words.empty());
  }
}

TEST(ParakeetEngine, RefusesAudioWithNonFiniteSamplesWhateverItsLength) {
  auto engine = load();
  ASSERT_TRUE(engine);
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    size_t length;
    size_t bad_index;
    float bad_value;
  };
  // Shorter than one encoder frame too: such audio gives no words, but is still refused.
  for (const auto& c : {Case{kFrameSamples * 3, 1500, kNaN}, Case{10, 3, kNaN}, Case{1, 0, -kInf},
                        Case{kFrameSamples - 1, kFrameSamples - 2, kInf}}) {
    std::vector<float> samples(c.length, 0.0f);
    samples[c.bad_index] = c.bad_value;
    const auto r = engine->recognize(samples);
    if (r) {
      ADD_FAILURE() << c.length << " samples: accepted";
      continue;
    }
    EXPECT_EQ(r.error().message,
              "Speech recognition refused the audio: sample " + std::to_string(c.bad_index) + " is not a finite number");
  }
}

TEST(ParakeetEngine, LongAudioIsSplitAtQuietPointsWithTrueTimes) {
  auto o = options();
  o.max_piece_secs = 1.6;      // 20 frames
  o.split_search_secs = 0.8;
  o.split_window_secs = 0.1;
  auto engine = load(o);
  ASSERT_TRUE(engine);
  // Cuts fall at frames 20 (all quiet: the latest point) and 40 (frame 30 speaks).
  ScriptedAudio audio(50);
  audio.emit(5, kHello, 1).new_piece().emit(30, kWor, 0).emit(30, kLd, 1).new_piece().emit(45, kQuestion, 1);
  const auto r = engine->recognize(audio.samples());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->timings.pieces, 3u);
  EXPECT_EQ(r->text, "hello world ?");
  ASSERT_EQ(r->words.size(), 3u);
  EXPECT_NEAR(r->words[0].start_secs, 0.40f, 1e-5);
  EXPECT_NEAR(r->words[1].start_secs, 2.40f, 1e-5);
  EXPECT_NEAR(r->words[2].start_secs, 3.60f, 1e-5);
}

void copy_models(const fs::path& to) {
  fs::copy(testing::test_models() / "parakeet", to, fs::copy_options::recursive);
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A config.json of exactly its ceiling (padded with white space) is still read.
TEST(ParakeetEngine, AConfigAtItsCeilingLoads) {
  TempDir dir;
  const auto model = dir.path() / "model";
  copy_models(model);
  std::string config = *read_file(model / "config.json");
  config.append(kModelConfigMaxBytes - config.size(), ' ');
  write(model / "config.json", config);
  const auto engine = ParakeetTdtEngine::load(model, options());
  EXPECT_TRUE(engine) << engine.error().message;
}

// The engine reads through links to files (a shared model folder, a benchmark's).
TEST(ParakeetEngine, AFolderOfLinksToTheFilesLoads) {
  TempDir dir;
  const auto real = dir.path() / "real";
  copy_models(real);
  const auto linked = dir.path() / "linked";
  fs::create_directories(linked);
  for (const auto& entry : fs::directory_iterator(real)) fs::create_symlink(entry.path(), linked / entry.path().filename());
  const auto engine = ParakeetTdtEngine::load(linked, options());
  EXPECT_TRUE(engine) << engine.error().message;
}

TEST(ParakeetEngine, BrokenFoldersFailNamingTheFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    std::string message_start;
    std::string message_holds = {};
  };
  const std::vector<Case> cases = {
      {"missing encoder", [](const fs::path& d) { fs::remove(d / "encoder-model.int8.onnx"); },
       "encoder-model.int8.onnx is missing from "},
      {"missing vocabulary", [](const fs::path& d) { fs::remove(d / "vocab.txt"); }, "vocab.txt is missing from "},
      {"config is a folder",
       [](const fs::path& d) {
         fs::remove(d / "config.json");
         fs::create_directory(d / "config.json");
       },
       "config.json is not a regular file"},
      {"decoder is a folder",
       [](const fs::path& d) {
         fs::remove(d / "decoder_joint-model.int8.onnx");
         fs::create_directory(d / "decoder_joint-model.int8.onnx");
       },
       "decoder_joint-model.int8.onnx is not a regular file"},
      {"config not JSON", [](const fs::path& d) { write(d / "config.json", "{nope"); }, "config.json: "},
      {"config with the wrong subsampling",
       [](const fs::path& d) { write(d / "config.json", R"({"features_size": 64, "subsampling_factor": 4})"); },
       "config.json: subsampling_factor is 4, but encoder-model.int8.onnx turns 96 feature frames into 12"},
      {"config with another model type",
       [](const fs::path& d) { write(d / "config.json", R"({"model_type": "ctc", "subsampling_factor": 8})"); },
       "config.json: model_type \"ctc\" is not a token-and-duration (TDT) model"},
      {"feature sizes disagree",
       [](const fs::path& d) { write(d / "config.json", R"({"features_size": 128, "subsampling_factor": 8})"); },
       "the feature size disagrees: config.json says 128, nemo128.onnx says 64"},
      // Ceilings checked before a byte is read: sparse files, so the size costs no disk.
      {"vocabulary above its ceiling", [](const fs::path& d) { fs::resize_file(d / "vocab.txt", kVocabularyMaxBytes + 1); },
       "vocab.txt is larger than the 4 MiB it may have (4194305 bytes)"},
      {"config above its ceiling", [](const fs::path& d) { fs::resize_file(d / "config.json", 9 * kModelConfigMaxBytes / 8); },
       "config.json is larger than the 4 MiB it may have (4.5 MiB)"},
      // Nothing is opened before every file was looked at: a FIFO would hold the load.
      {"encoder is a FIFO",
       [](const fs::path& d) {
         fs::remove(d / "encoder-model.int8.onnx");
         ASSERT_EQ(::mkfifo((d / "encoder-model.int8.onnx").c_str(), 0600), 0);
       },
       "encoder-model.int8.onnx is not a regular file"},
      {"encoder links to /dev/zero",
       [](const fs::path& d) {
         fs::remove(d / "encoder-model.int8.onnx");
         fs::create_symlink("/dev/zero", d / "encoder-model.int8.onnx");
       },
       "encoder-model.int8.onnx is not a regular file"},
      {"vocabulary links to a FIFO",
       [](const fs::path& d) {
         fs::remove(d / "vocab.txt");
         ASSERT_EQ(::mkfifo((d / "vocab.fifo").c_str(), 0600), 0);
         fs::create_symlink(d / "vocab.fifo", d / "vocab.txt");
       },
       "vocab.txt is not a regular file"},
      {"vocabulary without blank", [](const fs::path& d) { write(d / "vocab.txt", "a 0\nb 1\n"); },
       "vocab.txt: has no blank token"},
      {"encoder not a model", [](const fs::path& d) { write(d / "encoder-model.int8.onnx", "garbage"); },
       "encoder-model.int8.onnx: cannot be loaded: "},
      {"decoder targets of the wrong type",
       [](const fs::path& d) {
         fs::copy_file(testing::test_models() / "parakeet_bad_targets" / "decoder_joint-model.int8.onnx",
                       d / "decoder_joint-model.int8.onnx", fs::copy_options::overwrite_existing);
       },
       "decoder_joint-model.int8.onnx: input \"targets\" is int64, expected int32"},
      {"decoder and encoder swapped",
       [](const fs::path& d) {
         fs::copy_file(d / "encoder-model.int8.onnx", d / "decoder_joint-model.int8.onnx",
                       fs::copy_options::overwrite_existing);
       },
       "decoder_joint-model.int8.onnx: the model has no input named \"encoder_outputs\""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto model = dir.path() / "model";
    copy_models(model);
    c.damage(model);
    const auto engine = ParakeetTdtEngine::load(model, options());
    ASSERT_FALSE(engine) << c.name;
    EXPECT_TRUE(engine.error().message.starts_with(c.message_start)) << c.name << ": " << engine.error().message;
    // The files looked at before any is read carry the code the callers tell apart.
    const bool looked_at = c.message_start.find(':') == std::string::npos;
    EXPECT_EQ(engine.error().code, looked_at ? std::string(kSpeechModelUnusableCode) : std::string()) << c.name;
    EXPECT_NE(engine.error().message.find(c.message_holds), std::string::npos) << c.name << ": " << engine.error().message;
  }
  const auto missing = ParakeetTdtEngine::load("/nonexistent/model", options());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Model folder not found: /nonexistent/model");
}

// config.json is read before any model: each refusal names the member and what it found.
TEST(ParakeetEngine, RefusesConfigMembersOfTheWrongKindOrRange) {
  const std::pair<const char*, std::string> cases[] = {
      {"[]", "config.json: is not a JSON object"},
      {R"({"model_type": 5})", "config.json: model_type 5 is not a token-and-duration (TDT) model"},
      {R"({"subsampling_factor": 0})", R"(config.json: "subsampling_factor" must be a positive whole number, found 0)"},
      {R"({"subsampling_factor": "8"})",
       R"(config.json: "subsampling_factor" must be a positive whole number, found "8")"},
      {R"({"features_size": 1000001})",
       R"(config.json: "features_size" must be a positive whole number, found 1000001)"},
      {R"({"features_size": 64.0})", R"(config.json: "features_size" must be a positive whole number, found 64.0)"},
      {R"({"features_size": 18446744073709551615})",
       R"(config.json: "features_size" must be a positive whole number, found 18446744073709551615)"},
      {R"({"durations": []})", R"(config.json: "durations" must be a list of frame counts)"},
      {R"({"durations": {"0": 0}})", R"(config.json: "durations" must be a list of frame counts)"},
      {R"({"durations": [0, -1]})", R"(config.json: "durations" must be a list of frame counts, found -1)"},
      {R"({"durations": [0, 1001]})", R"(config.json: "durations" must be a list of frame counts, found 1001)"},
      {R"({"durations": [0, 1.0]})", R"(config.json: "durations" must be a list of frame counts, found 1.0)"},
  };
  TempDir dir;
  const auto model = dir.path() / "model";
  copy_models(model);
  for (const auto& [config, message] : cases) {
    write(model / "config.json", config);
    const auto engine = ParakeetTdtEngine::load(model, options());
    ASSERT_FALSE(engine) << config;
    EXPECT_EQ(engine.error().message, message) << config;
  }
}

// "<blk>" at `blank`, plain word pieces elsewhere.
std::string vocabulary_of(int tokens, int blank) {
  std::string text;
  for (int i = 0; i < tokens; ++i) {
    text += (i == blank ? std::string("<blk>") : "t" + std::to_string(i)) + " " + std::to_string(i) + "\n";
  }
  return text;
}

// The generated joint gives 13 values per step: 8 tokens, then 5 durations.
TEST(ParakeetEngine, RefusesAVocabularyThatDoesNotFitTheJoint) {
  struct Case {
    const char* name;
    std::string vocab;   // empty: the folder's own
    std::string config;  // empty: the folder's own, which lists no durations
    std::string message;
  };
  const std::string joint = "decoder_joint-model.int8.onnx gives 13";
  const std::vector<Case> cases = {
      {"blank not last", vocabulary_of(8, 1), "",
       "vocab.txt: the blank token \"<blk>\" has id 1, but it must be the last id, 7"},
      {"one token too many", vocabulary_of(9, 8), "",
       "vocab.txt: 9 tokens and the TDT export's 5 durations (0 to 4) make 14 values per step, but " + joint},
      {"one token too few", vocabulary_of(7, 6), "",
       "vocab.txt: 7 tokens and the TDT export's 5 durations (0 to 4) make 12 values per step, but " + joint},
      {"more tokens than the joint gives", vocabulary_of(21, 20), "",
       "vocab.txt: 21 tokens and the TDT export's 5 durations (0 to 4) make 26 values per step, but " + joint},
      {"config lists fewer durations", "", R"({"subsampling_factor": 8, "durations": [0, 1]})",
       "vocab.txt: 8 tokens and the 2 durations config.json lists make 10 values per step, but " + joint},
      {"config lists more durations", "", R"({"durations": [0, 1, 2, 3, 4, 5]})",
       "vocab.txt: 8 tokens and the 6 durations config.json lists make 14 values per step, but " + joint},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto model = dir.path() / "model";
    copy_models(model);
    if (!c.vocab.empty()) write(model / "vocab.txt", c.vocab);
    if (!c.config.empty()) write(model / "config.json", c.config);
    const auto engine = ParakeetTdtEngine::load(model, options());
    if (engine) {
      ADD_FAILURE() << c.name << ": loaded";
      continue;
    }
    EXPECT_EQ(engine.error().message, c.message) << c.name;
  }

  // The durations config.json lists are the ones that count.
  TempDir dir;
  copy_models(dir.path() / "model");
  write(dir.path() / "model" / "vocab.txt", vocabulary_of(7, 6));
  write(dir.path() / "model" / "config.json", R"({"durations": [0, 1, 2, 4, 6, 8]})");
  auto engine = load(options(), dir.path() / "model");
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->facts().durations, (std::vector<int>{0, 1, 2, 4, 6, 8}));
}

TEST(ParakeetEngine, KeepsOptimisedModelsInTheCacheFolderAndReusesThem) {
  TempDir dir;
  auto o = options();
  o.runtime.cache_dir = dir.path() / "cache";
  ScriptedAudio audio(6);
  audio.emit(1, kHello, 1);
  std::string first_text;
  {
    // Writing the cache is no cause for a warning (its name carries the processor's
    // features, which the runtime warns the file may depend on).
    LogCapture runtime_logs("quillora_app_lib::speech::onnxruntime");
    auto engine = load(o);
    ASSERT_TRUE(engine);
    first_text = engine->recognize(audio.samples())->text;
    for (const auto& record : runtime_logs.records()) EXPECT_NE(record.level, log::Level::warn) << record.message;
  }
  size_t cached = 0;
  for (const auto& entry : fs::directory_iterator(*o.runtime.cache_dir)) {
    EXPECT_TRUE(entry.path().string().ends_with(".optimized.onnx")) << entry.path();
    ++cached;
  }
  EXPECT_EQ(cached, 3u);

  LogCapture logs;
  auto engine = load(o);
  ASSERT_TRUE(engine);
  EXPECT_TRUE(logs.contains("encoder-model.int8.onnx loaded from the optimised-model cache"));
  EXPECT_EQ(engine->recognize(audio.samples())->text, first_text);
  EXPECT_EQ(first_text, "hello");

  // A damaged cache file is rebuilt, not trusted.
  for (const auto& entry : fs::directory_iterator(*o.runtime.cache_dir)) write(entry.path(), "broken");
  auto rebuilt = load(o);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->recognize(audio.samples())->text, "hello");
}

TEST(ParakeetEngine, ProvidersMissingFromThisBuildAreSkippedDownToCpu) {
  LogCapture logs;
  auto o = options();
  o.runtime.providers = {"directml", "qnn", "openvino-npu"};
  auto engine = load(o);
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->facts().provider, "cpu");
  EXPECT_TRUE(logs.contains("execution provider \"directml\" is not available in this build; skipped"));
  EXPECT_TRUE(logs.contains("execution provider \"qnn\" is not available in this build; skipped"));
}

// The optimised-model cache keeps a model's weights in a file beside the graph when asked
// (the runtime then maps them); otherwise inside the graph. Either layout is reused on
// the next load, and a damaged weights file is rebuilt rather than trusted.
TEST(SessionCache, KeepsWeightsBesideTheGraphOrInsideIt) {
  for (bool apart : {true, false}) {
    TempDir dir;
    RuntimeOptions o;
    o.intra_op_threads = 1;
    o.cache_dir = dir.path() / "cache";
    o.memory.cache_weights_apart = apart;
    auto files = [&](std::string_view ending) {
      size_t n = 0;
      for (const auto& entry : fs::directory_iterator(*o.cache_dir)) n += entry.path().string().ends_with(ending);
      return n;
    };
    LogCapture logs;
    auto first = create_session(SILERO_VAD_MODEL, o);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_FALSE(first->from_cache);
    // With the weights apart, even the load that makes the cache maps them from it.
    EXPECT_EQ(logs.contains("optimised into the cache on cpu and opened from it"), apart);
    EXPECT_EQ(files(".optimized.onnx"), 1u) << apart;
    EXPECT_EQ(files(".optimized.onnx.weights"), apart ? 1u : 0u) << apart;

    auto again = create_session(SILERO_VAD_MODEL, o);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(again->from_cache) << apart;

    if (!apart) continue;
    first->session.reset();
    again->session.reset();
    for (const auto& entry : fs::directory_iterator(*o.cache_dir))
      if (entry.path().string().ends_with(".weights")) write(entry.path(), "broken");
    auto rebuilt = create_session(SILERO_VAD_MODEL, o);
    ASSERT_TRUE(rebuilt) << rebuilt.error().message;
    EXPECT_FALSE(rebuilt->from_cache);
    EXPECT_EQ(files(".optimized.onnx.weights"), 1u);
    auto reused = create_session(SILERO_VAD_MODEL, o);
    ASSERT_TRUE(reused);
    EXPECT_TRUE(reused->from_cache);
  }
}

// A cache folder on a full disk (a tmpfs of 64 KiB in a mount namespace of this test's
// own): the model still loads, from its own file; nothing of the unfinished cache stays;
// the session says why to its caller, which warns once for the whole model load.
TEST(SessionCache, AFullDiskLeavesNoPartialFileAndTheModelLoadsFromItsOwnFile) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace of our own: " << std::strerror(errno);
  for (bool apart : {true, false}) {
    SCOPED_TRACE(apart ? "weights apart" : "weights inside");
    TempDir dir;
    RuntimeOptions o;
    o.intra_op_threads = 1;
    o.cache_dir = dir.path() / "cache";
    o.memory.cache_weights_apart = apart;
    fs::create_directories(*o.cache_dir);
    ASSERT_EQ(::mount("tmpfs", o.cache_dir->c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    {
      LogCapture logs;
      auto loaded = create_session(SILERO_VAD_MODEL, o);
      ASSERT_TRUE(loaded) << loaded.error().message;
      EXPECT_FALSE(loaded->from_cache);
      for (const auto& record : logs.records()) EXPECT_GT(record.level, log::Level::warn) << record.message;
      EXPECT_TRUE(loaded->cache_not_written.starts_with("writing " + o.cache_dir->string()))
          << loaded->cache_not_written;
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(*o.cache_dir)) left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
    ::umount2(o.cache_dir->c_str(), MNT_DETACH);
  }
}

// Fills the file system of `file`'s folder until it has no room left.
void fill_file_system(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  const std::string block(4096, 'x');
  while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
  }
}

// A cache folder that cannot be written, each on a tmpfs in a mount namespace of this
// test's own: the model loads from its own files, and each load says so in one warning of
// ours; the system's or the engine's reason is at debug only.
TEST(ParakeetEngine, AnUnwritableCacheGivesOneWarningPerLoad) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace of our own: " << std::strerror(errno);
  struct Case {
    const char* name;
    unsigned long mount_flags;
    const char* below;  // the cache folder below the mount point, or the mount point itself
    bool full;
    const char* reason;  // what the debug line says, in part
  };
  const Case cases[] = {
      {"read-only folder", MS_RDONLY, "", false, "Read-only file system"},
      {"folder that cannot be made", MS_RDONLY, "parakeet", false, "Read-only file system"},
      {"full disk", 0, "", true, "writing "},
  };
  ScriptedAudio audio(6);
  audio.emit(1, kHello, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path mount_point = dir.path() / "cache";
    fs::create_directories(mount_point);
    ASSERT_EQ(::mount("tmpfs", mount_point.c_str(), "tmpfs", c.mount_flags, "size=64k"), 0) << std::strerror(errno);
    if (c.full) fill_file_system(mount_point / "filler");
    auto o = options();
    o.runtime.cache_dir = *c.below ? mount_point / c.below : mount_point;
    const std::string warning = "[speech] the optimised-model cache cannot be written in " +
                                o.runtime.cache_dir->string() + ": the model loads from its own files";
    for (int load_number = 1; load_number <= 2; ++load_number) {
      SCOPED_TRACE(load_number);
      LogCapture logs;
      auto engine = load(o);
      ASSERT_TRUE(engine);
      EXPECT_EQ(engine->recognize(audio.samples())->text, "hello");
      std::vector<std::string> warnings;
      for (const auto& record : logs.records())
        if (record.level <= log::Level::warn) warnings.push_back(record.message);
      EXPECT_EQ(warnings, std::vector<std::string>{warning});
      bool told = false;
      for (const auto& record : logs.messages(log::Level::debug))
        told |= record.starts_with("[speech] no optimised-model cache for encoder-model.int8.onnx: ") &&
                record.find(c.reason) != std::string::npos;
      EXPECT_TRUE(told);
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(mount_point))
      if (entry.path().filename() != "filler") left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    ::umount2(mount_point.c_str(), MNT_DETACH);
  }
}

TEST(SessionBuilder, ConfiguresKnownProvidersAndRefusesOthers) {
  EXPECT_TRUE(configure_session_builder(Ort::SessionOptions{}, {4, 1, "cpu"}));
  const auto unknown = configure_session_builder(Ort::SessionOptions{}, {1, 1, "tpu"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "unknown execution provider \"tpu\"");
  if (!provider_available("qnn")) {
    const auto absent = configure_session_builder(Ort::SessionOptions{}, {1, 1, "qnn"});
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message, "execution provider \"qnn\" is not offered by the ONNX Runtime in use");
  }
  EXPECT_EQ(onnxruntime_provider_name("directml"), "DmlExecutionProvider");
}

// A pool that spins while a run lasts takes its settings without a word from the runtime
// (a key set twice is overwritten with a warning on every session); a spin of no time is
// refused, not taken as "spin forever".
TEST(SessionBuilder, SpinningPoolTakesItsSettingsQuietly) {
  LogCapture logs;
  RuntimeOptions o;
  o.intra_op_threads = 2;
  o.intra_op_spin_us = 100;
  auto session = create_session(SILERO_VAD_MODEL, o);
  ASSERT_TRUE(session) << session.error().message;
  for (const auto& record : logs.records())
    EXPECT_TRUE(record.level != log::Level::warn && record.level != log::Level::error) << record.message;
  for (int spin : {0, -5}) {
    const auto refused = configure_session_builder(Ort::SessionOptions{}, {2, 1, "cpu"}, spin);
    ASSERT_FALSE(refused) << spin;
    EXPECT_EQ(refused.error().message, fmt::format("invalid spin time {} us", spin));
  }
}

}  // namespace
}  // namespace quillora::speech
