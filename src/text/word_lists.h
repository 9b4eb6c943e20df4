#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

// Debian's word lists (wamerican, wfrench, wngerman, wspanish, witalian, wbrazilian,
// wdutch, wswedish, wdanish: the languages the speech model knows that have one of a
// size worth keeping) as the learned vocabulary consults them: is a dictated word an
// ordinary word or a name? Each list is read from /usr/share/dict the first time it is
// asked for and kept for the life of the process.
namespace quillora::text {

// One list: its lines, lower-cased (full Unicode lower-casing), compared by a 64-bit hash
// of that form. A line that is empty, too long or not UTF-8 is skipped; a collision of two
// hashes reads an unlisted word as listed, which only keeps that word as it was.
class WordList {
 public:
  static WordList parse(std::string_view file_text);
  bool holds(std::string_view lowered) const;
  size_t size() const { return hashes_.size(); }

 private:
  std::vector<uint64_t> hashes_;  // sorted, without repeats
};

// The installed file of the list of a language's base ("en" → american-english); empty
// for a base without a list.
std::filesystem::path word_list_path(std::string_view base);

// Starts reading every list on a thread of its own (once; later calls do nothing), so the
// first near form a learned term meets does not wait for the files. A question asked
// meanwhile waits only for the list it needs.
void prepare_word_lists();

enum class Listed { yes, no, unknown };

// Whether `lowered` (a word, or a phrase of words, lower-cased) is a word or name of
// `language`. A phrase is one when each of its words of two characters or more is; a
// hyphenated word is one when it is listed whole or each of its parts is. "auto" or no
// language asks every list: listed in any is a word. Unknown when the language has no
// list, or no list it needs is installed.
Listed listed_word(std::string_view lowered, std::string_view language);

}  // namespace quillora::text
