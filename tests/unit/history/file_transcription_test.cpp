/*
 * Tests for importing an audio file into the history and for transcribing a stored recording again
 * with a chosen model. The fixture joins a scripted transcription engine to a real HistoryManager,
 * and results are judged by the returned detail, the stored rows and the engine's current model.
 * An import asks whether the engine is ready, recognises the file in pieces and adds a row only
 * when there is text. Reprocessing may switch the model for one entry, and the tests check which
 * model is loaded afterwards.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "history/file_transcription.h"
#include "history/history_manager.h"
#include "transcription/wav_encoding.h"
#include "unit/transcription/manager_fixture.h"

namespace quillora::history {
namespace {

namespace fs = std::filesystem;
using transcription::testing::ManagerFixture;

class FileTranscriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Built here and not in a constructor because the ASSERT macros need a function that returns
    // nothing.
    auto created = HistoryManager::create(HistoryManagerDeps{engine_.data(), engine_.store, events_, nullptr});
    ASSERT_TRUE(created) << created.error().message;
    history_ = *created;
  }

  std::string write_wav(const std::string& name, size_t samples) {
    auto bytes = transcription::encode_wav_pcm16(std::vector<float>(samples, 0.01f));
    const fs::path p = engine_.dir.path() / name;
    std::ofstream(p, std::ios::binary) << *bytes;
    return p.string();
  }

  // Goes through the manager's queue as a file import and passes the stop on, so the tests use the
  // same path as other callers of the manager. The function refers to the fixture and must not
  // outlive it.
  Recognizer engine_recognizer() {
    return [this](std::span<const float> samples, speech::StopSignal* stop) {
      return engine_.manager->recognize_in_turn(samples, std::nullopt, transcription::TranscribeCaller::FileImport,
                                                stop);
    };
  }

  // Declaration order matters: members are destroyed in reverse, so the history goes before the
  // engine fixture whose data directory and store it was given.
  ManagerFixture engine_;
  std::shared_ptr<test_support::EventRecorder> events_ = std::make_shared<test_support::EventRecorder>();
  std::shared_ptr<HistoryManager> history_;
};

TEST_F(FileTranscriptionTest, ImportNeedsALoadedModelAndStoresAFileRow) {
  const std::string path = write_wav("memo.wav", 16000);
  auto refused = import_audio_file(*history_, path, engine_ready(*engine_.manager), engine_recognizer(), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Model is not loaded for transcription.");
  EXPECT_TRUE(history_->list_entries()->empty());
  // A refused import does not load a model on its own account.
  EXPECT_FALSE(engine_.manager->current_model_id());

  // The engine is asked before the file is read: a file no reader could take, or one
  // whose samples would fill gigabytes, answers the engine's error without being decoded.
  const fs::path broken = engine_.dir.path() / "broken.wav";
  std::ofstream(broken, std::ios::binary) << "RIFF....WAVEnothing";
  // Tells a refusal made before recognition from one that happened to fail afterwards with another
  // message.
  bool recognised = false;
  const Recognizer never = [&](std::span<const float>, speech::StopSignal*) -> Result<transcription::TranscriptionOutput> {
    recognised = true;
    return fail("never");
  };
  auto asked_first = import_audio_file(*history_, broken.string(), engine_ready(*engine_.manager), never, false);
  ASSERT_FALSE(asked_first);
  EXPECT_EQ(asked_first.error().message, "Model is not loaded for transcription.");
  EXPECT_FALSE(recognised);

  ASSERT_TRUE(engine_.manager->load_model("fake-a"));
  auto detail = import_audio_file(*history_, path, engine_ready(*engine_.manager), engine_recognizer(), true);
  ASSERT_TRUE(detail) << detail.error().message;
  EXPECT_EQ(detail->text, "Hello, world.");
  auto rows = history_->list_entries();
  ASSERT_EQ(rows->size(), 1u);
  // The row keeps a file:: prefix and the bare name, not the full path, so no copy of the audio is
  // to be expected in the recordings directory.
  EXPECT_EQ((*rows)[0].file_name, "file::memo.wav");
  EXPECT_EQ((*rows)[0].title, "Fichier : memo.wav");
  EXPECT_TRUE((*rows)[0].confidence_payload);
  EXPECT_EQ(to_json(*detail)["segments"][0]["text"], "Hello, world.");

  // A blank transcript and a failed recognition store nothing.
  transcription::TranscriptionOutput blank;
  // White space alone counts as no transcript, so the text has to be trimmed before it is tested.
  blank.text = " \n";
  for (auto answer : {Result<transcription::TranscriptionOutput>(blank),
                      Result<transcription::TranscriptionOutput>(fail("engine broke"))}) {
    auto failed = import_audio_file(*history_, path, engine_ready(*engine_.manager),
                                    [&](std::span<const float>, speech::StopSignal*) { return answer; }, false);
    ASSERT_FALSE(failed);
    // A successful but blank answer gets the import's own message, while an engine error passes
    // through unchanged.
    EXPECT_EQ(failed.error().message, answer ? "No transcription produced" : "engine broke");
  }
  // Still the one row from the successful import above.
  EXPECT_EQ(history_->list_entries()->size(), 1u);
}

TEST_F(FileTranscriptionTest, LongFilesGoInPiecesReportAndStop) {
  ASSERT_TRUE(engine_.manager->load_model("fake-a"));
  // Five seconds at a constant level offer no quieter place to cut.
  const std::string path = write_wav("long.wav", 5 * 16000);
  size_t calls = 0;
  const Recognizer counted = [&](std::span<const float> piece, speech::StopSignal* stop) {
    ++calls;
    EXPECT_LE(piece.size(), 16000u);
    return engine_.manager->recognize_in_turn(piece, std::nullopt, transcription::TranscribeCaller::FileImport, stop);
  };
  std::vector<PieceProgress> heard;
  ImportControl control;
  // The first value is the piece limit, one second here. Five pieces of at most 16000 samples can
  // cover 80000 only if each one is full, so with no pause to choose the cut falls at the limit.
  control.pieces = {16000, 4000, 160, 160};
  control.progress = [&](const PieceProgress& at) { heard.push_back(at); };
  auto detail = import_audio_file(*history_, path, engine_ready(*engine_.manager), counted, true, control);
  ASSERT_TRUE(detail) << detail.error().message;
  EXPECT_EQ(calls, 5u);
  EXPECT_EQ(detail->text, "Hello, world. Hello, world. Hello, world. Hello, world. Hello, world.");
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back().done_ms, 5000u);
  EXPECT_EQ(history_->list_entries()->size(), 1u);

  // Stopped after its first piece: the answer says so and nothing is stored.
  speech::StopSignal stop;
  control.stop = &stop;
  control.progress = [&](const PieceProgress& at) {
    // The opening report carries zero and comes before any piece, so it is passed over. The first
    // report above zero follows piece one, and stopping there must prevent the second call.
    if (at.done_ms > 0) stop.stop();
  };
  // The counter is shared with the run above through the recognizer, so it starts again from zero.
  calls = 0;
  auto stopped = import_audio_file(*history_, path, engine_ready(*engine_.manager), counted, false, control);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "Audio import cancelled");
  EXPECT_EQ(calls, 1u);
  // The text of the finished piece is dropped along with the import; the single row is from the
  // first run.
  EXPECT_EQ(history_->list_entries()->size(), 1u);
}

TEST_F(FileTranscriptionTest, SegmentsAndMilliseconds) {
  // 0.0625 s is exactly 62.5 ms and has no rounding error in binary, so it tests the tie itself:
  // halves go away from zero, on both sides.
  EXPECT_EQ(seconds_to_ms(0.0625f), 63);
  EXPECT_EQ(seconds_to_ms(-0.0625f), -63);
  // Not-a-number and values beyond the 64-bit range have no defined integer cast, so they must be
  // caught first: one becomes 0, the other the largest value.
  EXPECT_EQ(seconds_to_ms(std::nanf("")), 0);
  EXPECT_EQ(seconds_to_ms(1e30f), std::numeric_limits<int64_t>::max());
  std::vector<transcription::TimedSegment> segments{{" a ", 0.0f, 1.0f}, {"  ", 1.0f, 2.0f}, {"b", 2.0f, 2.5f}};
  // Texts are trimmed and blank segments dropped, while the others keep their own times: b stays
  // at 2000 to 2500 and does not move up into the gap.
  EXPECT_EQ(transcript_segments(segments, "a b"),
            (std::vector<AudioTranscriptSegment>{{0, 1000, "a"}, {2000, 2500, "b"}}));
  // Without segments the whole text becomes one, with both times at zero.
  EXPECT_EQ(transcript_segments(std::nullopt, "all"), (std::vector<AudioTranscriptSegment>{{0, 0, "all"}}));
}

TEST_F(FileTranscriptionTest, ReprocessBringsThePreviousModelBack) {
  // Ids follow the order of insertion in an empty database, so these four rows are 1 to 4, and the
  // ids used below depend on that.
  ASSERT_TRUE(history_->insert_entry("", 1, "t", SavedTranscription{"old", {}, {}, {}, {}, {}}));
  const std::string rec = write_wav("quillora-5.wav", 16000);
  // write_wav can only write into the fixture's directory, so the file is moved to where
  // recordings are looked up. Row 2 is the one entry with audio behind it.
  fs::rename(rec, history_->recordings_dir() / "quillora-5.wav");
  ASSERT_TRUE(history_->insert_entry("quillora-5.wav", 2, "t", SavedTranscription{"old", {}, {}, {}, {}, {}}));
  ASSERT_TRUE(history_->insert_entry("file::memo.wav", 3, "t", SavedTranscription{"old", {}, {}, {}, {}, {}}));
  ASSERT_TRUE(history_->insert_entry("../x.wav", 4, "t", SavedTranscription{"old", {}, {}, {}, {}, {}}));

  struct Case {
    int64_t id;
    const char* error;
  };
  // Each refusal has its own cause: no such row, an empty name, an imported file whose audio was
  // not kept, and a name that would lead out of the recordings directory.
  const Case refusals[] = {{99, "History entry not found"},
                           {1, "Recording file name cannot be empty"},
                           {3, "Audio file not found"},
                           {4, "Recording file name contains invalid path components"}};
  for (const auto& c : refusals) {
    auto r = reprocess_entry(*history_, *engine_.manager, c.id, "fake-b");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }

  // None loaded before: the chosen model stays.
  auto first = reprocess_entry(*history_, *engine_.manager, 2, "fake-b");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, "from b");
  // The row is updated in place and records the model's display name, not its id.
  EXPECT_EQ((*history_->get_entry_by_id(2))->model_name, "Name fake-b");
  EXPECT_EQ(engine_.manager->current_model_id(), "fake-b");

  // A loaded before: back after success and after a failed load.
  ASSERT_TRUE(engine_.manager->load_model("fake-a"));
  ASSERT_TRUE(reprocess_entry(*history_, *engine_.manager, 2, "fake-b"));
  EXPECT_EQ(engine_.manager->current_model_id(), "fake-a");
  // From here on loading fake-b fails, after the switch away from fake-a has been asked for. The
  // old model must be current and also really loaded again.
  engine_.script->failing_loads.insert("fake-b");
  auto failed = reprocess_entry(*history_, *engine_.manager, 2, "fake-b");
  ASSERT_FALSE(failed);
  EXPECT_EQ(engine_.manager->current_model_id(), "fake-a");
  EXPECT_TRUE(engine_.manager->is_model_loaded());
  // An id the manager does not know must leave the current model as it was, too.
  auto missing = reprocess_entry(*history_, *engine_.manager, 2, "fake-missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(engine_.manager->current_model_id(), "fake-a");
  // With the current model chosen nothing is loaded again afterwards.
  const size_t loads = engine_.script->entries().size();
  ASSERT_TRUE(reprocess_entry(*history_, *engine_.manager, 2, "fake-a"));
  auto log = engine_.script->entries();
  // One load belongs to the reprocessing itself; a second would be the restore step, which is not
  // needed when the chosen model is the previous one. The log is a single copy, so both iterators
  // belong to the same container.
  EXPECT_EQ(std::count(log.begin() + static_cast<std::ptrdiff_t>(loads), log.end(), "load:fake-a"), 1);
}

}  // namespace
}  // namespace quillora::history
