/*
 * Exercises the steps around a speech engine that cut long audio into segments, stitch the replies
 * and judge whether a retry is better. A scripted engine stands in for recognition: it records
 * each buffer it receives, so tests can check cut positions from buffer lengths and stitched text
 * from scripted replies. Smaller tests cover the parts used along that path, namely dithering,
 * pre-roll trimming and trailing silence. The rest check the retry decisions, which rest on
 * scores, word counts, an environment variable or the detected language. Sample counts assume
 * 16000 samples a second.
 */
#include "dictation/retry_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>

#include "dictation/dictation_ports.h"
#include "platform/fake/fake_text_language.h"
#include "platform/text_language.h"
#include "transcription/word_measures.h"

namespace quillora::dictation {
namespace {

using transcription::TimedWord;
using transcription::TranscriptionOutput;

// Answers each call with the next scripted output ("" once the script runs out) and
// notes the length of every buffer it was given.
class SegmentEngine final : public DictationEngine {
 public:
  // Entries are results, not plain outputs, so a test can script an engine error at a chosen call.
  std::deque<Result<TranscriptionOutput>> script;
  std::vector<size_t> lengths;
  // Full copies of the audio, since a span doesn't own its samples and the caller's buffer may be
  // gone by the time a test looks.
  std::vector<std::vector<float>> inputs;
  bool is_model_loaded() override { return true; }
  void start_background_load() override {}
  std::optional<std::string> current_model_id() override { return "m"; }
  std::optional<models::ModelInfo> current_model_info() override { return std::nullopt; }
  Result<TranscriptionOutput> recognize_speech(std::span<const float> samples,
                                             std::optional<context::AppTranscriptionContext>) override {
    // Recorded before the script is consulted, so a call that returns a scripted error is counted
    // too.
    lengths.push_back(samples.size());
    inputs.emplace_back(samples.begin(), samples.end());
    // An exhausted script gives a successful empty output, which lets tests that only check cut
    // lengths leave the script empty.
    if (script.empty()) return TranscriptionOutput{};
    // The reply must be moved out before pop_front, which destroys the element that front() refers
    // to.
    auto next = std::move(script.front());
    script.pop_front();
    return next;
  }
  Status load_model(const std::string&) override { return ok(); }
  void maybe_unload_immediately(std::string_view) override {}
};

// Sets only the text and leaves the word timings at their default, which is how a reply without a
// word list is made.
TranscriptionOutput said(std::string text) {
  TranscriptionOutput out;
  out.text = std::move(text);
  return out;
}

// Steady non-silent audio with silent stretches [from, to).
std::vector<float> audio(size_t n, std::vector<std::pair<size_t, size_t>> pauses = {}) {
  std::vector<float> s(n, 0.1f);
  // Pauses are half-open and clipped at n, so {100000, 112000} silences 12000 samples and the
  // sample at 112000 is sound again.
  for (auto [from, to] : pauses)
    for (size_t i = from; i < to && i < n; ++i) s[i] = 0.0f;
  return s;
}

// Follows the cuts through buffer lengths. With 160000-sample segments over 400000 samples, a
// pause ending at 112000 sets the first cut there. The next buffer starts at 96000 and runs to
// 272000, which gives 176000 samples with one second of pre-roll. The remaining 128000 form the
// tail, which carries no pre-roll.
TEST(TranscribeInSegments, CutsSegmentsAtPausesWithPreRollAndTail) {
  struct Case {
    const char* name;
    size_t n;
    size_t segment;
    // Shortest pause that may move a cut, in samples. At 8000 (0.5 s), the pause of 7680 samples
    // is too short and the cut stays at 160000.
    size_t silence;
    std::vector<std::pair<size_t, size_t>> pauses;
    // Expected buffer length for each engine call, in order; its size is also the expected segment
    // count, which is zero for audio under 0.5 s.
    std::vector<size_t> lengths;
  };
  // The smallest tail kept is 8000 samples: 152000 minus 144000 just reaches it, and 151999 misses
  // by one. In the row with two pauses the cut is 139840, which is 437 times 320, the last whole
  // multiple of 320 before that pause ends at 140000.
  const Case cases[] = {
      {"shorter than 0.5 s: nothing", 6400, 144000, 4800, {}, {}},
      {"shorter than a segment: one pass", 40000, 144000, 4800, {}, {40000}},
      {"10 s at 9 s segments: segment then tail", 160000, 144000, 4800, {}, {144000, 16000}},
      {"tail of 7999 samples dropped", 151999, 144000, 4800, {}, {144000}},
      {"tail of 8000 samples kept", 152000, 144000, 4800, {}, {144000, 8000}},
      // A 0.75 s pause ending at 112000 moves the first cut there; the next segment
      // starts one second early at 96000.
      {"pause moves the cut", 400000, 160000, 8000, {{100000, 112000}}, {112000, 176000, 128000}},
      {"pause of 0.48 s is no cut", 400000, 160000, 8000, {{100000, 107680}}, {160000, 176000, 80000}},
      {"later of two pauses wins", 400000, 160000, 8000, {{100000, 112000}, {130000, 140000}},
       {139840, 176000, 100160}},
      {"pause ending at the segment end moves nothing", 400000, 160000, 8000, {{150000, 160000}},
       {160000, 176000, 80000}},
      {"pause before the first 5 s is not searched", 400000, 160000, 8000, {{40000, 78000}},
       {160000, 176000, 80000}},
      {"no pause search for segments of 5 s or less", 200000, 80000, 320, {{70000, 75000}}, {80000, 96000, 40000}},
  };
  for (const auto& c : cases) {
    SegmentEngine engine;
    const auto samples = audio(c.n, c.pauses);
    auto result = transcribe_in_segments(engine, samples, std::nullopt, "en", c.segment, c.silence);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(engine.lengths, c.lengths) << c.name;
    EXPECT_EQ(result->segment_count, c.lengths.size()) << c.name;
  }
}

// The second buffer begins one second before the cut, so its reply repeats words already heard.
// "to" at 0.2 s and "review" at 0.6 s fall in the pre-roll and go. The remaining "the budget"
// still overlaps the first text and is merged, so it appears once.
TEST(TranscribeInSegments, DropsPreRollWordsAndStitchesTexts) {
  SegmentEngine engine;
  engine.script.push_back(said("we met on monday to review the budget"));
  TranscriptionOutput second = said("to review the budget for next year");
  // The timings count from the start of the second buffer, pre-roll included. The final "." exists
  // only in this list and not in the text, so the full stop in the result shows that the text is
  // rebuilt from the words.
  second.words = std::vector<TimedWord>{{"to", 0.2f}, {"review", 0.6f}, {"the", 1.1f}, {"budget", 1.4f},
                                        {"for", 1.8f}, {"next", 2.0f},   {"year", 2.3f}, {".", 2.5f}};
  engine.script.push_back(second);
  // Exactly two 9 s segments, so no tail follows: the second buffer is 144000 plus 16000 of
  // pre-roll.
  const auto samples = audio(288000);
  auto result = transcribe_in_segments(engine, samples, std::nullopt, "en", 144000, 4800);
  ASSERT_TRUE(result);
  EXPECT_EQ(engine.lengths, (std::vector<size_t>{144000, 160000}));
  EXPECT_EQ(result->text, "we met on monday to review the budget for next year.");
}

// A tail is suspect when it is long for what it says: 3.5 s yielding just "ok" is flagged, while a
// full stop, three words or a length of 2.9 s clears it. Separately, French text mixed with
// English function words raises the flag even when the tail is short and ends in a full stop.
TEST(TranscribeInSegments, SuspectTail) {
  struct Case {
    const char* name;
    size_t tail;  // samples after two 9 s segments
    const char* last_text;
    const char* language;
    // Reply for the first segment; putting the mixed sentence here shows that the French check
    // isn't limited to the tail's own words.
    const char* first_text;
    bool suspect;
  };
  const char* mixed = "alors je pense que the meeting with le client est because we should partir";
  const Case cases[] = {
      {"3.5 s tail of one word", 56000, "ok", "en", "we went", true},
      {"full stop ends it", 56000, "ok.", "en", "we went", false},
      {"tail of 2.9 s", 46400, "ok", "en", "we went", false},
      {"three words", 56000, "ok then fine", "en", "we went", false},
      {"French mixing flag", 46400, "ok.", "fr", mixed, true},
      {"mixing ignored outside French", 46400, "ok.", "en", mixed, false},
  };
  // Guards the two mixing rows: if this sentence stopped scoring above 1, they would no longer
  // exercise the mixing rule.
  ASSERT_GT(transcription::function_word_score(mixed), 1u);
  for (const auto& c : cases) {
    SegmentEngine engine;
    // Replies are consumed in call order, so the third one belongs to the tail. The segment count
    // of 3 below confirms that the tail was really sent.
    engine.script = {said(c.first_text), said("home early"), said(c.last_text)};
    const auto samples = audio(288000 + c.tail);
    auto result = transcribe_in_segments(engine, samples, std::nullopt, c.language, 144000, 4800);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->segment_count, 3u) << c.name;
    EXPECT_EQ(result->suspect_tail, c.suspect) << c.name;
  }
}

// One failing segment discards the text already gathered and passes the engine's error on
// unchanged. The audio would need three calls (144000, 160000 and a tail of 112000), so a count of
// two shows that work stops at the failure.
TEST(TranscribeInSegments, EngineFailureFailsTheWholeCall) {
  SegmentEngine engine;
  engine.script = {said("first part"), tl::unexpected(Error("engine down"))};
  const auto samples = audio(400000);
  auto result = transcribe_in_segments(engine, samples, std::nullopt, "en", 144000, 4800);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "engine down");
  EXPECT_EQ(engine.lengths.size(), 2u);
}

