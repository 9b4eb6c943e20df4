/*
 * Checks the telemetry log through the JSON lines it leaves on disk, and the text measures through
 * direct calls. A typical telemetry test opens a log in a temporary directory, calls its log
 * methods and then reads the file back. TelemetryFixture bundles the directory, a clock set by
 * hand and the log. Tests that need a small size cap, files of an earlier run or an open that
 * fails set these up themselves. The hand-set clock keeps derived times, and so the golden lines,
 * the same from run to run.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "diagnostics/telemetry.h"
#include "diagnostics/text_measures.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace quillora::diagnostics {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// std::getline drops the line feed and also returns a last line that has none, so a result from
// here cannot show whether the file ends properly. A file that cannot be opened gives an empty
// vector.
std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The member order matters: the log is opened with the directory's path and the clock's address,
// so both must be built first. Destruction runs in reverse, which releases the fixture's hold on
// the log before the clock goes.
struct TelemetryFixture {
  TempDir dir;
  // This is 5000 ms after the session id used in GoldenLines, so times measured from the start of
  // that session have a fixed, non-zero value.
  ManualClock clock{1'700'000'005'000};
  std::shared_ptr<TranscriptionTelemetry> telemetry =
      TranscriptionTelemetry::open(dir.path(), {.max_file_bytes = TranscriptionTelemetry::kDefaultMaxFileBytes,
                                                .clock = &clock});
  fs::path file() const { return dir.path() / "transcription_telemetry.jsonl"; }
  std::vector<std::string> lines() const { return read_lines(file()); }
};

ParakeetSessionDiagnostics finished_record() {
  ParakeetSessionDiagnostics r;
  r.session_id = 1'700'000'000'000;
  r.operation_id = 3;
  r.binding_id = "transcribe";
  r.model_id = "parakeet-tdt-0.6b-v3";
  r.model_name = "Parakeet V3";
  r.selected_language = "de";
  r.recording_mode = "toggle";
  // The counts go through the real assessment rather than being filled in by hand, so the golden
  // summary line also depends on the rules that apply_quality_assessment applies to them.
  apply_quality_assessment(r, {.total_chunks = 3, .empty_chunks = 1, .retry_chunks = 1,
                               .chunk_candidates_sent = 3, .output_words = 14},
                           96000);
  return r;
}

// One line of every kind, compared byte for byte with the golden file.
TEST(Telemetry, GoldenLines) {
  TelemetryFixture f;
  auto& t = *f.telemetry;
  const uint64_t sid = 1'700'000'000'000;
  // The quotes in the device name must be escaped in the output, and the absent model name pins
  // how a missing value is written.
  t.log_session_start({.session_id = sid, .operation_id = 3, .model_id = "parakeet-tdt-0.6b-v3",
                       .model_name = std::nullopt, .selected_language = "de", .device_name = "USB \"Mic\"",
                       .recording_mode = "pushtotalk", .chunk_interval_samples = 160000,
                       .chunk_overlap_samples = 8000});
  t.log_recording_path({.session_id = sid, .operation_id = 3, .model_id = "parakeet-tdt-0.6b-v3",
                        .microphone_stream_was_open = true, .model_was_loaded = false,
                        .recording_start_latency_ms = 42, .startup_path_latency_ms = 77});
  t.log_engine_activation({.session_id = sid, .operation_id = 3, .model_id = "parakeet-tdt-0.6b-v3",
                           .activation_ms = 0, .already_loaded = true, .outcome = "already_loaded_before_click"});
  t.log_first_chunk_dispatch({.session_id = sid, .chunk_idx = 0, .dispatch_after_record_start_ms = 3100,
                              .new_samples = 48000, .total_samples = 49600, .flush_type = "vad"});
  t.log_chunk_candidate({.session_id = sid, .chunk_idx = 0, .flush_type = "vad", .new_samples = 48000,
                         .total_samples = 49600, .overlap_samples = 8000, .cutoff_secs = 0.5f,
                         .pending_chunks = 0, .accepted = true, .decision_reason = "vad_pause_detected"});
  t.log_chunk_sent({.session_id = sid, .chunk_idx = 0, .flush_type = "vad", .new_samples = 48000,
                    .total_samples = 49600, .energy = 0.0001f, .rms = 0.1f, .peak = 1.0f,
                    .overlap_samples = 8000, .cutoff_secs = 0.5f});
  // JSON has no number for NaN or infinity, so this second chunk_sent line pins what is written in
  // their place, next to a negative energy.
  t.log_chunk_sent({.session_id = sid, .chunk_idx = 2, .flush_type = "final", .new_samples = 8000,
                    .total_samples = 96000, .energy = -1.0f, .rms = NAN, .peak = INFINITY, .overlap_samples = 0,
                    .cutoff_secs = 0.0f});
  t.log_chunk_retry({.session_id = sid, .chunk_idx = 1, .retry_type = "without_overlap",
                     .retry_reason = "empty_output_after_overlap_path", .original_samples = 56000,
                     .retry_samples = 48000, .success = true});
  // The trailing space, the tab and the letters outside ASCII would show up trimming or a changed
  // way of escaping.
  t.log_chunk_text_stage(sid, 0, "raw_engine_output", "Grüß Gott,\tWelt ");
  t.log_chunk_result({.session_id = sid, .chunk_idx = 0, .latency_ms = 450, .chunk_samples = 56000,
                      .cutoff_secs = 0.5f, .words_in = 7, .words_out = 5, .words_trimmed = 2});
  t.log_chunk_filtered({.session_id = sid, .chunk_idx = 2, .filter_name = "hallucination_blocklist",
                        .raw_text_preview = "Thank you.", .word_count = 2, .chunk_samples = 8000,
                        .is_final_chunk = true, .decision_reason = "single_word_short_final_chunk_blocklisted"});
  // The line feed inside the message must come out escaped. Written raw, it would split one record
  // over two lines.
  t.log_chunk_error(sid, 1, "engine failed: \"bad\" input\n");
  t.log_assembly_event({.session_id = sid, .left_chunk_idx = 0, .right_chunk_idx = 1, .words_removed = 2});
  t.log_finalization_recovery(sid, 2, 3);
  t.log_text_transform(sid, "chunk_1_overlap_trim", "a a b", "a c");
  t.log_session_text_stage(sid, "assembled_chunks", "");
  t.log_session_end({.session_id = sid, .total_chunks = 3, .failed_chunks = 1, .duration_samples = 96000,
                     .assembled_text = "eins zwei drei"});
  t.log_session_quality_summary(finished_record());

  // The line feeds are put back by hand here, so this comparison is about the content of the
  // lines. The raw comparison further down covers the line ends themselves.
  std::ostringstream actual;
  for (const auto& line : f.lines()) actual << line << "\n";
  const fs::path golden = fs::path(QUILLORA_FIXTURE_DIR) / "diagnostics" / "telemetry_golden.jsonl";
  auto expected = read_file(golden);
  ASSERT_TRUE(expected) << expected.error().message;
  EXPECT_EQ(actual.str(), *expected);

  // Every line ends with one line feed, and nothing follows the last.
  auto raw = read_file(f.file());
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->back(), '\n');
  EXPECT_EQ(*raw, *expected);
}

// The counts compare words as multisets, after lower-casing and trimming punctuation. From "a a b"
// to "a c", one "a" and the "b" are gone and "c" is new, which gives 2 removed and 1 added. A new
// order or a change of case gives 0 and 0, yet still sets the changed flag, because that flag
// compares the texts as they stand.
TEST(Telemetry, TextTransformCounts) {
  struct Case {
    const char* before;
    const char* after;
    uint64_t removed, added;
    bool changed;
  };
  const Case cases[] = {
      {"hello world", "hello world", 0, 0, false},
      {"Hello, world!", "hello world", 0, 0, true},
      {"one two three", "three one two", 0, 0, true},
      {"a a b", "a c", 2, 1, true},
      {"", "", 0, 0, false},
      {"don't stop", "Don’t stop", 1, 1, true},  // the two apostrophes stay distinct
      {"ÉCOLE 42", "école 42", 0, 0, true},
  };
  for (const auto& c : cases) {
    TelemetryFixture f;
    f.telemetry->log_text_transform(1, "filler_removal", c.before, c.after);
    auto j = Json::parse(f.lines().at(0));
    EXPECT_EQ(j["removed_word_count"], c.removed) << c.before << " -> " << c.after;
    EXPECT_EQ(j["added_word_count"], c.added) << c.before << " -> " << c.after;
    EXPECT_EQ(j["changed"], c.changed) << c.before << " -> " << c.after;
    // The texts themselves stay out of the file. The placeholder is expected even for the pair of
    // empty strings, so it does not reveal that a text was empty.
    EXPECT_EQ(j["before_text"], "[redacted]");
    EXPECT_EQ(j["after_text"], "[redacted]");
  }
}

TEST(Telemetry, DerivedValuesAtTheirEdges) {
  TelemetryFixture f;
  // With no samples the chunk lasts 0 seconds, and a latency of 300 ms divided by that has no
  // finite value. The expected factor is 0.0.
  f.telemetry->log_chunk_result({.session_id = 1, .chunk_idx = 0, .latency_ms = 300, .chunk_samples = 0});
  // The clock now reads earlier than the session id.
  f.telemetry->log_session_end({.session_id = 1'700'000'009'000, .total_chunks = 0, .failed_chunks = 0,
                                .duration_samples = 0, .assembled_text = ""});
  // Set only after the session end is logged, since that line needs the fixture's own time. From
  // here on the timestamps are taken from a clock before the epoch.
  f.clock.set_unix_ms(-5);
  f.telemetry->log_chunk_error(1, 0, "x");
  // The preview holds 120 characters: of 130 times "x" and an "ä", only the first 120 "x" remain.
  f.telemetry->log_chunk_filtered({.session_id = 1, .chunk_idx = 0, .filter_name = "f", .raw_text_preview = std::string(130, 'x') + "ä",
                                   .word_count = 1, .chunk_samples = 0, .is_final_chunk = false, .decision_reason = "r"});
  // Here the cut falls among two-byte letters. 119 times "x" and the "ä" make 120 characters but
  // 121 bytes, so a limit counted in bytes would split the "ä".
  f.telemetry->log_chunk_filtered({.session_id = 1, .chunk_idx = 0, .filter_name = "f", .raw_text_preview = std::string(119, 'x') + "äöü",
                                   .word_count = 1, .chunk_samples = 0, .is_final_chunk = false, .decision_reason = "r"});

  auto lines = f.lines();
  // Stops the test before the indexing below if a line is missing.
  ASSERT_EQ(lines.size(), 5u);
  auto result = Json::parse(lines[0]);
  // The dumped text is compared rather than the value, because 0 and 0.0 are equal as numbers and
  // the field must stay written as a fraction.
  EXPECT_EQ(result["chunk_secs"].dump(), "0.0");
  EXPECT_EQ(result["realtime_factor"].dump(), "0.0");
  auto end = Json::parse(lines[1]);
  // The clock is 4000 ms behind the session id. The difference is held at 0, where an unsigned
  // subtraction would wrap to a huge number.
  EXPECT_EQ(end["wall_clock_ms"], 0);
  EXPECT_EQ(end["realtime_factor"].dump(), "0.0");
  EXPECT_EQ(end["assembled_word_count"], 0);
  EXPECT_EQ(Json::parse(lines[2])["ts_ms"], 0);
  EXPECT_EQ(Json::parse(lines[3])["raw_text_preview"], std::string(120, 'x'));
  EXPECT_EQ(Json::parse(lines[4])["raw_text_preview"], std::string(119, 'x') + "ä");
}

TEST(Telemetry, InvalidUtf8IsReplacedNotDropped) {
  TelemetryFixture f;
  // The space after \xff ends the hex escape. The "b" of "byte" is a hex digit too and would
  // otherwise be read as part of it. The expected bytes EF BF BD are U+FFFD, the replacement
  // character.
  f.telemetry->log_chunk_error(1, 0, std::string("bad \xff byte"));
  auto lines = f.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Json::parse(lines[0])["error"], "bad \xEF\xBF\xBD byte");
}

TEST(Telemetry, ConcurrentWritersGiveWholeLines) {
  TelemetryFixture f;
  // The texts alone come to 1,200,000 bytes, and the test needs all 3200 lines in one file: a
  // rotation would move some of them out of the file that is counted.
  constexpr int kThreads = 8, kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread has its own letter and length, from 200 times "a" to 550 times "h", so a line
      // mixed from two threads cannot match either text.
      const std::string text(static_cast<size_t>(200 + t * 50), static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) f.telemetry->log_chunk_error(static_cast<uint64_t>(t), i, text);
    });
  for (auto& th : threads) th.join();

  auto lines = f.lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> per_thread(kThreads, 0);
  for (const auto& line : lines) {
    auto j = Json::parse(line);  // throws on a torn line
    // The writers passed their thread number as the session id, which tells here whose line this
    // is.
    const auto t = j["session_id"].get<int>();
    EXPECT_EQ(j["error"], std::string(static_cast<size_t>(200 + t * 50), static_cast<char>('a' + t)));
    EXPECT_EQ(j["chunk_idx"], per_thread[t]++);  // one thread's lines keep their order
  }
}

TEST(Telemetry, RotatesAtTheSizeCap) {
  TempDir dir;
  ManualClock clock;
  // The cap is small enough that 30 lines of 60 characters and more force several rotations, after
  // which the oldest lines are gone.
  auto t = TranscriptionTelemetry::open(dir.path(), {.max_file_bytes = 1000, .clock = &clock});
  for (int i = 0; i < 30; ++i) t->log_chunk_error(1, i, std::string(60, 'e'));
  const fs::path file = dir.path() / "transcription_telemetry.jsonl";
  const fs::path rotated = dir.path() / "transcription_telemetry.jsonl.1";
  ASSERT_TRUE(fs::exists(rotated));
  EXPECT_LE(fs::file_size(file), 1000u);
  EXPECT_LE(fs::file_size(rotated), 1000u);
  auto current = read_lines(file);
  auto older = read_lines(rotated);
  ASSERT_FALSE(current.empty());
  // The line that triggers a rotation must not be lost, so the last one logged has to end the
  // current file.
  EXPECT_EQ(Json::parse(current.back())["chunk_idx"], 29);
  // The two files hold the newest lines, whole and in order.
  const int first_older = Json::parse(older.front())["chunk_idx"].get<int>();
  // If the older file held 7 lines and the current one 2, the older one would have to start at
  // index 21 and the current one at 28. A lost or repeated line at the seam breaks one of these
  // two sums.
  EXPECT_EQ(first_older + older.size() + current.size(), 30u);
  EXPECT_EQ(Json::parse(current.front())["chunk_idx"].get<size_t>(), first_older + older.size());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Telemetry, FilesOfEarlierRunsWithAWiderModeBecomeOwnerOnly) {
  TempDir dir;
  const fs::path file = dir.path() / "transcription_telemetry.jsonl";
  const fs::path rotated = dir.path() / "transcription_telemetry.jsonl.1";
  std::ofstream(file) << "{\"event\":\"earlier\"}\n";
  std::ofstream(rotated) << "{\"event\":\"older\"}\n";
  // Set explicitly, since the mode of a newly created file depends on the umask of the process
  // running the test.
  for (const auto& path : {file, rotated}) fs::permissions(path, fs::perms(0644));
  auto mode = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  ManualClock clock;
  auto t = TranscriptionTelemetry::open(dir.path(), {.max_file_bytes = 400, .clock = &clock});
  EXPECT_EQ(mode(file), 0600u);  // on open, before anything is written
  // Written up to the first rotation, which moves the earlier run's file, previews and
  // all, to the ".1" copy in place of the older one.
  const std::string earlier = "{\"event\":\"earlier\"}";
  // The older file exists from the start, so front() has a line to return. Writing stops at the
  // first rotation because a second one would replace the copy being checked. Twenty lines of at
  // least 60 bytes exceed the 400 byte cap, so the bound is ample.
  for (int i = 0; i < 20 && read_lines(rotated).front() != earlier; ++i) t->log_chunk_error(1, i, std::string(60, 'e'));
  ASSERT_EQ(read_lines(rotated).front(), earlier);
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(mode(rotated), 0600u);
}

TEST(Telemetry, AppendsToTheLinesOfEarlierRuns) {
  TempDir dir;
  {
    // The scope gives up the first log before the second is opened, as between two runs of the
    // program.
    auto t = TranscriptionTelemetry::open(dir.path());
    t->log_chunk_error(1, 0, "first run");
  }
  auto t = TranscriptionTelemetry::open(dir.path());
  t->log_chunk_error(2, 0, "second run");
  EXPECT_EQ(read_lines(dir.path() / "transcription_telemetry.jsonl").size(), 2u);
}

TEST(Telemetry, UnopenableFileWritesNothingAndWarns) {
  TempDir dir;
  // A directory in the place of the file makes opening it fail, without depending on permissions,
  // which do not hold back a root user.
  fs::create_directories(dir.path() / "transcription_telemetry.jsonl");
  test_support::LogCapture logs;
  auto t = TranscriptionTelemetry::open(dir.path());
  // Taken right after the open, so the count below covers what opening reports and not the call
  // that follows.
  const auto records = logs.records();

  EXPECT_TRUE(t->path().has_value());
  EXPECT_FALSE(t->has_writer());
  t->log_chunk_error(1, 0, "dropped");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, log::Level::warn);
  EXPECT_EQ(records[0].target, "quillora_app_lib::runtime::telemetry");
  // The rest of the message is not compared, as the reason for the failure may be worded
  // differently from system to system.
  EXPECT_TRUE(records[0].message.starts_with("[telemetry] failed to open log file: ")) << records[0].message;
  EXPECT_EQ(records[1].target, "quillora_app_lib");
  EXPECT_EQ(records[1].message, "[telemetry] logging to " + (dir.path() / "transcription_telemetry.jsonl").string());
}

TEST(Telemetry, WithoutDataDirectoryOrDisabledNothingIsWritten) {
  // An error is passed in place of the directory, as when none could be determined. Logging must
  // then still be callable, and the calls below pass simply by returning.
  auto unresolved = TranscriptionTelemetry::open(fail("no home"));
  EXPECT_FALSE(unresolved->path());
  EXPECT_FALSE(unresolved->has_writer());
  unresolved->log_session_quality_summary(finished_record());
  auto disabled = TranscriptionTelemetry::disabled();
  disabled->log_session_text_stage(1, "final_output", "text");
  EXPECT_FALSE(disabled->has_writer());
}

TEST(TextMeasures, WordsAndCharacters) {
  struct Case {
    const char* text;
    uint64_t words, chars;
  };
  // Words are split at Unicode white space, and characters are code points, not bytes. "a", a
  // no-break space, "b", an em space and "c" make 3 words and 5 characters, though they take 8
  // bytes in UTF-8.
  const Case cases[] = {
      {"", 0, 0},           {"   ", 0, 3},         {"one", 1, 3},
      {" two  words ", 2, 12}, {"a\u00A0b\u2003c", 3, 5}, {"Grüß Gott", 2, 9},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(whitespace_word_count(c.text), c.words) << c.text;
    EXPECT_EQ(char_count(c.text), c.chars) << c.text;
  }
}

TEST(TextMeasures, TrimmedLowercaseWords) {
  // Punctuation is trimmed at the ends of a word, but the apostrophe of 'twas stays. A word with
  // nothing left, such as "--", is dropped, and lower-casing reaches past ASCII.
  EXPECT_EQ(trimmed_lowercase_words("  \"Hello,\" WORLD!! 'twas -- don’t ÉTÉ 3rd. "),
            (std::vector<std::string>{"hello", "world", "'twas", "don’t", "été", "3rd"}));
  EXPECT_TRUE(trimmed_lowercase_words("... -- !!").empty());
}

}  // namespace
}  // namespace quillora::diagnostics
