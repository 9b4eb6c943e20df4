/*
 * Takes Markdown out of a model's answer so that it reads as plain prose, and tells whether a
 * prompt asks for such markup. without_prose_markup first looks at which marks the dictation
 * holds, since those are kept. It then goes through the answer line by line, removing fences,
 * block markers, backticks and emphasis in that order, and trims blank lines at both ends. It does
 * not consult prompt_asks_for_markup; joining the two is up to the caller.
 */
#include "llm/answer_markup.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/text.h"

namespace quillora::llm {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

bool punctuation(char c) {
  return std::string_view(".,;:!?()[]{}\"'-/").find(c) != std::string_view::npos;
}

// Whether a line (white space at its start aside) opens a fenced block or closes one.
bool is_fence(std::string_view line) {
  const size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos) return false;
  const std::string_view rest = line.substr(at);
  return rest.starts_with("```") || rest.starts_with("~~~");
}

// The length of a heading mark ("## ") or a list marker ("- ", "* ", "1. ") opening the
// line, white space before it included; 0 when there is none.
size_t block_marker(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && blank(line[i])) ++i;
  const size_t start = i;
  if (i < line.size() && line[i] == '#') {
    while (i < line.size() && line[i] == '#') ++i;
    // Here i - start is the number of '#' signs. Seven or more, or a "#tag" with no blank after
    // it, are ordinary text and give 0.
    if (i - start <= 6 && i < line.size() && blank(line[i])) return i + 1;
    return 0;
  }
  if (i < line.size() && (line[i] == '-' || line[i] == '*' || line[i] == '+')) {
    // The blank is required, so "-5" and "**bold**" are not taken for list items.
    return i + 1 < line.size() && blank(line[i + 1]) ? i + 2 : 0;
  }
  // The bullet is three bytes long in UTF-8, so its blank is at i + 3 and the text starts at i +
  // 4.
  if (line.substr(i).starts_with("\u2022")) return i + 3 < line.size() && blank(line[i + 3]) ? i + 4 : 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  // At most three digits count, so a line that opens with "2024. " keeps its year, while "12) x"
  // gives 4.
  if (i > start && i - start <= 3 && i + 1 < line.size() && (line[i] == '.' || line[i] == ')') && blank(line[i + 1]))
    return i + 2;
  return 0;
}

// Single-character emphasis: a `mark` that opens (after the line's start, a blank or a
// punctuation mark, before a letter) matched by one that closes on the same line (after
// a non-blank, before the end, a blank or a punctuation mark). Both go.
std::string without_single_emphasis(std::string_view line, char mark) {
  std::string out(line);
  for (size_t open = 0; open < out.size(); ++open) {
    if (out[open] != mark) continue;
    // The underscore in "snake_case" has a letter before it and so does not open; the star in "2 *
    // 3" has a blank after it.
    const bool opens = (open == 0 || blank(out[open - 1]) || punctuation(out[open - 1])) && open + 1 < out.size() &&
                       !blank(out[open + 1]) && out[open + 1] != mark;
    if (!opens) continue;
    // Starting two further on leaves at least one character between the marks. An opening mark
    // that finds no partner stays.
    for (size_t close = open + 2; close < out.size(); ++close) {
      if (out[close] != mark) continue;
      const bool closes = !blank(out[close - 1]) &&
                          (close + 1 == out.size() || blank(out[close + 1]) || punctuation(out[close + 1]));
      if (!closes) continue;
      // The closing mark goes first, because erasing the opening one would shift its position: "a
      // *b* c" loses index 4, then index 2.
      out.erase(close, 1);
      out.erase(open, 1);
      break;
    }
  }
  return out;
}

void erase_all(std::string& text, std::string_view what) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

bool dictation_has_markers(std::string_view dictation) {
  size_t start = 0;
  // The <= gives a text that is empty or ends in a newline one last empty line. On the last line
  // find returns npos, which std::min turns into the size, so start then passes the end and the
  // loop stops.
  while (start <= dictation.size()) {
    const size_t end = std::min(dictation.find('\n', start), dictation.size());
    // One marked line anywhere in the dictation keeps the markers of the whole answer.
    if (block_marker(dictation.substr(start, end - start)) > 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string without_prose_markup(std::string_view answer, std::string_view dictation, ProseMarkup what) {
  // Each kind of mark is judged by itself: a dictation with a '*' keeps the answer's stars but can
  // still lose its underscores.
  const bool keep_fences = dictation.find("```") != std::string_view::npos ||
                           dictation.find("~~~") != std::string_view::npos;
  const bool keep_backticks = dictation.find('`') != std::string_view::npos;
  const bool keep_stars = dictation.find('*') != std::string_view::npos;
  const bool keep_underscores = dictation.find('_') != std::string_view::npos;
  const bool keep_markers = !what.lists_and_headings || dictation_has_markers(dictation);

  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= answer.size()) {
    const size_t end = std::min(answer.find('\n', start), answer.size());
    std::string_view line = answer.substr(start, end - start);
    start = end + 1;
    // Drops the fence line with any language name on it and keeps the lines between. It has to
    // come before the backticks go, or "```cpp" would leave "cpp" behind as text.
    if (!keep_fences && is_fence(line)) continue;
    std::string kept(line);
    // Takes off one marker at most: "- 1. x" becomes "1. x". Without a marker the length is 0 and
    // nothing is erased.
    if (!keep_markers) kept.erase(0, block_marker(kept));
    if (!keep_backticks) erase_all(kept, "`");
    if (!keep_stars) {
      // Double marks go before single ones, so "***x***" becomes "*x*" here and "x" in the next
      // step.
      erase_all(kept, "**");
      kept = without_single_emphasis(kept, '*');
    }
    if (!keep_underscores) {
      erase_all(kept, "__");
      kept = without_single_emphasis(kept, '_');
    }
    lines.push_back(std::move(kept));
  }
  const auto is_blank = [](const std::string& l) { return trim_unicode_whitespace(l).empty(); };
  while (!lines.empty() && is_blank(lines.back())) lines.pop_back();
  // If all lines were blank, the loop above has emptied the list and the result is an empty
  // string. Blank lines between paragraphs stay.
  const auto first = std::find_if_not(lines.begin(), lines.end(), is_blank);
  std::string out;
  for (auto it = first; it != lines.end(); ++it) {
    if (it != first) out += '\n';
    out += *it;
  }
  return out;
}

bool prompt_asks_for_markup(std::string_view prompt) {
  static constexpr std::array<std::string_view, 16> kWords = {
      "markdown", "code",   "fence", "backtick", "bullet", "list",  "heading", "bold",
      "italic",   "puce",   "liste", "titre",    "gras",   "table", "tableau", "snippet"};
  const std::string lower = ascii_lower(prompt);
  // Looks for parts of words, unlike a whole-word match, so "lists" and "bulleted" count too. The
  // words are plain ASCII, so lowering only ASCII letters is enough.
  return std::any_of(kWords.begin(), kWords.end(), [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

}  // namespace quillora::llm
