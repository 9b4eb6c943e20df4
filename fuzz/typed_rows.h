#pragma once

// Rows of a database file as a hostile writer could leave them: each column gets a value
// of any storage class (NULL, integer, real, text, blob) whatever the column's declared
// type, read from the fuzz input.
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace quillora::fuzz {

class TypedValues {
 public:
  explicit TypedValues(std::string_view input) : rest_(input) {}

  bool empty() const { return rest_.empty(); }

  // Binds the next value to parameter `index`: a tag byte picks the class, then eight
  // bytes for a number, or a length byte and that many bytes for text or a blob. A few
  // tags stand for the integers at the edges, which random bytes rarely hit.
  void bind_next(SQLite::Statement& statement, int index) {
    switch (take_byte() % 9) {
      case 0: statement.bind(index); break;
      case 1: statement.bind(index, static_cast<int64_t>(take_u64())); break;
      case 2: {
        const uint64_t bits = take_u64();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        statement.bind(index, value);
        break;
      }
      case 3: statement.bind(index, std::string(take_bytes())); break;
      case 4: {
        const std::string_view bytes = take_bytes();
        statement.bind(index, bytes.data(), static_cast<int>(bytes.size()));
        break;
      }
      case 5: statement.bind(index, std::numeric_limits<int64_t>::max()); break;
      case 6: statement.bind(index, std::numeric_limits<int64_t>::min()); break;
      case 7: statement.bind(index, int64_t{-1}); break;
      default: statement.bind(index, int64_t{take_byte()}); break;
    }
  }

 private:
  uint8_t take_byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  uint64_t take_u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | take_byte();
    return v;
  }
  std::string_view take_bytes() {
    const size_t n = std::min<size_t>(take_byte(), rest_.size());
    const std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }

  std::string_view rest_;
};

}  // namespace quillora::fuzz
