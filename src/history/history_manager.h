#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/page_events.h"
#include "core/result.h"
#include "history/history_entry.h"
#include "history/history_export.h"
#include "history/recordings_folder.h"
#include "settings/enums.h"

namespace SQLite {
class Database;
}
namespace quillora::settings {
class SettingsStore;
}
namespace quillora {
class EventSink;
}

namespace quillora::history {

inline constexpr std::string_view kHistoryUpdatedEvent = page_events::kHistoryUpdated.name;
// The code of the "runtime-error" event sent (once per run) when a recording cannot be
// written and its entry is kept without it.
inline constexpr std::string_view kRecordingsUnwritableCode = "recordings_unwritable";
inline constexpr int kSchemaVersion = 6;
// The table in which the earlier SQL layer recorded its applied migrations.
inline constexpr std::string_view kLegacyMigrationTable = "_history_migrations";

// The durable steps of a save that keeps its recording, in order.
enum class SaveStep {
  recording_written,  // the recording is whole on disk under a hidden name
  name_chosen,        // its name is chosen, with the write lock held
  recording_placed,   // it has its name, on disk; its row is not committed yet
  row_committed,      // the row that names it is committed
};

struct HistoryManagerDeps {
  std::filesystem::path data_dir;                       // holds history.db and recordings/
  std::shared_ptr<settings::SettingsStore> settings;    // read anew by every save
  std::shared_ptr<EventSink> events;       // none: events are dropped
  const Clock* clock = nullptr;                         // none: the system clock
  std::function<void(SaveStep)> save_step = {};         // tests: told at each step of a save
};

// Text columns of a list or page answer are cut to this many characters (an entry read
// by its id is whole); a longer stored payload is left out of such answers.
inline constexpr int64_t kListedTextChars = 16384;
inline constexpr int64_t kListedPayloadBytes = 1 << 20;

// Where a page starts: after the entry with this timestamp and id (pages are newest first,
// and of one second the higher id first).
struct HistoryCursor {
  int64_t timestamp = 0;
  int64_t id = 0;
};

// Which page to read: `limit` entries after `before` (from the newest when absent), after
// skipping `offset` more, of those whose text or processed text holds `search` (letters
// of every script in either case, by full upper-case mapping; every entry when empty).
struct HistoryPageQuery {
  uint64_t limit = 0;
  uint64_t offset = 0;
  std::optional<HistoryCursor> before;
  std::string search;
  // Pages counted in rows, as OFFSET pages are: exactly the rows [offset, offset + limit)
  // are read, readable or not. Otherwise rows are read until `limit` entries are found.
  bool by_rows = false;
};

// One page of the history, whether more entries follow it, and how many rows in its span
// could not be read (skipped).
struct HistoryPage {
  std::vector<HistoryEntry> entries;
  bool more = false;
  uint64_t unreadable = 0;
};

// Owner of history.db and the recordings folder. Holds no connection and no lock: every
// operation opens its own connection (busy timeout 5000 ms) and closes it, so any thread
// may call any operation at any time.
class HistoryManager {
 public:
  // Creates the recordings folder, brings the schema to version 6 (WAL is set here, once),
  // gives history.db mode 0600 and removes the recordings no row names (those a kill
  // left between writing and naming). The shell ends start-up with
  // "Failed to initialize history manager: <error>" on failure.
  static Result<std::shared_ptr<HistoryManager>> create(HistoryManagerDeps deps);
  // The same with the application data folder.
  static Result<std::shared_ptr<HistoryManager>> create(std::shared_ptr<settings::SettingsStore> settings,
                                                        std::shared_ptr<EventSink> events);

  const std::filesystem::path& recordings_dir() const { return recordings_.path(); }
  const std::filesystem::path& db_path() const { return db_path_; }

  Result<std::unique_ptr<SQLite::Database>> open_connection() const;

