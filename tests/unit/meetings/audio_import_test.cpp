/*
 * Tests how an audio file becomes a stored meeting, from small helpers up to the whole import. The
 * first tests check speaker labels, times and titles as plain functions. The next group runs
 * ensure_diarization_model against a local HTTP server and compares the answer, the file on disk
 * and the request count. The last group reuses that server and model path but scripts validation,
 * transcription and diarization, so an import runs without real audio. Server answers and scripted
 * steps must be set before the call under test.
 */
#include <cmath>
#include <fstream>
#include <future>
#include <optional>

#include "core/sha256.h"
#include "meetings/audio_import.h"
#include "meetings_fixture.h"
#include "test_support/local_http_server.h"

namespace quillora::meetings {
namespace {

namespace fs = std::filesystem;
using test_support::HttpConnection;
using test_support::HttpRequestSeen;
using test_support::LocalHttpServer;

TEST(SpeakerLabels, LargestOverlapLaterTurnOnTiesNoneWithoutOverlap) {
  struct Case {
    const char* name;
    float start, end;
    std::vector<SpeakerTurn> turns;
    const char* label;
  };
  // In the first row 1.2 to 3.0 shares 0.5 with the turn ending at 1.7 and 1.3 with the next one,
  // so speaker index 1 wins and is shown as 2. Both tie rows share 1.0 with each turn; swapping
  // the list changes the winner, so "later" means later in the list, not in time.
  const Case cases[] = {
      {"largest overlap", 1.2f, 3.0f, {{0, 0.0f, 1.7f}, {1, 1.7f, 5.0f}}, "Speaker 2"},
      {"tie: the later turn", 1.0f, 3.0f, {{3, 0.0f, 2.0f}, {0, 2.0f, 4.0f}}, "Speaker 1"},
      {"tie reversed", 1.0f, 3.0f, {{0, 2.0f, 4.0f}, {3, 0.0f, 2.0f}}, "Speaker 4"},
      {"touching only", 1.0f, 2.0f, {{2, 2.0f, 3.0f}}, ""},
      {"no turns", 1.0f, 2.0f, {}, ""},
      {"NaN start", NAN, 2.0f, {{1, 0.0f, 3.0f}}, "Speaker 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(speaker_label(c.start, c.end, c.turns), c.label) << c.name;
}

TEST(SegmentTimes, HalvesAwayFromZeroAndNaNAsZero) {
  // 0.0625 is exact in binary, so the offset is exactly 62.5 ms and really tests the half: 63 is
  // added here, and 63 is taken away for the negative offset.
  EXPECT_EQ(segment_timestamp(1000, 0.0625f), 1063);
  EXPECT_EQ(segment_timestamp(1000, -0.0625f), 937);
  EXPECT_EQ(segment_timestamp(1000, NAN), 1000);
  EXPECT_EQ(segment_timestamp(1000, 1.2f), 2200);
  // An offset too large for the type ends at the maximum instead of wrapping round to a negative
  // time.
  EXPECT_EQ(segment_timestamp(INT64_MAX - 5, INFINITY), INT64_MAX);
}

TEST(ImportTitles, StemAndUtcTime) {
  constexpr int64_t kMay7At1405 = 1778162700000;
  EXPECT_EQ(import_title("/rec/weekly sync.wav", kMay7At1405), "weekly sync \u2014 07 May 14:05");
  // Only the last extension is dropped, so a dot inside the name survives.
  EXPECT_EQ(import_title("/rec/call.final.wav", kMay7At1405), "call.final \u2014 07 May 14:05");
  // The bytes ff fe are not valid UTF-8, so the stem cannot go into the title and a fixed word
  // takes its place.
  EXPECT_EQ(import_title("/rec/\xff\xfe.wav", kMay7At1405), "Import \u2014 07 May 14:05");
}

// A model file served from 127.0.0.1: `status` and `body` as the test sets them.
class ModelServer {
 public:
  ModelServer()
      : server_([this](const HttpRequestSeen&, HttpConnection& c) {
          // The answer is copied under the lock and sent after it is released, so a delayed
          // response does not block set() and keeps the status and body it started with.
          std::string body;
          int status;
          {
            std::lock_guard lock(mutex_);
            body = body_;
            status = status_;
          }
          if (delay_.count()) std::this_thread::sleep_for(delay_);
          c.send_head(status, {{"Content-Length", std::to_string(body.size())}});
          c.send(body);
        }) {}
  void set(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  // The third field, the size limit, keeps its default here; tests of the limit spell out the
  // source with 100 instead.
  DiarizationModelSource source(const std::string& digest) const { return {server_.origin() + "/model.onnx", digest}; }
  size_t requests() const { return server_.requests().size(); }
  // The handler reads this without the mutex, so set it before the first request goes out.
  std::chrono::milliseconds delay_{0};

 private:
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  // Declared last because its handler uses the members above: they exist before the server can
  // take a request and are destroyed only after it.
  LocalHttpServer server_;
};

class ModelAcquisitionTest : public MeetingsFixture {
 protected:
  fs::path model() const { return dir_.path() / std::string(kDiarizationModelFileName); }
  // Must match the name the download really writes to. If that name changes and this one does not,
  // the checks for a leftover file pass without testing anything.
  fs::path temp() const { return dir_.path() / "diar_sortformer_4spk_v2.onnx.download"; }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  const std::string bytes_ = std::string(3000, 'm') + "model";
  // Computed from bytes_, which therefore has to be declared first.
  const std::string digest_ = sha256_hex(bytes_);
  ModelServer server_;
};

TEST_F(ModelAcquisitionTest, DownloadsOnceThenOnlyVerifies) {
  server_.set(200, bytes_);
  LogCapture logs{kMeetingLogTargets};
  ASSERT_TRUE(ensure_diarization_model(model(), server_.source(digest_)));
  EXPECT_EQ(read(model()), bytes_);
  EXPECT_FALSE(fs::exists(temp()));
  // The 3005 test bytes are far below one megabyte, hence the 0.
  EXPECT_TRUE(logs.has_line(log::Level::info, "[diarization] Sortformer model saved (0 MB)"));
  ASSERT_TRUE(ensure_diarization_model(model(), server_.source(digest_)));
  EXPECT_EQ(server_.requests(), 1u);

  // One changed byte: a warning, the file replaced by a fresh download.
  std::string damaged = bytes_;
  damaged[10] = 'x';
  // The temporary stream is closed at the end of this statement, so the damaged bytes are on disk
  // before the next call reads them.
  std::ofstream(model(), std::ios::binary | std::ios::trunc) << damaged;
  ASSERT_TRUE(ensure_diarization_model(model(), server_.source(digest_)));
  // Only the start is compared, up to where the digest of the damaged file would follow.
  EXPECT_TRUE(logs.has_prefix(log::Level::warn,
                              "[diarization] Existing Sortformer model failed verification, redownloading: "
                              "Diarization model SHA-256 mismatch: expected " +
                                  digest_ + ", got "));
  EXPECT_EQ(read(model()), bytes_);
  EXPECT_EQ(server_.requests(), 2u);
}

TEST_F(ModelAcquisitionTest, FailuresLeaveNoFileBehind) {
  server_.set(404, "nope");
  auto missing = ensure_diarization_model(model(), server_.source(digest_));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Diarization model download failed: HTTP 404 Not Found");
  EXPECT_FALSE(fs::exists(model()));

  // One extra byte under a 200 status: the transfer itself succeeds and only the digest can reject
  // it.
  server_.set(200, bytes_ + "!");
  auto wrong = ensure_diarization_model(model(), server_.source(digest_));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "Diarization model SHA-256 mismatch: expected " + digest_ + ", got " +
                                       sha256_hex(bytes_ + "!"));
  EXPECT_FALSE(fs::exists(model()));
  EXPECT_FALSE(fs::exists(temp()));

  // How a bound ends a transfer (a stated length, a body that never ends) is tested with
  // download_verified.
  server_.set(200, bytes_);
  // The served bytes match the digest this time, so the limit alone causes the refusal: 3005 bytes
  // against 100.
  auto large = ensure_diarization_model(model(), {server_.source(digest_).url, digest_, 100});
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().message, "Diarization model download is larger than the 100 bytes expected");
  EXPECT_FALSE(fs::exists(model()));
  EXPECT_FALSE(fs::exists(temp()));

  // Nothing is expected to listen on port 1. The rest of the message depends on the connection
  // error, so rfind at position 0 serves as a "starts with" check.
  auto unreachable = ensure_diarization_model(model(), {"http://127.0.0.1:1/model.onnx", digest_});
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message.rfind("Failed to download diarization model: ", 0), 0u);
}

// Where the model comes from, by what is on disk and what digest the build knows. Without
// a digest (all zeros, or none) nothing is fetched and the user's file is never touched.
TEST_F(ModelAcquisitionTest, ModelByHandOrVerifiedDownload) {
  const std::string zeros(64, '0');
  const std::string other = std::string(3000, 'h') + "by hand";
  struct Case {
    const char* name;
    // The file put in place before the call; nullopt means there is none.
    std::optional<std::string> on_disk;
    std::string digest;
    bool succeeds;
    std::optional<std::string> after;  // the file afterwards (nullopt: none)
    size_t downloads;
  };
  const Case cases[] = {
      {"absent, no digest known", std::nullopt, zeros, false, std::nullopt, 0},
      {"absent, empty digest", std::nullopt, "", false, std::nullopt, 0},
      {"installed by hand, no digest known", other, zeros, true, other, 0},
      {"installed by hand, empty digest", other, "", true, other, 0},
      {"packager's digest matching", bytes_, digest_, true, bytes_, 0},
      {"packager's digest not matching", other, digest_, true, bytes_, 1},
      {"absent, packager's digest", std::nullopt, digest_, true, bytes_, 1},
  };
  server_.set(200, bytes_);
  // The server counts requests over the whole test, so each row's downloads are added to a running
  // total: it stays 0 for five rows, then becomes 1 and 2.
  size_t served = 0;
  for (const Case& c : cases) {
    // Clears what the previous row left behind; removing a file that is absent is not an error.
    fs::remove(model());
    if (c.on_disk) std::ofstream(model(), std::ios::binary) << *c.on_disk;
    auto got = ensure_diarization_model(model(), server_.source(c.digest));
    // The message is read only on failure, since a successful result has no error to show.
    EXPECT_EQ(static_cast<bool>(got), c.succeeds) << c.name << ": " << (got ? "" : got.error().message);
    if (!c.succeeds && !got) {
      EXPECT_EQ(got.error().message, "No diarization model is installed. Put the streaming Sortformer model file at " +
                                           model().string() +
                                           " (see \"Installing the diarization model by hand\" in the README), then "
                                           "import again.")
            << c.name;
    }
    EXPECT_EQ(fs::exists(model()), c.after.has_value()) << c.name;
    if (c.after) {
      EXPECT_EQ(read(model()), *c.after) << c.name;
    }
    EXPECT_FALSE(fs::exists(temp())) << c.name;
    served += c.downloads;
    EXPECT_EQ(server_.requests(), served) << c.name;
  }

  // A file past the limit is refused, and still left where the user put it.
  std::ofstream(model(), std::ios::binary | std::ios::trunc) << other;
  // The file by hand has 3007 bytes, so the limit of 100 applies to a file already on disk as well
  // as to a download.
  auto large = ensure_diarization_model(model(), {server_.source(zeros).url, zeros, 100});
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().message, "The diarization model at " + model().string() +
                                       " is larger than the 100 bytes expected");
  EXPECT_EQ(read(model()), other);
}

TEST_F(ModelAcquisitionTest, TwoImportsAtOnceDownloadOnce) {
  server_.set(200, bytes_);
  // Holds the first response open long enough for the second call to arrive while the download is
  // still running. Without the pause one call could finish first, and the test would show no more
  // than the reuse of a finished file.
  server_.delay_ = std::chrono::milliseconds(200);
  auto first = std::async(std::launch::async, [&] { return ensure_diarization_model(model(), server_.source(digest_)); });
  auto second = std::async(std::launch::async, [&] { return ensure_diarization_model(model(), server_.source(digest_)); });
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(server_.requests(), 1u);
  EXPECT_EQ(read(model()), bytes_);
}

// --- the import itself, on scripted steps ----------------------------------------------

class AudioImportTest : public ModelAcquisitionTest {
 protected:
  void SetUp() override {
    meetings_ = meetings();
    server_.set(200, bytes_);
    // The scripted steps read recognized_ and turns_ through this when they are called, so a test
    // can change those members after SetUp, and again between two imports.
    steps_.validate = [this](std::string_view path) -> Result<fs::path> {
      if (path.empty()) return fail("Audio file path is empty");
      return dir_.path() / std::string(path);
    };
    steps_.transcribe = [this](const fs::path&) -> Result<RecognizedAudio> { return recognized_; };
    steps_.diarize = [this](const fs::path&, const fs::path& model) -> Result<std::vector<SpeakerTurn>> {
      // Kept so that a test can check which model file the import handed to diarization.
      diarized_with_ = model;
      return turns_;
    };
    steps_.data_dir = dir_.path();
    steps_.model = server_.source(digest_);
  }
  std::shared_ptr<MeetingManager> meetings_;
  AudioImportSteps steps_;
  RecognizedAudio recognized_;
  std::vector<SpeakerTurn> turns_;
  fs::path diarized_with_;
};

TEST_F(AudioImportTest, SilenceStopsBeforeAnyDownload) {
  // Text of nothing but whitespace counts as silence. The model is absent and could be downloaded,
  // so zero requests shows that the text is checked before the model is fetched.
  recognized_.text = " \n";
  auto answer = import_audio_to_meeting(*meetings_, "a.wav", steps_);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "No transcription produced from this audio file");
  EXPECT_EQ(server_.requests(), 0u);
  EXPECT_TRUE(meetings_->list_meetings()->empty());
  EXPECT_EQ(import_audio_to_meeting(*meetings_, "", steps_).error().message, "Audio file path is empty");
  steps_.data_dir.clear();
  steps_.data_dir_error = "gone";
  // Real text again, so that the silence error cannot be the one reported for the missing data
  // directory.
  recognized_.text = "x";
  EXPECT_EQ(import_audio_to_meeting(*meetings_, "a.wav", steps_).error().message, "Cannot resolve app data dir: gone");
}

