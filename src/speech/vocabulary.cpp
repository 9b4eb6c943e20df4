/*
 * Reads a token table from text and classifies each token so that later stages can tell words,
 * punctuation, markers and special tokens apart. load reads the file under a size ceiling and
 * hands its text to parse, which fills a table of optional slots by id, in whatever order the
 * lines come. Only when the slots have no gap and the blank holds the last id are they moved into
 * the Vocabulary, so a caller gets either a complete table or an error.
 */
#include "speech/vocabulary.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/files.h"
#include "core/read_limits.h"

namespace quillora::speech {
namespace {

constexpr std::string_view kWordMarker = "\xE2\x96\x81";  // U+2581 LOWER ONE EIGHTH BLOCK
constexpr std::string_view kBlank = "<blk>";

bool is_special(std::string_view piece) {
  // The length test leaves "<" and "<>" as ordinary tokens.
  return piece.size() >= 3 && piece.front() == '<' && piece.back() == '>';
}

}  // namespace

bool is_punctuation_text(std::string_view text) {
  if (text.empty()) return false;
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative value for malformed UTF-8, which makes the text not punctuation.
    // Symbols such as "$" or "+" are outside the Unicode punctuation categories and fail as well.
    if (c < 0 || !u_ispunct(c)) return false;
  }
  return true;
}

Result<Vocabulary> Vocabulary::load(const std::filesystem::path& path) {
  // Errors carry the bare file name, not the whole path.
  const auto name = path.filename().string();
  auto text = read_file_within(path, kVocabularyMaxBytes);
  if (!text) return fail(fmt::format("{}: cannot be read: {}", name, text.error().message));
  return parse(*text, name);
}

Result<Vocabulary> Vocabulary::parse(std::string_view text, std::string_view file_name) {
  // An empty slot means that no line has given this id yet, which is how both duplicates and gaps
  // are found.
  std::vector<std::optional<Token>> slots;
  Vocabulary vocab;
  // Every id from 0 up needs a line of its own, so an id past the number of lines can
  // never be complete: it is refused before it sizes the table.
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  size_t line_no = 0;
  size_t count = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines are skipped but still counted, so the line numbers in errors match the file.
    if (line.empty()) continue;
    // Splitting at the last space lets the token itself contain spaces; a space at position 0
    // would mean an empty token.
    const auto space = line.rfind(' ');
    if (space == std::string_view::npos || space == 0) {
      return fail(fmt::format("{} line {}: expected \"<token> <id>\"", file_name, line_no));
    }
    const auto piece = line.substr(0, space);
    const auto id_text = line.substr(space + 1);
    size_t id = 0;
    const auto [ptr, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    // from_chars accepts no sign or leading blank for an unsigned type, and the pointer test
    // refuses trailing characters such as "12x".
    if (ec != std::errc{} || ptr != id_text.data() + id_text.size()) {
      return fail(fmt::format("{} line {}: \"{}\" is not a token id", file_name, line_no, id_text));
    }
    // A final newline makes `lines` one higher than the real number of lines: three tokens give 4,
    // so id 3 passes here and is caught by the gap check below.
    if (id > 10'000'000 || id >= lines)
      return fail(fmt::format("{} line {}: token id {} is out of range", file_name, line_no, id));
    if (id >= slots.size()) slots.resize(id + 1);
    if (slots[id]) return fail(fmt::format("{} line {}: token id {} appears twice", file_name, line_no, id));

    Token token;
    std::string_view body = piece;
    if (body.starts_with(kWordMarker)) {
      token.starts_word = true;
      body.remove_prefix(kWordMarker.size());
    }
    token.text = std::string(body);
    // Tests the whole piece, marker included, so a bracketed token behind a word marker is not
    // special. This comes before the other kinds so that special tokens never count as text.
    if (is_special(piece)) {
      token.kind = Kind::special;
      token.starts_word = false;
      if (piece == kBlank) vocab.blank_id_ = static_cast<int>(id);
    } else if (body.empty()) {
      token.kind = Kind::marker;
    } else if (is_punctuation_text(body)) {
      token.kind = Kind::punctuation;
    }
    slots[id] = std::move(token);
    ++count;
  }
  if (count == 0) return fail(fmt::format("{}: holds no tokens", file_name));
  for (size_t id = 0; id < slots.size(); ++id) {
    if (!slots[id]) return fail(fmt::format("{}: token id {} is missing", file_name, id));
  }
  if (vocab.blank_id_ < 0) return fail(fmt::format("{}: has no blank token \"{}\"", file_name, kBlank));
  // The decoder's token logits end with the blank; one anywhere else means this table
  // does not belong to the model and its ids would name the wrong tokens.
  if (static_cast<size_t>(vocab.blank_id_) != slots.size() - 1) {
    return fail(fmt::format("{}: the blank token \"{}\" has id {}, but it must be the last id, {}", file_name, kBlank,
                            vocab.blank_id_, slots.size() - 1));
  }
  vocab.tokens_.reserve(slots.size());
  // The gap check above guarantees that each slot holds a value to move out.
  for (auto& slot : slots) vocab.tokens_.push_back(std::move(*slot));
  return vocab;
}

}  // namespace quillora::speech
