#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillora::transcription {

// The right text without its longest run of leading words (1 to k) that repeats the
// left text's trailing words after normalisation; the right text unchanged when no run
// matches. A lone article or preposition does not count as a run.
std::string stitch_chunk_texts(std::string_view left, std::string_view right, size_t k);

}  // namespace quillora::transcription
