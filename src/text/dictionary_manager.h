#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/result.h"
#include "text/dictionary.h"
#include "core/type_collection.h"

namespace quillora::text {

inline constexpr std::string_view kDictionaryFileName = "dictionary.json";

// One user entry: the spoken form and its replacement.
struct DictionaryEntry {
  std::string from;
  std::string to;
  bool operator==(const DictionaryEntry&) const = default;
};

// {"from", "to"} in that order.
OrderedJson dictionary_entry_to_json(const DictionaryEntry& entry);
// Its type description for the pages (see core/type_collection.h).
TypeRef dictionary_entry_type_info(TypeCollection& types);
// A JSON array of entries; anything else is the parser's or the reader's error text.
Result<std::vector<DictionaryEntry>> parse_dictionary_entries(std::string_view json_text);
// The entries pretty-printed with two-space indentation, no trailing newline ("[]" when
// empty); an entry that has no JSON text is "Serialization error: ...".
Result<std::string> dictionary_json_text(const std::vector<DictionaryEntry>& entries);
// Writes that text atomically with mode 0600; "Failed to write dictionary: ...".
Status save_dictionary_file(const std::filesystem::path& path, const std::vector<DictionaryEntry>& entries);

// The user's dictionary, `dictionary.json` in the application data folder, and the
// immutable snapshot of its compiled rules that the dictionary stage reads. Thread-safe:
// changes hold the entries lock (and write the file under it); the snapshot lock is only
// held to swap or copy the snapshot handle, so a stage in progress keeps the rules it
// started with. Lock order: entries, then snapshot.
class DictionaryManager {
 public:
  // Loads the file: a missing file gives an empty dictionary; one that cannot be read or
  // parsed is logged at error and kept aside as "<name>.unreadable-<ms>", and the
  // dictionary starts empty. Entries whose pattern cannot be built are dropped.
  explicit DictionaryManager(std::filesystem::path path, const Clock& clock = system_clock());

  // dictionary.json in the application data folder.
  static std::filesystem::path default_path();

  // Validates (French messages), appends, rebuilds the snapshot and saves. The entry
  // stays in memory when the save fails; the save's error is the result.
  Status add_entry(std::string_view from, std::string_view to);
  // Removes every entry whose lower-cased `from` equals the lower-cased argument.
  Status remove_entry(std::string_view from);
  // Replaces the trimmed `to` of the first entry whose lower-cased `from` matches.
  Status update_entry(std::string_view from, std::string_view to);
  // Empties the dictionary and writes "[]".
  Status clear();
  // Parses a JSON array of entries, clears first when `replace`, then adds each entry
  // (rejected ones are skipped and counted in the log). Invalid JSON changes nothing.
  Status import_entries(std::string_view json_text, bool replace);
  // The entries as the file holds them.
  Result<std::string> export_entries() const;

  std::vector<DictionaryEntry> entries() const;
  DictionaryRules rules() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  struct StoredEntry {
    DictionaryEntry entry;
    SharedPattern pattern;
  };
  // Rebuilds the snapshot and saves; called with the entries lock held.
  Status commit_locked();

  std::filesystem::path path_;
  mutable std::mutex entries_mutex_;
  std::vector<StoredEntry> entries_;
  mutable std::mutex rules_mutex_;
  DictionaryRules rules_;
};

}  // namespace quillora::text
