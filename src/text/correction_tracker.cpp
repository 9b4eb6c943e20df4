/*
 * Finds which words a user replaced by comparing a text with its corrected form, and keeps a saved
 * count for each replacement. Both texts are cut into words, a longest-common-subsequence table
 * aligns them, and each differing stretch that passes the filters becomes a from/to pair.
 * Analysing a correction only reads the counts; raising one takes a separate call to record, which
 * also writes the file. The tracker's map is the shared state, guarded by its mutex and keyed by
 * both sides lower-cased, so lookups must build their key with the same function. Accepted pairs
 * go into the dictionary, whose capitalised targets can in turn become custom words.
 */
#include "text/correction_tracker.h"

#include <algorithm>
#include <unordered_set>

#include <unicode/uchar.h>

#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "core/member_table.h"
#include "text/store_reading.h"
#include "text/unicode_text.h"

namespace quillora::text {

namespace {

// Used only to trim the ends of a word, so other characters inside it survive. U+2019 is not
// accepted here: a typographic apostrophe at an edge is cut off, while one between letters stays
// for word_stem to handle.
bool is_correction_char(UChar32 c) { return is_alphanumeric(c) || c == '-' || c == '\''; }

// Counts code points rather than bytes, so an accented letter is one; digits, hyphens and
// apostrophes add nothing.
size_t alphabetic_count(std::string_view text) {
  size_t n = 0, pos = 0;
  while (pos < text.size())
    if (u_hasBinaryProperty(next_char(text, pos), UCHAR_ALPHABETIC)) ++n;
  return n;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

bool is_apostrophe(UChar32 c) { return c == '\'' || c == 0x2019; }

// A word without the clitics around it: an elided article or pronoun in front ("l'",
// "qu'"), a possessive behind ("'s", "’s", a lone "'"). A correction that changes a word
// and adds one ("Quillora" → "Kilora's") is a change of the word.
std::string_view word_stem(std::string_view word) {
  // Sizes are in bytes: "l'a" has 3, fewer than 1 + 3, and stays whole, while "l'an" becomes "an".
  // Without an apostrophe right after the prefix nothing is removed, so "Data" keeps its "d".
  for (std::string_view elided : {"l", "d", "j", "m", "n", "s", "t", "c", "qu"}) {
    if (word.size() < elided.size() + 3 || !ascii_iequal(word.substr(0, elided.size()), elided)) continue;
    size_t pos = elided.size();
    if (is_apostrophe(next_char(word, pos))) {
      word.remove_prefix(pos);
      break;
    }
  }
  // prev_char moves end back over the character it reads, so after a match end is already the cut
  // position. It has to be reset before the second test, which steps over the "s" first and then
  // the apostrophe.
  size_t end = word.size();
  if (end > 0 && is_apostrophe(prev_char(word, end))) return word.substr(0, end);
  end = word.size();
  const UChar32 last = prev_char(word, end);
  if (end > 0 && (last == 's' || last == 'S') && is_apostrophe(prev_char(word, end))) return word.substr(0, end);
  return word;
}

// Whether `longer` is `shorter` with a short ending added ("report" → "reports",
// "Quillora" → "Quilloras"): grammar the user fixed, not a word the recogniser misheard.
bool adds_an_ending(std::string_view shorter, std::string_view longer) {
  // Counted in code points of the lower-cased text: "port" → "ports" adds 1 and is an ending,
  // "port" → "portable" adds 4 and is not. Equal words are not an ending either; close_runs drops
  // those through its case test.
  constexpr size_t kMaxEnding = 3;
  const std::string a = to_lower(shorter), b = to_lower(longer);
  if (a.empty() || !b.starts_with(a) || b.size() == a.size()) return false;
  size_t pos = a.size(), added = 0;
  while (pos < b.size()) {
    next_char(b, pos);
    ++added;
  }
  return added <= kMaxEnding;
}

// Turns the words collected since the last matching word into at most one pair, and leaves both
// runs empty on every path. Words left behind would be merged into the next difference.
void close_runs(std::vector<std::string>& from_run, std::vector<std::string>& to_run,
                std::vector<CorrectionPair>& pairs) {
  const size_t f = from_run.size(), t = to_run.size();
  if (f == 1 && t == 1) {
    // One word changed: compare what it says, without its clitics; an ending or a clitic
    // added alone teaches nothing.
    const std::string_view from = word_stem(from_run[0]), to = word_stem(to_run[0]);
    // A stem is a slice of its word, so a difference in size is enough to tell that something was
    // cut.
    const bool clitics_differ = from.size() != from_run[0].size() || to.size() != to_run[0].size();
    if (adds_an_ending(from, to)) {
      from_run.clear();
      to_run.clear();
      return;
    }
    if (clitics_differ) {
      // The stems are views into the run's own strings, so they are copied before the assignment
      // replaces those strings.
      std::string stem_from(from), stem_to(to);
      from_run = {std::move(stem_from)};
      to_run = {std::move(stem_to)};
    }
  }
  // One word may become several or several one, but a pure insertion or deletion gives no pair.
  // Neither does two or more words against two or more, where the runs do not tell which word
  // became which.
  if (f > 0 && t > 0 && !(f >= 2 && t >= 2)) {
    CorrectionPair pair{joined(from_run), joined(to_run)};
    // Also catches a change of clitic alone: "l'avion" → "d'avion" leaves "avion" on both sides
    // and is dropped.
    const bool case_only = to_lower(pair.from) == to_lower(pair.to);
    // Applies to a single original word, after its clitics are gone: "l'an" is measured as "an", 2
    // letters, and dropped. Several short words joined into a phrase are not held to this limit.
    const bool too_short = f == 1 && alphabetic_count(pair.from) < 3;
    if (!case_only && !too_short) pairs.push_back(std::move(pair));
  }
  from_run.clear();
  to_run.clear();
}

}  // namespace

// The zero byte keeps pairs such as "ab" + "c" and "a" + "bc" apart, and learning_stats splits the
// key at it again. Changing this format would orphan the counts already saved.
std::string correction_pair_key(std::string_view from, std::string_view to) {
  std::string key = to_lower(from);
  key.push_back('\0');
  key += to_lower(to);
  return key;
}

std::vector<CorrectionToken> tokenize_correction_words(std::string_view text) {
  std::vector<CorrectionToken> out;
  for (std::string_view piece : split_white_space(text)) {
    size_t begin = 0;
    while (begin < piece.size()) {
      // The step is taken on a copy, so begin stays in front of the first character to keep; the
      // loop from the end does the same with prev.
      size_t next = begin;
      if (is_correction_char(next_char(piece, next))) break;
      begin = next;
    }
    size_t end = piece.size();
    while (end > begin) {
      size_t prev = end;
      if (is_correction_char(prev_char(piece, prev))) break;
      end = prev;
    }
    // A piece made only of other punctuation, such as "...", gives no token and so cannot appear
    // as a difference.
    if (end == begin) continue;
    std::string word(piece.substr(begin, end - begin));
    std::string lowered = to_lower(word);
    out.push_back({std::move(word), std::move(lowered)});
  }
  return out;
}

std::vector<CorrectionPair> diff_correction_pairs(std::string_view original, std::string_view corrected) {
  const auto a = tokenize_correction_words(original);
  const auto b = tokenize_correction_words(corrected);
  // The limit bounds the table below: 2000 words on each side need 2001 × 2001 cells of 8 bytes,
  // about 32 MB.
  if (a.empty() || b.empty() || a.size() > kMaxCorrectionTokens || b.size() > kMaxCorrectionTokens) return {};
  const size_t rows = a.size() + 1, cols = b.size() + 1;
  std::vector<uint64_t> table(rows * cols, 0);
  // L(i, j) is the length of the longest common word sequence of the first i original and first j
  // corrected words, ignoring case. Row 0 and column 0 stay zero as the base for the recurrence.
  auto L = [&](size_t i, size_t j) -> uint64_t& { return table[i * cols + j]; };
  for (size_t i = 1; i < rows; ++i)
    for (size_t j = 1; j < cols; ++j)
      L(i, j) = a[i - 1].lowered == b[j - 1].lowered ? L(i - 1, j - 1) + 1 : std::max(L(i - 1, j), L(i, j - 1));

  std::vector<CorrectionPair> pairs;
  std::vector<std::string> from_run, to_run;
  size_t i = a.size(), j = b.size();
  // Walks back from the end of both texts; a matching word closes the difference collected after
  // it. For "send Quillora now" → "send Kilora now", "now" closes empty runs, the tie L(2, 1) =
  // L(1, 2) = 1 takes "Kilora" first, then "Quillora" is taken, and "send" closes the pair.
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && a[i - 1].lowered == b[j - 1].lowered) {
      close_runs(from_run, to_run, pairs);
      --i;
      --j;
    } else if (j == 0 || (i > 0 && L(i, j - 1) < L(i - 1, j))) {
      // Words are met last to first, so inserting at the front restores their reading order.
      from_run.insert(from_run.begin(), a[i - 1].text);
      --i;
    } else {
      to_run.insert(to_run.begin(), b[j - 1].text);
      --j;
    }
  }
  // A difference at the very start of the text has no matching word before it to close it.
  close_runs(from_run, to_run, pairs);
  return pairs;
}

