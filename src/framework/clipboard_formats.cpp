/*
 * Turns the bytes a clipboard owner answered with into plain UTF-8 text, and gathers its formats
 * under one byte limit. For each listed target, wants() comes first and keep(), lose() or
 * too_large() then reports the outcome; take() ends the sequence by moving everything out. Once
 * over_limit_ is set it stays set, so no later format is stored.
 */
#include "framework/clipboard_formats.h"

#include <cstdint>

namespace quillora::framework {

bool is_meta_clipboard_target(std::string_view target) {
  static constexpr std::string_view kMeta[] = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS",
                                               "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"};
  for (auto meta : kMeta)
    if (target == meta) return true;
  return false;
}

namespace {

// Whether `text` is well-formed UTF-8: no stray or missing continuation bytes, no
// overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t n = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, code = c & 0x07;
    } else {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= text.size()) return false;
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // The least code point that needs n continuation bytes; a smaller one is overlong. C0 80
    // decodes to 0, below 0x80, and is refused, as is ED A0 80, which gives the surrogate 0xD800.
    // ASCII never gets here, so n is 1 to 3.
    static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (code < kLeast[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// CR LF and a lone CR as LF, as GTK reads a text.
std::string lf_line_ends(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

}  // namespace

std::optional<std::string> clipboard_text_of(std::string_view type, int format, std::string_view data) {
  if (format != 8) return std::nullopt;
  if (type == "UTF8_STRING" || type == "text/plain;charset=utf-8") {
    if (!valid_utf8(data)) return std::nullopt;
    return lf_line_ends(std::string(data));
  }
  if (type != "STRING") return std::nullopt;
  std::string out;
  out.reserve(data.size());
  for (char ch : data) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      // A Latin-1 byte equals its code point, so 0x80 to 0xFF take two bytes: 0xE9 becomes C3
      // (0xC0 | 3) and A9 (0x80 | 0x29).
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return lf_line_ends(std::move(out));
}

void ClipboardKeeper::too_large() {
  over_limit_ = true;
  contents_.formats.clear();
}

bool ClipboardKeeper::wants(std::string_view target) {
  if (over_limit_ || target.empty() || is_meta_clipboard_target(target)) return false;
  // Remembered before any answer arrives, so a target that is refused or lost is not wanted a
  // second time either.
  return asked_.emplace(target).second;
}

void ClipboardKeeper::keep(std::string target, std::string type, int format, std::optional<std::string_view> data) {
  if (!data || over_limit_) return;
  // Exactly limit_ bytes still fit. Past that total_ stays above limit_, so room() has to test
  // over_limit_ before it subtracts, or the unsigned result would wrap.
  total_ += data->size();
  if (total_ > limit_) {
    over_limit_ = true;
    contents_.formats.clear();
    return;
  }
  contents_.formats.push_back({std::move(target), std::move(type), format, std::string(*data)});
}

ClipboardContents ClipboardKeeper::take(std::string text) && {
  contents_.text = std::move(text);
  contents_.over_limit = over_limit_;
  contents_.lost = std::move(lost_);
  return std::move(contents_);
}

}  // namespace quillora::framework