TEST(TranscribeInSegments, FrenchChunk14UsesFourteenSecondSegments) {
  SegmentEngine engine;
  const auto samples = audio(16000 * 30);
  ASSERT_TRUE(transcribe_french_chunk14(engine, samples, std::nullopt));
  // 14 s is 224000 samples. The second buffer adds 16000 of pre-roll, and 480000 minus 448000
  // leaves a tail of 32000.
  EXPECT_EQ(engine.lengths, (std::vector<size_t>{224000, 240000, 32000}));
}

// Noise is added only for French, regional tags included, and only from 320000 samples. That
// length is passed separately from the buffer, so four samples are enough to test the limit.
TEST(DitherLongFrenchAudio, AddsTheSameFixedNoiseToLongFrenchRecordings) {
  const std::vector<float> samples = {0.0f, 0.5f, 1.0f, -1.0f};
  EXPECT_EQ(dither_long_french_audio(samples, "fr", 318400), samples);  // 19.9 s
  EXPECT_EQ(dither_long_french_audio(samples, "en", 480000), samples);
  EXPECT_EQ(dither_long_french_audio(samples, "f", 480000), samples);
  const auto dithered = dither_long_french_audio(samples, "fr-CA", 320000);  // 20 s
  ASSERT_EQ(dithered.size(), 4u);
  // The input sample is 0, so this value is the first noise term itself.
  EXPECT_FLOAT_EQ(dithered[0], -4.780015956384887e-07f);
  EXPECT_FLOAT_EQ(dithered[1], 0.5000008344650269f);
  EXPECT_FLOAT_EQ(dithered[2], 0.9999995231628418f);
  // Noise on a sample already at full scale must not push it below -1.0.
  EXPECT_GE(dithered[3], -1.0f);
  // A second call gives identical output, so the noise restarts each time and carries no state
  // between calls. It is also the same for "fr" and "fr-CA".
  EXPECT_EQ(dither_long_french_audio(samples, "fr", 320000), dithered);

  // Every segment of a long French recording gets the same sequence.
  SegmentEngine engine;
  // At 21 s the recording is over the limit although each 9 s segment is under it, so the whole
  // length must decide. Zeros make the first sample of each buffer equal to the bare first noise
  // term.
  const std::vector<float> quiet(16000 * 21, 0.0f);
  ASSERT_TRUE(transcribe_in_segments(engine, quiet, std::nullopt, "fr", 144000, 4800));
  // Stops the test before inputs[1] is read if fewer than two buffers arrived.
  ASSERT_GE(engine.inputs.size(), 2u);
  EXPECT_EQ(engine.inputs[0][0], dithered[0]);
  EXPECT_EQ(engine.inputs[1][0], dithered[0]);
}

