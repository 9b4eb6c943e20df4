// JsonTextReader's structure: the depth bound, lists, objects and maps, records matched
// against their shape, and values skipped whole. Tokens and scalars are in
// json_text_reader.cpp.
#include "core/json_text_reader.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "core/json_text_syntax.h"

namespace quillora {

using namespace json_text_syntax;

namespace {
// Shared by enter() and skip_value(), so both ways of counting depth refuse with the same message.
std::string too_deep() { return fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth); }
}  // namespace

// The level is taken before the test, so exactly kMaxJsonDepth open brackets pass and the next one
// fails. Callers eat the bracket first, which puts it inside the error's consumed count. A refused
// level is not given back.
TextStatus JsonTextReader::enter() {
  if (++depth_ > kMaxJsonDepth) return tl::unexpected(error(too_deep()));
  return {};
}

// Pairs with end_sequence(), which gives back the level taken here. A value of another type is
// refused before the depth changes.
TextStatus JsonTextReader::begin_sequence() {
  auto c = skip_whitespace();
  if (!c) return tl::unexpected(peek_error(std::string(kEofValue)));
  if (*c != '[') return tl::unexpected(invalid_type_here("a sequence"));
  eat();
  return enter();
}

// For `[1,2]` successive calls return '1', then eat the comma and return '2', then return none at
// `]`. The returned character stays unread, so the item's own reader starts on it.
TextResult<std::optional<unsigned char>> JsonTextReader::next_item(bool& first, char close, std::string_view eof,
                                                                   std::string_view expected) {
  auto c = skip_whitespace();
  if (!c) return tl::unexpected(peek_error(std::string(eof)));
  if (*c == close) return std::optional<unsigned char>();
  // A comma before the first item is not taken as a separator: in `[,1]` it is returned as the
  // item's first character, and reading the item has to refuse it.
  if (*c == ',' && !first) {
    eat();
    c = skip_whitespace();
  } else if (first) {
    first = false;
  } else {
    return tl::unexpected(peek_error(std::string(expected)));
  }
  // Reached without a character only when the text ends after a comma, where a value is due; hence
  // this message and not `eof`.
  if (!c) return tl::unexpected(peek_error(std::string(kEofValue)));
  // A closing bracket was already accepted above if no comma came before it, so here it can only
  // follow one.
  if (*c == close) return tl::unexpected(peek_error("trailing comma"));
  return c;
}

TextResult<bool> JsonTextReader::next_element(bool& first) {
  auto c = next_item(first, ']', kEofList, "expected `,` or `]`");
  if (!c) return tl::unexpected(c.error());
  return c->has_value();
}

// next_element() leaves the bracket unread when it reports the end; this eats it and lowers the
// depth, so sibling lists do not add up towards the limit.
TextStatus JsonTextReader::end_sequence() {
  auto c = skip_whitespace();
  if (!c) return tl::unexpected(peek_error(std::string(kEofList)));
  if (*c == ']') {
    eat();
    --depth_;
    return {};
  }
  if (*c == ',') {
    // Eating the comma moves the reported position on to the character after it.
    eat();
    if (skip_whitespace() == ']') return tl::unexpected(peek_error("trailing comma"));
  }
  return tl::unexpected(peek_error("trailing characters"));
}

TextStatus JsonTextReader::begin_object(std::string_view expected) {
  auto c = skip_whitespace();
  if (!c) return tl::unexpected(peek_error(std::string(kEofValue)));
  if (*c != '{') return tl::unexpected(invalid_type_here(expected));
  eat();
  return enter();
}

TextResult<std::optional<std::string>> JsonTextReader::next_key(bool& first) {
  auto c = next_item(first, '}', kEofObject, "expected `,` or `}`");
  if (!c) return tl::unexpected(c.error());
  if (!*c) return std::optional<std::string>();
  if (**c != '"') return tl::unexpected(peek_error("key must be a string"));
  // parse_string_body() starts after the opening quote, so the quote has to be consumed first.
  eat();
  auto key = parse_string_body();
  if (!key) return tl::unexpected(key.error());
  return std::optional<std::string>(std::move(*key));
}

TextStatus JsonTextReader::read_colon() {
  auto c = skip_whitespace();
  if (!c) return tl::unexpected(peek_error(std::string(kEofObject)));
  if (*c != ':') return tl::unexpected(peek_error("expected `:`"));
  eat();
  return {};
}

TextStatus JsonTextReader::end_object() {
  auto c = skip_whitespace();
  if (!c) return tl::unexpected(peek_error(std::string(kEofObject)));
  if (*c == '}') {
    eat();
    --depth_;
    return {};
  }
  if (*c == ',') return tl::unexpected(peek_error("trailing comma"));
  return tl::unexpected(peek_error("trailing characters"));
}

TextResult<std::map<std::string, std::string>> JsonTextReader::read_string_map() {
  return read_map<std::string>([this] { return read_string(); });
}

