/*
 * Keeps lists of words grouped by scope, in memory and in a JSON file, and ranks the words that
 * apply to one recognition. A change edits the store and rewrites the whole file under one lock. A
 * read builds scope keys, merges the entries found under them, sorts them by promotion count and
 * last use, and keeps the best of each pass. Scopes are found by plain string keys, so code that
 * writes a scope must spell its key exactly as context_scopes or language_scope_keys does. Within
 * a scope, recorded words are keyed by their ASCII lower-case form.
 */
#include "text/vocabulary_store.h"

#include <algorithm>
#include <array>

#include "core/files.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "text/session_glossary.h"
#include "text/store_reading.h"
#include "text/unicode_text.h"

namespace quillora::text {

namespace {

using namespace store_reading;

constexpr std::string_view kTag = "[adaptive_vocabulary]";

// The position of a key here is the `field` number that read_entry_field switches on, and the
// order of an entry's array form. Reordering the keys means renumbering the cases and
// kEntryRequired with them.
constexpr std::array<std::string_view, 5> kEntryKeys = {"canonical_word", "observed_variants",
                                                        "observed_variant_counts", "promotion_count",
                                                        "last_used_at_ms"};
// Only observed_variant_counts may be absent from an entry object; such an entry keeps an empty
// count map.
constexpr std::array<bool, 5> kEntryRequired = {true, true, false, true, true};
constexpr std::array<std::string_view, 1> kStoreKeys = {"scopes"};
constexpr std::array<bool, 1> kStoreRequired = {true};

// The keys written here must match kEntryKeys, or the next start could not read the file back. The
// counts come from an unordered map, so their order in the file can differ between two saves of
// equal entries.
OrderedJson entry_json(const VocabularyEntry& entry) {
  OrderedJson counts = OrderedJson::object();
  for (const auto& [variant, count] : entry.observed_variant_counts) counts[variant] = count;
  OrderedJson out = OrderedJson::object();
  out["canonical_word"] = entry.canonical_word;
  out["observed_variants"] = entry.observed_variants;
  out["observed_variant_counts"] = std::move(counts);
  out["promotion_count"] = entry.promotion_count;
  out["last_used_at_ms"] = entry.last_used_at_ms;
  return out;
}

// Reads one value into the entry, for the object form and the array form alike. Each case stores
// its value only after the read succeeded, and an error goes straight back to the caller.
TextStatus read_entry_field(JsonTextReader& r, VocabularyEntry& entry, size_t field) {
  switch (field) {
    case 0: {
      auto v = r.read_string();
      if (!v) return tl::unexpected(v.error());
      entry.canonical_word = std::move(*v);
      return {};
    }
    case 1: {
      auto v = read_string_list(r);
      if (!v) return tl::unexpected(v.error());
      entry.observed_variants = std::move(*v);
      return {};
    }
    case 2: {
      auto v = r.read_map<uint32_t>([&] { return read_u32(r); });
      if (!v) return tl::unexpected(v.error());
      entry.observed_variant_counts = {v->begin(), v->end()};
      return {};
    }
    case 3: {
      auto v = read_u32(r);
      if (!v) return tl::unexpected(v.error());
      entry.promotion_count = *v;
      return {};
    }
    // Position 4, last_used_at_ms. It takes every number from 4 up, so a sixth key would need its
    // own case before this one.
    default: {
      auto v = read_u64(r);
      if (!v) return tl::unexpected(v.error());
      entry.last_used_at_ms = *v;
      return {};
    }
  }
}

// Accepts an entry as an object with named fields or as an array with the five values in
// kEntryKeys order. Both forms start from a blank entry, so nothing read under one form can remain
// in the other.
TextResult<VocabularyEntry> read_entry(JsonTextReader& reader) {
  VocabularyEntry entry;
  const json_read::RecordShape shape{"VocabularyEntry", kEntryKeys, kEntryRequired, true};
  auto read = object_or_array(
      reader,
      [&](JsonTextReader& r) {
        entry = {};
        return r.read_record(shape, [&](size_t field) { return read_entry_field(r, entry, field); });
      },
      [&](JsonTextReader& r) {
        entry = {};
        return read_tuple(r, kEntryKeys.size(), [&](size_t field) { return read_entry_field(r, entry, field); });
      });
  if (!read) return tl::unexpected(read.error());
  return entry;
}

// Reads the two nested maps, scope key to words and word key to entry, and moves them into the
// store's own map types. The store is assigned only once the whole tree has been read, so an error
// in one entry leaves store.scopes as it was.
TextStatus read_scopes(JsonTextReader& r, VocabularyStore& store) {
  auto scopes = r.read_map<VocabularyScope>([&]() -> TextResult<VocabularyScope> {
    auto words = r.read_map<VocabularyEntry>([&] { return read_entry(r); });
    if (!words) return tl::unexpected(words.error());
    return VocabularyScope(std::make_move_iterator(words->begin()), std::make_move_iterator(words->end()));
  });
  if (!scopes) return tl::unexpected(scopes.error());
  store.scopes = {std::make_move_iterator(scopes->begin()), std::make_move_iterator(scopes->end())};
  return {};
}

// Stops at the maximum instead of wrapping to 0, which would send the most promoted word to the
// end of the ranking.
uint32_t saturating_inc(uint32_t value) { return value == UINT32_MAX ? value : value + 1; }

// ASCII case is ignored: once "github" is listed, "GitHub" counts as present. Letters outside
// ASCII must match exactly.
bool has_variant(const std::vector<std::string>& variants, std::string_view word) {
  return std::any_of(variants.begin(), variants.end(), [&](const std::string& v) { return ascii_iequal(v, word); });
}

// "model_id" and "language" the way the scope keys spell them.
std::string scope_language(std::string_view language) {
  // Regional forms of three languages share one scope: " fr-CA " gives "fr" and "EN-us" gives
  // "en". Other tags stay whole in lower case, so "de-DE" gives "de-de", and blank input gives
  // "auto".
  std::string l = ascii_lower(trim_unicode_whitespace(language));
  if (l.empty()) return "auto";
  if (l.size() >= 2 && (l.starts_with("fr") || l.starts_with("en") || l.starts_with("zh"))) return l.substr(0, 2);
  return l;
}

std::string category_scope_name(context::AppContextCategory category) {
  return ascii_lower(context::category_display(category));
}

}  // namespace

// Builds the complete document from the store on each call; scopes and words appear in the
// iteration order of unordered maps, so the text is not a stable form to compare.
std::string vocabulary_json_text(const VocabularyStore& store) {
  OrderedJson scopes = OrderedJson::object();
  for (const auto& [scope_key, scope] : store.scopes) {
    OrderedJson words = OrderedJson::object();
    for (const auto& [word_key, entry] : scope) words[word_key] = entry_json(entry);
    scopes[scope_key] = std::move(words);
  }
  OrderedJson root = OrderedJson::object();
  root["scopes"] = std::move(scopes);
  // The replace handler puts U+FFFD in place of ill-formed UTF-8. The default handler would throw,
  // and the raw bytes would make parse_vocabulary_store refuse the file at its first check.
  return root.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

// Returns a complete store or an error, never a partly filled store. The encoding is checked
// before the JSON reader sees the text.
Result<VocabularyStore> parse_vocabulary_store(std::string_view text) {
  if (!is_valid_utf8(text)) return fail("the file is not UTF-8 text");
  JsonTextReader reader(text);
  VocabularyStore store;
  const json_read::RecordShape shape{"VocabularyStore", kStoreKeys, kStoreRequired, true};
  auto read = object_or_array(
      reader,
      [&](JsonTextReader& r) {
        store = {};
        return r.read_record(shape, [&](size_t) { return read_scopes(r, store); });
      },
      [&](JsonTextReader& r) {
        store = {};
        // The array form of the store holds a single element, the scopes map.
        return read_tuple(r, 1, [&](size_t) { return read_scopes(r, store); });
      });
  if (!read) return tl::unexpected(reader.to_error(read.error()));
  // The document has to end after the store value; without this check, content following a valid
  // store would go unnoticed.
  if (auto end = reader.end(); !end) return tl::unexpected(reader.to_error(end.error()));
  return store;
}

// The keys run from the widest scope to the narrowest. merged_scope_learned_words gathers in this
// order, so on a full tie in rank a word from "global" comes before one found only under the
// process.
std::vector<std::string> context_scopes(const OptionalContext& context) {
  std::vector<std::string> keys{"global"};
  if (context) {
    keys.push_back("category:" + category_scope_name(context->category));
    if (context->process_name) keys.push_back("process:" + ascii_lower(*context->process_name));
  }
  return keys;
}

// Builds up to six keys. Model "M1", language "en-US" and process "Editor" give, among others,
// "language:en", "model_language:m1:en" and "process_language:editor:en". A blank model id drops
// the three model keys, and no context leaves only the language ones.
std::vector<std::string> language_scope_keys(const OptionalContext& context, std::string_view model_id,
                                             std::string_view language) {
  const std::string m = ascii_lower(trim_unicode_whitespace(model_id));
  const std::string l = scope_language(language);
  std::vector<std::string> keys{"language:" + l};
  if (!m.empty()) keys.push_back("model_language:" + m + ":" + l);
  if (context) {
    const std::string c = category_scope_name(context->category);
    keys.push_back("category_language:" + c + ":" + l);
    if (!m.empty()) keys.push_back("model_category_language:" + m + ":" + c + ":" + l);
    if (context->process_name) {
      const std::string p = ascii_lower(*context->process_name);
      keys.push_back("process_language:" + p + ":" + l);
      if (!m.empty()) keys.push_back("model_process_language:" + m + ":" + p + ":" + l);
    }
  }
  return keys;
}

// A strict ordering, as the sorts need: entries equal in both figures are not before one another.
// A count of 3 used long ago still precedes a count of 2 used just now.
bool vocabulary_entry_before(const VocabularyEntry& a, const VocabularyEntry& b) {
  if (a.promotion_count != b.promotion_count) return a.promotion_count > b.promotion_count;
  return a.last_used_at_ms > b.last_used_at_ms;
}

// Does nothing up to the limit of 64 entries. Past it the map is rebuilt, so references and
// iterators into the scope do not survive the call.
void prune_vocabulary_scope(VocabularyScope& scope) {
  if (scope.size() <= kMaxScopeEntries) return;
  std::vector<VocabularyEntry> entries;
  entries.reserve(scope.size());
  // The entries are moved out, which leaves hollow values in `scope` until it is replaced at the
  // end.
  for (auto& [key, entry] : scope) entries.push_back(std::move(entry));
  std::stable_sort(entries.begin(), entries.end(), vocabulary_entry_before);
  entries.resize(kMaxScopeEntries);
  VocabularyScope kept;
  for (auto& entry : entries) {
    // Keys are derived again from the canonical word, by the same lower-casing that
    // record_custom_words_in_vocabulary uses.
    std::string key = ascii_lower(entry.canonical_word);
    kept.insert_or_assign(std::move(key), std::move(entry));
  }
  scope = std::move(kept);
}

// Adds each word to every scope of the context and raises its rank there. A word that is blank
// after trimming is skipped; a word listed twice is promoted twice.
void record_custom_words_in_vocabulary(VocabularyStore& store, const std::vector<std::string>& added_words,
                                       const OptionalContext& context, uint64_t now_ms) {
  const auto scopes = context_scopes(context);
  for (const auto& word : added_words) {
    const std::string w(trim_unicode_whitespace(word));
    if (w.empty()) continue;
    const std::string key = ascii_lower(w);
    for (const auto& scope_key : scopes) {
      // operator[] creates the scope on first use.
      VocabularyScope& scope = store.scopes[scope_key];
      auto [it, inserted] = scope.try_emplace(key);
      VocabularyEntry& entry = it->second;
      // A new entry starts at count 0 because the increment below runs for new and known entries
      // alike, so a first recording ends at 1.
      if (inserted) entry = {w, {w}, {}, 0, now_ms};
      entry.promotion_count = saturating_inc(entry.promotion_count);
      entry.last_used_at_ms = now_ms;
      // The latest spelling wins: recording "GitHub" after "github" finds the same key and changes
      // the canonical word, while the variant list stays as it is.
      entry.canonical_word = w;
      if (!has_variant(entry.observed_variants, w)) entry.observed_variants.push_back(w);
      // Must stay the last step for this scope, since `it` and `entry` may dangle afterwards. The
      // fresh timestamp puts the word ahead of older entries with an equal count.
      prune_vocabulary_scope(scope);
    }
  }
}

std::vector<std::string> added_custom_words(const std::vector<std::string>& previous,
                                            const std::vector<std::string>& next) {
  // A change of case alone counts as an addition, so replacing "github" with "GitHub" returns
  // "GitHub" and lets the recording update the spelling. A new word that occurs twice in `next` is
  // returned twice.
  std::vector<std::string> added;
  for (const auto& word : next)
    if (std::find(previous.begin(), previous.end(), word) == previous.end()) added.push_back(word);
  return added;
}

// Merges the scopes by word key, ranks the result and keeps at most 24 words. Scope keys the store
// does not hold are passed over.
std::vector<transcription::LearnedWord> merged_scope_learned_words(const VocabularyStore& store,
                                                                   const std::vector<std::string>& keys) {
  std::unordered_map<std::string, VocabularyEntry> merged;
  std::vector<std::string> order;  // first-gathered order of the merge map's keys
  for (const auto& scope_key : keys) {
    auto scope = store.scopes.find(scope_key);
    if (scope == store.scopes.end()) continue;
    for (const auto& [word_key, entry] : scope->second) {
      // Either figure being higher is enough to replace the held entry: with count 5 at time 100
      // held, count 2 at time 200 takes over. The order of `keys` can therefore affect the result.
      // The word keeps its first place in `order`.
      auto [it, inserted] = merged.try_emplace(word_key, entry);
      if (inserted) {
        order.push_back(word_key);
      } else if (entry.promotion_count > it->second.promotion_count ||
                 entry.last_used_at_ms > it->second.last_used_at_ms) {
        it->second = entry;
      }
    }
  }
  std::vector<const VocabularyEntry*> sorted;
  sorted.reserve(order.size());
  // `merged` must not be changed from here on, because the sort works on pointers to its entries.
  // The stable sort keeps the gathering order for equal ranks.
  for (const auto& key : order) sorted.push_back(&merged.at(key));
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const VocabularyEntry* a, const VocabularyEntry* b) { return vocabulary_entry_before(*a, *b); });
  std::vector<transcription::LearnedWord> words;
  for (size_t i = 0; i < sorted.size() && i < kMaxCollectedPerPass; ++i) {
    transcription::LearnedWord word{sorted[i]->canonical_word};
    for (const auto& variant : sorted[i]->observed_variants)
      if (!ascii_iequal(variant, word.text)) word.learned_from.push_back(variant);
    words.push_back(std::move(word));
  }
  return words;
}

