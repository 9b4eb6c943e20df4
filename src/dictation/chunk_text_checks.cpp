/*
 * Judges from its words and length whether a chunk's text fits a French dictation. The three chunk
 * checks first refuse other languages and unsuitable lengths, split the text with
 * trimmed_lowercase_words, count words by kind in one pass and compare the counts at the end.
 * Those counts rest on the word lists here and, in two of the checks, on is_french_looking_word; a
 * word may raise several counts at once. No state is kept between calls, so results depend on the
 * arguments alone.
 */
#include "dictation/chunk_text_checks.h"

#include <algorithm>
#include <array>

#include <unicode/uchar.h>

#include "text/unicode_text.h"

namespace quillora::dictation {

namespace {

// The common French words, grouped by their length in bytes (the group is chosen by the
// length, then searched).
constexpr std::array<std::string_view, 4> kFrench1{"a", "d", "l", "y"};
constexpr std::array<std::string_view, 25> kFrench2{"ai", "an", "as", "ce", "de", "du", "en", "et", "il",
                                                    "je", "la", "le", "ma", "ne", "ni", "ok", "on", "or",
                                                    "ou", "sa", "si", "ta", "tu", "un", "va"};
constexpr std::array<std::string_view, 51> kFrench3{
    "ami", "ans", "bah", "ben", "boh", "bon", "car", "cas", "ces", "cet", "des", "dit", "dix",
    "dur", "est", "eux", "hop", "ils", "jeu", "les", "lui", "mal", "mes", "met", "moi", "mon",
    "mot", "nan", "nom", "non", "nos", "ont", "oui", "par", "pas", "peu", "que", "qui", "rue",
    "ses", "six", "soi", "son", "sur", "tes", "toi", "ton", "une", "vas", "vie", "vos"};
constexpr std::array<std::string_view, 87> kFrench4{
    "amis", "avec", "bien", "bons", "bout", "cent", "ceux", "chez", "cinq", "coup", "dans", "deja", "deux",
    "dire", "donc", "dont", "dure", "durs", "elle", "fait", "faut", "faux", "film", "fois", "font", "fort",
    "gens", "hein", "huit", "idee", "jeux", "joue", "jour", "lent", "leur", "lieu", "long", "lors", "mais",
    "mets", "mois", "mots", "neuf", "nous", "okay", "onze", "part", "pays", "peut", "plan", "plus", "pour",
    "puis", "quoi", "rien", "sait", "sans", "sens", "sept", "seul", "soir", "sont", "sors", "sort", "sous",
    "suis", "suit", "tour", "tous", "tout", "tres", "trop", "truc", "type", "vais", "vaut", "vers", "veut",
    "veux", "vite", "voir", "vois", "voit", "vont", "vous", "vrai", "wesh"};
constexpr std::array<std::string_view, 70> kFrench5{
    "aller", "allez", "alors", "apres", "aussi", "avant", "avoir", "bonne", "celle", "celui", "cette", "chose",
    "court", "crois", "croit", "douze", "dures", "elles", "entre", "faire", "faits", "femme", "films", "finir",
    "garde", "genre", "grand", "guere", "homme", "idees", "joues", "jours", "leurs", "libre", "livre", "matin",
    "merci", "mille", "moins", "monde", "notre", "ouais", "parle", "parmi", "petit", "plans", "point", "prend",
    "quand", "salut", "selon", "seule", "seuls", "sinon", "sport", "super", "temps", "tiens", "tient", "toute",
    "trois", "trucs", "venir", "viens", "vient", "vingt", "voila", "votre", "vraie", "vrais"};
constexpr std::array<std::string_view, 47> kFrench6{
    "argent", "bonnes", "boulot", "celles", "choses", "client", "contre", "croire", "depuis", "devoir",
    "disent", "encore", "enfant", "fausse", "gardes", "grande", "grands", "jamais", "jusque", "lequel",
    "lisent", "livres", "maison", "malgre", "mentir", "mettre", "moment", "pardon", "parler", "parles",
    "partir", "penser", "petite", "petits", "prends", "projet", "quatre", "rapide", "repars", "savent",
    "savoir", "seules", "sortir", "toutes", "trente", "voient", "vraies"};
constexpr std::array<std::string_view, 27> kFrench7{
    "bientot", "bonjour", "bonsoir", "clients", "combien", "comment", "connais", "connait", "croient",
    "ecouter", "ensuite", "grandes", "message", "mettent", "musique", "parfois", "petites", "pouvoir",
    "prendre", "projets", "reponse", "service", "sortent", "souvent", "travail", "voiture", "vouloir"};
constexpr std::array<std::string_view, 21> kFrench8{
    "beaucoup", "comprend", "francais", "laquelle", "lesquels", "messages", "objectif",
    "personne", "pourquoi", "probleme", "quarante", "question", "regarder", "reponses",
    "services", "soixante", "solution", "tiennent", "toujours", "viennent", "vraiment"};
// Groups go by bytes, not letters: the ç in the accented spelling takes two, which makes nine. Its
// literal is split because the hex escape would otherwise swallow the following a.
constexpr std::array<std::string_view, 13> kFrench9{"apprendre", "cinquante", "commencer", "comprends", "connaitre",
                                                    "continuer", "fran\xC3\xA7" "ais", "objectifs", "personnes",
                                                    "problemes", "questions", "recruteur",  "solutions"};
constexpr std::array<std::string_view, 5> kFrench10{"appartient", "comprendre", "lesquelles", "maintenant",
                                                    "recruteurs"};
constexpr std::array<std::string_view, 3> kFrench11{"appartement", "application", "normalement"};
constexpr std::array<std::string_view, 1> kFrench12{"applications"};

// Exact comparison by linear search, so the lists need no particular order, but entries must be
// lower-case to match lower-cased words.
template <size_t N>
bool in_list(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// à ç è é ê ë î ï ô ù û
constexpr std::array<UChar32, 11> kFrenchAccentLetters{0xE0, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB,
                                                       0xEE, 0xEF, 0xF4, 0xF9, 0xFB};
// é è à ù ç ê: a word holding one counts as a French marker.
constexpr std::array<UChar32, 6> kMarkerAccents{0xE9, 0xE8, 0xE0, 0xF9, 0xE7, 0xEA};

constexpr std::array<std::string_view, 32> kHybridForeign{
    "who", "what", "when", "where", "why", "how", "the",  "and", "with", "for", "from",
    "you", "your", "we",   "they",  "them", "he", "she",  "it",  "okay", "ok",  "yeah",
    "did", "do",   "does", "too",   "just", "cm", "cm'",  "c'm", "im",   "i'm"};
constexpr std::array<std::string_view, 34> kHybridFrenchMarkers{
    "je",     "tu",     "il",    "elle", "on",       "nous",         "vous",      "ils",   "elles",
    "de",     "du",     "des",   "le",   "la",       "les",          "un",        "une",   "et",
    "que",    "qui",    "quoi",  "ou",   "o\xC3\xB9", "est",         "cest",      "c'est", "genre",
    "probleme", "probl\xC3\xA8me", "intersection", "perdu", "diagnostic", "derive", "d\xC3\xA9riv\xC3\xA9"};
constexpr std::array<std::string_view, 22> kShortEnglish{"i",   "im",  "we",  "he",   "it",   "do",   "ok",   "i'm",
                                                         "you", "she", "the", "and",  "did",  "too",  "who",  "how",
                                                         "they", "does", "just", "yeah", "okay", "what"};
constexpr std::array<std::string_view, 19> kMixedEnglish{"or",   "we",   "and",  "the",  "did",   "too",   "for",
                                                         "who",  "how",  "you",  "take", "note",  "just",  "with",
                                                         "from", "what", "they", "cloud", "design"};

bool is_apostrophe(UChar32 c) { return c == 0x27 || c == 0x2019; }

// Letters and digits, and apostrophes, stay at a word's ends.
bool keeps_at_end(UChar32 c) { return text::is_alphanumeric(c) || is_apostrophe(c); }

// A prefix test, so regional codes such as fr-CA pass too, while upper-case FR does not.
bool is_french_session(std::string_view language) { return language.size() >= 2 && language.substr(0, 2) == "fr"; }

// An apostrophe, digit or accent makes this false, so i'm is not counted as plain ASCII letters.
bool is_ascii_letters(std::string_view word) {
  return std::all_of(word.begin(), word.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Compares code points, so the accents must be precomposed: an e followed by a combining accent
// does not match.
template <size_t N>
bool contains_any(std::string_view text, const std::array<UChar32, N>& chars) {
  size_t pos = 0;
  while (pos < text.size()) {
    const UChar32 c = text::next_char(text, pos);
    if (std::find(chars.begin(), chars.end(), c) != chars.end()) return true;
  }
  return false;
}

}  // namespace

// Turns "Hello, ..." into the single word hello: the comma is trimmed and the dots leave nothing.
std::vector<std::string> trimmed_lowercase_words(std::string_view text) {
  std::vector<std::string> words;
  for (std::string_view word : text::split_white_space(text)) {
    size_t begin = 0;
    while (begin < word.size()) {
      size_t next = begin;
      // next_char moves its position argument, so it works on a copy and begin advances past
      // rejected characters alone.
      if (keeps_at_end(text::next_char(word, next))) break;
      begin = next;
    }
    size_t end = word.size();
    while (end > begin) {
      size_t prev = end;
      if (keeps_at_end(text::prev_char(word, prev))) break;
      end = prev;
    }
    if (end == begin) continue;
    words.push_back(text::to_lower(word.substr(begin, end - begin)));
  }
  return words;
}

// word.size() is in bytes and must match the group an entry is stored in, or the entry is not
// found; the empty word and words above twelve bytes fall to default.
bool is_common_french_word(std::string_view word) {
  switch (word.size()) {
    case 1: return in_list(kFrench1, word);
    case 2: return in_list(kFrench2, word);
    case 3: return in_list(kFrench3, word);
    case 4: return in_list(kFrench4, word);
    case 5: return in_list(kFrench5, word);
    case 6: return in_list(kFrench6, word);
    case 7: return in_list(kFrench7, word);
    case 8: return in_list(kFrench8, word);
    case 9: return in_list(kFrench9, word);
    case 10: return in_list(kFrench10, word);
    case 11: return in_list(kFrench11, word);
    case 12: return in_list(kFrench12, word);
    default: return false;
  }
}

bool is_french_looking_word(std::string_view text) {
  if (text.empty()) return false;
  // One accent settles it, whatever the other letters; no word list is asked.
  if (contains_any(text, kFrenchAccentLetters)) return true;
  // Apostrophes separate pieces as white space does.
  std::string spaced;
  spaced.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const UChar32 c = text::next_char(text, pos);
    if (is_apostrophe(c)) {
      spaced += ' ';
    } else {
      spaced.append(text.substr(start, pos - start));
    }
  }
  // For example l'ami becomes l and ami, both listed, and passes; c'est becomes c and est and
  // fails, because c alone is not listed.
  for (std::string_view piece : text::split_white_space(spaced))
    if (!is_common_french_word(piece)) return false;
  return true;
}

// Apostrophes are dropped here rather than turned into breaks, so l'ami is looked up as lami and
// counts as uncommon, unlike in is_french_looking_word. Words without letters, such as 42, are
// skipped.
bool has_non_common_french_word(std::string_view text) {
  for (std::string_view word : text::split_white_space(text)) {
    std::string letters;
    size_t pos = 0;
    while (pos < word.size()) {
      const UChar32 c = text::next_char(word, pos);
      // U+00AA is the first alphabetic character above ASCII, so lower code points need no
      // property lookup.
      const bool letter = c < 0x80 ? ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
                                   : c >= 0xAA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
      if (letter) text::append_char(letters, c);
    }
    if (letters.empty()) continue;
    if (!is_common_french_word(text::to_lower(letters))) return true;
  }
  return false;
}

// Applies up to 96000 samples (6 s) and ten words. Traced with "i'm in le truck": i'm, in and le
// count as short, le as a marker and i'm as odd, so one odd word, one marker and three short words
// give true.
bool is_hybrid_language_chunk(std::string_view text, std::string_view selected_language, uint64_t sample_count) {
  if (!is_french_session(selected_language) || sample_count > 96000) return false;
  const auto words = trimmed_lowercase_words(text);
  if (words.empty() || words.size() > 10) return false;
  size_t short_words = 0, markers = 0, odd = 0;
  for (const auto& w : words) {
    // Short French words such as le or tu count here as well; the limit on markers below is what
    // holds back plainly French text.
    if (in_list(kHybridForeign, w) || (is_ascii_letters(w) && w.size() < 4)) ++short_words;
    if (in_list(kHybridFrenchMarkers, w) || contains_any(w, kMarkerAccents)) ++markers;
    size_t pos = 0;
    while (pos < w.size()) {
      const UChar32 c = text::next_char(w, pos);
      // Trimming has removed other marks from the ends, so apart from apostrophes this finds marks
      // inside a word, as in week-end; the break counts each word once.
      if (is_apostrophe(c) || !text::is_alphanumeric(c)) {
        ++odd;
        break;
      }
    }
  }
  return odd >= 1 && markers < 3 && short_words >= 2;
}

// Applies up to 48000 samples (3 s) and four words. "you know" gives one english and one foreign
// and returns true; "bonjour madame" gives one french and one foreign and returns false.
bool is_short_uncertain_chunk(std::string_view text, std::string_view selected_language, uint64_t sample_count,
                              bool is_final) {
  if (is_final || !is_french_session(selected_language) || sample_count > 48000) return false;
  const auto words = trimmed_lowercase_words(text);
  const size_t n = words.size();
  if (n < 1 || n > 4) return false;
  size_t english = 0, french = 0, foreign = 0;
  for (const auto& w : words) {
    const bool listed = in_list(kShortEnglish, w);
    const bool ascii = is_ascii_letters(w);
    const bool looks_french = is_french_looking_word(w);
    if (listed || (ascii && w.size() < 3)) ++english;
    if (looks_french) ++french;
    if (ascii && !looks_french && !listed) ++foreign;
  }
  // Needed because short French words also raise the English count: "on va" scores two in both,
  // and this line clears it.
  if (french == n) return false;
  // The last test matters for a single word: hello gives foreign 1 with n 1, short of the limit of
  // two.
  return english >= 1 || foreign >= 2 || foreign == n;
}

// Applies from 48000 to 128000 samples (3 to 8 s) and five to twenty words. In "on va faire le
// design review" four words look French and two adjacent ones count as English, so longest reaches
// 2 and the result is true.
bool is_mixed_language_phrase(std::string_view text, std::string_view selected_language, uint64_t sample_count,
                              bool is_final) {
  if (is_final || !is_french_session(selected_language) || sample_count < 48000 || sample_count > 128000)
    return false;
  const auto words = trimmed_lowercase_words(text);
  if (words.size() < 5 || words.size() > 20) return false;
  size_t english = 0, french = 0, run = 0, longest = 0;
  for (const auto& w : words) {
    const bool looks_french = is_french_looking_word(w);
    // A word may count on both sides: "or" stands in kMixedEnglish and among the common French
    // words. French-looking words are kept out of the second half alone.
    const bool is_english =
        in_list(kMixedEnglish, w) || (is_ascii_letters(w) && w.size() >= 3 && !looks_french);
    if (is_english) {
      ++english;
      longest = std::max(longest, ++run);
    } else {
      run = 0;
    }
    if (looks_french) ++french;
  }
  if (english < 2 || french < 2) return false;
  // Two English words must be neighbours, three may be scattered: "on peut take le cloud" has two
  // apart and returns false.
  return english >= 3 || longest >= 2;
}

}  // namespace quillora::dictation