TextStatus JsonTextReader::read_record(const json_read::RecordShape& shape,
                                       const std::function<TextStatus(size_t)>& read_field, RepeatedKeys refused) {
  if (auto begun = begin_object(fmt::format("struct {}", shape.type_name)); !begun) return begun;
  // A failure of the record as a whole is placed after the white space that follows
  // the point of failure, and after the closing brace when that comes next.
  auto record_failure = [this](Error failure) -> TextStatus {
    // With a required `b` missing, `{"a":1}` fails with 7 bytes consumed, brace included. In
    // `{"a":1,"a":2}` a colon follows the repeated key, so the count stays at 10.
    if (skip_whitespace() == '}') eat();
    return tl::unexpected(error(std::move(failure.message)));
  };
  std::vector<bool> seen(shape.keys.size(), false);
  std::set<std::string> others_seen;
  bool first = true;
  for (;;) {
    auto key = next_key(first);
    if (!key) return tl::unexpected(key.error());
    if (!*key) break;
    auto field = json_read::match_field(shape.keys, **key);
    // Tested before the colon is read, so the second value never reaches `read_field`.
    if (field && seen[*field]) return record_failure(json_read::duplicate_field(shape.keys[*field]));
    // The set fills only under `RepeatedKeys::all`. It holds this object's own unmatched keys;
    // keys inside a skipped value are not compared.
    if (!field && refused == RepeatedKeys::all && !others_seen.insert(**key).second) {
      return record_failure(json_read::duplicate_field(**key));
    }
    if (auto colon = read_colon(); !colon) return colon;
    if (!field) {
      if (auto skipped = skip_value(); !skipped) return skipped;
      continue;
    }
    // `read_field` must consume the whole value, since next_key() then expects a comma or the
    // closing brace.
    if (auto read = read_field(*field); !read) return read;
    seen[*field] = true;
  }
  // With several members missing, the order of `shape.keys` decides which one is named. The
  // closing brace is still unread here, so record_failure can take it.
  for (size_t i = 0; i < shape.keys.size(); ++i) {
    if (shape.required[i] && !seen[i]) return record_failure(json_read::missing_field(shape.keys[i]));
  }
  return end_object();
}

// Each outer round reads one scalar or opening bracket; the inner loop then takes closing brackets
// until a comma or a new item comes. Nesting lives in `open`, and `depth_` is left unchanged.
TextStatus JsonTextReader::skip_value() {
  std::vector<char> open;  // the brackets still open, innermost last
  for (;;) {
    auto c = skip_whitespace();
    if (!c) return tl::unexpected(peek_error(std::string(kEofValue)));
    bool opened = false;
    switch (*c) {
      case 'n':
      case 't':
      case 'f': {
        eat();
        auto ident = parse_ident(*c == 'n' ? "ull" : *c == 't' ? "rue" : "alse");
        if (!ident) return ident;
        break;
      }
      case '"': {
        eat();
        auto text = parse_string_body(false);
        if (!text) return tl::unexpected(text.error());
        break;
      }
      case '[':
      case '{':
        eat();
        open.push_back(static_cast<char>(*c));
        // The levels already open around this value count too: with `depth_` at 2, a skipped `[[`
        // reaches level 4.
        if (depth_ + static_cast<int>(open.size()) > kMaxJsonDepth) return tl::unexpected(error(too_deep()));
        opened = true;
        break;
      default:
        if (*c == '-' || is_digit(c)) {
          auto number = parse_number(false);
          if (!number) return tl::unexpected(number.error());
          break;
        }
        return tl::unexpected(peek_error(std::string(kExpectedValue)));
    }
    if (open.empty()) return {};
    // After a value a comma or a closing bracket must follow; right after an opening
    // bracket, the closing one or the first item.
    bool after_value = !opened;
    // In `[[1]]` both closing brackets are taken here, one per round, and `frame` is read anew
    // because each pop exposes the enclosing bracket.
    for (;;) {
      const char frame = open.back();
      auto next = skip_whitespace();
      if (!next) return tl::unexpected(peek_error(std::string(frame == '[' ? kEofList : kEofObject)));
      if (*next == ',' && after_value) {
        eat();
        break;
      }
      if ((*next == ']' && frame == '[') || (*next == '}' && frame == '{')) {
        eat();
        open.pop_back();
        if (open.empty()) return {};
        // A closed list or object is itself a finished value of the bracket around it, so a comma
        // may now follow.
        after_value = true;
        continue;
      }
      if (after_value) return tl::unexpected(peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      break;
    }
    // Inside an object the key and colon are consumed here, so the outer loop again starts at a
    // value.
    if (open.back() == '{') {
      auto quote = skip_whitespace();
      if (!quote) return tl::unexpected(peek_error(std::string(kEofObject)));
      if (*quote != '"') return tl::unexpected(peek_error("key must be a string"));
      eat();
      if (auto key = parse_string_body(false); !key) return tl::unexpected(key.error());
      if (auto colon = read_colon(); !colon) return colon;
    }
  }
}

// For `{} x` the error counts 4 bytes, up to and including the stray character.
TextStatus JsonTextReader::end() {
  if (skip_whitespace()) return tl::unexpected(peek_error("trailing characters"));
  return {};
}

}  // namespace quillora
