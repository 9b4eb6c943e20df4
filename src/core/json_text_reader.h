#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/json_read.h"
#include "core/result.h"

// A JSON text reader that reads typed values straight from the text: the settings import,
// the machine profile inside larger texts, the learned stores, replies from outside.
// Written by hand because a parsed nlohmann::json value has already merged repeated keys
// and lost every position, while these readers must refuse a repeated member and say
// where in the text a read failed. Its messages come from core/json_read.h.
namespace quillora {

// A read failure: its message and how many bytes of the text the reader had examined,
// from which the line and column of the message's position suffix follow.
struct JsonTextError {
  std::string message;
  size_t consumed = 0;
};

template <typename T>
using TextResult = tl::expected<T, JsonTextError>;
using TextStatus = TextResult<void>;

class JsonTextReader {
 public:
  // `spelling` names the values that do not fit in messages (see core/json_read.h).
  explicit JsonTextReader(std::string_view text, const json_read::Spelling& spelling = json_read::kTextSpelling)
      : text_(text), spelling_(spelling) {}

  // "<message> at line <n> column <m>", counted in this reader's text.
  std::string message_with_position(const JsonTextError& error) const;
  Error to_error(const JsonTextError& error) const { return Error(message_with_position(error)); }
  // A caller's own failure of the value just read, placed where the reader stands.
  JsonTextError failure(std::string message) const { return error(std::move(message)); }

  // Typed values. Each skips the white space before its value, reads one value and
  // leaves the reader just after it.
  TextResult<bool> read_bool();
  // A whole non-negative number up to `max`; `type_name` ("u8", "u16", "u32", "u64")
  // names the width in messages.
  TextResult<uint64_t> read_unsigned(uint64_t max, std::string_view type_name);
  TextResult<float> read_f32();
  TextResult<double> read_f64();
  TextResult<std::string> read_string();
  // null gives none.
  TextResult<std::optional<std::string>> read_optional_string();
  // Consumes a null literal when one comes next; false (nothing consumed) otherwise.
  TextResult<bool> read_null_if_next();

  // An enumeration's variant: a string holding one of its names, or an object whose
  // single member is a name with the value null. `parse` gives a name's index or the
  // message that refuses it.
  TextResult<size_t> read_variant(const std::function<Result<size_t>(std::string_view)>& parse);
  // A value given by name or by number (log levels): a string goes to `by_name`, a whole
  // number n from 1 to `count` gives n - 1. `expected` names both forms in messages.
  TextResult<size_t> read_name_or_number(const std::function<Result<size_t>(std::string_view)>& by_name,
                                         uint64_t count, std::string_view expected);

  template <typename T, typename ReadItem>
  TextResult<std::vector<T>> read_list(ReadItem&& read_item) {
    if (auto begun = begin_sequence(); !begun) return tl::unexpected(begun.error());
    std::vector<T> out;
    bool first = true;
    for (;;) {
      auto more = next_element(first);
      if (!more) return tl::unexpected(more.error());
      if (!*more) break;
      TextResult<T> item = read_item();
      if (!item) return tl::unexpected(item.error());
      out.push_back(std::move(*item));
    }
    if (auto ended = end_sequence(); !ended) return tl::unexpected(ended.error());
    return out;
  }

  // An object read as a map; a key given twice keeps its later value.
  template <typename T, typename ReadItem>
  TextResult<std::map<std::string, T>> read_map(ReadItem&& read_item) {
    if (auto begun = begin_object("a map"); !begun) return tl::unexpected(begun.error());
    std::map<std::string, T> out;
    bool first = true;
    for (;;) {
      auto key = next_key(first);
      if (!key) return tl::unexpected(key.error());
      if (!*key) break;
      if (auto colon = read_colon(); !colon) return tl::unexpected(colon.error());
      TextResult<T> item = read_item();
      if (!item) return tl::unexpected(item.error());
      out.insert_or_assign(std::move(**key), std::move(*item));
    }
    if (auto ended = end_object(); !ended) return tl::unexpected(ended.error());
    return out;
  }

  TextResult<std::map<std::string, std::string>> read_string_map();

  // A record: an object whose members are matched exactly against `shape.keys`. A
  // member named twice fails at its second key; other keys are skipped with their
  // values, however deep those nest (and fail when named twice too under
  // `RepeatedKeys::all`); at the closing brace the first required member not seen
  // fails. `read_field(i)` reads the value of field i.
  enum class RepeatedKeys { fields, all };
  TextStatus read_record(const json_read::RecordShape& shape, const std::function<TextStatus(size_t)>& read_field,
                         RepeatedKeys refused = RepeatedKeys::fields);

  // Scans over one complete value and drops it. Checks the syntax; refuses nesting past
  // kMaxJsonDepth like every JSON read (the scan itself keeps no stack of calls).
  TextStatus skip_value();

  // After the top-level value: only white space may follow.
  TextStatus end();

 private:
  enum class NumberKind { Unsigned, Negative, Float };
  struct Number {
    NumberKind kind = NumberKind::Unsigned;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
  };

  // One more array or object open; refused past kMaxJsonDepth.
  TextStatus enter();
  TextStatus begin_sequence();
  // Before the next item of a list or an object: the character that starts it, none at
  // the closing bracket `close` (left unread); a separator is required after the first.
  TextResult<std::optional<unsigned char>> next_item(bool& first, char close, std::string_view eof,
                                                     std::string_view expected);
  // Whether another item follows; `first` is true until the first item was announced.
  TextResult<bool> next_element(bool& first);
  TextStatus end_sequence();
  TextStatus begin_object(std::string_view expected);
  // The next member's key, none at the closing brace (which stays unread).
  TextResult<std::optional<std::string>> next_key(bool& first);
  TextStatus read_colon();
  TextStatus end_object();

  std::optional<unsigned char> skip_whitespace();
  std::optional<unsigned char> peek() const;
  void eat() { ++pos_; }
  JsonTextError error(std::string message) const { return {std::move(message), pos_}; }
  JsonTextError peek_error(std::string message) const {
    return {std::move(message), pos_ < text_.size() ? pos_ + 1 : text_.size()};
  }
  // The value that stands where `expected` should: scalars are consumed and named,
  // brackets are named without being consumed.
  JsonTextError invalid_type_here(std::string_view expected);
  TextStatus parse_ident(std::string_view rest);
  // At '-' or a digit. `value` false only checks the grammar (a skipped number has no range).
  TextResult<Number> parse_number(bool value = true);
  std::string describe(const Number& number) const;
  // After the opening quote; `keep` false checks the escapes without decoding surrogates.
  TextResult<std::string> parse_string_body(bool keep = true);
  // After the opening quote of a name: its index as `parse` gives it.
  TextResult<size_t> parse_name(const std::function<Result<size_t>(std::string_view)>& parse);
  TextResult<uint16_t> decode_hex_escape();

  std::string_view text_;
  json_read::Spelling spelling_;
  size_t pos_ = 0;
  // Arrays and objects open around the point read: past kMaxJsonDepth the text is refused,
  // as parse_json refuses it.
  int depth_ = 0;
};

}  // namespace quillora
