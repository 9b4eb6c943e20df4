#pragma once

#include <span>
#include <string>
#include <vector>

#include "speech/tdt_decoder.h"
#include "speech/vocabulary.h"

namespace quillora::speech {

// One recognised word. A punctuation mark is a word of its own.
struct RecognizedWord {
  std::string text;
  float start_secs = 0.0f;  // first token's frame x frame length
  float end_secs = 0.0f;    // last token's frame plus its duration (at least one frame)
  float confidence = 0.0f;  // mean probability of the word's tokens
};

struct Transcript {
  std::string text;
  std::vector<RecognizedWord> words;
};

// Turns decoded tokens into text and timed words. `offset_secs` is added to every time
// (the start of the piece of audio the tokens came from).
Transcript build_transcript(std::span<const DecodedToken> tokens, const Vocabulary& vocab, float frame_secs,
                            float offset_secs = 0.0f);

// Appends `piece` to `whole`: texts joined by one space, words moved over.
void append_transcript(Transcript& whole, Transcript&& piece);

}  // namespace quillora::speech
