/*
 * Tells listed words from unlisted ones by looking up their hashes in the system's dictionary
 * files. A question goes from listed_word through holds_phrase and holds_word down to
 * WordList::holds, a binary search in one list. The lists sit in one process-wide table that
 * installed_list fills entry by entry, each under its own once flag. The background reader and the
 * callers go through that same function, so a file is not read twice whichever comes first.
 */
#include "text/word_lists.h"

#include <algorithm>
#include <array>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "core/files.h"
#include "core/log.h"
#include "core/utf8.h"
#include "text/language_words.h"
#include "text/unicode_text.h"

namespace quillora::text {

namespace {

// Counted in bytes without the line end; a line of exactly 200 is still kept.
constexpr size_t kMaxLineBytes = 200;

struct ListFile {
  std::string_view base;
  std::string_view file;
};
// An entry's position is also its index in both arrays of InstalledLists, which take their size
// from here.
constexpr std::array<ListFile, 9> kLists = {{{"en", "american-english"},
                                             {"fr", "french"},
                                             {"de", "ngerman"},
                                             {"es", "spanish"},
                                             {"it", "italian"},
                                             {"pt", "brazilian"},
                                             {"nl", "dutch"},
                                             {"sv", "swedish"},
                                             {"da", "danish"}}};

// FNV-1a over the bytes: the same value on every run and every machine.
uint64_t word_hash(std::string_view word) {
  // The standard 64-bit offset basis and, below, the FNV prime. The multiplication is meant to
  // wrap around modulo 2^64.
  uint64_t h = 14695981039346656037ull;
  // Read as unsigned, since a signed char would extend its sign into the upper bits and give
  // non-ASCII words another hash on some platforms.
  for (unsigned char c : word) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

bool is_ascii(std::string_view text) {
  // Without the cast a signed char of 0x80 or more would be negative and pass the comparison.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The typographic apostrophe the recogniser may write for the list's "'".
std::string plain_apostrophes(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (size_t pos = 0; pos < word.size();) {
    if (word.substr(pos).starts_with("\u2019")) {
      out += '\'';
      // U+2019 takes three bytes in UTF-8, so "l’eau" goes from seven bytes to five. Other
      // characters can be copied byte by byte, as no UTF-8 character begins inside another.
      pos += 3;
    } else {
      out += word[pos++];
    }
  }
  return out;
}

// One flag for each list lets different lists load at the same time. An entry stays empty when its
// file could not be read.
struct InstalledLists {
  std::array<std::once_flag, kLists.size()> once;
  std::array<std::optional<WordList>, kLists.size()> lists;
};
InstalledLists& installed_lists() {
  static InstalledLists lists;
  return lists;
}

// The installed lists, each read once; null when its file cannot be read.
const WordList* installed_list(size_t index) {
  InstalledLists& installed = installed_lists();
  auto& lists = installed.lists;
  // Other threads asking for this index wait here until the load has ended, so the entry can be
  // read below without a lock. A failed read returns normally and uses up the flag: it is logged
  // once and not tried again in this process.
  std::call_once(installed.once[index], [index, &lists] {
    const auto path = word_list_path(kLists[index].base);
    auto text = read_file(path);
    if (!text) {
      log::warn(log::kAppTarget, "Word list {} is not readable ({}): learned words do not know its words",
                path.string(), text.error().message);
      return;
    }
    lists[index] = WordList::parse(*text);
  });
  return lists[index] ? &*lists[index] : nullptr;
}

// Whether one word is listed in one list, whole or, when hyphenated, part by part.
bool holds_word(const WordList& list, std::string_view word) {
  if (list.holds(word)) return true;
  if (word.find('-') == std::string_view::npos) return false;
  bool any = false;
  for (size_t begin = 0; begin <= word.size();) {
    size_t end = word.find('-', begin);
    if (end == std::string_view::npos) end = word.size();
    const std::string_view part = word.substr(begin, end - begin);
    // Empty parts, as in "re-" or "a--b", are passed over; a word of hyphens alone has no part
    // left and is not listed.
    if (!part.empty()) {
      if (!list.holds(part)) return false;
      any = true;
    }
    begin = end + 1;
  }
  return any;
}

bool holds_phrase(const WordList& list, std::string_view phrase) {
  bool any = false;
  for (std::string_view word : split_white_space(phrase)) {
    // One-character words neither help nor hurt: a phrase made only of them ends with `any` false
    // and counts as not listed.
    if (char_count(word) < 2) continue;
    if (!holds_word(list, word)) return false;
    any = true;
  }
  return any;
}

// Every list read on a thread of its own, started once. The lists are made before the
// thread, so they outlive it at exit (the future's end waits for the thread).
const std::shared_future<void>& every_list_read() {
  (void)installed_lists();
  static const std::shared_future<void> read = std::async(std::launch::async, [] {
    for (size_t i = 0; i < kLists.size(); ++i) (void)installed_list(i);
  }).share();
  return read;
}

}  // namespace

// Does not wait for the future, so the caller goes on while the files are read.
void prepare_word_lists() { (void)every_list_read(); }

WordList WordList::parse(std::string_view file_text) {
  WordList list;
  for (size_t begin = 0; begin < file_text.size();) {
    size_t end = file_text.find('\n', begin);
    if (end == std::string_view::npos) end = file_text.size();
    std::string_view line = file_text.substr(begin, end - begin);
    begin = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.size() > kMaxLineBytes) continue;
    if (is_ascii(line)) {
      list.hashes_.push_back(word_hash(ascii_lower(line)));
    } else if (is_valid_utf8(line)) {
      list.hashes_.push_back(word_hash(to_lower(line)));
    }
  }
  // The order is needed twice: std::unique drops only neighbouring repeats, and holds searches by
  // halves. "Polish" and "polish" share one lower-cased hash and leave one entry.
  std::sort(list.hashes_.begin(), list.hashes_.end());
  list.hashes_.erase(std::unique(list.hashes_.begin(), list.hashes_.end()), list.hashes_.end());
  return list;
}

// Does no lower-casing itself: "Paris" would be looked up under another hash than the stored
// "paris".
bool WordList::holds(std::string_view lowered) const {
  return !lowered.empty() && std::binary_search(hashes_.begin(), hashes_.end(), word_hash(lowered));
}

std::filesystem::path word_list_path(std::string_view base) {
  for (const auto& list : kLists)
    if (list.base == base) return std::filesystem::path("/usr/share/dict") / list.file;
  return {};
}

Listed listed_word(std::string_view lowered, std::string_view language) {
  const std::string phrase = plain_apostrophes(lowered);
  const std::string base = language_base(language);
  bool any_list = false;
  for (size_t i = 0; i < kLists.size(); ++i) {
    if (!base.empty() && kLists[i].base != base) continue;
    const WordList* list = installed_list(i);
    // A list that could not be read is passed over and does not count as a "no"; if that leaves no
    // list at all, the answer is unknown.
    if (!list) continue;
    any_list = true;
    // All words of a phrase must be in the same list; words found partly in one language and
    // partly in another do not add up.
    if (holds_phrase(*list, phrase)) return Listed::yes;
  }
  if (!any_list) return Listed::unknown;
  return Listed::no;
}

}  // namespace quillora::text
