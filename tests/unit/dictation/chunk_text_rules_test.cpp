/*
 * Drives the text rules a chunk passes after recognition: trimming the overlap with the chunk
 * before, dropping short noise, and asking the engine again with more audio. Each case builds a
 * fresh rig, queues the engine's next answers in its script, calls one rule and then checks the
 * returned text, the audio the engine received, the telemetry records and the retry counter. Times
 * are in seconds on the clock of the audio passed to the engine, at 16000 samples per second. The
 * rules share the view of a cut word, so the retry tests repeat the seam cases of the trimming
 * tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "dictation/chunk_text_filters.h"
#include "dictation/context_retries.h"
#include "dictation/overlap_trimming.h"
#include "text/unicode_text.h"
#include "transcription/word_measures.h"
#include "unit/dictation/chunk_test_support.h"

namespace quillora::dictation {
namespace {

using namespace chunk_test;
using transcription::TimedWord;

// Stands for a word start that is unusable. Ordered comparisons with NaN are false, so such a word
// fails a "starts at or after the cut" test without special handling.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// --- overlap trimming ----------------------------------------------------------------

TEST(OverlapTrimming, JoinRuleAttachesOnlySingleBytePunctuation) {
  // A single mark is glued to the text before it, but ".." has two bytes and gets a space, and so
  // does "-", which is not among the attaching marks.
  const std::vector<TimedWord> words{{"hello", 0}, {",", 0}, {"..", 0}, {"?", 0}, {")", 0}, {"-", 0}, {"x", 0}};
  EXPECT_EQ(join_timed_words(words), "hello, ..?) - x");
  EXPECT_EQ(join_timed_words(std::vector<TimedWord>{{".", 0}, {"a", 0}}), ". a");  // nothing before it
  // The limit is inclusive and tested word by word: 0.5 stays, 0.49 goes although it comes later
  // in the list, and NaN goes.
  EXPECT_EQ(join_words_from(std::vector<TimedWord>{{"a", kNaN}, {"b", 0.5f}, {"c", 0.49f}}, 0.5f), "b");
}

// One row of the trimming table. The engine's text and its timed words are given separately
// because a fallback returns the former untouched, while a normal trim rebuilds the text from the
// latter.
struct TrimCase {
  const char* name;
  std::string engine_text;
  std::vector<TimedWord> words;
  float overlap;
  uint64_t samples;
  std::string expected;
  // Must point to a string, since the test reads its first character to tell whether a fallback is
  // expected.
  const char* fallback;  // chunk_retry reason, or empty
  // Without a fallback this counts surviving timed entries, marks included: "world" and "." make 2
  // although the text is one word. After a fallback it counts the words of the engine's text split
  // at white space.
  uint64_t words_out;
};

// Word times are trusted only when they fit the engine's text. If trimming would lose too much or
// the starts look squeezed together, the full text is returned, overlap included, because a
// repeated word does less harm than lost speech.
TEST(OverlapTrimming, TrimsByWordStartsAndFallsBackOnUnreliableTimes) {
  const std::vector<TimedWord> hello{{"hello", 0.1f}, {",", 0.45f}, {"world", 0.6f}, {".", 0.9f}};
  // The words end before the cut-off; only the marks start after it.
  const std::vector<TimedWord> punct_tail{
      {"one", 0.1f, 0.15f}, {"two", 0.2f, 0.25f}, {"three", 0.3f, 0.4f}, {",", 0.6f}, {".", 0.7f}};
  // Six words start within a quarter of a second. That is implausible in a chunk of more than 3 s,
  // so 48001 samples gives the fallback, while 48000 still trims normally and drops only "a" at
  // 0.45.
  const std::vector<TimedWord> cluster{{"a", 0.45f}, {"b", 0.5f}, {"c", 0.55f},
                                       {"d", 0.6f},  {"e", 0.65f}, {"f", 0.7f}};
  // The fallbacks need at least three engine words. With "a b c" and no survivor the whole text
  // comes back, with "a b" an empty result is accepted. The same holds when only marks survive:
  // two engine words leave an empty text, yet words_out is still 2 for the two marks.
  const TrimCase cases[] = {
      {"cut after the comma", "hello, world.", hello, 0.5f, 32000, "world.", "", 2},
      {"all survive", "hello, world.", hello, 0.05f, 32000, "hello, world.", "", 4},
      {"no word kept, three engine words", "a b c", {{"a", 0.1f}, {"b", 0.2f}, {"c", 0.3f}}, 0.5f, 32000, "a b c",
       "coarse_or_empty_word_timestamps", 3},
      {"one timed word for four engine words", "x y z w", {{"x", 0.6f}}, 0.5f, 32000, "x y z w",
       "coarse_or_empty_word_timestamps", 4},
      {"no word kept, two engine words", "a b", {{"a", 0.1f}, {"b", 0.2f}}, 0.5f, 32000, "", "", 0},
      {"punctuation survivors only", "one two three,.", punct_tail, 0.5f, 32000, "one two three,.",
       "punct_guard_wiped_all_survivors", 3},
      {"punctuation survivors, two engine words", "one two,.",
       {{"one", 0.1f, 0.15f}, {"two", 0.2f, 0.3f}, {",", 0.6f}, {".", 0.7f}}, 0.5f, 32000, "", "", 2},
      {"clustered starts past 3 s", "a b c d e f", cluster, 0.5f, 48001, "a b c d e f",
       "compressed_timestamps_cluster", 6},
      {"clustered starts at 3 s", "a b c d e f", cluster, 0.5f, 48000, "b c d e f", "", 5},
      {"NaN starts are never kept", "a b", {{"a", kNaN}, {"b", 0.6f}}, 0.5f, 32000, "b", "", 1},
  };
  for (const auto& c : cases) {
    // A new rig for each row keeps the record counts and the retry counter from adding up across
    // rows.
    ChunkRig rig;
    const auto out = trim_chunk_overlap(rig.session(), {3, c.samples, c.overlap, false}, audio(c.samples),
                                        timed(c.engine_text, c.words), 120);
    EXPECT_EQ(out.text, c.expected) << c.name;
    // True after a fallback as well: it tells that the timed path decided the text, not that words
    // were removed.
    EXPECT_TRUE(out.trimmed) << c.name;
    const auto retries = rig.log.records("chunk_retry");
    if (*c.fallback) {
      ASSERT_EQ(retries.size(), 1u) << c.name;
      EXPECT_EQ(retries[0]["retry_type"], "timestamp_trim_fallback_full");
      EXPECT_EQ(retries[0]["retry_reason"], c.fallback) << c.name;
      // Both lengths are equal because a fallback sends no audio anywhere. It is recorded and
      // counted as a retry all the same, and the check on the engine's inputs below confirms that
      // nothing was recognized again.
      EXPECT_EQ(retries[0]["original_samples"], c.samples);
      EXPECT_EQ(retries[0]["retry_samples"], c.samples);
      EXPECT_EQ(rig.stats.value.retry_chunks, 1u);
    } else {
      EXPECT_TRUE(retries.empty()) << c.name;
      EXPECT_EQ(rig.stats.value.retry_chunks, 0u);
    }
    const auto result = rig.log.records("chunk_result");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0]["words_in"], c.words.size()) << c.name;
    EXPECT_EQ(result[0]["words_out"], c.words_out) << c.name;
    // The difference stops at zero. One timed word against four engine words gives words_in 1 and
    // words_out 4, and a plain unsigned subtraction would wrap to a huge number.
    EXPECT_EQ(result[0]["words_trimmed"], c.words.size() - std::min<uint64_t>(c.words.size(), c.words_out)) << c.name;
    // The stage name carries the chunk's index, here 3.
    EXPECT_EQ(rig.log.records("text_transform").at(0)["stage"], "chunk_3_overlap_trim");
    EXPECT_EQ(rig.log.stages(), std::vector<std::string>{"after_overlap_trim"});
    EXPECT_EQ(rig.engine.inputs.size(), 0u);
  }
}

// The seam: the word the cut falls into is kept in the chunk that starts the overlap
// earlier (it hears it whole) unless the chunk before already ended with it, heard at the
// same time. Times of the chunk before are on its own clock; here this chunk starts 1 s
// before the end of a 14.4 s chunk, so its 1.0 s is the other's 14.4 s.
TEST(OverlapTrimming, KeepsTheWordTheCutFallsIntoOnce) {
  // One row of the seam table. Without a neighbour the cut word is simply kept, since nothing
  // shows that it was already written.
  struct SeamCase {
    const char* name;
    std::string engine_text;
    std::vector<TimedWord> words;
    std::optional<SeamNeighbour> before;
    std::string expected;
  };
  // The cut is at 1.0 s. "gather" runs from 0.93 to 1.25 and so is the word it falls into, while
  // "farmers" ends at 0.80 and belongs wholly to the overlap.
  const std::vector<TimedWord> ends_known{{"farmers", 0.33f, 0.80f}, {"gather", 0.93f, 1.25f},
                                          {"their", 1.31f, 1.60f},   {"tools", 1.70f, 2.10f}};
  // Adding 13.4 s turns this chunk's times into the neighbour's: "farmers" at 0.33 is its 13.73.
  // The second number is the neighbour's length, 230400 samples or 14.4 s.
  const SeamNeighbour without_gather{0, 230400, "and the farmers",
                                     {{"and", 13.05f, 13.30f}, {"the", 13.40f, 13.60f}, {"farmers", 13.73f, 14.20f}}};
  // Here the neighbour heard "gather" from 14.33, the same moment as 0.93 on this chunk's clock,
  // up to its own last sample at 14.40. Keeping it again would double the word.
  const SeamNeighbour with_gather{0, 230400, "and the farmers gather",
                                  {{"and", 13.05f, 13.30f}, {"the", 13.40f, 13.60f}, {"farmers", 13.73f, 14.20f},
                                   {"gather", 14.33f, 14.40f}}};
  // A missing end is taken from the next word's start, or from the chunk's end for the last word,
  // and a known end takes precedence. A match needs the same word at the same time: "sehr" at 0.85
  // is 14.25 for the neighbour, so its "sehr" at 13.8 is the first copy and the second stays. When
  // the neighbour has text but no times, its closing words are compared instead, copies counted.
  // Index 5 is not the chunk before chunk 1 and is ignored.
  const SeamCase cases[] = {
      {"starts only: the next start bounds a word", "farmers gather their tools",
       {{"farmers", 0.33f}, {"gather", 0.93f}, {"their", 1.31f}, {"tools", 1.70f}}, std::nullopt,
       "gather their tools"},
      {"ends known, the chunk before did not hear it", "farmers gather their tools", ends_known, without_gather,
       "gather their tools"},
      {"ends known, the chunk before ended with it", "farmers gather their tools", ends_known, with_gather,
       "their tools"},
      {"its text replaced: the words alone decide", "farmers gather their tools", ends_known,
       SeamNeighbour{0, 230400, "and the farmers gather", {}}, "their tools"},
      {"the same word earlier is another word", "sehr sehr gut",
       {{"sehr", 0.40f, 0.70f}, {"sehr", 0.85f, 1.20f}, {"gut", 1.30f, 1.60f}},
       SeamNeighbour{0, 230400, "das war sehr", {{"das", 13.0f, 13.2f}, {"war", 13.3f, 13.5f}, {"sehr", 13.8f, 14.1f}}},
       "sehr gut"},
      {"its text replaced, a word said twice: the first copy lies inside the overlap", "sehr sehr gut",
       {{"sehr", 0.40f, 0.70f}, {"sehr", 0.85f, 1.20f}, {"gut", 1.30f, 1.60f}},
       SeamNeighbour{0, 230400, "das war sehr", {}}, "sehr gut"},
      {"its text replaced, it ended with both copies", "sehr sehr gut",
       {{"sehr", 0.40f, 0.70f}, {"sehr", 0.85f, 1.20f}, {"gut", 1.30f, 1.60f}},
       SeamNeighbour{0, 230400, "das war sehr sehr", {}}, "gut"},
      {"starts only: a word said twice is placed by its start", "sehr sehr gut",
       {{"sehr", 0.40f}, {"sehr", 0.85f}, {"gut", 1.30f}},
       SeamNeighbour{0, 230400, "das war sehr", {{"das", 13.0f}, {"war", 13.3f}, {"sehr", 13.8f}}}, "sehr gut"},
      {"starts only: the same word heard by both", "sehr gut", {{"sehr", 0.85f}, {"gut", 1.30f}},
       SeamNeighbour{0, 230400, "das war sehr", {{"das", 13.0f}, {"war", 13.3f}, {"sehr", 14.25f}}}, "gut"},
      {"starts only: the last word the cut fell into reaches the chunk's end", "farmers gather",
       {{"farmers", 0.33f}, {"gather", 0.93f}}, without_gather, "gather"},
      {"not the chunk just before", "farmers gather their tools", ends_known,
       SeamNeighbour{5, 230400, "and the farmers gather", {}}, "gather their tools"},
      {"an end inside the overlap beats the next start", "farmers gather their tools",
       {{"farmers", 0.33f, 0.70f}, {"gather", 1.05f, 1.40f}, {"their", 1.45f, 1.60f}, {"tools", 1.70f, 2.10f}},
       std::nullopt, "gather their tools"},
      {"a lone mark goes by its start", "farmers, gather",
       {{"farmers", 0.33f, 0.70f}, {",", 0.75f}, {"gather", 0.93f, 1.25f}}, std::nullopt, "gather"},
  };
  for (const auto& c : cases) {
    ChunkRig rig;
    // 246400 samples are 15.4 s, so the last word also has room after the cut. A null pointer
    // stands for no known neighbour.
    const auto out = trim_chunk_overlap(rig.session(), {1, 246400, 1.0f, false}, audio(246400),
                                        timed(c.engine_text, c.words), 7, c.before ? &*c.before : nullptr);
    EXPECT_EQ(out.text, c.expected) << c.name;
    // Settling the seam is ordinary trimming and must not be reported as a fallback.
    EXPECT_TRUE(rig.log.records("chunk_retry").empty()) << c.name;
    // White-space words can stand in for timed entries here because no row keeps a mark as an
    // entry of its own.
    EXPECT_EQ(rig.log.records("chunk_result").at(0)["words_out"], transcription::whitespace_words(c.expected).size())
        << c.name;
  }
}

// A word said twice at the seam keeps both copies wherever the cut falls: into the first
// copy, between the two or into the second. The chunk before covers the first 14 s of
// the speech, this one starts 1 s before that; each hears a word when `need` of it lies
// in its audio, and says where it starts and ends.
TEST(OverlapTrimming, AWordSaidTwiceKeepsBothCopiesWhereverTheCutFalls) {
  // Times are relative to the first copy, so one table can be shifted to place the cut anywhere.
  // Negative values are words spoken before it.
  struct Said {
    const char* text;
    double begin, end;  // seconds from the first copy's start
  };
  // The two copies are identical, so only their times or their number can tell them apart.
  const std::vector<Said> english{{"By", -1.10, -0.90}, {"noon", -0.80, -0.45}, {"he", -0.35, -0.10},
                                  {"had", 0.0, 0.331},  {"had", 0.372, 0.702},  {"enough", 0.76, 1.10},
                                  {"of", 1.16, 1.28},   {"it.", 1.34, 1.50}};
  // The copies differ in their capital, so with the exact comparison at the end, keeping the wrong
  // one shows as well.
  const std::vector<Said> german{{"Im", -0.95, -0.80},     {"Jahr", -0.70, -0.40},   {"Zwanzig", 0.0, 0.45},
                                 {"zwanzig", 0.50, 0.95}, {"ist", 1.02, 1.20},     {"vorbei.", 1.28, 1.70}};
  struct Sentence {
    const char* language;
    const std::vector<Said>* words;
    // Has to equal the begin of the second copy in the word table, since the cut positions are
    // derived from it.
    double second;  // where the second copy starts
  };
  // Each word list also runs under "auto", because the seam must not depend on a language being
  // selected.
  const Sentence sentences[] = {
      {"en", &english, 0.372}, {"de", &german, 0.50}, {"auto", &english, 0.372}, {"auto", &german, 0.50}};
  constexpr double kCut = 14.0, kOverlap = 1.0;
  // Where the cut falls, as the first copy's start before it.
  auto cut_into_first = [](double) { return 0.15; };
  // Lands in the short pause: for English 0.372 - 0.02 = 0.352, between the first copy's end at
  // 0.331 and the second's start at 0.372. For German it is 0.48, between 0.45 and 0.50.
  auto cut_between = [](double second) { return second - 0.02; };
  // Leaves a rest of the second copy after the cut: 0.04 s of the English word and 0.16 s of the
  // German one.
  auto cut_into_second = [](double second) { return second + 0.29; };
  // The table holds plain function pointers, so these lambdas must stay free of captures.
  const std::pair<const char*, double (*)(double)> cuts[] = {
      {"into the first copy", cut_into_first}, {"between the copies", cut_between}, {"into the second copy", cut_into_second}};
  for (const auto& s : sentences)
    for (const auto& [where, cut_at] : cuts)
      for (double need : {0.3, 0.9}) {
        // Turns the offset into the first copy's place in the recording. For English with the cut
        // in the second copy it is 14 - 0.662 = 13.338 s.
        const double first = kCut - cut_at(s.second);
        // Plays an engine that hears only the window from `from` to `to`. Both chunks are made
        // from the same speech through it, so their times agree as they would in a real recording.
        auto heard = [&](double from, double to) {
          std::vector<TimedWord> words;
          std::string text;
          for (const auto& w : *s.words) {
            const double a = std::max(first + w.begin, from), b = std::min(first + w.end, to);
            // A word outside the window gives a negative length and is skipped too. With the cut
            // 0.15 s into the first "had", the chunk before holds 45 % of it: heard at need 0.3,
            // missed at 0.9. The trim then has to drop the word in one run and keep it in the
            // other.
            if (b - a < need * (w.end - w.begin)) continue;
            // Clipped times are moved to the window's own start, as each chunk reports times from
            // its first sample.
            words.emplace_back(w.text, static_cast<float>(a - from), static_cast<float>(b - from));
            text += (text.empty() ? "" : " ") + std::string(w.text);
          }
          return timed(text, words);
        };
        const auto before_heard = heard(0.0, kCut);
        // 224000 samples are the 14 s up to the cut. The word list can be dereferenced because
        // `heard` sets one even when it is empty.
        const SeamNeighbour before{0, 224000, before_heard.text, *before_heard.words};
        ChunkRig rig;
        rig.language = s.language;
        // 163200 samples are the 10.2 s window, which starts one overlap before the cut.
        const auto out = trim_chunk_overlap(rig.session(), {1, 163200, 1.0f, false}, audio(163200),
                                            heard(kCut - kOverlap, kCut - kOverlap + 10.2), 7, &before);
        // The reference is every word once, in order. Compared with both chunks joined by a space,
        // it exposes a lost copy as well as a doubled one.
        std::string spoken;
        for (const auto& w : *s.words) spoken += (spoken.empty() ? "" : " ") + std::string(w.text);
        EXPECT_EQ(before.text + " " + out.text, spoken)
            << s.language << ", cut " << where << ", " << need * 100 << " % heard";
      }
}

// Trimming needs both an overlap and the V3 model. Each pass takes away one of the two, and
// "hello" at 0.1 then stays, although a cut at 0.5 would have removed it. The empty audio shows
// that this path can do without samples.
TEST(OverlapTrimming, FirstChunksAndOtherModelsKeepTheEngineText) {
  for (const bool v3 : {true, false}) {
    ChunkRig rig;
    rig.v3 = v3;
    const float overlap = v3 ? 0.0f : 0.5f;
    const auto out = trim_chunk_overlap(rig.session(), {0, 32000, overlap, false}, {},
                                        timed("hello, world.", {{"hello", 0.1f}, {"world", 0.6f}}), 5);
    EXPECT_EQ(out.text, "hello, world.");
    EXPECT_FALSE(out.trimmed);
    EXPECT_EQ(rig.log.stages(), std::vector<std::string>{"unchanged_chunk_text"});
    EXPECT_EQ(rig.log.records("chunk_result").at(0)["words_trimmed"], 0);
  }
}

// An overlap of 0.5 s is 8000 samples. From 16000 samples 8000 remain, just enough for another
// attempt; from 15999 only 7999 remain and the empty text stands. This applies only when the
// engine returned neither text nor word times.
TEST(OverlapTrimming, EmptyOutputWithoutWordTimesIsRetriedWithoutTheOverlap) {
  const struct {
    uint64_t samples;
    bool retried;
  } cases[] = {{16000, true}, {15999, false}};
  for (const auto& c : cases) {
    ChunkRig rig;
    // Queued for both rows. In the row that must not retry it would turn up in the text if the
    // engine were called after all.
    rig.engine.script.push_back(said("second try"));
    std::vector<float> kept = audio(c.samples);
    kept[8000 % c.samples] = 0.5f;  // the first sample after the overlap
    const auto out = trim_chunk_overlap(rig.session(), {4, c.samples, 0.5f, false}, kept, said(""), 10);
    EXPECT_FALSE(out.trimmed);
    EXPECT_EQ(rig.log.stages(), std::vector<std::string>{"fallback_full_chunk_text"});
    if (!c.retried) {
      EXPECT_EQ(out.text, "");
      EXPECT_TRUE(rig.engine.inputs.empty());
      EXPECT_TRUE(rig.log.records("chunk_retry").empty());
      continue;
    }
    EXPECT_EQ(out.text, "second try");
    ASSERT_EQ(rig.engine.inputs.size(), 1u);
    EXPECT_EQ(rig.engine.inputs[0].size(), 8000u);
    // The marked sample comes first, which proves that exactly the overlap was cut off and not one
    // sample more or less.
    EXPECT_EQ(rig.engine.inputs[0][0], 0.5f);
    const auto retry = rig.log.records("chunk_retry").at(0);
    EXPECT_EQ(retry["retry_type"], "without_overlap");
    EXPECT_EQ(retry["retry_reason"], "empty_output_after_overlap_path");
    // Literals are enough here because only the 16000 row gets this far.
    EXPECT_EQ(retry["original_samples"], 16000);
    EXPECT_EQ(retry["retry_samples"], 8000);
    EXPECT_EQ(rig.stats.value.retry_chunks, 1u);
    // The count is taken from the second answer, "second try", not from the empty first one.
    EXPECT_EQ(rig.log.records("chunk_result").at(0)["words_out"], 2);
  }
}

// An engine error in this retry gives an empty text, not a failure for the caller, and the attempt
// is still recorded. The language-context retry differs: there an error leaves no record.
TEST(OverlapTrimming, FailedRetryOrBlankTextLeavesNoWordsButTheRecord) {
  ChunkRig rig;
  rig.engine.script.push_back(tl::unexpected(Error{"engine busy"}));
  EXPECT_EQ(trim_chunk_overlap(rig.session(), {1, 32000, 0.5f, false}, audio(32000), said(""), 1).text, "");
  EXPECT_EQ(rig.log.records("chunk_retry").size(), 1u);

  ChunkRig blank;  // white space is a text: no retry
  EXPECT_EQ(trim_chunk_overlap(blank.session(), {1, 32000, 0.5f, false}, audio(32000), said(" "), 1).text, " ");
  EXPECT_TRUE(blank.engine.inputs.empty());
}

// --- filters -------------------------------------------------------------------------

TEST(ChunkTextFilters, BlocklistNormalisation) {
  // Case and outer white space are ignored, and trailing periods are removed before trailing
  // commas. "Hey,." therefore reduces to "hey", while an exclamation mark is not removed and saves
  // "Yeah!".
  EXPECT_TRUE(is_blocklisted_hallucination("  Yeah. "));
  EXPECT_TRUE(is_blocklisted_hallucination("Hey,."));
  EXPECT_FALSE(is_blocklisted_hallucination("Hey.,"));  // the comma goes, the period before it stays
  EXPECT_TRUE(is_blocklisted_hallucination("MAIS..."));
  EXPECT_FALSE(is_blocklisted_hallucination("Yeah!"));
  // This check does its own clean-up and accepts the exclamation mark the blocklist refuses. The
  // whole text has to match, so a longer sentence with the same beginning is kept.
  EXPECT_TRUE(is_short_english_fragment("Thank you!"));
  EXPECT_FALSE(is_short_english_fragment("Thank you very much"));
  EXPECT_FALSE(is_short_english_fragment("..."));
}

// A middle chunk shorter than 24000 samples (1.5 s) loses a single word whatever it is, even
// "Table". A final chunk loses only a listed word such as "Okay". Chunk 0 is spared by both, as it
// may be the entire dictation. The fragment filter works up to 48000 samples, spares final chunks,
// and needs a selected language that is not English.
TEST(ChunkTextFilters, DropsByChunkPositionLengthAndLanguage) {
  const struct {
    const char* text;
    uint64_t idx;
    uint64_t samples;
    bool is_final;
    const char* language;
    bool v3;
    const char* filter;  // empty: kept
    const char* reason;
  } cases[] = {
      {"Yeah.", 3, 20000, false, "de", true, "hallucination_blocklist", "single_word_short_background_chunk_blocklisted"},
      {"Yeah.", 3, 24000, false, "de", true, "", ""},
      {"Table", 3, 20000, false, "de", true, "hallucination_blocklist", "single_word_short_background_chunk_blocklisted"},
      {"Table", 0, 20000, false, "de", true, "", ""},
      {"Okay", 5, 10000, true, "de", true, "hallucination_blocklist", "single_word_short_final_chunk_blocklisted"},
      {"Okay", 0, 10000, true, "de", true, "", ""},
      {"Table", 5, 10000, true, "de", true, "", ""},
      {"so so", 3, 10000, false, "de", true, "", ""},  // two words
      {"Yeah.", 3, 20000, false, "de", false, "", ""},   // another model
      {"Thank you!", 2, 40000, false, "fr", true, "short_language_fragment",
       "short_out_of_language_fragment_for_selected_language"},
      {"Thank you!", 2, 40000, false, "fr-CA", true, "short_language_fragment",
       "short_out_of_language_fragment_for_selected_language"},
      {"Thank you very much", 2, 40000, false, "fr", true, "", ""},
      {"Thank you!", 2, 40000, false, "en", true, "", ""},
      {"Thank you!", 2, 48001, false, "fr", true, "", ""},
      {"Thank you!", 2, 40000, true, "fr", true, "", ""},
  };
  for (const auto& c : cases) {
    ChunkRig rig;
    rig.v3 = c.v3;
    rig.language = c.language;
    // The caller supplies the word count, and the record is expected to repeat it unchanged.
    const uint64_t w = text::split_white_space(c.text).size();
    const auto out = apply_chunk_text_filters(rig.session(), {c.idx, c.samples, 0.0f, c.is_final}, c.text, w);
    const auto records = rig.log.records("chunk_filtered");
    const std::string label = std::string(c.text) + " idx " + std::to_string(c.idx) + " " + c.language;
    // A kept text must come back unaltered and leave no record, so a record always means a drop.
    if (!*c.filter) {
      EXPECT_EQ(out.text, c.text) << label;
      EXPECT_TRUE(records.empty()) << label;
      continue;
    }
    EXPECT_EQ(out.text, "") << label;
    // Tells the two filters apart for the caller, since both return an empty text.
    EXPECT_EQ(out.blocklist_dropped, std::string_view(c.filter) == "hallucination_blocklist") << label;
    ASSERT_EQ(records.size(), 1u) << label;
    EXPECT_EQ(records[0]["filter_name"], c.filter);
    EXPECT_EQ(records[0]["decision_reason"], c.reason) << label;
    // The record holds the text as it was before the drop, which is the only trace left of it.
    EXPECT_EQ(records[0]["raw_text_preview"], c.text);
    EXPECT_EQ(records[0]["word_count"], w);
    EXPECT_EQ(records[0]["chunk_samples"], c.samples);
    EXPECT_EQ(records[0]["is_final_chunk"], c.is_final);
  }
}

// --- context retries -----------------------------------------------------------------

TEST(ContextRetries, TriggerOrder) {
  // Listed as English below, so under German it counts as drift. It has too many words for the
  // short-chunk trigger that "hallo welt" meets.
  const std::string forty = "this sentence is clearly written in english words";
  // Unlisted texts read as German, even in the French rows. None of those reports drift, so such
  // short texts are not judged by the identifier.
  const platform::FakeTextLanguageIdentifier identifier({{forty, "en"}}, "de");
  // When several triggers fit, the first in order names the reason: "la mer" is also a short
  // uncertain chunk, yet it reports language_context. An apostrophe or a listed accent exempts a
  // text from that first trigger, which is how "the café" reaches the later one. The first trigger
  // also stops at four words and after 48000 samples. The last two rows differ only in the final
  // flag, which suppresses the mixed-phrase retry.
  const struct {
    std::string text;
    const char* language;
    uint64_t samples;
    bool is_final;
    const char* reason;  // empty: none
  } cases[] = {
      {"hallo welt", "de", 32000, false, "language_context"},
      {"hallo welt", "auto", 32000, false, ""},
      {"hallo welt", "en-US", 32000, false, ""},
      {"hallo welt", "de", 48001, false, ""},
      {"eins zwei drei vier", "de", 32000, false, ""},
      {"it's fine", "de", 32000, false, ""},
      {"caf\xC3\xA9 noir", "de", 32000, false, ""},
      {"\xC3\x81rbol", "de", 32000, false, "language_context"},  // Á is not in the accent list
      {"\xC3\x98l bitte", "de", 32000, false, "language_context"},  // nor is Ø
      {"\xC5\x92uvre x", "de", 32000, false, ""},                   // Œ is
      {"stra\xC3\x9F" "e", "de", 32000, false, ""},                  // ß is
      {"je suis", "fr", 32000, false, ""},
      {"la mer", "fr", 32000, false, "language_context"},
      {"la mer", "fr-CA", 32000, false, "language_context"},
      {forty, "de", 32000, false, "language_context_drift"},
      {"i'm just", "fr", 32000, false, "language_context_hybrid"},
      {"the caf\xC3\xA9", "fr", 32000, false, "language_context_short_uncertain"},
      {"je crois que the design est bon", "fr", 80000, false, "language_context_mixed_phrase"},
      {"je crois que the design est bon", "fr", 80000, true, ""},
  };
  for (const auto& c : cases) {
    const auto reason = language_context_retry_reason(c.text, c.language, c.samples, c.is_final, &identifier);
    EXPECT_EQ(reason.value_or(""), c.reason) << c.text << " " << c.language;
  }
}

// The retry hears up to 2 s of earlier audio in front of the chunk, so the answer also contains
// words of that tail. Here the chunk begins at 2.0 s: "x" at 0.5 belongs to the tail and is
// dropped, "Guten" at 2.1 stays.
TEST(ContextRetries, LanguageContextRetryKeepsOnlyTheChunksOwnWords) {
  ChunkRig rig;
  rig.engine.script.push_back(timed("x Guten Tag", {{"x", 0.5f}, {"Guten", 2.1f}, {"Tag", 2.4f}}));
  std::vector<float> tail = audio(40000, 0.2f);  // only its last 32000 samples are used
  // Marks the first of the last 32000 samples, so it must become the first sample the engine gets.
  tail[8000] = 0.7f;
  const auto text = run_language_context_retry(rig.session(), {5, 32000, 0.0f, false}, "hallo welt", audio(32000),
                                               tail);
  EXPECT_EQ(text, "Guten Tag");
  ASSERT_EQ(rig.engine.inputs.size(), 1u);
  // 32000 samples of tail and 32000 of the chunk itself.
  EXPECT_EQ(rig.engine.inputs[0].size(), 64000u);
  EXPECT_EQ(rig.engine.inputs[0][0], 0.7f);
  const auto retry = rig.log.records("chunk_retry").at(0);
  EXPECT_EQ(retry["retry_type"], "language_context");
  EXPECT_EQ(retry["retry_reason"], "language_context_improved");
  EXPECT_EQ(retry["original_samples"], 32000);
  EXPECT_EQ(retry["retry_samples"], 64000);
  EXPECT_EQ(retry["success"], true);
  EXPECT_EQ(rig.stats.value.retry_chunks, 1u);
  EXPECT_EQ(rig.log.stages(), std::vector<std::string>{"after_language_context_retry"});
}

// A chunk that starts with an overlap keeps, from a retry, only what the overlap trim
// keeps: not the words the overlap repeats, nor the cut word the chunk before ended with;
// the same for the bilateral retry of a deferred chunk.
TEST(ContextRetries, RetriesOfAnOverlappingChunkKeepItsSeam) {
  // On the retry's clock the chunk starts at 2 s (the tail before it), its overlap ends at 3 s.
  const auto retried = timed("und die Bauern sammeln ihre Werkzeuge",
                             {{"und", 1.2f, 1.5f},
                              {"die", 2.1f, 2.3f},
                              {"Bauern", 2.4f, 2.8f},
                              {"sammeln", 2.9f, 3.3f},
                              {"ihre", 3.4f, 3.6f},
                              {"Werkzeuge", 3.7f, 4.2f}});
  // Without word times only the closing word can decide: "sammeln", from 2.9 to 3.3, spans the end
  // of the overlap at 3 s and is dropped only if the neighbour's text ends with it.
  const SeamNeighbour gave_it{4, 230400, "die Bauern sammeln", {}};
  const SeamNeighbour did_not{4, 230400, "die Bauern", {}};
  for (const auto* before : {&gave_it, &did_not}) {
    ChunkRig rig;
    rig.engine.script.push_back(retried);
    // The chunk lasts 3 s and its full 2 s tail goes in front, which puts the end of the 1 s
    // overlap at 3 s.
    const auto text = run_language_context_retry(rig.session(), {5, 48000, 1.0f, false}, "hallo welt", audio(48000),
                                                 audio(32000), before);
    EXPECT_EQ(text, before == &gave_it ? "ihre Werkzeuge" : "sammeln ihre Werkzeuge");

    ChunkRig bilateral;
    bilateral.engine.script.push_back(retried);
    const DeferredChunk deferred{5, "hallo welt", audio(48000), audio(32000)};
    // The overlap is passed separately here, next to the audio that follows the chunk. The same
    // answer has to give the same text as in the one-sided retry.
    EXPECT_EQ(run_bilateral_retry(bilateral.session(), deferred, audio(16000), 1.0f, before),
              before == &gave_it ? "ihre Werkzeuge" : "sammeln ihre Werkzeuge");
  }
}

// A retry may replace the text only when it helps. An unchanged, empty or still hybrid answer
// keeps the old text, but a text that still drifts is dropped altogether. Without word times
// nothing can be cut, so the whole answer is taken, including "vorher" from the tail. "the sea" is
// accepted for "la mer" because this trigger is not checked again.
TEST(ContextRetries, LanguageContextRetryOutcomes) {
  const std::string drifting = "this sentence is clearly written in english words";
  const struct {
    const char* name;
    std::string text;
    const char* language;
    uint64_t samples;
    std::optional<transcription::TranscriptionOutput> output;  // none: the engine fails
    std::string expected;
    const char* reason;  // empty: no record
    const char* stage;
  } cases[] = {
      {"same text", "hallo welt", "de", 32000, said("hallo welt"), "hallo welt", "language_context_no_change", ""},
      {"empty retry", "hallo welt", "de", 32000, said(""), "hallo welt", "language_context_no_change", ""},
      {"engine error", "hallo welt", "de", 32000, std::nullopt, "hallo welt", "", ""},
      {"no word list: whole text", "hallo welt", "de", 32000, said("vorher hallo Welt"), "vorher hallo Welt",
       "language_context_improved", "after_language_context_retry"},
      {"still drifting", drifting, "de", 64000, said(drifting + " again"), "", "language_context_still_drifts",
       "drift_retry_failed_dropped"},
      {"still hybrid", "i'm just", "fr", 32000, said("i'm just so"), "i'm just",
       "language_context_still_hybrid_suspicious", ""},
      {"not rechecked", "la mer", "fr", 32000, said("the sea"), "the sea", "language_context_improved",
       "after_language_context_retry"},
  };
  for (const auto& c : cases) {
    ChunkRig rig;
    rig.language = c.language;
    // The retry's answer has to be listed too. Otherwise it would read as German and the drift
    // would seem cured.
    rig.identifier = platform::FakeTextLanguageIdentifier({{drifting, "en"}, {drifting + " again", "en"}}, "de");
    if (c.output) {
      rig.engine.script.push_back(*c.output);
    } else {
      rig.engine.script.push_back(tl::unexpected(Error{"busy"}));
    }
    const auto text = run_language_context_retry(rig.session(), {2, c.samples, 0.0f, false}, c.text,
                                                 audio(c.samples), audio(16000));
    EXPECT_EQ(text, c.expected) << c.name;
    const auto records = rig.log.records("chunk_retry");
    // A failed engine call leaves neither a record nor a count, and the old text stays.
    if (!*c.reason) {
      EXPECT_TRUE(records.empty()) << c.name;
      EXPECT_EQ(rig.stats.value.retry_chunks, 0u) << c.name;
    } else {
      ASSERT_EQ(records.size(), 1u) << c.name;
      EXPECT_EQ(records[0]["retry_reason"], c.reason) << c.name;
      // Attempts without gain are recorded and counted as well, but with success false.
      EXPECT_EQ(records[0]["success"], std::string_view(c.reason) == "language_context_improved") << c.name;
      EXPECT_EQ(rig.stats.value.retry_chunks, 1u) << c.name;
    }
    EXPECT_EQ(rig.log.stages(), *c.stage ? std::vector<std::string>{c.stage} : std::vector<std::string>{}) << c.name;
  }
}

// Deferral holds a doubtful chunk back until the audio after it is available. A final chunk has
// nothing after it and is never deferred, and "de la" raises no doubt.
TEST(ContextRetries, DeferralOfDoubtfulChunks) {
  ChunkRig rig;
  rig.language = "fr";
  EXPECT_FALSE(check_chunk_deferral(rig.session(), {1, 32000, 0.0f, true}, "la mer"));  // final
  EXPECT_FALSE(check_chunk_deferral(rig.session(), {1, 32000, 0.0f, false}, "de la"));
  // A refused deferral writes nothing, so the record read below belongs to the accepted one.
  EXPECT_TRUE(rig.log.records("chunk_retry").empty());
  EXPECT_TRUE(check_chunk_deferral(rig.session(), {1, 32000, 0.0f, false}, "la mer"));
  const auto record = rig.log.records("chunk_retry").at(0);
  EXPECT_EQ(record["retry_type"], "language_context_bilateral");
  EXPECT_EQ(record["retry_reason"], "deferred_waiting_for_right_context");
  EXPECT_EQ(record["original_samples"], 32000);
  EXPECT_EQ(record["retry_samples"], 32000);
  EXPECT_EQ(record["success"], true);
  // Putting a chunk off is logged with success true but is no recognition, so the counter stays at
  // zero.
  EXPECT_EQ(rig.stats.value.retry_chunks, 0u);
}

// The engine gets up to 2 s before the chunk, the chunk, and up to 1 s after it. With a 1 s tail
// the chunk covers 1.0 s to 3.0 s: a start at 2.9 is kept, one at 3.0 already belongs to the next
// chunk. A long tail of 40000 and a next chunk of 20000 samples are cut to 32000 and 16000, which
// makes 80000 in all. Unlike the one-sided retry, an answer that is still doubtful is rejected
// here, even "la mer" itself.
TEST(ContextRetries, BilateralRetryUsesBothSidesAndKeepsTheChunksWords) {
  const struct {
    const char* name;
    size_t tail;
    size_t next;
    std::optional<transcription::TranscriptionOutput> output;
    std::string expected;
    const char* reason;  // empty: no record
    size_t audio_size;
  } cases[] = {
      {"improved", 16000, 4000,
       timed("", {{"avant", 0.5f}, {"Bonjour", 1.1f}, {"madame", 2.9f}, {"apres", 3.0f}}), "Bonjour madame",
       "bilateral_context_improved", 52000},
      {"first chunk: no tail", 0, 20000, timed("", {{"Bonjour", 0.0f}, {"madame", 1.9f}, {"apres", 2.0f}}),
       "Bonjour madame", "bilateral_context_improved", 48000},
      {"long tail", 40000, 20000, timed("", {{"Bonjour", 2.0f}, {"madame", 3.5f}}), "Bonjour madame",
       "bilateral_context_improved", 80000},
      {"same text, still doubtful", 16000, 4000, said("la mer"), "la mer", "bilateral_context_still_suspicious",
       52000},
      {"nothing heard", 16000, 4000, said(""), "la mer", "bilateral_context_no_change", 52000},
      {"still suspicious", 16000, 4000, said("the sea"), "la mer", "bilateral_context_still_suspicious", 52000},
      {"engine error", 16000, 4000, std::nullopt, "la mer", "", 52000},
  };
  for (const auto& c : cases) {
    ChunkRig rig;
    rig.language = "fr";
    if (c.output) {
      rig.engine.script.push_back(*c.output);
    } else {
      rig.engine.script.push_back(tl::unexpected(Error{"busy"}));
    }
    // Each part has its own sample value, 0.2 before, 0.3 for the chunk and 0.4 after, so the
    // joints can be found in the engine's input.
    DeferredChunk deferred{7, "la mer", audio(32000, 0.3f), audio(c.tail, 0.2f)};
    const auto text = run_bilateral_retry(rig.session(), deferred, audio(c.next, 0.4f));
    EXPECT_EQ(text, c.expected) << c.name;
    ASSERT_EQ(rig.engine.inputs.size(), 1u);
    const auto& in = rig.engine.inputs[0];
    ASSERT_EQ(in.size(), c.audio_size) << c.name;
    // Where the chunk begins in the joined audio: after the tail, of which at most 32000 samples
    // are used.
    const size_t lead = std::min<size_t>(c.tail, 32000);
    EXPECT_EQ(in[lead], 0.3f) << c.name;
    EXPECT_EQ(in[lead + 32000 - 1], 0.3f) << c.name;
    if (lead + 32000 < in.size()) {
      EXPECT_EQ(in[lead + 32000], 0.4f) << c.name;
    }
    const auto records = rig.log.records("chunk_retry");
    // After an engine error the text from before the deferral is returned and nothing is recorded.
    if (!*c.reason) {
      EXPECT_TRUE(records.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0]["chunk_idx"], 7);
    EXPECT_EQ(records[0]["retry_type"], "language_context_bilateral");
    EXPECT_EQ(records[0]["retry_reason"], c.reason) << c.name;
    EXPECT_EQ(records[0]["original_samples"], 32000);
    EXPECT_EQ(records[0]["retry_samples"], c.audio_size);
    // Bilateral retries appear in the telemetry but do not raise this counter, in contrast to the
    // one-sided retry.
    EXPECT_EQ(rig.stats.value.retry_chunks, 0u);
  }
}

}  // namespace
}  // namespace quillora::dictation