  // Newest first; a row that cannot be read (a value of another storage class, text that
  // is not UTF-8) is skipped, logged and counted in `unreadable` when given. With
  // `text_chars`, text columns are cut to that many characters (see kListedTextChars).
  Result<std::vector<HistoryEntry>> list_entries(uint64_t* unreadable = nullptr,
                                                 std::optional<int64_t> text_chars = std::nullopt) const;
  // The same entries in the same order, whole, handed over one at a time as they are read.
  Status for_each_entry(const std::function<void(HistoryEntry&)>& visit, uint64_t* unreadable = nullptr) const;
  // One page read by key (the cursor), never by counting rows from the newest, with the
  // text columns cut to kListedTextChars.
  Result<HistoryPage> list_page(const HistoryPageQuery& query) const;
  Result<HistoryPage> list_page(uint64_t limit, uint64_t offset) const;
  Result<std::optional<HistoryEntry>> get_entry_by_id(int64_t id) const;
  // The newest entry; of two saved in the same second, the later one.
  Result<std::optional<HistoryEntry>> latest_entry() const;
  // Replaces text, payload and model name (absent ones become NULL); sends "history-updated".
  Status update_transcription_text(int64_t id, std::string_view text,
                                   const std::optional<transcription::TranscriptionConfidencePayload>& payload,
                                   const std::optional<std::string>& model_name) const;

  // The post-processing columns of one entry; each sends "history-updated".
  Status set_post_processed_text(int64_t id, std::string_view text, std::string_view prompt, uint8_t action_key) const;
  Status clear_post_processed_text(int64_t id) const;

  // Writes the recording (when the settings keep audio) under a hidden name, gives it its
  // name and only then commits the row that names it; applies the retention rule and sends
  // "history-updated". A recording that cannot be written never costs the entry: it is
  // saved without one and the user is told once ("runtime-error",
  // kRecordingsUnwritableCode).
  Status save_transcription(std::span<const float> audio_samples, const SavedTranscription& saved) const;
  // The row of an imported file: "file::<name>", titled "Fichier : <name>"; then the
  // retention rule and "history-updated".
  Status save_file_transcription(std::string_view file_name, std::string_view text,
                                 const std::optional<transcription::TranscriptionConfidencePayload>& payload) const;
  Status insert_entry(std::string_view file_name, int64_t timestamp, std::string_view title,
                      const SavedTranscription& saved) const;
  // Removes unmarked entries older than the period (and their recordings); the number removed.
  Result<size_t> cleanup_old_entries(settings::RecordingRetentionPeriod period) const;
  // cleanup_old_entries with the stored period.
  Result<size_t> apply_stored_retention() const;

  // Flips the favourite mark in one transaction; sends "history-updated".
  Status toggle_saved(int64_t id) const;
  // Removes the entry's recording (when its name is valid) and its row; sends "history-updated".
  // Fails with "Query returned no rows" (and sends nothing) when no entry has the id.
  Status delete_entry(int64_t id) const;
  // Removes every row and every recording of ours (named or not); sends "history-updated".
  Status clear_all() const;
  // Where a recording of that name lives, whether or not it exists.
  Result<std::filesystem::path> recording_path(std::string_view file_name) const;

  // The five figures of the statistics page, on one connection.
  Result<HistoryStats> stats() const;

  void notify_updated() const;
  int64_t now_secs() const;

 private:
  HistoryManager(HistoryManagerDeps deps, RecordingsFolder recordings, std::filesystem::path db);
  Status init_database() const;
  // Runs `work` on a connection of its own and sends "history-updated" when it succeeds.
  template <typename Work>
  Status change(Work&& work) const;
  // Inserts the row with a recording name that no row and no file holds, chosen in the
  // same write transaction, after giving `partial` that name: the name the row holds,
  // empty (with `lost` telling why) when the recording could not take it.
  Result<std::string> insert_named_entry(int64_t timestamp, std::string_view title, const SavedTranscription& saved,
                                         const std::filesystem::path& partial,
                                         std::optional<std::string>& lost) const;
  void save_step(SaveStep step) const;
  // Gives a whole partial recording the name of the row it was written for when an earlier
  // release was cut off between the row's commit and the recording's naming.
  void adopt_partial_recordings() const;
  // Removes the recordings of ours that no row names; hidden partial ones too when asked.
  void sweep_unnamed_recordings(bool partial_too) const;
  // Logs the lost recording and tells the pages, the first time only.
  void recording_not_saved(std::string_view reason) const;

  HistoryManagerDeps deps_;
  RecordingsFolder recordings_;
  std::filesystem::path db_path_;
  mutable std::atomic<bool> told_unwritable_{false};
};

}  // namespace quillora::history
