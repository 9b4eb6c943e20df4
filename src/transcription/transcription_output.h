#pragma once

#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "diagnostics/observability_records.h"
#include "speech/transcript.h"
#include "core/members_of.h"
#include "core/type_collection.h"

namespace quillora::transcription {

// One word of a transcript and where it starts, in seconds from the first sample given
// to the recognition; NaN for a word no recognised word stands behind.
struct TimedWord {
  std::string text;
  float start_secs = 0.0f;
  // Where the word ends, on the same clock; none when the recognition did not say.
  std::optional<float> end_secs;

  TimedWord() = default;
  TimedWord(std::string word, float start, std::optional<float> end = std::nullopt)
      : text(std::move(word)), start_secs(start), end_secs(end) {}
  bool operator==(const TimedWord&) const = default;
};

// One sentence of a transcript with its timing, in seconds from the start of the audio.
struct TimedSegment {
  std::string text;
  float start = 0.0f;
  float end = 0.0f;
  bool operator==(const TimedSegment&) const = default;
};
using TimedTextSegment = TimedSegment;

struct ConfidenceWord {
  std::string text;
  float confidence = 0.0f;
  bool operator==(const ConfidenceWord&) const = default;
};

// Per-word confidence of one transcript; history stores it as JSON text.
struct TranscriptionConfidencePayload {
  std::string engine;
  float overall_confidence = 0.0f;
  bool mapping_stable = true;
  std::vector<ConfidenceWord> words;

  // One compact JSON object: "engine", "overall_confidence", "mapping_stable", "words".
  std::string serialize() const;
  static Result<TranscriptionConfidencePayload> deserialize(std::string_view text);
  bool operator==(const TranscriptionConfidencePayload&) const = default;
};

inline constexpr std::string_view kConfidenceEngine = "parakeet-v3";

struct FirstPassAssessment;

struct TranscriptionOutput {
  std::string text;
  std::optional<TranscriptionConfidencePayload> confidence_payload;
  std::optional<std::vector<TimedSegment>> segments;
  std::optional<std::vector<TimedWord>> words;
  std::vector<diagnostics::PipelineStepTiming> stage_timings;
  // Filled by the manager; held by pointer so this header stays light.
  std::shared_ptr<const FirstPassAssessment> first_pass;
};

// A word of the text with the recognised words behind it: a punctuation mark joins the
// word before it.
struct TextWord {
  std::string text;
  float start_secs = 0.0f;
  float confidence = 0.0f;
  float end_secs = std::numeric_limits<float>::quiet_NaN();  // NaN: not known

  TextWord() = default;
  TextWord(std::string word, float start, float word_confidence,
           float end = std::numeric_limits<float>::quiet_NaN())
      : text(std::move(word)), start_secs(start), confidence(word_confidence), end_secs(end) {}
};
std::vector<TextWord> group_text_words(std::span<const speech::RecognizedWord> words);

struct AlignedWords {
  std::vector<TextWord> words;  // the words of the final text, in order
  bool stable = true;           // every word is one the recognition gave unchanged
};
// The words of `final_text` with the times and confidences of `recognised`: a word kept
// as it was keeps its own; a changed run takes the start and lowest confidence of the run
// it replaces; an inserted word has no start (NaN) and its neighbours' lower confidence.
AlignedWords align_words(std::span<const TextWord> recognised, std::string_view final_text);

// Sentences of the words (a sentence ends at a word ending in . ! ? or …); each ends where
// the next starts, the last at `audio_secs`.
std::vector<TimedSegment> sentence_segments(std::span<const TextWord> words, float audio_secs);

TranscriptionConfidencePayload confidence_payload(std::span<const TextWord> words, bool mapping_stable);

// The pages' type descriptions (see core/type_collection.h).
TypeRef confidence_word_type_info(TypeCollection& types);
TypeRef transcription_confidence_payload_type_info(TypeCollection& types);

}  // namespace quillora::transcription

// The page forms of the confidence records come from their member tables
// (core/member_table.h).
QUILLORA_MEMBER_TABLE(quillora::transcription::ConfidenceWord);
QUILLORA_MEMBER_TABLE(quillora::transcription::TranscriptionConfidencePayload);
