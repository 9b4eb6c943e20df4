#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quillora::speech {

// The ceiling of vocab.txt, checked before it is read (the real one is a few KiB).
inline constexpr uint64_t kVocabularyMaxBytes = 4ull << 20;

// The token table of a Parakeet model, read from its "vocab.txt": one "<token> <id>"
// per line, ids 0..n-1 each once, "▁" (U+2581) marking a token that starts a word, and
// "<blk>" the blank of the token-and-duration decoder, which must have the last id.
class Vocabulary {
 public:
  enum class Kind : uint8_t {
    word_piece,   // letters, digits or mixed text
    punctuation,  // only punctuation marks (after the word marker)
    marker,       // the bare word marker "▁"
    special,      // "<unk>", "<blk>", "<0x0A>" ...: never text
  };

  struct Token {
    std::string text;  // without the word marker
    bool starts_word = false;
    Kind kind = Kind::word_piece;
  };

  static Result<Vocabulary> load(const std::filesystem::path& path);
  // From the file's text; `file_name` only names it in errors.
  static Result<Vocabulary> parse(std::string_view text, std::string_view file_name);

  size_t size() const { return tokens_.size(); }
  int blank_id() const { return blank_id_; }
  const Token& token(int id) const { return tokens_[static_cast<size_t>(id)]; }

 private:
  std::vector<Token> tokens_;
  int blank_id_ = -1;
};

// True when `text` is not empty and every code point in it is Unicode punctuation.
bool is_punctuation_text(std::string_view text);

}  // namespace quillora::speech