std::vector<std::string> merged_scope_words(const VocabularyStore& store, const std::vector<std::string>& keys) {
  std::vector<std::string> words;
  for (auto& word : merged_scope_learned_words(store, keys)) words.push_back(std::move(word.text));
  return words;
}

// Loads without the lock, since no other thread can hold the object yet. store_ is assigned only
// after a successful parse, so a file that fails to parse leaves it empty. The clock is kept by
// reference and has to outlive this object.
VocabularyStoreState::VocabularyStoreState(std::filesystem::path path, const Clock& clock)
    : path_(std::move(path)), clock_(clock) {
  load_store_file(path_, kTag, clock_, [&](std::string_view text) -> Status {
    auto parsed = parse_vocabulary_store(text);
    if (!parsed) return tl::unexpected(parsed.error());
    store_ = std::move(*parsed);
    return ok();
  });
}

std::filesystem::path VocabularyStoreState::default_path() { return paths::app_data_dir() / kVocabularyFileName; }

// The caller must hold mutex_. The file is limited to its owner's read and write permission, and a
// failure is both logged and returned.
Status VocabularyStoreState::save_locked() const {
  auto saved = write_file_atomic(path_, vocabulary_json_text(store_), std::filesystem::perms::owner_read |
                                                                         std::filesystem::perms::owner_write);
  if (!saved) log::warn(log::kAppTarget, "{} failed to save {}: {}", kTag, path_.string(), saved.error().message);
  return saved;
}

