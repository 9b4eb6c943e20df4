// What the insertion reads from other programs: the foreground window's title and the
// file name of its program (any bytes the window system gives), classified into the
// application context, and the text before the caret that smart paste fits a dictated
// text to.
//
// Input: [flags][n][process name: n bytes][n][text before the caret][n][dictated text]
// [window title: the rest]. Flags bit 0: there is a window; bit 1: it has a title; bit 2:
// its program is known; bit 3: the caret text reads; bits 4-6: the category smart paste
// is given.
//
// Beyond not crashing: the detected context holds valid UTF-8, a lower-case process name,
// the process table's category (refined by the title only for a browser) and a language
// only for code, and reads back the same from its JSON form; the classifiers ignore
// ASCII case; smart paste changes at most a leading space, the first letter's case or a
// final full stop, and keeps valid UTF-8 valid.
#include <unicode/utf8.h>

#include <algorithm>
#include <optional>
#include <string>

#include "context/app_context.h"
#include "core/clock.h"
#include "fuzz_support.h"
#include "insertion/app_context_detection.h"
#include "insertion/smart_paste.h"

using namespace quillora;
using context::AppContextCategory;

namespace {

class FixedWindow final : public platform::ForegroundWindow {
 public:
  explicit FixedWindow(platform::ForegroundReading reading) : reading_(std::move(reading)) {}
  platform::ForegroundReading read() override { return reading_; }

 private:
  platform::ForegroundReading reading_;
};

class FixedCaret final : public platform::CaretTextReader {
 public:
  explicit FixedCaret(std::optional<std::string> text) : text_(std::move(text)) {}
  std::optional<std::string> read_text_before_caret() override { return text_; }

