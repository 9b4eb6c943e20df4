/*
 * Keeps the user's replacement pairs in memory next to their compiled patterns, and mirrors them
 * in a JSON file. The constructor loads the file; after that each change edits entries_ under
 * entries_mutex_ and ends in commit_locked, which builds a fresh rule list, publishes it and then
 * writes the file. Readers take the published list through rules(), which needs only rules_mutex_,
 * so they do not wait for a file write. Where both mutexes are held, entries_mutex_ is taken
 * first.
 */
#include "text/dictionary_manager.h"

#include <fmt/format.h>

#include "core/files.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/paths.h"
#include "text/unicode_text.h"

namespace quillora::text {

namespace {

constexpr std::string_view kManagerLogTarget = "quillora_app_lib::processing::dictionary";
constexpr std::string_view kCommandsLogTarget = "quillora_app_lib::commands::dictionary";
// Compared with the length after trimming: " a " counts as one character and is refused, "ab"
// passes.
constexpr size_t kMinimumFromChars = 2;

// Both fields must be present and be strings, with "from" checked first, so it decides the error
// when both are bad. Other keys are ignored.
Result<DictionaryEntry> read_entry(const Json& value) {
  if (!value.is_object()) return fail("invalid type: expected struct DictionaryEntry");
  DictionaryEntry entry;
  for (auto [key, out] : {std::pair<const char*, std::string*>{"from", &entry.from}, {"to", &entry.to}}) {
    auto it = value.find(key);
    if (it == value.end()) return tl::unexpected(json_read::missing_field(key));
    if (!it->is_string()) return fail(fmt::format("invalid type: expected a string for `{}`", key));
    *out = it->get<std::string>();
  }
  return entry;
}

}  // namespace

OrderedJson dictionary_entry_to_json(const DictionaryEntry& entry) {
  OrderedJson out = OrderedJson::object();
  out["from"] = entry.from;
  out["to"] = entry.to;
  return out;
}

// All or nothing: the first bad element fails the whole list, while an empty array gives an empty
// list. Phrases are not checked here, so blank or duplicate ones come through.
Result<std::vector<DictionaryEntry>> parse_dictionary_entries(std::string_view json_text) {
  auto parsed = parse_json(json_text);
  if (!parsed) return tl::unexpected(parsed.error());
  if (!parsed->is_array()) return fail("invalid type: expected a sequence");
  std::vector<DictionaryEntry> entries;
  for (const Json& element : *parsed) {
    auto entry = read_entry(element);
    if (!entry) return tl::unexpected(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

Result<std::string> dictionary_json_text(const std::vector<DictionaryEntry>& entries) {
  OrderedJson array = OrderedJson::array();
  for (const auto& entry : entries) array.push_back(dictionary_entry_to_json(entry));
  try {
    // The dump throws on a string that is not valid UTF-8; the catch turns that into an ordinary
    // error before any file is touched.
    return array.dump(2);
  } catch (const std::exception& e) {
    return fail(fmt::format("Serialization error: {}", e.what()));
  }
}

Status save_dictionary_file(const std::filesystem::path& path, const std::vector<DictionaryEntry>& entries) {
  auto text = dictionary_json_text(entries);
  if (!text) return tl::unexpected(text.error());
  if (auto written = write_file_atomic(path, *text, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      !written)
    return fail(fmt::format("Failed to write dictionary: {}", written.error().message));
  return ok();
}

std::filesystem::path DictionaryManager::default_path() { return paths::app_data_dir() / kDictionaryFileName; }

// rules_ starts as an empty list, not null, so the early returns below leave a manager that works
// with no entries.
DictionaryManager::DictionaryManager(std::filesystem::path path, const Clock& clock)
    : path_(std::move(path)), rules_(std::make_shared<const std::vector<DictionaryRule>>()) {
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) return;
  auto text = read_file(path_);
  // A failed read and a failed parse end in the same result, so both take the path that puts the
  // file aside.
  Result<std::vector<DictionaryEntry>> loaded =
      text ? parse_dictionary_entries(*text) : Result<std::vector<DictionaryEntry>>(tl::unexpected(text.error()));
  if (!loaded) {
    log::error(kManagerLogTarget, "[dictionary] {} is unreadable: {}", path_.string(), loaded.error().message);
    auto aside = keep_aside_unreadable(path_, clock.now_ms());
    if (aside)
      log::error(kManagerLogTarget, "[dictionary] kept the unreadable file as {}", aside->string());
    else
      log::error(kManagerLogTarget, "[dictionary] could not keep the unreadable file aside: {}", aside.error().message);
    return;
  }
  std::lock_guard lock(entries_mutex_);
  for (auto& entry : *loaded) {
    SharedPattern pattern = compile_dictionary_pattern(entry.from);
    // The pattern is null for a blank or refused phrase, and such an entry is not loaded. The
    // minimum length and the duplicate check apply to additions, not to this load.
    if (pattern) entries_.push_back({std::move(entry), std::move(pattern)});
  }
  auto rules = std::make_shared<std::vector<DictionaryRule>>();
  for (const auto& stored : entries_)
    rules->push_back({stored.pattern, stored.entry.to, fold_case(trim_unicode_whitespace(stored.entry.from))});
  // Set without rules_mutex_: no other thread can hold the object while it is being constructed.
  rules_ = std::move(rules);
}

// The caller must hold entries_mutex_. Compiled patterns are reused, so only the folded phrases
// are computed again.
Status DictionaryManager::commit_locked() {
  auto rules = std::make_shared<std::vector<DictionaryRule>>();
  std::vector<DictionaryEntry> copy;
  rules->reserve(entries_.size());
  copy.reserve(entries_.size());
  for (const auto& stored : entries_) {
    rules->push_back({stored.pattern, stored.entry.to, fold_case(trim_unicode_whitespace(stored.entry.from))});
    copy.push_back(stored.entry);
  }
  {
    std::lock_guard lock(rules_mutex_);
    // The pointer is swapped, and the old list is never edited: a reader that already took it
    // finishes with the old rules. This comes before the save, so the returned status speaks of
    // the file alone.
    rules_ = std::move(rules);
  }
  return save_dictionary_file(path_, copy);
}

namespace {

// The checks of an add in their order; the entry to store, or the rejection.
struct Checked {
  // Both strings are trimmed copies and not empty, so they outlive the caller's views.
  std::string from;
  std::string to;
  // Never null once the checks have passed.
  SharedPattern pattern;
};

Result<Checked> check_new_entry(std::string_view raw_from, std::string_view raw_to) {
  const std::string_view from = trim_unicode_whitespace(raw_from);
  const std::string_view to = trim_unicode_whitespace(raw_to);
  if (from.empty()) return fail("Le champ 'Quillora entend' ne peut pas être vide");
  if (to.empty()) return fail("Le champ 'Remplacer par' ne peut pas être vide");
  if (char_count(from) < kMinimumFromChars)
    return fail(fmt::format("'{}' est trop court (minimum {} caractères)", from, kMinimumFromChars));
  SharedPattern pattern = compile_dictionary_pattern(from);
  if (!pattern) return fail(fmt::format("Pattern invalide pour '{}'", from));
  return Checked{std::string(from), std::string(to), std::move(pattern)};
}

}  // namespace

Status DictionaryManager::add_entry(std::string_view from, std::string_view to) {
  // Checking compiles the pattern, so it is done before the lock is taken. The duplicate check
  // needs entries_ and has to wait for the lock.
  auto checked = check_new_entry(from, to);
  if (!checked) return tl::unexpected(checked.error());
  std::lock_guard lock(entries_mutex_);
  const std::string key = to_lower(checked->from);
  for (const auto& stored : entries_)
    if (to_lower(stored.entry.from) == key) return fail(fmt::format("'{}' est déjà dans le dictionnaire", checked->from));
  entries_.push_back({{std::move(checked->from), std::move(checked->to)}, std::move(checked->pattern)});
  return commit_locked();
}

Status DictionaryManager::remove_entry(std::string_view from) {
  std::lock_guard lock(entries_mutex_);
  // Lower-cased but not trimmed, unlike in an add: "API" finds "api", " api" does not.
  const std::string key = to_lower(from);
  const size_t before = entries_.size();
  // Takes out every entry with this key, as a loaded file may hold several. An unchanged size then
  // means that none matched.
  std::erase_if(entries_, [&](const StoredEntry& stored) { return to_lower(stored.entry.from) == key; });
  if (entries_.size() == before) return fail(fmt::format("'{}' not found in dictionary", from));
  return commit_locked();
}

Status DictionaryManager::update_entry(std::string_view from, std::string_view to) {
  const std::string_view trimmed_to = trim_unicode_whitespace(to);
  std::lock_guard lock(entries_mutex_);
  const std::string key = to_lower(from);
  for (auto& stored : entries_) {
    if (to_lower(stored.entry.from) != key) continue;
    // The pattern depends on the spoken form alone, so it stays valid when the replacement
    // changes.
    stored.entry.to = std::string(trimmed_to);
    return commit_locked();
  }
  return fail(fmt::format("'{}' not found in dictionary", from));
}

// The file stays, holding an empty array.
Status DictionaryManager::clear() {
  std::lock_guard lock(entries_mutex_);
  entries_.clear();
  return commit_locked();
}

Status DictionaryManager::import_entries(std::string_view json_text, bool replace) {
  // Parsed before anything is cleared, so malformed JSON leaves the dictionary as it was even with
  // `replace`.
  auto parsed = parse_dictionary_entries(json_text);
  if (!parsed) return fail(fmt::format("JSON invalide : {}", parsed.error().message));
  std::lock_guard lock(entries_mutex_);
  if (replace) {
    entries_.clear();
    if (auto cleared = commit_locked(); !cleared) return cleared;
  }
  size_t skipped = 0;
  for (const auto& entry : *parsed) {
    auto checked = check_new_entry(entry.from, entry.to);
    if (checked) {
      const std::string key = to_lower(checked->from);
      // entries_ already holds what this import added, so the first of two duplicates wins: "api"
      // → "A" then "API" → "B" keeps "A" and counts one skipped.
      for (const auto& stored : entries_)
        if (to_lower(stored.entry.from) == key) {
          // The message is built before the assignment discards the checked entry, which must not
          // be read afterwards.
          checked = fail(fmt::format("'{}' est déjà dans le dictionnaire", checked->from));
          break;
        }
    }
    if (!checked) {
      log::debug(kCommandsLogTarget, "[dictionary] import skipped '{}': {}", entry.from, checked.error().message);
      ++skipped;
      continue;
    }
    entries_.push_back({{std::move(checked->from), std::move(checked->to)}, std::move(checked->pattern)});
  }
  // One save for the whole import: the file ends as a save after each add would leave it.
  if (auto saved = commit_locked(); !saved) return saved;
  // Skipped entries do not fail the import; the caller gets ok and the count goes to the log.
  if (skipped > 0)
    log::info(kCommandsLogTarget, "[dictionary] import complete — {} entries skipped (duplicates or invalid)", skipped);
  return ok();
}

// entries() returns a copy, so the JSON is built after the lock is released.
Result<std::string> DictionaryManager::export_entries() const { return dictionary_json_text(entries()); }

std::vector<DictionaryEntry> DictionaryManager::entries() const {
  std::lock_guard lock(entries_mutex_);
  std::vector<DictionaryEntry> out;
  out.reserve(entries_.size());
  for (const auto& stored : entries_) out.push_back(stored.entry);
  return out;
}

DictionaryRules DictionaryManager::rules() const {
  std::lock_guard lock(rules_mutex_);
  return rules_;
}

TypeRef dictionary_entry_type_info(TypeCollection& types) {
  using namespace type_builders;
  // The described record has to match what dictionary_entry_to_json writes and read_entry accepts:
  // two required strings.
  return describe_type(types, {"DictionaryEntry", "quillora::text::DictionaryEntry"},
                       {"src/text/dictionary_manager.h", 20, 8},
                       [] { return record_of({{"from", str()}, {"to", str()}}); });
}

}  // namespace quillora::text