// `change` must not call a locking method of this object, because the mutex is not recursive. A
// failed save does not undo the edit: memory keeps it, and the next successful save writes it.
Status VocabularyStoreState::change(const std::function<void(VocabularyStore&)>& change) {
  std::lock_guard lock(mutex_);
  change(store_);
  return save_locked();
}

Status VocabularyStoreState::clear() {
  return change([](VocabularyStore& store) { store.scopes.clear(); });
}

Status VocabularyStoreState::record_custom_words(const std::vector<std::string>& added_words,
                                                 const OptionalContext& context) {
  // A clock value below zero becomes 0, as the cast would otherwise turn it into a huge time that
  // outranks real ones. The file is written even when no word is added.
  const int64_t now = clock_.now_ms();
  return change([&](VocabularyStore& store) {
    record_custom_words_in_vocabulary(store, added_words, context, now > 0 ? static_cast<uint64_t>(now) : 0);
  });
}

std::vector<transcription::LearnedWord> VocabularyStoreState::collect_learned_words(
    const OptionalContext& context, const std::optional<std::string>& model_id,
    std::string_view selected_language) const {
  std::lock_guard lock(mutex_);
  // Both passes read under one lock, so they see the same state of the store. Each has its own
  // limit of 24, giving 48 words at most, and a word found by both appears twice.
  auto words = merged_scope_learned_words(store_, context_scopes(context));
  if (model_id) {
    auto language_words = merged_scope_learned_words(store_, language_scope_keys(context, *model_id, selected_language));
    words.insert(words.end(), std::make_move_iterator(language_words.begin()),
                 std::make_move_iterator(language_words.end()));
  }
  return words;
}