 private:
  std::optional<std::string> text_;
};

bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

// Takes a part of the input whose length is given by its first byte.
std::string_view take(std::string_view& rest) {
  if (rest.empty()) return {};
  const size_t n = std::min<size_t>(static_cast<uint8_t>(rest[0]), rest.size() - 1);
  std::string_view part = rest.substr(1, n);
  rest.remove_prefix(1 + n);
  return part;
}

void check_detection(const platform::ForegroundReading& reading) {
  FixedWindow window(reading);
  const ManualClock clock;
  const context::AppTranscriptionContext ctx = insertion::detect_app_context(window, clock);
  if (!reading.has_window) {
    FUZZ_CHECK(!ctx.process_name && !ctx.window_title && ctx.category == AppContextCategory::unknown,
               "a context was read without a window");
  }
  if (ctx.window_title) FUZZ_CHECK(valid_utf8(*ctx.window_title), "the title is not valid UTF-8");
  if (ctx.process_name) {
    FUZZ_CHECK(valid_utf8(*ctx.process_name), "the process name is not valid UTF-8");
    FUZZ_CHECK(std::none_of(ctx.process_name->begin(), ctx.process_name->end(),
                            [](char c) { return c >= 'A' && c <= 'Z'; }),
               "the process name is not lower-cased: " + *ctx.process_name);
  }
  const AppContextCategory by_process =
      ctx.process_name ? insertion::category_for_process(*ctx.process_name) : AppContextCategory::unknown;
  if (by_process == AppContextCategory::browser && ctx.window_title) {
    const auto refined = insertion::classify_title_keywords(*ctx.window_title);
    FUZZ_CHECK(ctx.category == refined.value_or(by_process), "a browser's title refined to another category");
  } else {
    FUZZ_CHECK(ctx.category == by_process, "the category is not the process table's");
  }
  if (ctx.category == AppContextCategory::code && ctx.window_title) {
    FUZZ_CHECK(ctx.code_language == insertion::detect_code_language(*ctx.window_title),
               "the language is not the title's");
  } else {
    FUZZ_CHECK(!ctx.code_language, "a language for a target that is not code");
  }

  const std::string stored = context::app_context_to_json(ctx).dump();
  auto reparsed = parse_json(stored);
  FUZZ_CHECK(reparsed.has_value(), "a detected context is written as text that is not JSON: " + stored);
  auto again = context::app_context_from_json(*reparsed);
  FUZZ_CHECK(again.has_value() && *again == ctx, "a detected context does not read back the same: " + stored);
}

void check_classifiers(std::string_view process, std::string_view title) {
  const std::string upper_process = ascii_upper(process);
  FUZZ_CHECK(insertion::category_for_process(process) == insertion::category_for_process(upper_process),
             "the process table minds ASCII case: " + std::string(process));
  const std::string upper_title = ascii_upper(title);
  FUZZ_CHECK(insertion::classify_title_keywords(title) == insertion::classify_title_keywords(upper_title),
             "the title keywords mind ASCII case: " + std::string(title));
  FUZZ_CHECK(insertion::detect_code_language(title) == insertion::detect_code_language(upper_title),
             "the language of a title minds ASCII case: " + std::string(title));
}

void check_code_period(const std::string& text) {
  const std::string out = insertion::strip_code_trailing_period(text);
  if (out == text) return;
  // Only the final full stop goes, with white space before it; a space after it stays.
  const bool keeps_space = !text.empty() && text.back() == ' ';
  const std::string kept = keeps_space && !out.empty() ? out.substr(0, out.size() - 1) : out;
  FUZZ_CHECK(text.starts_with(kept), "stripping the full stop changed the text before it: " + out);
  const std::string_view cut = std::string_view(text).substr(kept.size());
  FUZZ_CHECK(std::count(cut.begin(), cut.end(), '.') == 1, "stripping removed other than one full stop: " + text);
  if (valid_utf8(text)) FUZZ_CHECK(valid_utf8(out), "stripping the full stop broke valid UTF-8");
}

void check_cursor_context(const std::string& text, const std::string& before) {
  const auto [out, rules] = insertion::apply_cursor_context(text, before);
  if (text.empty()) {
    FUZZ_CHECK(out.empty() && rules.empty(), "an empty text was changed");
    return;
  }
  const bool spaced = std::find(rules.begin(), rules.end(), "leading-space") != rules.end();
  FUZZ_CHECK(!spaced || out[0] == ' ', "the leading-space rule added no space: " + out);
  const std::string body = spaced ? out.substr(1) : out;
  // At most one character changes case; the mapping of one character is a few bytes.
  size_t same_head = 0;
  while (same_head < body.size() && same_head < text.size() && body[same_head] == text[same_head]) ++same_head;
  size_t same_tail = 0;
  while (same_tail < body.size() - same_head && same_tail < text.size() - same_head &&
         body[body.size() - 1 - same_tail] == text[text.size() - 1 - same_tail])
    ++same_tail;
  FUZZ_CHECK(body.size() - same_head - same_tail <= 12 && text.size() - same_head - same_tail <= 4,
             "smart paste changed more than one character: \"" + text + "\" gave \"" + out + "\"");
  if (valid_utf8(text)) FUZZ_CHECK(valid_utf8(out), "smart paste broke valid UTF-8: " + out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  if (size == 0) return -1;
  const uint8_t flags = data[0];
  std::string_view rest = fuzz::as_text(data + 1, size - 1);
  const std::string process(take(rest));
  const std::string before(take(rest));
  const std::string text(take(rest));
  const std::string title(rest);

  platform::ForegroundReading reading;
  reading.has_window = (flags & 1) != 0;
  if (flags & 2) reading.title = title;
  if (flags & 4) reading.executable_name = process;
  check_detection(reading);
  check_classifiers(process, title);

  const auto category = static_cast<AppContextCategory>(((flags >> 4) & 7) % context::kAppContextCategoryCount);
  FixedCaret caret((flags & 8) ? std::optional<std::string>(before) : std::nullopt);
  const std::string pasted = insertion::apply_smart_paste(text, category, &caret);
  if (category == AppContextCategory::code) {
    FUZZ_CHECK(pasted == insertion::strip_code_trailing_period(text), "smart paste for code is not the strip");
  } else if (flags & 8) {
    FUZZ_CHECK(pasted == insertion::apply_cursor_context(text, before).first,
               "smart paste is not the caret's fit");
  } else {
    FUZZ_CHECK(pasted == text, "smart paste changed a text without caret text");
  }
  check_code_period(text);
  check_cursor_context(text, before);
  return 0;
}