// Words starting at or after the pre-roll stay, so "the" at exactly 1.0 s is kept. The untouched
// text comes back when there is no word list, when the pre-roll is zero, when no word would
// remain, or when a French remainder would start in lower case.
TEST(DropPrerollWords, KeepsOnlyWordsAfterThePreRoll) {
  auto output = [](std::string text, std::vector<TimedWord> words) {
    TranscriptionOutput out = said(std::move(text));
    out.words = std::move(words);
    return out;
  };
  const std::vector<TimedWord> english = {{"so", 0.4f}, {"the", 1.0f}, {"plan", 1.3f}, {",", 1.4f}, {"works", 1.6f},
                                          {"!", 1.9f}};
  // The first word past 1.0 s is the lower-case "le", so French keeps the full text, while the
  // same list under "en" is trimmed to "le plan marche".
  const std::vector<TimedWord> french = {{"Donc", 0.4f}, {"le", 1.1f}, {"plan", 1.3f}, {"marche", 1.6f}};
  // Here the first kept word is "Le", whose capital lets the French trim go ahead.
  const std::vector<TimedWord> french_upper = {{"donc", 0.4f}, {"Le", 1.1f}, {"plan", 1.3f}};
  struct Case {
    const char* name;
    TranscriptionOutput out;
    float preroll;
    const char* language;
    const char* expected;
  };
  const Case cases[] = {
      {"English trimmed, punctuation glued", output("so the plan, works!", english), 1.0f, "en", "the plan, works!"},
      {"no pre-roll", output("so the plan, works!", english), 0.0f, "en", "so the plan, works!"},
      {"no word list", said("so the plan"), 1.0f, "en", "so the plan"},
      {"all words in the pre-roll", output("so the", {{"so", 0.1f}, {"the", 0.2f}}), 1.0f, "en", "so the"},
      {"French starting lower-case keeps the text", output("Donc le plan marche", french), 1.0f, "fr",
       "Donc le plan marche"},
      {"French starting upper-case is trimmed", output("donc Le plan", french_upper), 1.0f, "fr", "Le plan"},
      {"French accented lower-case start keeps the text",
       output("Donc élan fort", {{"Donc", 0.2f}, {"élan", 1.2f}, {"fort", 1.5f}}), 1.0f, "fr", "Donc élan fort"},
      {"same lower-case start in English is trimmed", output("Donc le plan marche", french), 1.0f, "en",
       "le plan marche"},
  };
  for (const auto& c : cases) EXPECT_EQ(drop_preroll_words(c.out, c.preroll, c.language), c.expected) << c.name;
}

