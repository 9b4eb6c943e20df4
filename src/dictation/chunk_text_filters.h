#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dictation/chunk_records.h"

// Step 10 of the chunk pipeline: chunk texts of Parakeet V3 sessions dropped as likely
// hallucinations. First the blocklist of single stock words in short chunks, then, in
// French sessions, short phrases made only of common English words.
namespace quillora::dictation {

// The text trimmed, without its trailing periods and then its trailing commas, fully
// lower-cased, is one of the 52 blocklisted words.
bool is_blocklisted_hallucination(std::string_view text);
// The text (trimmed, trailing periods, commas, exclamation and question marks removed,
// lower-cased) has 1 to 3 words, each one of the 17 English fragment words.
bool is_short_english_fragment(std::string_view text);

struct ChunkFilterResult {
  std::string text;               // unchanged, or empty when dropped
  bool blocklist_dropped = false; // counts in `filtered_chunks`
  bool fragment_dropped = false;
};

// `word_count` is W, the text's word count before the filters (step 9).
ChunkFilterResult apply_chunk_text_filters(const ChunkTextSession& session, const ChunkFacts& chunk,
                                           std::string text, uint64_t word_count);

}  // namespace quillora::dictation