// Without a digest and without the file, the import says where the file goes before it
// transcribes or fetches anything; with the file in place it is used.
TEST_F(AudioImportTest, ModelByHandIsLookedForFirst) {
  steps_.model = server_.source(std::string(64, '0'));
  bool transcribed = false;
  steps_.transcribe = [&](const fs::path&) -> Result<RecognizedAudio> {
    transcribed = true;
    return RecognizedAudio{"Hello.", std::nullopt};
  };
  auto missing = import_audio_to_meeting(*meetings_, "a.wav", steps_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message.rfind("No diarization model is installed. Put the streaming Sortformer model "
                                          "file at " + model().string() + " ",
                                          0),
            0u)
      << missing.error().message;
  // The flag shows the order: a long transcription is not spent on an import that cannot finish.
  EXPECT_FALSE(transcribed);
  EXPECT_EQ(server_.requests(), 0u);
  EXPECT_TRUE(meetings_->list_meetings()->empty());

  // Four bytes are enough, because the contents are not verified here and the scripted diarization
  // only records the path.
  std::ofstream(model(), std::ios::binary) << "hand";
  auto made = import_audio_to_meeting(*meetings_, "a.wav", steps_);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(diarized_with_, model());
  EXPECT_EQ(read(model()), "hand");
  EXPECT_EQ(server_.requests(), 0u);
}

