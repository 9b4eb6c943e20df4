#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

// The indented JSON layout of the evaluation reports: two spaces a level, "key": value,
// empty arrays as "[]", no line break after the closing brace, strings escaped only
// where JSON requires it, 32-bit floats in their own shortest form.
namespace quillora::eval {

// NaN and infinities "null"; zero "0.0"; the shortest digits that read back as the same
// 32-bit float, in plain notation for decimal exponents -6 to 12 ("1.0",
// "1000000000000.0", "0.000001"), otherwise as "2.5e-7" or "1e+13".
std::string format_report_float(float value);

// A JSON string literal: quote and backslash escaped, \b \t \n \f \r, other control
// characters as \u00xx, everything else unchanged.
std::string quote_report_string(std::string_view text);

// Creates the path's parent folders, then writes the text whole (replacing a file
// there). The two messages take the folder or path and the system's error text.
Status write_report_file(const std::string& path, std::string_view text, std::string_view directory_message,
                         std::string_view write_message, std::filesystem::perms mode);

class ReportWriter {
 public:
  // Containers and their members or elements; `key` opens a member of the current object.
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void string(std::string_view text);
  void integer(uint64_t value);
  void signed_integer(int64_t value);
  void f32(float value);
  void null();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void indent(size_t level);

  std::string out_;
  struct Frame {
    bool is_object;
    bool empty = true;
  };
  std::vector<Frame> frames_;
  bool after_key_ = false;
};

}  // namespace quillora::eval