OrderedJson suggestion_json(const CorrectionSuggestion& suggestion) { return page_json(suggestion); }

OrderedJson learning_stats_json(const LearningStats& stats) { return page_json(stats); }

// The replace handler writes invalid UTF-8 in a key as U+FFFD; the default handler would throw
// instead, in the middle of record.
std::string correction_counts_json_text(const CorrectionCounts& counts) {
  Json out = Json::object();
  for (const auto& [key, count] : counts) out[key] = count;
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<CorrectionCounts> parse_correction_counts(std::string_view text) {
  if (!is_valid_utf8(text)) return fail("the file is not UTF-8 text");
  store_reading::JsonTextReader reader(text);
  auto counts = reader.read_map<uint32_t>([&] { return store_reading::read_u32(reader); });
  if (!counts) return tl::unexpected(reader.to_error(counts.error()));
  // An error after the map fails the whole parse, so the caller gets either all the counts or
  // none.
  if (auto end = reader.end(); !end) return tl::unexpected(reader.to_error(end.error()));
  return CorrectionCounts(counts->begin(), counts->end());
}

// counts_ is assigned only after a complete parse, so content that does not parse leaves the
// tracker empty rather than half filled. No lock is needed, as no other thread can hold the object
// yet.
CorrectionTracker::CorrectionTracker(std::filesystem::path path, const Clock& clock) : path_(std::move(path)) {
  store_reading::load_store_file(path_, "[correction_tracker]", clock, [&](std::string_view text) -> Status {
    auto parsed = parse_correction_counts(text);
    if (!parsed) return tl::unexpected(parsed.error());
    counts_ = std::move(*parsed);
    return ok();
  });
}

std::filesystem::path CorrectionTracker::default_path() { return paths::app_data_dir() / kCorrectionCountsFileName; }

Result<uint32_t> CorrectionTracker::record(std::string_view from, std::string_view to) {
  // Held through the file write, so saves happen in the order of the increments. Readers of the
  // counts wait for the disk meanwhile.
  std::lock_guard lock(mutex_);
  // A pair not seen before is inserted with 0, so its first record returns 1.
  uint32_t& count = counts_[correction_pair_key(from, to)];
  // Stops at the maximum: wrapping to 0 would put a frequent pair back under the auto-add
  // threshold.
  if (count != UINT32_MAX) ++count;
  const uint32_t now = count;
  // The whole map is written each time, so a later successful save also carries increments whose
  // own save failed.
  auto saved = write_file_atomic(path_, correction_counts_json_text(counts_),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  if (!saved) {
    log::warn("quillora_app_lib::processing::correction_tracker", "correction_tracker: failed to persist counts: {}",
              saved.error().message);
    return tl::unexpected(saved.error());
  }
  return now;
}

// Expects a key from correction_pair_key. It uses find so that asking about an unknown pair does
// not add it to the distinct corrections.
uint32_t CorrectionTracker::count_for(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(key);
  return it == counts_.end() ? 0 : it->second;
}

// Returns a copy, which callers can walk without holding the lock.
CorrectionCounts CorrectionTracker::snapshot() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

std::vector<CorrectionSuggestion> analyze_correction(const CorrectionTracker& tracker, const DictionaryManager* dictionary,
                                                     std::string_view original, std::string_view corrected) {
  const auto pairs = diff_correction_pairs(original, corrected);
  if (pairs.empty()) return {};
  const auto entries = dictionary ? dictionary->entries() : std::vector<DictionaryEntry>{};
  std::vector<CorrectionSuggestion> out;
  for (const auto& pair : pairs) {
    // The count is the one before this correction unless the caller has already recorded it; an
    // unseen pair gets 0. Each lookup takes the lock anew, so counts may move between pairs.
    CorrectionSuggestion s{pair.from, pair.to, tracker.count_for(correction_pair_key(pair.from, pair.to)), false,
                           false};
    const std::string from_lower = to_lower(pair.from);
    // Only the from side is compared, so an entry that replaces the same word by something else
    // also sets the flag. Without a dictionary it stays false.
    s.already_in_dict = std::any_of(entries.begin(), entries.end(),
                                    [&](const DictionaryEntry& e) { return to_lower(e.from) == from_lower; });
    s.auto_add = s.count >= kAutoAddThreshold;
    out.push_back(std::move(s));
  }
  return out;
}

Status learn_accepted_correction(DictionaryManager& dictionary, std::string_view from, std::string_view to) {
  const std::string key = to_lower(trim_unicode_whitespace(from));
  const std::string_view wanted = trim_unicode_whitespace(to);
  for (const auto& entry : dictionary.entries()) {
    if (to_lower(entry.from) != key) continue;
    // The target is compared exactly, so a change in its capitals alone still updates the entry.
    if (entry.to == wanted) return ok();
    // Passes the entry's own spelling of from, which may differ in case from the argument, and
    // returns at once, so the loop does not go on over entries that have just changed.
    return dictionary.update_entry(entry.from, wanted);
  }
  return dictionary.add_entry(from, to);
}

LearningStats learning_stats(const CorrectionTracker& tracker, size_t dictionary_entries) {
  const auto counts = tracker.snapshot();
  LearningStats stats;
  std::vector<TopCorrection> all;
  for (const auto& [key, count] : counts) {
    stats.total_corrections_recorded += count;  // 32-bit arithmetic, as counted
    if (count >= kAutoAddThreshold) ++stats.auto_learned_pairs;
    // A key without the zero byte, possible in a file edited by hand, is shown whole as from with
    // an empty to. Both sides appear lower-cased, as the key stores them.
    const size_t sep = key.find('\0');
    all.push_back({key.substr(0, sep), sep == std::string::npos ? std::string() : key.substr(sep + 1), count});
  }
  stats.distinct_corrections = counts.size();
  // Pairs with equal counts keep the order of the unordered map, which is unspecified, so which of
  // them make the top five can vary.
  std::stable_sort(all.begin(), all.end(), [](const TopCorrection& a, const TopCorrection& b) { return a.count > b.count; });
  if (all.size() > 5) all.resize(5);
  stats.top_corrections = std::move(all);
  stats.dictionary_entries = dictionary_entries;
  return stats;
}

size_t sync_dictionary_terms(const std::vector<DictionaryEntry>& entries, std::vector<std::string>& custom_words) {
  std::unordered_set<std::string> seen;
  for (const auto& w : custom_words) seen.insert(to_lower(w));
  size_t added = 0;
  for (const auto& entry : entries) {
    const std::string v(trim_unicode_whitespace(entry.to));
    // The length is in bytes, and only a plain space marks a phrase.
    if (v.size() < 3 || v.find(' ') != std::string::npos) continue;
    // One capital anywhere is enough, so "openKey" qualifies and "openkey" does not.
    bool upper = false;
    size_t pos = 0;
    while (pos < v.size() && !upper) upper = is_uppercase(next_char(v, pos));
    if (!upper) continue;
    // The insert is both test and record: it refuses words already in custom_words and repeats
    // among the entries, ignoring case.
    if (!seen.insert(to_lower(v)).second) continue;
    custom_words.push_back(v);
    ++added;
  }
  return added;
}

size_t remove_profile_term(std::vector<std::string>& custom_words, std::string_view term) {
  const size_t before = custom_words.size();
  // Letters outside ASCII must match exactly, so "élan" does not remove "Élan", though
  // sync_dictionary_terms treats the two as the same word.
  std::erase_if(custom_words, [&](const std::string& w) { return ascii_iequal(w, term); });
  return before - custom_words.size();
}

TypeRef correction_suggestion_type_info(TypeCollection& types) {
  return describe_record_type<CorrectionSuggestion>(
      types, {"CorrectionSuggestion", "quillora::text::CorrectionSuggestion"}, {"src/text/correction_tracker.h", 44, 8},
      " A suggested dictionary entry derived from a user correction.");
}

TypeRef top_correction_type_info(TypeCollection& types) {
  return describe_record_type<TopCorrection>(
      types, {"TopCorrection", "quillora::text::TopCorrection"}, {"src/text/correction_tracker.h", 53, 8},
      " A single entry in the top-corrections list.");
}

TypeRef learning_stats_type_info(TypeCollection& types) {
  return describe_record_type<LearningStats>(
      types, {"LearningStats", "quillora::text::LearningStats"}, {"src/text/correction_tracker.h", 58, 8},
      " Aggregated stats about what Quillora has learned from user corrections.");
}

}  // namespace quillora::text

// The table is returned by reference and so must outlive the call: it is a static built on first
// use, over a static member array. The two specialisations below follow the same pattern.
template <>
const quillora::MemberTable& quillora::members_of<quillora::text::CorrectionSuggestion>() {
  using R = text::CorrectionSuggestion;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(from, kRequired, " The original (wrong) word or phrase."),
      QUILLORA_MEMBER(to, kRequired, " The corrected word or phrase."),
      QUILLORA_MEMBER(count, kRequired,
                      " How many times this exact correction has been recorded (including this one, if `record` "
                      "was called)."),
      QUILLORA_MEMBER(already_in_dict, kRequired, " True if `from` is already in the dictionary."),
      QUILLORA_MEMBER(auto_add, kRequired, " True if the count has reached the auto-add threshold."),
  };
  static const MemberTable table("CorrectionSuggestion", members, Positional::no,
                                 text::correction_suggestion_type_info);
  return table;
}

