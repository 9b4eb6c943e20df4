#include "eval/prose_corpus.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include <archive.h>
#include <unicode/uchar.h>

#include "core/text.h"
#include "core/utf8.h"

namespace quillora::eval {

namespace {

bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
bool is_word_char(char32_t c) { return u_isalnum(static_cast<UChar32>(c)); }
bool is_apostrophe(char32_t c) { return c == '\'' || c == 0x2019; }
bool is_sentence_end(char32_t c) { return c == '.' || c == '!' || c == '?' || c == 0x2026; }
bool is_quote_mark(char32_t c) { return c == '"' || c == 0xAB || c == 0xBB || c == 0x201C || c == 0x201D || c == 0x203A; }
// The marks the text stages may close up to the word before them.
bool is_clause_mark(char32_t c) { return is_sentence_end(c) || c == ',' || c == ';' || c == ':'; }
bool is_closing(char32_t c) {
  switch (c) {
    case '"': case '\'': case ')': case 0xBB: case 0x201D: case 0x2019: case 0x201C: case 0x203A:
      return true;
    default:
      return false;
  }
}
bool is_opening(char32_t c) {
  switch (c) {
    case '"': case '\'': case '(': case 0xAB: case 0x201C: case 0x201E: case 0x2018: case 0xBF: case 0xA1:
    case 0x2039:
      return true;
    default:
      return false;
  }
}
// Characters of code, tables, drawings and markup, never of prose.
bool is_code_char(char32_t c) {
  switch (c) {
    case '{': case '}': case '<': case '>': case '|': case '\\': case '=': case '_': case '#': case '$':
    case '@': case '^': case '~': case '`': case '*': case '[': case ']': case '/': case '+': case '%':
    case '\t':
      return true;
    default:
      return c < 0x20;
  }
}

std::string lower(char32_t c) {
  std::string out;
  append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

// White space runs as one space, trimmed.
std::string squeeze(std::string_view text) {
  std::string out;
  bool blank = false;
  for (const auto& cp : utf8_code_points(text)) {
    if (is_space(cp.cp)) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out.append(text.substr(cp.begin, cp.end - cp.begin));
  }
  return out;
}

constexpr std::string_view kAbbreviations[] = {"mr", "mrs", "ms", "dr", "st", "vs", "etc", "eg", "ie", "jr", "sr",
                                               "prof", "no", "fig", "mme", "mlle", "cf", "bzw", "usw", "ca", "sra",
                                               "sr", "dra", "sig", "dott", "ex"};

// Whether the word ending right before byte `at` (a sentence mark) is an abbreviation or
// an initial, after which a "." does not end the sentence.
bool abbreviation_before(std::string_view text, size_t at) {
  size_t begin = at;
  while (begin > 0 && text[begin - 1] != ' ' && text[begin - 1] != '(') --begin;
  std::string word;
  for (char c : text.substr(begin, at - begin))
    if (c != '.') word += ascii_lower(c);
  if (word.empty()) return false;
  if (utf8_code_points(word).size() == 1) return true;  // an initial: "J. R. R. Tolkien"
  return std::find(std::begin(kAbbreviations), std::end(kAbbreviations), word) != std::end(kAbbreviations);
}

// The sentences of one paragraph (its white space already squeezed).
void cut_sentences(std::string_view paragraph, std::vector<std::string>& out) {
  const auto cps = utf8_code_points(paragraph);
  size_t start = 0;
  for (size_t i = 0; i < cps.size(); ++i) {
    if (!is_sentence_end(cps[i].cp)) continue;
    size_t j = i + 1;
    while (j < cps.size() && (is_sentence_end(cps[j].cp) || is_closing(cps[j].cp))) ++j;
    if (j < cps.size() && !is_space(cps[j].cp)) continue;  // "3.5", "example.org"
    size_t next = j;
    while (next < cps.size() && is_space(cps[next].cp)) ++next;
    if (next < cps.size()) {
      const auto c = static_cast<UChar32>(cps[next].cp);
      // A capital, a digit or an opening quote starts the next sentence; so does a dash,
      // which opens the answer of a dialogue ("¿Cuál…? - Santa Tecla.").
      const bool dash = cps[next].cp == '-' || cps[next].cp == 0x2013 || cps[next].cp == 0x2014;
      if (!(u_isupper(c) || u_isdigit(c) || is_opening(cps[next].cp) || dash)) continue;
    }
    if (cps[i].cp == '.' && abbreviation_before(paragraph, cps[i].begin)) continue;
    const size_t end = j < cps.size() ? cps[j].begin : paragraph.size();
    out.emplace_back(squeeze(paragraph.substr(cps[start].begin, end - cps[start].begin)));
    if (next >= cps.size()) return;
    start = next;
    i = next - 1;
  }
}

bool is_prose_sentence(std::string_view sentence) {
  if (!is_valid_utf8(sentence)) return false;
  const auto cps = utf8_code_points(sentence);
  if (cps.empty()) return false;
  size_t words = 0;
  bool in_word = false;
  size_t letters = 0;
  for (const auto& cp : cps) {
    if (is_code_char(cp.cp)) return false;
    if (u_isalpha(static_cast<UChar32>(cp.cp))) ++letters;
    const bool space = is_space(cp.cp);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  if (words < 3 || letters * 2 < cps.size()) return false;
  // An interrupted line of dialogue ("Does that mean --").
  if (sentence.find("--") != std::string_view::npos) return false;
  size_t last = cps.size();
  while (last > 0 && is_closing(cps[last - 1].cp)) --last;
  if (last == 0 || !is_sentence_end(cps[last - 1].cp)) return false;
  // An attribution or a dialogue label, not a sentence of prose.
  return !(cps[0].cp == '-' || cps[0].cp == 0x2014 || cps[0].cp == 0x2013);
}

// A speaker's label opening a line of dialogue ("Q: ", "A: ", "Bob: "): one capital and
// at most two more letters, then a colon.
std::string_view without_label(std::string_view sentence) {
  size_t letters = 0;
  while (letters < sentence.size() && letters < 3 &&
         ((sentence[letters] >= 'A' && sentence[letters] <= 'Z') || (letters > 0 && sentence[letters] >= 'a' &&
                                                                     sentence[letters] <= 'z')))
    ++letters;
  if (letters == 0 || sentence.substr(letters, 2) != ": ") return sentence;
  return sentence.substr(letters + 2);
}

void add_paragraph(std::string_view paragraph, std::vector<std::string>& out, size_t limit) {
  std::vector<std::string> sentences;
  cut_sentences(squeeze(paragraph), sentences);
  for (auto& s : sentences) {
    if (out.size() >= limit) return;
    s = std::string(without_label(s));
    if (is_prose_sentence(s)) out.push_back(std::move(s));
  }
}

bool is_attribution(std::string_view trimmed) {
  return trimmed.starts_with("--") || trimmed.starts_with("\u2014") || trimmed.starts_with("\u2013") ||
         trimmed.starts_with("~~");
}

// A line of a table or a drawing: runs of spaces inside it, or no letter at all.
bool is_layout_line(std::string_view trimmed) {
  if (trimmed.find("   ") != std::string_view::npos) return true;
  return std::none_of(trimmed.begin(), trimmed.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
  });
}

void fortune_sentences(std::string_view text, std::vector<std::string>& out, size_t limit) {
  std::string entry;
  bool layout = false;
  auto flush = [&] {
    if (!layout) add_paragraph(entry, out, limit);
    entry.clear();
    layout = false;
  };
  for (std::string_view line : split_lines(text)) {
    if (out.size() >= limit) return;
    const std::string_view trimmed = trim_unicode_whitespace(line);
    if (trimmed == "%") {
      flush();
      continue;
    }
    if (trimmed.empty() || is_attribution(trimmed)) continue;
    if (!is_valid_utf8(trimmed) || is_layout_line(trimmed)) {
      layout = true;
      continue;
    }
    entry += ' ';
    entry += trimmed;
  }
  flush();
}

void plain_sentences(std::string_view text, std::vector<std::string>& out, size_t limit) {
  std::string paragraph;
  for (std::string_view line : split_lines(text)) {
    if (out.size() >= limit) return;
    const std::string_view trimmed = trim_unicode_whitespace(line);
    if (trimmed.empty()) {
      add_paragraph(paragraph, out, limit);
      paragraph.clear();
      continue;
    }
    if (!is_valid_utf8(trimmed)) continue;
    paragraph += ' ';
    paragraph += trimmed;
  }
  add_paragraph(paragraph, out, limit);
}

// One character reference ("&amp;", "&#233;", "&#xE9;"), or the "&" alone.
std::string decode_entity(std::string_view text, size_t& at) {
  const size_t end = text.find(';', at);
  if (end == std::string_view::npos || end - at > 10) {
    ++at;
    return "&";
  }
  const std::string_view name = text.substr(at + 1, end - at - 1);
  static constexpr std::pair<std::string_view, char32_t> kNamed[] = {
      {"amp", '&'},     {"lt", '<'},      {"gt", '>'},      {"quot", '"'},    {"apos", '\''},
      {"nbsp", 0xA0},   {"eacute", 0xE9}, {"egrave", 0xE8}, {"agrave", 0xE0}, {"ccedil", 0xE7},
      {"ecirc", 0xEA},  {"laquo", 0xAB},  {"raquo", 0xBB},  {"hellip", 0x2026}, {"rsquo", 0x2019},
      {"lsquo", 0x2018}, {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"mdash", 0x2014}, {"ndash", 0x2013}};
  char32_t cp = 0;
  if (name.size() > 1 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    for (char c : name.substr(hex ? 2 : 1)) {
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0 || cp > 0x10FFFF) {
        cp = 0;
        break;
      }
      cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    }
  } else {
    for (const auto& [n, c] : kNamed)
      if (n == name) cp = c;
  }
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++at;
    return "&";
  }
  at = end + 1;
  std::string out;
  append_utf8(out, cp == 0xA0 ? ' ' : cp);
  return out;
}

void html_sentences(std::string_view html, std::vector<std::string>& out, size_t limit) {
  static constexpr std::string_view kBlockTags[] = {"p", "li", "div", "br", "h1", "h2", "h3", "h4", "h5", "h6",
                                                    "dt", "dd", "td", "tr", "table", "ul", "ol", "dl", "title"};
  static constexpr std::string_view kSkippedTags[] = {"pre", "script", "style", "head"};
  std::string text;
  size_t at = 0;
  while (at < html.size()) {
    const char c = html[at];
    if (c == '&') {
      text += decode_entity(html, at);
      continue;
    }
    if (c != '<') {
      text += c;
      ++at;
      continue;
    }
    const size_t close = html.find('>', at);
    if (close == std::string_view::npos) break;
    std::string_view tag = html.substr(at + 1, close - at - 1);
    const bool end_tag = !tag.empty() && tag[0] == '/';
    if (end_tag) tag.remove_prefix(1);
    const size_t name_end = std::min(tag.size(), tag.find_first_of(" \t\r\n/"));
    const std::string name = ascii_lower(tag.substr(0, name_end));
    at = close + 1;
    if (!end_tag && std::find(std::begin(kSkippedTags), std::end(kSkippedTags), name) != std::end(kSkippedTags)) {
      const std::string closing = "</" + name;
      size_t skip = at;
      while (true) {
        skip = html.find('<', skip);
        if (skip == std::string_view::npos) break;
        if (ascii_istarts_with(html.substr(skip), closing)) break;
        ++skip;
      }
      if (skip == std::string_view::npos) break;
      at = skip;
      continue;
    }
    if (std::find(std::begin(kBlockTags), std::end(kBlockTags), name) != std::end(kBlockTags)) text += "\n\n";
  }
  plain_sentences(text, out, limit);
}

// One roff escape at `at` (just past its backslash): the characters it stands for, `at` moved
// past it. Font changes, sizes, strings and marks of the typesetter stand for nothing.
std::string roff_escape(std::string_view line, size_t& at) {
  if (at >= line.size()) return {};
  const char c = line[at++];
  // A name of one or two characters or in brackets: \fB, \f(CW, \f[B], \(aq, \[aq].
  auto name = [&]() -> std::string_view {
    if (at >= line.size()) return {};
    if (line[at] == '(') {
      const std::string_view n = line.substr(at + 1, 2);
      at = std::min(line.size(), at + 3);
      return n;
    }
    if (line[at] == '[') {
      const size_t close = line.find(']', at);
      if (close == std::string_view::npos) {
        at = line.size();
        return {};
      }
      const std::string_view n = line.substr(at + 1, close - at - 1);
      at = close + 1;
      return n;
    }
    return line.substr(at++, 1);
  };
  static constexpr std::pair<std::string_view, std::string_view> kCharacters[] = {
      {"aq", "'"},  {"dq", "\""}, {"em", "\u2014"}, {"en", "\u2013"}, {"hy", "-"},      {"lq", "\u201C"},
      {"rq", "\u201D"}, {"oq", "\u2018"}, {"cq", "\u2019"}, {"Fo", "\u00AB"}, {"Fc", "\u00BB"}, {"bu", "\u2022"},
      {"co", "\u00A9"}, {"ti", "~"}, {"ha", "^"}, {"rs", "\\"}, {"bq", "\u201E"}, {"Bq", "\u201E"},
      {":a", "\u00E4"}, {":o", "\u00F6"}, {":u", "\u00FC"}, {":A", "\u00C4"}, {":O", "\u00D6"}, {":U", "\u00DC"},
      {"ss", "\u00DF"}};
  switch (c) {
    case 'f': case 'F': case 'm': case 'M': case '*': case 'n': case 'g': case 'k': case 'V': case 'Y':
      (void)name();
      return {};
    case 's': {  // \s-1, \s+2, \s0, \s(12, \s[12]
      if (at < line.size() && (line[at] == '+' || line[at] == '-')) ++at;
      if (at < line.size() && (line[at] == '(' || line[at] == '[')) {
        (void)name();
      } else {
        while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
      }
      return {};
    }
    case '(': case '[': {
      --at;
      const std::string_view n = name();
      for (const auto& [key, text] : kCharacters)
        if (key == n) return std::string(text);
      return {};
    }
    case 'e': case '\\': return "\\";
    case '-': return "-";
    case ' ': case '~': case '0': return " ";
    case '.': return ".";
    case '\'': return "'";
    case '`': return "`";
    case '&': case '%': case 'c': case '|': case '^': case ')': case ':': case '/': case ',': return {};
    case 'h': case 'v': case 'w': case 'o': case 'l': case 'L': case 'D': case 'X': case 'Z': case 'b': case 'x':
    case 'N': case 'C': case 'R': case 'A': case 'B': {
      // An argument between quotes: \h'1m', \w'text'.
      if (at < line.size()) {
        const char quote = line[at];
        const size_t close = line.find(quote, at + 1);
        at = close == std::string_view::npos ? line.size() : close + 1;
      }
      return {};
    }
    default: return std::string(1, c);
  }
}

// A line of text with its escapes resolved; a comment (\" or \#) ends it.
std::string roff_text(std::string_view line) {
  std::string out;
  size_t at = 0;
  while (at < line.size()) {
    const char c = line[at++];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (at < line.size() && (line[at] == '"' || line[at] == '#')) break;
    out += roff_escape(line, at);
  }
  return out;
}

// The arguments of a request line, quotes removed: ".BR ls (1)" → "ls", "(1)".
std::vector<std::string> roff_arguments(std::string_view rest) {
  std::vector<std::string> args;
  size_t at = 0;
  while (at < rest.size()) {
    while (at < rest.size() && (rest[at] == ' ' || rest[at] == '\t')) ++at;
    if (at >= rest.size()) break;
    std::string arg;
    if (rest[at] == '"') {
      ++at;
      while (at < rest.size()) {
        if (rest[at] == '"') {
          if (at + 1 < rest.size() && rest[at + 1] == '"') {
            arg += '"';
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        if (rest[at] == '\\' && at + 1 < rest.size()) {
          arg += rest.substr(at, 2);
          at += 2;
          continue;
        }
        arg += rest[at++];
      }
    } else {
      while (at < rest.size() && rest[at] != ' ' && rest[at] != '\t') {
        if (rest[at] == '\\' && at + 1 < rest.size()) {
          arg += rest.substr(at, 2);
          at += 2;
          continue;
        }
        arg += rest[at++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

// The mdoc macros that set words of the running text: their arguments are the words, an
// argument naming another of them (or "Ns", "Op"…) switches to it, a lone mark closes up
// to the word before ("Ar file ,"). "Fl" sets an option ("Fl o" → "-o"), "Xr" a page
// ("Xr ssh 1" → "ssh(1)"), "Nm" alone the page's name.
constexpr std::string_view kMdocWordMacros[] = {"Ar", "Pa", "Cm", "Em", "Sy", "Li", "Ev", "Va", "Dv", "Ic",
                                                "Ad", "Er", "Fa", "Fn", "Ft", "Tn", "Nm", "Fl", "Xr", "No",
                                                "Ql", "Dq", "Sq", "Qq", "Pq", "Op"};
constexpr std::string_view kMdocCallable[] = {"Ns", "Pf", "Oo", "Oc"};

bool mdoc_word_macro(std::string_view name) {
  return std::find(std::begin(kMdocWordMacros), std::end(kMdocWordMacros), name) != std::end(kMdocWordMacros);
}

std::string mdoc_words(std::string_view macro, const std::vector<std::string>& args, std::string& page_name) {
  std::string out;
  bool close_up = false;  // after "Ns": no space before the next word
  bool named = false;     // the current "Nm" has a word of its own
  auto add = [&](std::string_view word, bool attach) {
    if (!out.empty() && !attach && !close_up) out += ' ';
    out += word;
    close_up = false;
  };
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    const bool callable = std::find(std::begin(kMdocCallable), std::end(kMdocCallable), arg) != std::end(kMdocCallable);
    if (mdoc_word_macro(arg) || callable) {
      if (macro == "Nm" && !named && !page_name.empty()) add(page_name, false);
      macro = arg;
      named = false;
      if (arg == "Ns") close_up = true;
      continue;
    }
    if (arg.size() == 1 && std::string_view(".,;:)?!").find(arg[0]) != std::string_view::npos) {
      if (macro == "Nm" && !named && !page_name.empty()) add(page_name, false);  // ".Nm ." names it first
      named = true;
      add(arg, true);
      continue;
    }
    std::string word = roff_text(arg);
    if (macro == "Fl") word = "-" + word;
    if (macro == "Nm") {
      if (page_name.empty()) page_name = word;
      named = true;
    }
    if (macro == "Xr" && k + 1 < args.size() && !args[k + 1].empty() &&
        std::all_of(args[k + 1].begin(), args[k + 1].end(), [](char c) { return c >= '0' && c <= '9'; })) {
      word += "(" + args[k + 1] + ")";
      ++k;
    }
    add(word, false);
  }
  if (macro == "Nm" && !named && !page_name.empty()) add(page_name, false);
  return out;
}

void man_sentences(std::string_view text, std::vector<std::string>& out, size_t limit) {
  // Font macros: their arguments are text, joined with a space (".B", ".I") or without
  // one (".BR", ".IR", … alternate fonts between words of one run).
  static constexpr std::string_view kSpacedFonts[] = {"B", "I", "SM", "SB"};
  static constexpr std::string_view kJoinedFonts[] = {"BR", "RB", "IR", "RI", "BI", "IB"};
  // Every other request ends a paragraph.
  std::string paragraph;
  bool unfilled = false;   // inside .nf/.fi, .EX/.EE, .TS/.TE or a literal .Bd/.Ed: examples and tables, not prose
  bool heading = false;    // the line after .SH/.SS/.TP names a heading or a term
  std::string ignore_end;  // inside .de or .ig: up to this line
  std::string page_name;   // mdoc: the name the first ".Nm" gives
  // A sentence opening with a word in capitals opens with a placeholder or a variable
  // ("DATEI ist …", "WANN kann die Werte … annehmen"), not with a word of prose.
  auto placeholder_first = [](const std::string& sentence) {
    const auto cps = utf8_code_points(sentence);
    size_t capitals = 0;
    for (const auto& cp : cps) {
      if (is_space(cp.cp)) break;
      if (!u_isupper(static_cast<UChar32>(cp.cp))) return false;
      ++capitals;
    }
    return capitals >= 2;
  };
  // A display may stand inside a sentence ("Mit dem Befehl", an example block, "können Sie
  // alle Geräte auflisten."): after such a break, text opening with a small letter goes on
  // with the paragraph before when that one ended no sentence. Headings, terms, list items
  // and requests that may hold words always end it.
  bool broken = false;  // a layout request or a blank line came since the paragraph's last text
  auto flush = [&] {
    const size_t before = out.size();
    add_paragraph(paragraph, out, limit);
    out.erase(std::remove_if(out.begin() + static_cast<std::ptrdiff_t>(before), out.end(), placeholder_first), out.end());
    paragraph.clear();
    broken = false;
  };
  auto soft_break = [&] { broken = !paragraph.empty(); };
  auto goes_on = [&](std::string_view words) {
    const auto first = utf8_code_points(trim_unicode_whitespace(words));
    if (first.empty() || !u_islower(static_cast<UChar32>(first[0].cp))) return false;
    const auto held = utf8_code_points(trim_unicode_whitespace(paragraph));
    size_t k = held.size();
    while (k > 0 && is_closing(held[k - 1].cp)) --k;
    return k > 0 && !is_sentence_end(held[k - 1].cp) && held[k - 1].cp != ':';
  };
  for (std::string_view line : split_lines(text)) {
    if (out.size() >= limit) return;
    if (!ignore_end.empty()) {
      if (trim_unicode_whitespace(line) == ignore_end) ignore_end.clear();
      continue;
    }
    if (!is_valid_utf8(line)) {
      flush();
      continue;
    }
    const bool request = !line.empty() && (line[0] == '.' || line[0] == '\'');
    std::string words;
    if (request) {
      std::string_view rest = line.substr(1);
      while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
      const size_t name_end = std::min(rest.size(), rest.find_first_of(" \t"));
      const std::string_view name = rest.substr(0, name_end);
      rest.remove_prefix(name_end);
      // mdoc's literal displays (".Bd -literal", ".Bd -unfilled") are examples too; a filled
      // or ragged one holds prose.
      const bool literal_display = name == "Bd" && (rest.find("-literal") != std::string_view::npos ||
                                                    rest.find("-unfilled") != std::string_view::npos);
      const bool literal_display_end = name == "Ed" && unfilled;
      if (name == "nf" || name == "EX" || name == "TS" || literal_display) unfilled = true;  // a table is no prose either
      if (name == "fi" || name == "EE" || name == "TE" || name == "Ed") unfilled = false;
      if (name == "de" || name == "de1" || name == "am" || name == "ig") {
        ignore_end = "..";
        flush();
        continue;
      }
      const bool spaced = std::find(std::begin(kSpacedFonts), std::end(kSpacedFonts), name) != std::end(kSpacedFonts);
      const bool joined = std::find(std::begin(kJoinedFonts), std::end(kJoinedFonts), name) != std::end(kJoinedFonts);
      const bool mdoc = mdoc_word_macro(name);
      if (!spaced && !joined && !mdoc) {
        // ".SH" alone names its heading on the next line; ".TP" always sets a term there.
        heading = name == "TP" || name == "TQ" || ((name == "SH" || name == "SS") && trim_unicode_whitespace(rest).empty());
        // Only a request that sets out the text without holding any of it may stand inside a
        // sentence: a paragraph, an indent, a space, an example or a table. ".IP" with a
        // tag opens a list item; alone it indents a display. Any other request may have
        // held words of the sentence (mdoc's ".Nm", ".Ar"), and reading on past them would
        // make a sentence the page does not have ("wie in in beschrieben").
        static constexpr std::string_view kLayout[] = {"PP", "P",  "LP", "Pp", "RS", "RE", "sp", "br", "ne",
                                                       "in", "ti", "ad", "na", "ft", "nf", "fi", "EX", "EE",
                                                       "TS", "TE"};
        const bool layout = (name == "IP" && trim_unicode_whitespace(rest).empty()) || literal_display ||
                            literal_display_end ||
                            std::find(std::begin(kLayout), std::end(kLayout), name) != std::end(kLayout);
        if (layout) {
          soft_break();
        } else {
          flush();
        }
        continue;
      }
      if (heading) {  // a term after .TP
        heading = false;
        flush();
        continue;
      }
      const auto args = roff_arguments(rest);
      if (mdoc) {
        words = mdoc_words(name, args, page_name);
      } else {
        for (size_t k = 0; k < args.size(); ++k) {
          if (spaced && k > 0) words += ' ';
          words += roff_text(args[k]);
        }
      }
      // ".B" alone sets the next line in bold.
    } else {
      if (heading) {
        heading = false;
        flush();
        continue;
      }
      if (trim_unicode_whitespace(line).empty()) {
        soft_break();
        continue;
      }
      words = roff_text(line);
    }
    if (unfilled) continue;
    if (broken) {
      if (!goes_on(words)) flush();
      broken = false;
    }
    paragraph += ' ';
    paragraph += words;
  }
  flush();
}

// Words with their case, and whether each opens a sentence.
struct CasedWord {
  std::string text;
  bool opens = false;
};

std::vector<CasedWord> cased_words(std::string_view text) {
  std::vector<CasedWord> out;
  std::string word;
  bool opens = true;       // the next word opens a sentence
  bool word_opens = true;  // the word being read does
  const auto cps = utf8_code_points(text);
  auto finish = [&] {
    if (!word.empty()) out.push_back({std::move(word), word_opens});
    word.clear();
  };
  for (size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i].cp;
    const bool inner_apostrophe = is_apostrophe(c) && !word.empty() && i + 1 < cps.size() && is_word_char(cps[i + 1].cp);
    if (is_word_char(c) || inner_apostrophe) {
      if (word.empty()) {
        word_opens = opens;
        opens = false;
      }
      word.append(text.substr(cps[i].begin, cps[i].end - cps[i].begin));
      continue;
    }
    finish();
    if (is_sentence_end(c) || c == '\n') opens = true;
  }
  finish();
  return out;
}

std::string lowered(std::string_view word) {
  std::string out;
  for (const auto& cp : utf8_code_points(word)) out += lower(cp.cp);
  return out;
}

// Pairs of aligned indexes of a longest common subsequence.
template <typename Eq>
std::vector<std::pair<size_t, size_t>> common_subsequence(size_t n, size_t m, Eq equal) {
  std::vector<std::vector<uint16_t>> table(n + 1, std::vector<uint16_t>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      table[i][j] = equal(i, j) ? static_cast<uint16_t>(table[i + 1][j + 1] + 1)
                                : std::max(table[i + 1][j], table[i][j + 1]);
  std::vector<std::pair<size_t, size_t>> pairs;
  size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (equal(i, j)) {
      pairs.emplace_back(i++, j++);
    } else if (table[i + 1][j] >= table[i][j + 1]) {
      ++i;
    } else {
      ++j;
    }
  }
  return pairs;
}

// Texts longer than this many words are compared in their first words only: a
// sentence is far shorter, and the table grows with the square of the length.
constexpr size_t kMaxComparedWords = 2000;

}  // namespace

std::vector<std::string> prose_sentences(std::string_view text, ProseFormat format, size_t limit) {
  std::vector<std::string> out;
  if (limit == 0) return out;
  switch (format) {
    case ProseFormat::fortune: fortune_sentences(text, out, limit); break;
    case ProseFormat::html: html_sentences(text, out, limit); break;
    case ProseFormat::plain: plain_sentences(text, out, limit); break;
    case ProseFormat::man: man_sentences(text, out, limit); break;
  }
  return out;
}

std::string unpunctuated_form(std::string_view sentence) {
  std::string out;
  const auto cps = utf8_code_points(sentence);
  bool first = true;
  bool blank = false;
  for (size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i].cp;
    const bool between_letters = i > 0 && i + 1 < cps.size() && is_word_char(cps[i - 1].cp) && is_word_char(cps[i + 1].cp);
    if (is_word_char(c)) {
      if (blank && !out.empty()) out += ' ';
      blank = false;
      if (first) {
        out.append(sentence.substr(cps[i].begin, cps[i].end - cps[i].begin));
        first = false;
      } else {
        out += lower(c);
      }
    } else if ((is_apostrophe(c) || c == '-') && between_letters) {
      out += c == '-' ? "-" : "'";
    } else {
      blank = true;
    }
  }
  return out;
}

std::vector<std::string> compared_words(std::string_view text) {
  std::vector<std::string> out;
  for (auto& w : cased_words(text)) out.push_back(lowered(w.text));
  return out;
}

namespace {
// Whether the code points [begin, end) are marks ("," ";" "…" "?!") with at most quotes and
// brackets around them.
template <typename CodePoints>
bool marks_only_inside(const CodePoints& cps, size_t begin, size_t end) {
  bool mark = false;
  for (size_t k = begin; k < end; ++k) {
    const char32_t c = cps[k].cp;
    if (is_clause_mark(c)) {
      mark = true;
      continue;
    }
    if (!is_opening(c) && !is_closing(c) && c != '[' && c != ']') return false;
  }
  return mark;
}
}  // namespace

std::vector<std::string> compared_tokens(std::string_view text) {
  std::vector<std::string> out;
  const auto cps = utf8_code_points(text);
  size_t i = 0;
  while (i < cps.size()) {
    while (i < cps.size() && is_space(cps[i].cp)) ++i;
    size_t end = i;
    bool word = false, marks_only = true;
    for (; end < cps.size() && !is_space(cps[end].cp); ++end) {
      word = word || is_word_char(cps[end].cp);
      marks_only = marks_only && is_clause_mark(cps[end].cp);
    }
    size_t first = i, last = end;
    // A face (":)", ";-)") is a token of its own. Elsewhere the marks that close a word or
    // a sentence go, with the quotes and brackets around the token; a mark that opens it
    // (".env", ".8") is part of it, and so is a dash ("—").
    const bool face = !word && !marks_only && (cps[i].cp == ':' || cps[i].cp == ';') && end - i >= 2 &&
                      !is_clause_mark(cps[i + 1].cp) && !is_quote_mark(cps[i + 1].cp);
    if (!face) {
      while (last > first && (is_clause_mark(cps[last - 1].cp) || is_closing(cps[last - 1].cp) || cps[last - 1].cp == ']'))
        --last;
      while (first < last && (is_opening(cps[first].cp) || cps[first].cp == '[')) ++first;
      // A token of marks alone is a word of its own ("cd .", "press ? for help", "a ; runs",
      // "Si .. apparaît", "\"vim .\""): its marks, without the quotes and brackets around them.
      if (first == last && !word && marks_only_inside(cps, i, end)) {
        first = i;
        last = end;
        while (first < last && (is_opening(cps[first].cp) || is_closing(cps[first].cp) || cps[first].cp == '[')) ++first;
        while (last > first && (is_opening(cps[last - 1].cp) || is_closing(cps[last - 1].cp) || cps[last - 1].cp == ']'))
          --last;
      }
    }
    if (first < last) {
      std::string token;
      for (size_t k = first; k < last; ++k) token += lower(cps[k].cp);
      out.push_back(std::move(token));
    }
    i = end;
  }
  return out;
}

WordDiff diff_words(const std::vector<std::string>& from, const std::vector<std::string>& to) {
  const size_t n = std::min(from.size(), kMaxComparedWords), m = std::min(to.size(), kMaxComparedWords);
  const auto pairs = common_subsequence(n, m, [&](size_t i, size_t j) { return from[i] == to[j]; });
  WordDiff diff;
  size_t i = 0, j = 0;
  auto take_until = [&](size_t fi, size_t tj) {
    for (; i < fi; ++i) diff.removed.push_back(from[i]);
    for (; j < tj; ++j) diff.added.push_back(to[j]);
  };
  for (const auto& [fi, tj] : pairs) {
    take_until(fi, tj);
    ++i;
    ++j;
  }
  take_until(n, m);
  return diff;
}

bool ends_with_question_mark(std::string_view text) {
  const auto cps = utf8_code_points(text);
  size_t last = cps.size();
  // The marks, quotes and brackets that close it: "?", "?!", "? ...", "« frozen ») ? »).".
  for (; last > 0; --last) {
    const char32_t c = cps[last - 1].cp;
    if (c == '?') return true;
    if (!(is_sentence_end(c) || is_closing(c) || is_space(c))) return false;
  }
  return false;
}

std::vector<std::string> capitalised_inside(std::string_view from, std::string_view to) {
  const auto a = cased_words(from), b = cased_words(to);
  const size_t n = std::min(a.size(), kMaxComparedWords), m = std::min(b.size(), kMaxComparedWords);
  std::vector<std::string> la, lb;
  for (size_t i = 0; i < n; ++i) la.push_back(lowered(a[i].text));
  for (size_t j = 0; j < m; ++j) lb.push_back(lowered(b[j].text));
  std::vector<std::string> out;
  for (const auto& [i, j] : common_subsequence(n, m, [&](size_t x, size_t y) { return la[x] == lb[y]; })) {
    if (b[j].opens) continue;
    const auto before = utf8_code_points(a[i].text), after = utf8_code_points(b[j].text);
    if (before.empty() || after.empty()) continue;
    // Only a raised first letter: a term written its own way ("sql" → "SQL") is no capital.
    const bool rest_same = a[i].text.substr(before[0].end) == b[j].text.substr(after[0].end);
    if (u_islower(static_cast<UChar32>(before[0].cp)) && u_isupper(static_cast<UChar32>(after[0].cp)) && rest_same)
      out.push_back(b[j].text);
  }
  return out;
}

namespace {

// Corpus files are text collections of a few hundred KiB; a larger one is not prose.
constexpr std::uintmax_t kMaxCorpusFileBytes = 8u << 20;

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxCorpusFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return std::move(buffer).str();
}

bool skipped_corpus_file(std::string_view path) {
  if (path.ends_with(".dat") || path.ends_with(".u8") || path.find("/off/") != std::string_view::npos) return true;
  const std::string_view name = path.substr(path.rfind('/') + 1);
  return name == "ascii-art" || name == "asciiart" || name == "banner" || name == "off";
}

}  // namespace

const std::vector<ProseCorpus>& debian_prose_corpora() {
  static const std::vector<ProseCorpus> corpora = {
      {"fortunes", "en", ProseFormat::fortune, "/usr/share/games/fortunes/"},
      {"fortunes-de", "de", ProseFormat::fortune, "/usr/share/games/fortunes/de/"},
      {"debian-faq-fr", "fr", ProseFormat::html, "/usr/share/doc/debian/FAQ/fr/"},
      {"fortunes-br", "pt", ProseFormat::fortune, "/usr/share/games/fortunes/"},
      {"fortunes-es", "es", ProseFormat::fortune, "/usr/share/games/fortunes/es/"},
      {"fortunes-it", "it", ProseFormat::fortune, "/usr/share/games/fortunes/it/"},
      {"debian-reference-de", "de", ProseFormat::html, "/usr/share/debian-reference/"},
      {"debian-reference-es", "es", ProseFormat::html, "/usr/share/debian-reference/"},
      {"manpages-de", "de", ProseFormat::man, "/usr/share/man/de/"},
  };
  return corpora;
}

std::vector<std::filesystem::path> corpus_files(const ProseCorpus& corpus, const std::filesystem::path& dpkg_info) {
  std::vector<std::filesystem::path> files;
  const auto listing = read_small_file(dpkg_info / (std::string(corpus.name) + ".list"));
  if (!listing) return files;
  for (std::string_view line : split_lines(*listing)) {
    if (!line.starts_with(corpus.folder) || skipped_corpus_file(line)) continue;
    if (corpus.format == ProseFormat::html && !line.ends_with(".html")) continue;
    std::error_code ec;
    const std::filesystem::path path{std::string(line)};
    if (std::filesystem::is_regular_file(path, ec) && !std::filesystem::is_symlink(path, ec)) files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::optional<std::string> gunzip(std::string_view data, size_t max_bytes) {
  if (data.size() < 2 || static_cast<unsigned char>(data[0]) != 0x1f || static_cast<unsigned char>(data[1]) != 0x8b)
    return std::nullopt;
  const std::unique_ptr<struct archive, int (*)(struct archive*)> reader(archive_read_new(), archive_read_free);
  if (!reader) return std::nullopt;
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_raw(reader.get());
  struct archive_entry* entry = nullptr;
  if (archive_read_open_memory(reader.get(), data.data(), data.size()) != ARCHIVE_OK ||
      archive_read_next_header(reader.get(), &entry) != ARCHIVE_OK)
    return std::nullopt;
  std::string out;
  char buffer[16384];
  while (true) {
    const la_ssize_t got = archive_read_data(reader.get(), buffer, sizeof buffer);
    if (got < 0) return std::nullopt;
    if (got == 0) return out;
    if (out.size() + static_cast<size_t>(got) > max_bytes) return std::nullopt;
    out.append(buffer, static_cast<size_t>(got));
  }
}

std::vector<std::string> read_corpus(const ProseCorpus& corpus, size_t limit, const std::filesystem::path& dpkg_info) {
  std::vector<std::string> sentences;
  for (const auto& file : corpus_files(corpus, dpkg_info)) {
    if (sentences.size() >= limit) break;
    auto text = read_small_file(file);
    if (text && file.extension() == ".gz") text = gunzip(*text, kMaxCorpusFileBytes);
    if (!text) continue;
    for (auto& s : prose_sentences(*text, corpus.format, limit - sentences.size())) sentences.push_back(std::move(s));
  }
  return sentences;
}

}  // namespace quillora::eval
