#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "meetings/records.h"

namespace quillora::meetings {

// The error code of an append whose document row is gone (deleted meanwhile).
inline constexpr std::string_view kMeetingNotFound = "MEETING_NOT_FOUND";
inline constexpr std::string_view kNoteNotFound = "NOTE_NOT_FOUND";

// A place in the lists' order: not archived before archived, then pinned before
// unpinned, then the most recently updated first, and of one time the higher id first.
// A page names the last entry it was given, so the next page starts right after it
// whatever was added, changed or deleted meanwhile.
struct ListCursor {
  bool archived = false;
  bool pinned = false;
  int64_t updated_at = 0;
  int64_t id = 0;
};

// The cursor of a page request: one when all four of its parts are given.
inline std::optional<ListCursor> list_cursor(std::optional<bool> archived, std::optional<bool> pinned,
                                             std::optional<int64_t> updated_at, std::optional<int64_t> id) {
  if (!archived || !pinned || !updated_at || !id) return std::nullopt;
  return ListCursor{*archived, *pinned, *updated_at, *id};
}

// Which page to read: at most `limit` entries after `after` (from the first when absent),
// of those that `search` matches as the searches do (every entry when empty).
struct ListPageQuery {
  uint64_t limit = 0;
  std::optional<ListCursor> after;
  std::string search;
};

// One page of a list, whether more entries follow it, and how many rows passed on the
// way could not be read (skipped).
template <typename Entry>
struct ListPage {
  std::vector<Entry> entries;
  bool more = false;
  uint64_t unreadable = 0;
};

// The store of notes: rows of kind "note" in meetings.db. Holds paths only; every
// operation opens its own connection, so any thread may call it.
class NoteManager {
 public:
  // Brings meetings.db to the current schema, then imports notes.db once. A failed
  // import is logged as a warning and retried at the next start; it does not fail this.
  static Result<std::shared_ptr<NoteManager>> create(const std::filesystem::path& data_dir,
                                                     const Clock* clock = nullptr);

  const std::filesystem::path& db_path() const { return db_path_; }
  const std::filesystem::path& legacy_path() const { return legacy_path_; }

  Result<NoteEntry> create_note(std::string_view title, std::string_view content) const;
  // In the lists' order (ListCursor); texts cut to
  // kListedTextChars (rows.h). A row that cannot be read is skipped and logged, counted in
  // `unreadable` when given.
  Result<std::vector<NoteEntry>> list_notes(uint64_t* unreadable = nullptr) const;
  // One page of that list, read by key (the cursor), never by counting rows from the
  // first: the last page costs what the first does. Texts cut as the list's.
  Result<ListPage<NoteEntry>> list_notes_page(const ListPageQuery& query) const;
  // One note whole; none when no note has the id.
  Result<std::optional<NoteEntry>> find_note(int64_t id) const;
  Status update_note(int64_t id, std::string_view title, std::string_view content) const;
  // An absent value keeps the stored one.
  Status update_summary(int64_t id, const std::optional<std::string>& summary,
                        const std::optional<std::string>& action_items) const;
  Status set_category(int64_t id, std::string_view category) const;
  // Title and updated_at only: text appended meanwhile stays.
  Status update_title(int64_t id, std::string_view title) const;
  // Appends to the note's body; false when no note has that id.
  Result<bool> append(int64_t id, std::string_view text) const;

  Status set_pinned(int64_t id, bool pinned) const;
  Status set_archived(int64_t id, bool archived) const;
  Status delete_note(int64_t id) const;
  // SQL LIKE over title, body, category, summary and action items ("%" and "_" are
  // wildcards, ASCII letters match in either case); the answer cut as the list's.
  Result<std::vector<NoteEntry>> search_notes(std::string_view query, uint64_t* unreadable = nullptr) const;
  // A copy titled "<title> (copie)" (or "Copie"), unpinned and unarchived.
  Result<NoteEntry> duplicate_note(int64_t id) const;

  int64_t now_ms() const;

 private:
  NoteManager(std::filesystem::path db, std::filesystem::path legacy, const Clock* clock)
      : db_path_(std::move(db)), legacy_path_(std::move(legacy)), clock_(clock) {}
  std::filesystem::path db_path_;
  std::filesystem::path legacy_path_;
  const Clock* clock_;
};

// The store of meetings and their segments: rows of kind "meeting" in meetings.db.
class MeetingManager {
 public:
  static Result<std::shared_ptr<MeetingManager>> create(const std::filesystem::path& data_dir,
                                                        const Clock* clock = nullptr);

  const std::filesystem::path& db_path() const { return db_path_; }

  Result<MeetingEntry> create_meeting(std::string_view title, std::string_view app_name) const;
  // Appends the text (or `transcript_part`, the text as the transcript joins it to what
  // it holds) to the transcript and stores the segment, in one transaction. A meeting
  // that is gone fails with the code MEETING_NOT_FOUND and changes nothing.
  Result<MeetingSegmentEntry> add_segment(int64_t meeting_id, std::string_view text, int64_t timestamp_ms,
                                          std::string_view speaker,
                                          std::optional<std::string_view> transcript_part = std::nullopt) const;
  // One meeting whole, with all its segments. Fails with "Query returned no rows" when no
  // meeting has the id; find_meeting answers none then.
  Result<MeetingEntry> get_meeting(int64_t id) const;
  Result<std::optional<MeetingEntry>> find_meeting(int64_t id) const;
  // In the notes' list order, texts and segments cut to kListedTextChars (rows.h). Rows
  // (meetings and segments) that cannot be read are skipped, logged and counted in
  // `unreadable` when given.
  Result<std::vector<MeetingEntry>> list_meetings(uint64_t* unreadable = nullptr) const;
  // One page of that list, read by key as the notes' pages are, each meeting with its
  // segments cut as the list's.
  Result<ListPage<MeetingEntry>> list_meetings_page(const ListPageQuery& query) const;
  Status update_meeting(int64_t id, std::string_view title, std::string_view transcript) const;
  Status update_summary(int64_t id, const std::optional<std::string>& summary,
                        const std::optional<std::string>& action_items) const;
  Status set_category(int64_t id, std::string_view category) const;
  Status update_title(int64_t id, std::string_view title) const;

  Status set_pinned(int64_t id, bool pinned) const;
  Status set_archived(int64_t id, bool archived) const;
  Status delete_meeting(int64_t id) const;
  Result<std::vector<MeetingEntry>> search_meetings(std::string_view query, uint64_t* unreadable = nullptr) const;
  // A copy titled "<title> (copie)" (or "Reunion (copie)") with the segments' times and
  // contents and no speakers.
  Result<MeetingEntry> duplicate_meeting(int64_t id) const;

  int64_t now_ms() const;

 private:
  MeetingManager(std::filesystem::path db, const Clock* clock) : db_path_(std::move(db)), clock_(clock) {}
  std::filesystem::path db_path_;
  const Clock* clock_;
};

}  // namespace quillora::meetings