// The variable is changed between calls within one process, so caching its value after the first
// read would break this test.
TEST(AssessmentRouter, VariableIsReadAtEveryCall) {
  const char* name = "QUILLORA_ENABLE_PARAKEET_ASSESSMENT_ROUTER";
  struct Case {
    const char* value;
    bool on;
  };
  // Surrounding whitespace is ignored, but the spelling must match exactly: "true" and "TRUE"
  // switch it on, while "True" and "ON" do not. The invalid byte must simply read as off.
  const Case cases[] = {{"1", true},      {"on", true},   {"yes", true},  {" yes \t", true}, {"true", true},
                        {"TRUE", true},   {"True", false}, {"ON", false}, {"0", false},      {"", false},
                        {"\xff", false},  {"yes please", false}};
  for (const auto& c : cases) {
    setenv(name, c.value, 1);
    EXPECT_EQ(is_assessment_router_enabled(), c.on) << c.value;
  }
  // With the switch on, routing also needs French and a score of at least 1.0; 0.99 is refused,
  // and "f" does not pass as French.
  setenv(name, "1", 1);
  EXPECT_TRUE(should_route_assessment_retry("fr", 1.0f));
  EXPECT_TRUE(should_route_assessment_retry("fr-CA", 2.5f));
  EXPECT_FALSE(should_route_assessment_retry("fr", 0.99f));
  EXPECT_FALSE(should_route_assessment_retry("en", 3.0f));
  EXPECT_FALSE(should_route_assessment_retry("f", 3.0f));
  // Removes the variable so that later tests in this process don't inherit it, then checks that
  // unset means off, even for a score that routed before.
  unsetenv(name);
  EXPECT_FALSE(is_assessment_router_enabled());
  EXPECT_FALSE(should_route_assessment_retry("fr", 3.0f));
}

