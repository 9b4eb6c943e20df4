#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transcription/service_hooks.h"
#include "transcription/transcription_output.h"

namespace quillora::transcription {
namespace {

std::vector<speech::RecognizedWord> recognised(std::initializer_list<std::tuple<const char*, float, float>> words) {
  std::vector<speech::RecognizedWord> out;
  for (const auto& [text, start, confidence] : words) out.push_back({text, start, start + 0.1f, confidence});
  return out;
}

TEST(TranscriptionOutput, PunctuationJoinsTheWordBeforeWithTheLowerConfidence) {
  const auto words = group_text_words(recognised({{"Hello", 0.0f, 0.9f}, {",", 0.2f, 0.4f}, {"world", 0.5f, 0.8f},
                                                  {"?", 0.9f, 0.95f}}));
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].text, "Hello,");
  EXPECT_FLOAT_EQ(words[0].confidence, 0.4f);
  EXPECT_FLOAT_EQ(words[0].start_secs, 0.0f);
  EXPECT_EQ(words[1].text, "world?");
  EXPECT_FLOAT_EQ(words[1].confidence, 0.8f);
}

// Where a word ends travels with it: a mark joined to it leaves its end as it was; a
// changed run ends where the last word it replaces ended; an inserted word has no end.
TEST(TranscriptionOutput, WordsKeepWhereTheyEnd) {
  const auto grouped = group_text_words(recognised({{"Hello", 0.0f, 0.9f}, {",", 0.2f, 0.4f}, {"world", 0.5f, 0.8f}}));
  ASSERT_EQ(grouped.size(), 2u);
  EXPECT_FLOAT_EQ(grouped[0].end_secs, 0.1f);
  EXPECT_FLOAT_EQ(grouped[1].end_secs, 0.6f);

  const std::vector<TextWord> old{{"to", 0.5f, 0.7f, 0.6f}, {"fig", 0.7f, 0.6f, 0.85f}, {"ma", 0.9f, 0.5f, 1.1f}};
  const auto aligned = align_words(old, "please to Figma");
  ASSERT_EQ(aligned.words.size(), 3u);
  EXPECT_TRUE(std::isnan(aligned.words[0].end_secs));
  EXPECT_FLOAT_EQ(aligned.words[1].end_secs, 0.6f);
  EXPECT_FLOAT_EQ(aligned.words[2].end_secs, 1.1f);
}

TEST(TranscriptionOutput, AlignedWordsSpellTheFinalText) {
  const std::vector<TextWord> old{{"send", 0.0f, 0.9f}, {"it", 0.3f, 0.8f}, {"to", 0.5f, 0.7f},
                                  {"fig", 0.7f, 0.6f},  {"ma", 0.9f, 0.5f}, {"now.", 1.2f, 0.95f}};
  struct Case {
    const char* text;
    std::vector<std::string> words;
    std::vector<float> starts;  // NaN for an inserted word
    std::vector<float> confidences;
    bool stable;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {"send it to fig ma now.", {"send", "it", "to", "fig", "ma", "now."}, {0.0f, 0.3f, 0.5f, 0.7f, 0.9f, 1.2f},
       {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.95f}, true},
      // a changed run takes its first word's start and the run's lowest confidence
      {"send it to Figma now.", {"send", "it", "to", "Figma", "now."}, {0.0f, 0.3f, 0.5f, 0.7f, 1.2f},
       {0.9f, 0.8f, 0.7f, 0.5f, 0.95f}, false},
      // an inserted word has no start
      {"please send it to fig ma now.", {"please", "send", "it", "to", "fig", "ma", "now."},
       {nan, 0.0f, 0.3f, 0.5f, 0.7f, 0.9f, 1.2f}, {0.9f, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.95f}, false},
      // removed words leave no trace
      {"send to fig ma now.", {"send", "to", "fig", "ma", "now."}, {0.0f, 0.5f, 0.7f, 0.9f, 1.2f},
       {0.9f, 0.7f, 0.6f, 0.5f, 0.95f}, false},
      {"", {}, {}, {}, false},
  };
  for (const auto& c : cases) {
    const auto aligned = align_words(old, c.text);
    ASSERT_EQ(aligned.words.size(), c.words.size()) << c.text;
    EXPECT_EQ(aligned.stable, c.stable) << c.text;
    for (size_t i = 0; i < c.words.size(); ++i) {
      EXPECT_EQ(aligned.words[i].text, c.words[i]) << c.text;
      if (std::isnan(c.starts[i]))
        EXPECT_TRUE(std::isnan(aligned.words[i].start_secs)) << c.text << " " << i;
      else
        EXPECT_FLOAT_EQ(aligned.words[i].start_secs, c.starts[i]) << c.text << " " << i;
      EXPECT_FLOAT_EQ(aligned.words[i].confidence, c.confidences[i]) << c.text << " " << i;
    }
  }
}

TEST(TranscriptionOutput, SentenceSegmentsMeetEachOtherAndEndAtTheAudioEnd) {
  const float nan = std::nanf("");
  const std::vector<TextWord> words{{"Hello", 0.4f, 1.0f},  {"world.", 0.8f, 1.0f}, {"How", nan, 1.0f},
                                    {"are", 1.9f, 1.0f},    {"you?", 2.2f, 1.0f},   {"Fine", 3.0f, 1.0f}};
  const auto segments = sentence_segments(words, 4.5f);
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0], (TimedSegment{"Hello world.", 0.4f, 0.4f}));  // the untimed next sentence starts with it
  EXPECT_EQ(segments[1], (TimedSegment{"How are you?", 0.4f, 3.0f}));
  EXPECT_EQ(segments[2], (TimedSegment{"Fine", 3.0f, 4.5f}));
  EXPECT_TRUE(sentence_segments({}, 2.0f).empty());
}

