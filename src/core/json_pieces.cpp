/*
 * Writes an OrderedJson value as JSON text in small steps, so that read can pass on a large value
 * without holding its whole text. read and append_to drain pending_ and call step when it runs
 * dry; step adds the next bracket, key, scalar or slice of a string. The position is kept in
 * stack_ and members_, one entry each per open container, and in string_ for a half-written
 * string. These point into value_, which has to stay unchanged until the text is done.
 */
#include "core/json_pieces.h"

#include <algorithm>
#include <cstring>

namespace quillora {

namespace {

// Source bytes of a string escaped per step: the pending text stays a small buffer.
constexpr size_t kStringPiece = size_t{64} << 10;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at `s` (a lead byte of 0x80 or more), or,
// as a negative number, the length of the ill-formed part to replace by one U+FFFD (its
// maximal subpart, at least one byte).
long sequence_at(const unsigned char* s, size_t left) {
  const unsigned char b = s[0];
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) length = 2;
  else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    // The second byte has a narrower range after some leads: for 0xE0 and 0xF0 this shuts out
    // overlong forms, for 0xF4 code points past U+10FFFF.
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (size_t k = 1; k < length; ++k) {
    if (k >= left) return -static_cast<long>(k);
    const unsigned char c = s[k];
    const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    // E2 82 41 fails at k = 2 and gives -2: one replacement for two bytes, then 41 is read as a
    // plain "A".
    if (c < lo || c > hi) return -static_cast<long>(k);
  }
  return static_cast<long>(length);
}

// Escapes `text` from `at`, reading no further than `until` except to finish a character;
// returns where it stopped.
size_t escape_into(std::string& out, std::string_view text, size_t at, size_t until) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = at;
  while (i < until) {
    // A run that needs no escape goes in at once.
    size_t plain = i;
    while (plain < until && bytes[plain] >= 0x20 && bytes[plain] < 0x80 && bytes[plain] != '"' && bytes[plain] != '\\')
      ++plain;
    out.append(text.data() + i, plain - i);
    i = plain;
    if (i >= until) break;
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
      }
      ++i;
      continue;
    }
    // The length left is that of the whole text, so a character lying across `until` is finished,
    // not cut. The result can be up to 3 bytes past `until`.
    const long length = sequence_at(bytes + i, text.size() - i);
    if (length > 0) {
      out.append(text.data() + i, static_cast<size_t>(length));
      i += static_cast<size_t>(length);
    } else {
      out += kReplacement;
      i += static_cast<size_t>(-length);
    }
  }
  return i;
}

}  // namespace

void append_json_escaped(std::string& out, std::string_view text) { escape_into(out, text, 0, text.size()); }

JsonPieces::JsonPieces(OrderedJson value, int indent, int depth)
    : value_(std::move(value)), indent_(indent), depth_(depth) {}

// A negative indent means compact text. With indent 2, depth 1 and level 2 the line starts with (1
// + 2) * 2 = 6 spaces.
void JsonPieces::new_line(size_t level) {
  if (indent_ < 0) return;
  pending_ += '\n';
  pending_.append((static_cast<size_t>(depth_) + level) * static_cast<size_t>(indent_), ' ');
}

void JsonPieces::begin(const OrderedJson& node) {
  if (node.is_object() || node.is_array()) {
    if (node.empty()) {
      pending_ += node.is_object() ? "{}" : "[]";
      return;
    }
    pending_ += node.is_object() ? '{' : '[';
    stack_.push_back(Frame{&node});
    // Arrays get an unused iterator so that both stacks grow and shrink together.
    members_.push_back(node.is_object() ? node.cbegin() : OrderedJson::const_iterator());
    return;
  }
  if (node.is_string()) {
    pending_ += '"';
    string_ = &node.get_ref<const std::string&>();
    string_at_ = 0;
    return;
  }
  pending_ += node.dump();
}

void JsonPieces::escape_more() {
  const std::string& text = *string_;
  // A plain string of 70000 bytes takes two steps, up to 65536 and then to the end. An empty one
  // gets its closing quote at once.
  string_at_ = escape_into(pending_, text, string_at_, std::min(text.size(), string_at_ + kStringPiece));
  if (string_at_ < text.size()) return;
  pending_ += '"';
  string_ = nullptr;
  if (const OrderedJson* value = after_key_) {
    // Both pointers are cleared before begin, which may set string_ for the value; otherwise that
    // string would be lost or taken for another key.
    after_key_ = nullptr;
    pending_ += indent_ < 0 ? ":" : ": ";
    begin(*value);
  }
}

bool JsonPieces::step() {
  // An open string goes first, since nothing else may be written until its closing quote.
  if (string_) {
    escape_more();
    return true;
  }
  if (!started_) {
    started_ = true;
    begin(value_);
    return true;
  }
  if (stack_.empty()) {
    finished_ = true;
    return false;
  }
  Frame& top = stack_.back();
  const size_t level = stack_.size();
  if (top.node->is_array()) {
    if (top.index < top.node->size()) {
      if (top.index > 0) pending_ += ',';
      new_line(level);
      // The index moves on before begin runs; begin may push onto stack_, so top is not used after
      // it.
      begin((*top.node)[top.index++]);
      return true;
    }
  } else {
    auto& member = members_.back();
    if (member != top.node->cend()) {
      if (top.index++ > 0) pending_ += ',';
      new_line(level);
      pending_ += '"';
      string_ = &member.key();
      string_at_ = 0;
      after_key_ = &member.value();
      ++member;
      return true;
    }
  }
  // Read before the pop, which ends the frame top refers to.
  const bool object = top.node->is_object();
  stack_.pop_back();
  members_.pop_back();
  new_line(level - 1);
  pending_ += object ? '}' : ']';
  return true;
}

// Returns fewer than `size` bytes only when the text is finished, so 0 for a non-zero size means
// the end.
size_t JsonPieces::read(char* out, size_t size) {
  size_t written = 0;
  while (written < size) {
    if (pending_at_ < pending_.size()) {
      const size_t n = std::min(size - written, pending_.size() - pending_at_);
      std::memcpy(out + written, pending_.data() + pending_at_, n);
      written += n;
      pending_at_ += n;
      continue;
    }
    pending_.clear();
    pending_at_ = 0;
    if (finished_ || !step()) break;
  }
  return written;
}

void JsonPieces::append_to(std::string& out) {
  while (true) {
    // Starts at pending_at_, so text that an earlier read already took is not repeated.
    if (pending_at_ < pending_.size()) out.append(pending_, pending_at_);
    pending_.clear();
    pending_at_ = 0;
    if (finished_ || !step()) break;
  }
}

// Estimates the size without recursion: {"a":1} counts 2 + 5 + 4 = 11. Escapes and indentation are
// left out, and a number counts 4 whatever its length. Counting ends once the total reaches
// `stop`, which it may overshoot.
size_t json_bytes_at_least(const OrderedJson& value, size_t stop) {
  size_t total = 0;
  std::vector<const OrderedJson*> left{&value};
  while (!left.empty() && total < stop) {
    const OrderedJson* node = left.back();
    left.pop_back();
    if (node->is_string()) {
      total += node->get_ref<const std::string&>().size() + 2;
    } else if (node->is_object()) {
      total += 2;
      for (auto it = node->cbegin(); it != node->cend(); ++it) {
        total += it.key().size() + 4;
        left.push_back(&it.value());
      }
    } else if (node->is_array()) {
      total += 2;
      for (const auto& element : *node) {
        total += 1;
        left.push_back(&element);
      }
    } else {
      total += 4;
    }
  }
  return total;
}

}  // namespace quillora
