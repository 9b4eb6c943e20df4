#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What every fuzz target shares: a private data folder, logging that formats every
// record but prints none, and a check that stops the run with a message.
namespace quillora::fuzz {

// Once per process: the application data and log folders point into a fresh temporary
// folder (a reader that creates or checks files never touches the user's own), and an
// in-process log listener makes every record get formatted, then dropped.
void prepare_process();

// The input as text.
inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input read front to back as fields; a read past its end gives zeros or nothing.
class Fields {
 public:
  explicit Fields(std::string_view input) : rest_(input) {}
  bool empty() const { return rest_.empty(); }
  uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return b;
  }
  // Four bytes, least significant first.
  uint32_t u32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(byte()) << (8 * i);
    return value;
  }
  // A length byte, then that many bytes (fewer at the end).
  std::string_view bytes() { return take(byte()); }
  // A two-byte length (least significant first), then that many bytes.
  std::string_view long_bytes() {
    const size_t n = byte();
    return take(n | (size_t{byte()} << 8));
  }
  std::string_view rest() { return take(rest_.size()); }

 private:
  std::string_view take(size_t n) {
    const std::string_view part = rest_.substr(0, n);
    rest_.remove_prefix(part.size());
    return part;
  }
  std::string_view rest_;
};

// Whether the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view text);

// Prints "<what>: <detail>" and aborts, which libFuzzer reports as a crash.
[[noreturn]] void fail(std::string_view what, std::string_view detail = {});

}  // namespace quillora::fuzz

// A property every input must keep; a broken one is a finding like a crash.
#define FUZZ_CHECK(condition, detail)                                  \
  do {                                                                 \
    if (!(condition)) ::quillora::fuzz::fail(#condition, (detail));    \
  } while (false)