std::vector<std::string> VocabularyStoreState::collect_words(const OptionalContext& context,
                                                             const std::optional<std::string>& model_id,
                                                             std::string_view selected_language) const {
  std::vector<std::string> words;
  // collect_learned_words takes the lock itself; taking it here as well would lock the mutex twice
  // on one thread.
  for (auto& word : collect_learned_words(context, model_id, selected_language)) words.push_back(std::move(word.text));
  return words;
}

// Returns a full copy, so the caller can read it without the lock and does not see later changes.
VocabularyStore VocabularyStoreState::snapshot() const {
  std::lock_guard lock(mutex_);
  return store_;
}

std::vector<transcription::LearnedWord> collect_adaptive_learned_words(const VocabularyStoreState* store,
                                                                       const SessionGlossaryState* glossary,
                                                                       const OptionalContext& context,
                                                                       const std::optional<std::string>& model_id,
                                                                       std::string_view selected_language) {
  // Store words come first and glossary terms after them, without removing duplicates. With both
  // pointers null the list is empty.
  std::vector<transcription::LearnedWord> words;
  if (store) words = store->collect_learned_words(context, model_id, selected_language);  // its lock ends here
  if (glossary)
    for (auto& term : glossary->terms()) words.push_back({std::move(term)});
  return words;
}

std::vector<std::string> collect_adaptive_words(const VocabularyStoreState* store, const SessionGlossaryState* glossary,
                                                const OptionalContext& context,
                                                const std::optional<std::string>& model_id,
                                                std::string_view selected_language) {
  std::vector<std::string> words;
  for (auto& word : collect_adaptive_learned_words(store, glossary, context, model_id, selected_language))
    words.push_back(std::move(word.text));
  return words;
}

}  // namespace quillora::text
