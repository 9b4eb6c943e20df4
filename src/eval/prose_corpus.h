#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Real prose for measuring whether the text stages keep the user's words: sentences cut
// from text files (Debian's fortune files, an HTML guide, any plain text), the form a
// recogniser without punctuation gives them, and the comparison of two texts as word
// sequences. Reads any bytes; a line that is not UTF-8 is skipped.
namespace quillora::eval {

enum class ProseFormat {
  fortune,  // entries between lines holding "%"; attributions ("-- Name") dropped
  html,     // the text of <p> and <li> elements; <pre> skipped, entities decoded
  plain,    // paragraphs between blank lines
  man,      // a manual page's roff source: its text lines, font and character escapes
            // resolved; requests, comments, headings and unfilled blocks (examples) dropped
};

// The sentences of a file's text, in order: prose only (no code, tables or
// attributions), at least three words, ending in ".", "!", "?" or "…" (closing quotes
// allowed). At most `limit` of them.
std::vector<std::string> prose_sentences(std::string_view text, ProseFormat format, size_t limit);

// As a recogniser without punctuation gives the sentence: lower case but the first
// letter, no punctuation but apostrophes and hyphens between letters.
std::string unpunctuated_form(std::string_view sentence);

// The words of a text as they are compared: lower-cased, split at white space and
// hyphens, without punctuation (apostrophes between letters kept).
std::vector<std::string> compared_words(std::string_view text);

// The tokens of a text as they are compared: lower-cased, split at white space only,
// without the marks, quotes and brackets that close a token and the quotes and brackets
// that open it. What lies inside stays: ".env", "3.14", "node.js", "e-mail"; a dash ("—")
// and a face (":)", ";-)") are tokens too, and so is every token of marks standing alone,
// whatever the marks ("cd .", "press ? for help", "a ; runs", "Si .. apparaît", "…)",
// "!,"), without its quotes and brackets; a token of quotes or brackets alone ("«") is
// skipped.
std::vector<std::string> compared_tokens(std::string_view text);

// What turned the first word sequence into the second: the words gone and the words
// added (a changed word is one of each), from a longest common subsequence.
struct WordDiff {
  std::vector<std::string> removed;
  std::vector<std::string> added;
  bool empty() const { return removed.empty() && added.empty(); }
};
WordDiff diff_words(const std::vector<std::string>& from, const std::vector<std::string>& to);

// Whether the marks, closing quotes and brackets that end the text hold a "?" ("?",
// "?!", "? ...", "(« frozen ») ? »).").
bool ends_with_question_mark(std::string_view text);

// Words capitalised by the change that are not the first of their sentence: aligned words
// equal but for their first letter, which went from small to capital ("3 apples" → "3
// Apples"; "sql" → "SQL" is a term's own spelling, not a capital).
std::vector<std::string> capitalised_inside(std::string_view from, std::string_view to);

// One body of real prose installed from a Debian package: its files are the package's
// own (as dpkg lists them), read in path order.
struct ProseCorpus {
  std::string_view name;      // "fortunes", "debian-faq-fr", …
  std::string_view language;  // the dictation language its sentences are in
  ProseFormat format;
  std::string_view folder;    // the package's files under this folder are read
};

// fortunes (English), fortunes-de, debian-faq-fr (French, HTML), fortunes-br
// (Portuguese), fortunes-es, fortunes-it, debian-reference-de and debian-reference-es
// (HTML) and manpages-de (German manual pages).
const std::vector<ProseCorpus>& debian_prose_corpora();

// The package's files that hold its prose, in path order: from dpkg's list of the
// package's files (`dpkg_info`/<name>.list), regular files under the corpus folder,
// without fortune index files (".dat", ".u8"), offensive collections ("off/") and
// drawings ("ascii-art", "banner"). Empty when the package is not installed.
std::vector<std::filesystem::path> corpus_files(const ProseCorpus& corpus,
                                                const std::filesystem::path& dpkg_info = "/var/lib/dpkg/info");

// The content of a gzip stream (a manual page's ".gz"), at most `max_bytes` of it;
// nothing when it is no gzip stream, is damaged or is larger.
std::optional<std::string> gunzip(std::string_view data, size_t max_bytes);

// Up to `limit` sentences of the corpus, files in order (a ".gz" file read as its
// content); a file over 8 MiB, packed or not, is skipped.
std::vector<std::string> read_corpus(const ProseCorpus& corpus, size_t limit,
                                     const std::filesystem::path& dpkg_info = "/var/lib/dpkg/info");

}  // namespace quillora::eval