TEST(TranscriptionOutput, ConfidencePayloadJsonForm) {
  const std::vector<TextWord> words{{"Hello,", 0.0f, 0.5f}, {"world", 0.3f, 1.0f}};
  const auto payload = confidence_payload(words, false);
  EXPECT_EQ(payload.engine, "parakeet-v3");
  EXPECT_FLOAT_EQ(payload.overall_confidence, 0.75f);
  const std::string text = payload.serialize();
  EXPECT_EQ(text,
            R"({"engine":"parakeet-v3","overall_confidence":0.75,"mapping_stable":false,)"
            R"("words":[{"text":"Hello,","confidence":0.5},{"text":"world","confidence":1.0}]})");
  auto back = TranscriptionConfidencePayload::deserialize(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, payload);
  for (const char* bad : {"", "[]", "{\"engine\":1}", "not json"})
    EXPECT_FALSE(TranscriptionConfidencePayload::deserialize(bad)) << bad;
}

// A stored payload reads only with every member present and of its type, in an object;
// members it does not know are passed over.
TEST(TranscriptionOutput, ConfidencePayloadRefusesMissingAndMistypedMembers) {
  const Json base = Json::parse(R"({"engine":"e","overall_confidence":0.5,"mapping_stable":true,)"
                                R"("words":[{"text":"a","confidence":0.25}]})");
  struct Case {
    const char* member;
    const char* value;  // null: the member is left out
  };
  const Case refused[] = {
      {"engine", nullptr},
      {"overall_confidence", nullptr},
      {"mapping_stable", nullptr},
      {"words", nullptr},
      {"engine", "null"},
      {"overall_confidence", R"("0.5")"},
      {"mapping_stable", "1"},
      {"words", R"("a")"},
      {"words", "[5]"},
      {"words", R"([["a",0.5]])"},
      {"words", R"([{"confidence":0.5}])"},
      {"words", R"([{"text":"a"}])"},
      {"words", R"([{"text":1,"confidence":0.5}])"},
      {"words", R"([{"text":"a","confidence":null}])"},
  };
  for (const auto& c : refused) {
    Json doc = base;
    if (c.value) doc[c.member] = Json::parse(c.value);
    else doc.erase(c.member);
    EXPECT_FALSE(TranscriptionConfidencePayload::deserialize(doc.dump())) << doc.dump();
  }
  EXPECT_FALSE(TranscriptionConfidencePayload::deserialize(R"(["e",0.5,true,[]])"));

  Json extra = base;
  extra["source"] = "x";
  extra["words"][0]["start"] = 1;
  auto read = TranscriptionConfidencePayload::deserialize(extra.dump());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (TranscriptionConfidencePayload{"e", 0.5f, true, {{"a", 0.25f}}}));
}

// JSON has no infinity: a confidence beyond the float range would be written as null
// and the stored payload would no longer read. It is refused when read instead; the
// largest float itself is written as text beyond it and still reads.
TEST(TranscriptionOutput, ConfidencePayloadRefusesConfidencesBeyondTheFloatRange) {
  for (const char* beyond :
       {R"({"engine":"e","overall_confidence":1e39,"mapping_stable":true,"words":[]})",
        R"({"engine":"e","overall_confidence":-1e39,"mapping_stable":true,"words":[]})",
        R"({"engine":"e","overall_confidence":0.5,"mapping_stable":true,"words":[{"text":"a","confidence":1e300}]})"})
    EXPECT_FALSE(TranscriptionConfidencePayload::deserialize(beyond)) << beyond;

  TranscriptionConfidencePayload largest{"e", std::numeric_limits<float>::max(), true,
                                         {{"a", -std::numeric_limits<float>::max()}}};
  auto back = TranscriptionConfidencePayload::deserialize(largest.serialize());
  ASSERT_TRUE(back) << largest.serialize();
  EXPECT_EQ(*back, largest);
}

TEST(VocabularyTerms, WeightsOrderAndCap) {
  const auto terms = gather_vocabulary_terms({" Figma ", "", "Quillora"}, {"figma", "Kubernetes"}, {"gRPC"});
  EXPECT_EQ(terms, (std::vector<VocabularyTerm>{
                       {"Figma", 14}, {"Quillora", 14}, {"Kubernetes", 10}, {"gRPC", 8}}));
  // A learned term met twice keeps the forms it was learned from; the user's own word has none.
  const std::vector<LearnedWord> learned = {{"katrin", {"Katrina"}}, {"figma", {"figmo"}}};
  EXPECT_EQ(gather_vocabulary_terms({"Figma"}, {"Katrin"}, learned),
            (std::vector<VocabularyTerm>{{"Figma", 14}, {"Katrin", 10, {"Katrina"}}}));
  std::vector<std::string> many;
  for (int i = 0; i < 30; ++i) many.push_back("term" + std::to_string(i));
  const auto capped = gather_vocabulary_terms(many, {"profile"}, {"adaptive"});
  ASSERT_EQ(capped.size(), kMaxVocabularyTerms);
  EXPECT_EQ(capped.back().text, "term23");
}

}  // namespace
}  // namespace quillora::transcription