TEST(AcceptAssessmentRetry, Rules) {
  const char* six = "nous avons fini le projet hier";
  const char* six_other = "nous avons terminé le projet hier";
  struct Case {
    const char* name;
    const char* current;
    float current_score;
    const char* retry;
    float retry_score;
    bool accepted;
  };
  // At equal scores the text decides. Removing a tripled "le projet" is enough, and so is growing
  // from three words to eight, but growing from six to nine is not.
  const Case cases[] = {
      {"score better by more than 0.2", six, 1.45f, six_other, 1.2f, true},
      {"score better by 0.15 only", six, 1.35f, six_other, 1.2f, false},
      {"blank retry", six, 5.0f, "  ", 0.0f, false},
      {"retry without substantive words", six, 5.0f, "euh", 0.0f, false},
      {"retry drops a repeated run", "le projet le projet le projet est fini", 1.0f, "le projet est fini", 1.0f,
       true},
      {"much longer retry", "nous avons fini", 1.0f, "nous avons fini le projet hier soir tard", 1.0f, true},
      {"three words longer only", six, 1.0f, "nous avons fini le projet hier soir très tard", 1.0f, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(accept_assessment_retry(c.current, c.current_score, c.retry, c.retry_score), c.accepted) << c.name;
}

// The full pass must be at least comparable in length to the segmented text: nine words against
// eight are taken, seven against nine are not. Length alone isn't enough, since the nine-word
// retry with "we will" three times loses to five clean words.
TEST(AcceptFullRetry, Rules) {
  struct Case {
    const char* name;
    const char* segmented;
    const char* full;
    float duration;
    const char* language;
    bool accepted;
  };
  const Case cases[] = {
      {"as long: taken", "we will meet the team on monday morning", "we will meet the whole team on monday morning",
       4.0f, "en", true},
      {"shorter: kept", "we will meet the whole team on monday morning", "we will meet the team on monday", 4.0f,
       "en", false},
      {"blank retry", "we will meet", " ", 4.0f, "en", false},
      {"fewer than three words", "we", "we met", 3.0f, "en", false},
      {"repeated run (code 2)", "we will meet the team", "we will we will we will meet the team", 4.0f, "en",
       false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(accept_full_retry(c.segmented, c.full, c.duration, c.language), c.accepted) << c.name;
}

// A mismatch is reported only for texts of 40 characters or more and a definite selection, so
// "auto" never differs. Regional tags are compared by base language: "zh" agrees with both zh-Hans
// and zh-Hant.
TEST(DiffersFromSelectedLanguage, OnTheTableIdentifier) {
  const std::string forty(40, 'a');
  const std::string thirty_nine(39, 'a');
  const std::string accented = std::string(39, 'a') + "é";  // 40 characters, 41 bytes
  // The table fixes the answer for each text, which keeps the length and tag rules apart from real
  // detection; a run of one letter has no language of its own.
  const platform::FakeTextLanguageIdentifier fake({{forty, "en"}, {accented, "fr"}});
  struct Case {
    // Refers to the strings declared above, which outlive the table.
    const std::string& text;
    const char* selected;
    bool differs;
  };
  const Case cases[] = {
      {forty, "auto", false},   {thirty_nine, "fr", false}, {forty, "fr", true},       {forty, "en", false},
      {accented, "fr", false},  {accented, "en", true},     {forty, "zh-Hans", true},  {forty, "pt-BR", true},
  };
  for (const auto& c : cases) EXPECT_EQ(differs_from_selected_language(fake, c.text, c.selected), c.differs)
      << c.text << " / " << c.selected;
  // No table entries here; "zh" is the answer for whatever text is asked about.
  const platform::FakeTextLanguageIdentifier chinese({}, "zh");
  EXPECT_FALSE(differs_from_selected_language(chinese, forty, "zh-Hans"));
  EXPECT_FALSE(differs_from_selected_language(chinese, forty, "zh-Hant"));
  EXPECT_TRUE(differs_from_selected_language(chinese, forty, "ja"));
}

// Runs the real detector on clear sentences and on input it can't classify. Empty text, digits and
// broken UTF-8 must all come back as "en" and not fail.
TEST(DiffersFromSelectedLanguage, OnTheCompactDetector) {
  const auto cld2 = platform::make_cld2_text_language_identifier();
  struct Case {
    const char* text;
    const char* language;
  };
  const Case cases[] = {
      {"The meeting with the new client has been moved to Thursday afternoon at three.", "en"},
      {"La réunion avec le nouveau client a été déplacée à jeudi après-midi à quinze heures.", "fr"},
      {"Das Treffen mit dem neuen Kunden wurde auf Donnerstag Nachmittag verschoben.", "de"},
      {"La reunión con el nuevo cliente se ha trasladado al jueves por la tarde.", "es"},
      {"", "en"},
      {"12345 67890 !!!", "en"},
      {"\xff\xfe broken \xc3", "en"},
  };
  for (const auto& c : cases) EXPECT_EQ(cld2->identify(c.text), c.language) << c.text;
  EXPECT_TRUE(differs_from_selected_language(*cld2, cases[0].text, "fr"));
  EXPECT_FALSE(differs_from_selected_language(*cld2, cases[1].text, "fr"));
  // This overload takes no identifier, yet must agree with the call above on the same French
  // sentence.
  EXPECT_FALSE(differs_from_selected_language(cases[1].text, "fr"));
}

// A quarter second at 16 kHz is 4000 samples, so ten become 4010. The vector grows in place, and
// the checks at indexes 9 and 10 show that the last original sample is intact and the zeros start
// right after it.
TEST(AppendTrailingSilence, AddsQuarterSecondOfZeros) {
  std::vector<float> samples(10, 0.5f);
  append_trailing_silence(samples);
  ASSERT_EQ(samples.size(), 4010u);
  EXPECT_EQ(samples[9], 0.5f);
  EXPECT_EQ(samples[10], 0.0f);
  EXPECT_EQ(samples.back(), 0.0f);
}

}  // namespace
}  // namespace quillora::dictation
