#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillora::transcription {

// What is left of the right text once its longest run of leading words (1 to k) that
// repeats the left text's trailing words after normalisation is removed. A lone article
// or preposition does not count as a run. Only the repeated words go: the marks after
// the last of them ("," of "store,") are carried over to the join.
struct ChunkStitch {
  std::string carried;  // the marks after the last removed word; empty when none was removed
  std::string rest;     // the words after the run joined by single spaces; the right text unchanged without a run
  size_t removed = 0;   // words removed
};
ChunkStitch stitch_chunk_texts(std::string_view left, std::string_view right, size_t k);

// How the first word of a piece is raised where a sentence starts (the text passes' own
// capitalisation, which leaves protected tokens alone, in the program).
using RaiseFirst = std::string (*)(std::string_view);

// Whether a text ends a sentence with "!", "?" or "…" (trailing white space aside). A
// full stop does not count: it also ends abbreviations and numbers ("5." before "20").
bool ends_with_sentence_mark(std::string_view text);

// Appends a stitched text to `joined`: the carried marks right after it when it ends in a
// letter or digit (its own mark wins otherwise), then a space and the rest when there is
// one. With `raise`, the rest's first word is raised by it when what it follows ends a
// sentence (ends_with_sentence_mark); no other case changes.
void append_stitch(std::string& joined, const ChunkStitch& stitch, RaiseFirst raise = nullptr);

// The joiner of a transcript's pieces: `piece` after `joined` as append_stitch puts a
// text that repeats nothing, or the piece itself when `joined` is empty.
void append_piece(std::string& joined, std::string_view piece, RaiseFirst raise);

}  // namespace quillora::transcription