TEST_F(AudioImportTest, SegmentsGetSpeakersTimesAndSkipBlanks) {
  // Fixes the creation time, from which both the title and the segment timestamps are derived.
  clock_.set_unix_ms(1778162700000);
  recognized_.text = "Hello there. Yes.";
  // The pieces cover four cases: surrounding spaces and a half millisecond, a blank, a piece
  // spanning two speakers, and a start that is not a number.
  recognized_.segments = std::vector<TimedText>{{" Hello there.", 0.0625f, 1.0f},
                                                {"   ", 1.0f, 1.2f},
                                                {"Yes! ", 1.2f, 3.0f},
                                                {"late", NAN, 9.0f}};
  turns_ = {{0, 0.0f, 1.7f}, {1, 1.7f, 5.0f}};
  auto meeting = import_audio_to_meeting(*meetings_, "weekly sync.wav", steps_);
  ASSERT_TRUE(meeting) << meeting.error().message;
  EXPECT_EQ(diarized_with_, model());
  EXPECT_EQ(meeting->title, "weekly sync \u2014 07 May 14:05");
  EXPECT_EQ(meeting->app_name, "import");
  // The transcript joins the pieces as a dictation's chunks are joined; each segment
  // keeps its piece.
  EXPECT_EQ(meeting->transcript, "Hello there. Yes! Late");
  std::vector<std::string> got;
  for (const auto& s : meeting->segments)
    got.push_back(fmt::format("{}|{}|{}", s.timestamp_ms - meeting->created_at, s.content, s.speaker));
  // Segments come back in time order while the transcript keeps the recognized order. The NaN
  // start counts as offset 0, so "late" moves to the front; its end at 9.0 takes in 1.7 of the
  // first turn and 3.3 of the second, hence Speaker 2. It also stays in lower case here, as only
  // the joined transcript capitalizes it.
  EXPECT_EQ(got, (std::vector<std::string>{"0|late|Speaker 2", "63|Hello there.|Speaker 1", "1200|Yes!|Speaker 2"}));

  // Every timed piece blank: no segment, an empty transcript.
  recognized_.segments = std::vector<TimedText>{{" ", 0.0f, 1.0f}};
  // The plain text still holds "Hello there. Yes.", so this is not taken for silence; the timed
  // pieces, once present, decide the transcript.
  auto empty = import_audio_to_meeting(*meetings_, "b.wav", steps_);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->segments.empty());
  EXPECT_EQ(empty->transcript, "");

  // No timed pieces: the whole text, untrimmed, at the creation time.
  recognized_.text = " whole text ";
  recognized_.segments.reset();
  auto untimed = import_audio_to_meeting(*meetings_, "c.wav", steps_);
  ASSERT_TRUE(untimed);
  ASSERT_EQ(untimed->segments.size(), 1u);
  EXPECT_EQ(untimed->segments[0].content, " whole text ");
  EXPECT_EQ(untimed->segments[0].timestamp_ms, untimed->created_at);
  // The turns are still set, but text without times cannot be matched to them, so the speaker
  // stays empty.
  EXPECT_EQ(untimed->segments[0].speaker, "");
  // Three imports have run: the first downloaded the model and the other two found it on disk with
  // the right digest.
  EXPECT_EQ(server_.requests(), 1u);

  // A failing diarization stores nothing.
  steps_.diarize = [](const fs::path&, const fs::path&) -> Result<std::vector<SpeakerTurn>> {
    return fail("Diarization failed: broken");
  };
  // The timed pieces are still unset, so the error below also shows that diarization runs for
  // untimed text, and that it comes before the meeting is stored.
  const size_t before = meetings_->list_meetings()->size();
  EXPECT_EQ(import_audio_to_meeting(*meetings_, "d.wav", steps_).error().message, "Diarization failed: broken");
  EXPECT_EQ(meetings_->list_meetings()->size(), before);
}

}  // namespace
}  // namespace quillora::meetings
