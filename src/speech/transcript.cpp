/*
 * Joins decoded tokens into running text and, in the same pass, groups them into timed words with
 * a confidence. The text and the words are built separately: spaces go only into the text, while
 * one open accumulator gathers the pieces of the current word until a new word or a punctuation
 * mark closes it. Transcripts of successive pieces of audio are then joined with
 * append_transcript, which leaves times as they are, so each piece needs its offset when it is
 * built.
 */
#include "speech/transcript.h"

#include <algorithm>

#include "core/text.h"

namespace quillora::speech {
namespace {

bool is_connector(std::string_view text) {
  return text == "'" || text == "-" || text == "\xE2\x80\x99";  // ' - ’
}

struct WordAccumulator {
  RecognizedWord word;
  double probability_sum = 0.0;
  int tokens = 0;
  bool open = false;
};

}  // namespace

Transcript build_transcript(std::span<const DecodedToken> tokens, const Vocabulary& vocab, float frame_secs,
                            float offset_secs) {
  Transcript out;
  WordAccumulator current;
  bool pending_space = false;

  auto close = [&] {
    if (!current.open) return;
    // An open word has at least one token, because add_token opens it and counts in the same call,
    // so the division is never by zero.
    current.word.confidence = static_cast<float>(current.probability_sum / current.tokens);
    out.words.push_back(std::move(current.word));
    current = WordAccumulator{};
  };
  auto add_token = [&](const DecodedToken& t, const std::string& text) {
    const float start = offset_secs + static_cast<float>(t.frame) * frame_secs;
    // A duration of 0 still counts as one frame: frame 10 at 0.08 s per frame runs from 0.80 to
    // 0.88.
    const float end = offset_secs + static_cast<float>(t.frame + std::max(t.duration, 1)) * frame_secs;
    if (!current.open) {
      current.open = true;
      current.word.start_secs = start;
    }
    current.word.text += text;
    // The maximum keeps the end from moving back when a later token has an earlier end.
    current.word.end_secs = std::max(current.word.end_secs, end);
    current.probability_sum += t.probability;
    ++current.tokens;
  };
  auto is_continuation = [&](size_t index) {
    if (index >= tokens.size()) return false;
    const auto& next = vocab.token(tokens[index].id);
    return next.kind == Vocabulary::Kind::word_piece && !next.starts_word;
  };

  for (size_t i = 0; i < tokens.size(); ++i) {
    const auto& t = tokens[i];
    if (t.id < 0 || static_cast<size_t>(t.id) >= vocab.size()) continue;
    const auto& token = vocab.token(t.id);
    switch (token.kind) {
      case Vocabulary::Kind::special: continue;
      case Vocabulary::Kind::marker:
        // A bare marker adds no text itself; it makes the next punctuation or word piece act as if
        // it had a space before it.
        pending_space = true;
        continue;
      case Vocabulary::Kind::punctuation: {
        const bool space_before = token.starts_word || pending_space;
        if (space_before) out.text += ' ';
        out.text += token.text;
        // Looks one token ahead: "▁don", "'", "t" stay one word, while an apostrophe followed by a
        // new word or by nothing becomes a word of its own.
        pending_space = false;
        // An apostrophe or hyphen inside a word ("don't", "well-known") stays in it.
        if (current.open && !space_before && is_connector(token.text) && is_continuation(i + 1)) {
          add_token(t, token.text);
          continue;
        }
        close();
        add_token(t, token.text);
        close();
        continue;
      }
      case Vocabulary::Kind::word_piece: {
        // A piece after punctuation opens a new word even without a space: "3", ".", "5" give the
        // text "3.5" but three words.
        const bool new_word = token.starts_word || pending_space || !current.open;
        if (token.starts_word || pending_space) out.text += ' ';
        out.text += token.text;
        pending_space = false;
        if (new_word) close();
        add_token(t, token.text);
        continue;
      }
    }
  }
  close();
  // The first word's marker puts a space at the front of the text, which is removed here.
  out.text = std::string(trim_chars(out.text, " "));
  return out;
}

void append_transcript(Transcript& whole, Transcript&& piece) {
  if (!piece.text.empty()) {
    if (!whole.text.empty()) whole.text += ' ';
    whole.text += piece.text;
  }
  whole.words.insert(whole.words.end(), std::make_move_iterator(piece.words.begin()),
                     std::make_move_iterator(piece.words.end()));
}

}  // namespace quillora::speech
