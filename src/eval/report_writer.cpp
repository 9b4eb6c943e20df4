/*
 * Builds JSON text in memory and writes finished text to disk. Each value first passes through
 * before_value, which places the comma, line break and indentation, and then appends its own text
 * to out_. A stack of frames records the open containers and whether each is still empty; its
 * depth gives the indentation. Callers must pair each begin with its matching end and call key
 * before each value in an object, as the writer doesn't check this.
 */
#include "eval/report_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "core/files.h"

namespace quillora::eval {

// Takes the shortest scientific form apart into digits and exponent, then sets the decimal point
// itself. Negative zero equals 0.0f, so it leaves before the sign is looked at and gives "0.0".
std::string format_report_float(float value) {
  if (!std::isfinite(value)) return "null";
  if (value == 0.0f) return "0.0";
  std::string out;
  if (value < 0) {
    out.push_back('-');
    value = -value;
  }
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<size_t>(end - buffer));
  const size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits.push_back(c);
  const int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  if (exponent >= -6 && exponent <= 12) {
    if (exponent >= 0) {
      // 1234.5 arrives as digits "12345" with exponent 3, so four digits stand before the point;
      // 100 arrives as "1" with exponent 2 and is padded with two zeros to "100.0".
      const size_t int_len = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, int_len);
        out.push_back('.');
        out += digits.substr(int_len);
      }
    } else {
      out += "0.";
      // 0.00025 has digits "25" and exponent -4: three zeros follow the point, then the digits.
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    }
  } else {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    out += std::to_string(std::abs(exponent));
  }
  return out;
}

std::string quote_report_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    // Where char is signed, the bytes of non-ASCII UTF-8 are negative and would pass the control
    // character test below.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

Status write_report_file(const std::string& path, std::string_view text, std::string_view directory_message,
                         std::string_view write_message, std::filesystem::perms mode) {
  const std::filesystem::path target(path);
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    // The message is a format string known only at run time, so its placeholders aren't checked at
    // compile time.
    if (ec) return fail(fmt::format(fmt::runtime(directory_message), target.parent_path().string(), ec.message()));
  }
  if (auto wrote = write_file_atomic(target, text, mode); !wrote)
    return fail(fmt::format(fmt::runtime(write_message), path, wrote.error().message));
  return ok();
}

void ReportWriter::indent(size_t level) { out_.append(level * 2, ' '); }

// A value after a key stays on the key's line, and one outside any container gets no separator.
void ReportWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (frames_.empty()) return;
  // An array element: its own line.
  Frame& frame = frames_.back();
  out_ += frame.empty ? "\n" : ",\n";
  frame.empty = false;
  indent(frames_.size());
}

// Needs an open container, since it reads the top frame unconditionally.
void ReportWriter::key(std::string_view name) {
  Frame& frame = frames_.back();
  out_ += frame.empty ? "\n" : ",\n";
  frame.empty = false;
  indent(frames_.size());
  out_ += quote_report_string(name);
  out_ += ": ";
  after_key_ = true;
}

void ReportWriter::open(char bracket) {
  // Must run before the push: the separator and indentation belong to the enclosing container.
  before_value();
  out_.push_back(bracket);
  frames_.push_back({bracket == '{'});
}

void ReportWriter::close(char bracket) {
  const bool empty = frames_.back().empty;
  frames_.pop_back();
  if (!empty) {
    out_.push_back('\n');
    // With the frame already popped, the bracket lines up with the line that opened it.
    indent(frames_.size());
  }
  out_.push_back(bracket);
}

void ReportWriter::begin_object() { open('{'); }
void ReportWriter::end_object() { close('}'); }
void ReportWriter::begin_array() { open('['); }
void ReportWriter::end_array() { close(']'); }

void ReportWriter::string(std::string_view text) {
  before_value();
  out_ += quote_report_string(text);
}
void ReportWriter::integer(uint64_t value) {
  before_value();
  out_ += std::to_string(value);
}
void ReportWriter::signed_integer(int64_t value) {
  before_value();
  out_ += std::to_string(value);
}
void ReportWriter::f32(float value) {
  before_value();
  out_ += format_report_float(value);
}
void ReportWriter::null() {
  before_value();
  out_ += "null";
}

}  // namespace quillora::eval