template <>
const quillora::MemberTable& quillora::members_of<quillora::text::TopCorrection>() {
  using R = text::TopCorrection;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(from, kRequired),
      QUILLORA_MEMBER(to, kRequired),
      QUILLORA_MEMBER(count, kRequired),
  };
  static const MemberTable table("TopCorrection", members, Positional::no, text::top_correction_type_info);
  return table;
}

template <>
const quillora::MemberTable& quillora::members_of<quillora::text::LearningStats>() {
  using R = text::LearningStats;
  // The three 64-bit totals are marked as_count; the 32-bit sum of corrections is not.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(total_corrections_recorded, kRequired,
                      " Total number of correction events recorded (may include repeated "
                      "pairs)."),
      QUILLORA_MEMBER(distinct_corrections, kRequired,
                      " Number of distinct (from, to) pairs seen at least once.")
          .as_count(),
      QUILLORA_MEMBER(dictionary_entries, kRequired,
                      " Total entries in the user dictionary (manual + auto-learned).")
          .as_count(),
      QUILLORA_MEMBER(auto_learned_pairs, kRequired,
                      " Pairs that have reached the auto-add threshold (\u2265 AUTO_ADD_THRESHOLD).")
          .as_count(),
      QUILLORA_MEMBER(top_corrections, kRequired,
                      " Top 5 most-corrected pairs, sorted by count descending."),
  };
  static const MemberTable table("LearningStats", members, Positional::no, text::learning_stats_type_info);
  return table;
}
