/*
 * Stores and reads notes and meetings, which share the table meetings and are told apart by its
 * kind column. The managers carry paths and a clock rather than an open connection: a method opens
 * a fresh one through with_db, runs its statements there and returns a Result. A manager comes
 * from create, which prepares the database before handing it out. Lists and searches return cut
 * texts and skip unreadable rows, while a lookup by id returns whole texts and fails on a row it
 * cannot map. Duplicating an entry is composed from the other methods.
 */
#include "meetings/stores.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "history/sqlite_database.h"
#include "meetings/database.h"
#include "meetings/rows.h"
#include "meetings/search_index.h"

namespace quillora::meetings {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "quillora_app_lib::managers::meetings";
constexpr const char* kNoteKind = "note";

// Runs `work` on a fresh connection; SQLite's exceptions become the error text.
template <typename Work>
auto with_db(const fs::path& path, Work&& work) {
  return history::on_connection(open_connection(path), std::forward<Work>(work));
}

// An absent value is bound as NULL, which the COALESCE in update_summary reads as "keep what is
// stored"; a present but empty text is bound as such and overwrites.
void bind_optional(SQLite::Statement& q, int index, const std::optional<std::string>& value) {
  if (value)
    q.bind(index, *value);
  else
    q.bind(index);
}

// The test is made on the trimmed text, but a text that passes is returned untrimmed.
std::optional<std::string> non_blank(const std::string& text) {
  if (trim_unicode_whitespace(text).empty()) return std::nullopt;
  return text;
}

// After a deletion: the write-ahead log still holds the pages as they were before, text and
// all. Copying it back into the file and emptying it leaves the text nowhere on disk; a
// reader that keeps the log busy only delays that to the next checkpoint. The deletion is
// done either way, so a checkpoint that fails is a warning, not the deletion's error.
// The search index only marks the row's trigrams deleted; they go when its pieces merge.
void checkpoint_after_delete(SQLite::Database& db) {
  try {
    SQLite::Statement q(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    if (q.executeStep() && q.getColumn(0).getInt() != 0)
      log::warn(kLog, "The write-ahead log of {} stays busy after a deletion; the next checkpoint empties it",
                db.getFilename());
  } catch (const std::exception& e) {
    log::warn(kLog, "The checkpoint of {} after a deletion failed: {}", db.getFilename(), e.what());
  }
}

int64_t clock_now(const Clock* clock) { return (clock ? *clock : system_clock()).now_ms(); }

// What the searches match: SQL LIKE over the five texts, "%" and "_" acting as wildcards.
// `pattern` and `phrase` are the numbers of its parameters: the LIKE pattern and, when the
// query has a run the trigram index can look up, that run's phrase, which narrows the
// rows LIKE reads down to those the index holds it in.
std::string search_match(int pattern, bool indexed, int phrase) {
  std::string out = fmt::format(
      "(title LIKE ?{0} OR transcript LIKE ?{0} OR category LIKE ?{0} OR summary LIKE ?{0} OR action_items LIKE "
      "?{0})",
      pattern);
  // The AND keeps LIKE in force on the candidates: the index folds case more widely than LIKE
  // does, so some of its hits may be no answers.
  if (indexed) out += fmt::format(" AND id IN (SELECT rowid FROM meetings_search WHERE meetings_search MATCH ?{})", phrase);
  return out;
}

// The four groups of the lists' order, first to last: (not archived, pinned) as the
// listing index holds them.
struct ListGroup {
  bool not_archived;
  bool pinned;
};
// Follows from kListOrder: not archived before archived, and pinned before unpinned within each.
// Reading the groups in this order gives the same sequence as one sorted query.
constexpr ListGroup kListGroups[] = {{true, true}, {true, false}, {false, true}, {false, false}};

// Gives the cursor's index in kListGroups: an archived, unpinned entry is 2 + 1 = 3, a pinned one
// that is not archived 0 + 0 = 0.
size_t group_of(const ListCursor& at) { return (at.archived ? 2 : 0) + (at.pinned ? 0 : 1); }

// One page of the rows of `kind` in the lists' order. Each group is read on its own, by
// the listing index from its start, or from the cursor in the cursor's group (a row value
// over two columns of the index): every read is a seek, wherever the page starts. Rows
// are read until the page is full; one more row of any kind, in this group or a later
// one, means more follow.
template <typename Entry, typename Map>
ListPage<Entry> read_list_page(SQLite::Database& db, const std::string& columns, const char* kind,
                               const ListPageQuery& query, Map&& map, std::string_view what) {
  ListPage<Entry> page;
  history::SkippedRows skipped;
  const std::string pattern = fmt::format("%{}%", query.search);
  const std::optional<std::string> phrase =
      query.search.empty() ? std::nullopt : narrowing_phrase(db, search_index_phrase(query.search));
  // Parameters 6 and 7 follow the five of the statement below; an empty search adds no condition,
  // so neither number exists then.
  const std::string match = query.search.empty() ? "" : " AND " + search_match(6, phrase.has_value(), 7);
  // A page walks the listing index and keeps the index's candidates: it stops once full.
  const size_t first = query.after ? group_of(*query.after) : 0;
  // Builds the read of one group. `select` is the page's column list, or "1" where it only matters
  // whether a row exists. With the cursor at (1000, 7), the row comparison goes on with id 5 of
  // time 1000, then with time 900, as the descending order needs.
  const auto statement = [&](size_t group, bool from_cursor, std::string_view select) {
    SQLite::Statement q(db, fmt::format("SELECT {} FROM meetings WHERE kind = ?1 AND (is_archived = 0) = ?2 AND "
                                        "(is_pinned != 0) = ?3{}{} ORDER BY updated_at DESC, id DESC",
                                        select, from_cursor ? " AND (updated_at, id) < (?4, ?5)" : "",
                                        match));
    q.bind(1, kind);
    q.bind(2, kListGroups[group].not_archived ? 1 : 0);
    q.bind(3, kListGroups[group].pinned ? 1 : 0);
    // The numbers are fixed in the text, so a statement without the cursor leaves 4 and 5 out and
    // the search still binds at 6. Binding a number above the highest in the text would be an
    // error, hence the same conditions here as there.
    if (from_cursor) {
      q.bind(4, query.after->updated_at);
      q.bind(5, query.after->id);
    }
    if (!query.search.empty()) q.bind(6, pattern);
    if (!query.search.empty() && phrase) q.bind(7, *phrase);
    return q;
  };
  for (size_t group = first; group < std::size(kListGroups); ++group) {
    // Only the cursor's own group starts behind the cursor; a later group is read from its
    // beginning, since its rows all come after the cursor in the list order.
    SQLite::Statement q = statement(group, query.after && group == first, columns);
    // The size is tested before the step, so a full page leaves the next row unread for the
    // look-ahead below.
    while (page.entries.size() < query.limit && q.executeStep()) {
      try {
        page.entries.push_back(map(q));
      } catch (const SQLite::Exception& e) {
        // An unreadable row takes no place on the page: the loop reads on until mapped rows meet
        // the limit. The first reason is kept for the single log line.
        if (skipped.count++ == 0) skipped.first_reason = e.what();
      }
    }
    // A page still short means this group has run out, so the next one goes on filling it.
    if (page.entries.size() < query.limit) continue;
    // Say the limit is 20, the first group gave 8 rows and the second exactly 12: the step here
    // finds nothing, and the later groups are asked for one row each until one answers.
    page.more = q.executeStep();
    for (size_t later = group + 1; !page.more && later < std::size(kListGroups); ++later) {
      SQLite::Statement any = statement(later, false, "1");
      page.more = any.executeStep();
    }
    break;
  }
  log_unreadable_rows(what, skipped.count, skipped.first_reason);
  page.unreadable = skipped.count;
  return page;
}

// Gives each meeting its segments cut as list answers are: together at most
// kListedTextChars characters, each counting at least one, the later ones left out. Each
// meeting's are read through the segments' index, in timestamp then id order; a segment
// past its meeting's share is passed over (uncounted, and not mapped).
void attach_listed_segments(SQLite::Database& db, std::vector<MeetingEntry>& meetings, uint64_t* unreadable) {
  if (meetings.empty()) return;
  SQLite::Statement q(db, fmt::format("SELECT {} FROM meeting_segments WHERE meeting_id = ?1 ORDER BY timestamp_ms "
                                      "ASC, id ASC",
                                      listed_segment_columns()));
  history::SkippedRows skipped;
  for (MeetingEntry& meeting : meetings) {
    // One prepared statement serves the whole list; it has to be reset before another id can be
    // bound.
    q.reset();
    q.bind(1, meeting.id);
    // The share starts anew for each meeting. With ASCII segments of 10000, 6000 and 1000
    // characters, 6384 and then 384 are left, the third is cut to 384, and the loop ends without
    // reading further rows.
    int64_t chars_left = kListedTextChars;
    while (chars_left > 0 && q.executeStep()) {
      MeetingSegmentEntry entry;
      try {
        entry = map_segment_row(q);
      } catch (const SQLite::Exception& e) {
        if (skipped.count++ == 0) skipped.first_reason = e.what();
        continue;
      }
      const std::string_view kept = utf8_prefix(entry.content, static_cast<size_t>(chars_left));
      // The text is well-formed by now: its characters are its bytes other than continuations.
      const auto chars = static_cast<int64_t>(std::count_if(
          kept.begin(), kept.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
      // Counting an empty segment as one bounds the number of segments too, not just their text.
      chars_left -= std::max<int64_t>(chars, 1);
      // kept is a view of the start of this same string, so shortening the string to its length
      // makes the cut; the view is not used afterwards.
      entry.content.resize(kept.size());
      meeting.segments.push_back(std::move(entry));
    }
  }
  log_unreadable_rows("meeting segments", skipped.count, skipped.first_reason);
  if (unreadable) *unreadable += skipped.count;
}

}  // namespace

// --- notes ------------------------------------------------------------------------------

Result<std::shared_ptr<NoteManager>> NoteManager::create(const fs::path& data_dir, const Clock* clock) {
  if (data_dir.empty()) return fail("Failed to resolve app data directory");
  std::shared_ptr<NoteManager> manager(
      new NoteManager(data_dir / kDatabaseFileName, data_dir / kLegacyNotesFileName, clock));
  // The import works on the database that this step makes ready, so the order matters. A failed
  // preparation ends the call, while a failed import is logged and the manager still returned.
  if (auto prepared = prepare_database(manager->db_path_, StoreKind::Notes); !prepared)
    return tl::unexpected(prepared.error());
  if (auto imported = import_legacy_notes(manager->db_path_, manager->legacy_path_); !imported)
    log::warn(kLog, "Failed to import legacy notes from {}: {}", manager->legacy_path_.string(),
              imported.error().message);
  return manager;
}

int64_t NoteManager::now_ms() const { return clock_now(clock_); }

// The returned note is put together from the arguments rather than read back; fields not set here
// keep the struct's defaults. app_name is stored empty, as NoteEntry has no such member.
Result<NoteEntry> NoteManager::create_note(std::string_view title, std::string_view content) const {
  const int64_t now = now_ms();
  return with_db(db_path_, [&](SQLite::Database& db) {
    SQLite::Statement q(db,
                        "INSERT INTO meetings (title, app_name, transcript, created_at, updated_at, kind) "
                        "VALUES (?1, '', ?2, ?3, ?4, ?5)");
    q.bind(1, std::string(title));
    q.bind(2, std::string(content));
    q.bind(3, now);
    q.bind(4, now);
    q.bind(5, kNoteKind);
    q.exec();
    NoteEntry n;
    // The rowid belongs to this connection, so an insert made through another one at the same
    // moment cannot be mistaken for it.
    n.id = db.getLastInsertRowid();
    n.title = title;
    n.content = content;
    n.created_at = n.updated_at = now;
    return n;
  });
}

Result<std::vector<NoteEntry>> NoteManager::list_notes(uint64_t* unreadable) const {
  // map_each_row adds to the counter, so it is set to 0 first; it also stays 0 if the connection
  // cannot be opened.
  if (unreadable) *unreadable = 0;
  return with_db(db_path_, [&](SQLite::Database& db) {
    SQLite::Statement q(db,
                        fmt::format("SELECT {} FROM meetings WHERE kind = ?1 {}", listed_note_columns(), kListOrder));
    q.bind(1, kNoteKind);
    return map_each_row(q, map_note_row, "notes", unreadable);
  });
}

Result<ListPage<NoteEntry>> NoteManager::list_notes_page(const ListPageQuery& query) const {
  return with_db(db_path_, [&](SQLite::Database& db) {
    return read_list_page<NoteEntry>(db, listed_note_columns(), kNoteKind, query, map_note_row, "notes");
  });
}

// Three outcomes: an error, an empty optional when no note has the id, or the note with whole
// texts. A row that exists but does not map is an error here, not a skip.
Result<std::optional<NoteEntry>> NoteManager::find_note(int64_t id) const {
  return with_db(db_path_, [&](SQLite::Database& db) -> std::optional<NoteEntry> {
    SQLite::Statement q(db, fmt::format("SELECT {} FROM meetings WHERE id = ?1 AND kind = ?2", note_columns()));
    q.bind(1, id);
    q.bind(2, kNoteKind);
    if (!q.executeStep()) return std::nullopt;
    return map_note_row(q);
  });
}

// Succeeds without a change when no note has the id, because the count of changed rows is not
// looked at; append reports it instead.
Status NoteManager::update_note(int64_t id, std::string_view title, std::string_view content) const {
  const int64_t now = now_ms();
  return with_db(db_path_, [&](SQLite::Database& db) {
    SQLite::Statement q(db,
                        "UPDATE meetings SET title = ?1, transcript = ?2, updated_at = ?3 WHERE id = ?4 AND kind = ?5");
    q.bind(1, std::string(title));
    q.bind(2, std::string(content));
    q.bind(3, now);
    q.bind(4, id);
    q.bind(5, kNoteKind);
    q.exec();
  });
}

// Either text can be left out: with a summary and no action items, ?2 is NULL and COALESCE gives
// action_items its stored value back. updated_at moves even when both are absent.
Status NoteManager::update_summary(int64_t id, const std::optional<std::string>& summary,
                                   const std::optional<std::string>& action_items) const {
  const int64_t now = now_ms();
  return with_db(db_path_, [&](SQLite::Database& db) {
    SQLite::Statement q(db,
                        "UPDATE meetings SET summary = COALESCE(?1, summary), action_items = COALESCE(?2, "
                        "action_items), updated_at = ?3 WHERE id = ?4 AND kind = ?5");
    bind_optional(q, 1, summary);
    bind_optional(q, 2, action_items);
    q.bind(3, now);
    q.bind(4, id);
    q.bind(5, kNoteKind);
    q.exec();
  });
}

// Outer whitespace is dropped before storing, so a blank category is stored as an empty text.
Status NoteManager::set_category(int64_t id, std::string_view category) const {
  const int64_t now = now_ms();
  return with_db(db_path_, [&](SQLite::Database& db) {
    SQLite::Statement q(db, "UPDATE meetings SET category = ?1, updated_at = ?2 WHERE id = ?3 AND kind = ?4");
    q.bind(1, std::string(trim_unicode_whitespace(category)));
    q.bind(2, now);
    q.bind(3, id);
    q.bind(4, kNoteKind);
    q.exec();
  });
}

Status NoteManager::update_title(int64_t id, std::string_view title) const {
  const int64_t now = now_ms();
  return with_db(db_path_, [&](SQLite::Database& db) {
    SQLite::Statement q(db, "UPDATE meetings SET title = ?1, updated_at = ?2 WHERE id = ?3 AND kind = ?4");
    q.bind(1, std::string(title));
    q.bind(2, now);
    q.bind(3, id);
    q.bind(4, kNoteKind);
    q.exec();
  });
}

// SQLite joins the texts within one UPDATE, so two appends at once both end up in the note;
// reading, joining and writing in the program could lose one. The answer is false when no note has
// the id.
Result<bool> NoteManager::append(int64_t id, std::string_view text) const {
  const int64_t now = now_ms();
  return with_db(db_path_, [&](SQLite::Database& db) {
    SQLite::Statement q(db,
                        "UPDATE meetings SET transcript = transcript || ?1, updated_at = ?2 WHERE id = ?3 AND kind = ?4");
    q.bind(1, std::string(text));
    q.bind(2, now);
    q.bind(3, id);
    q.bind(4, kNoteKind);
    return q.exec() > 0;
  });
}

// updated_at stays as it is, so the note changes its group in the lists but does not count as
// newer.
Status NoteManager::set_pinned(int64_t id, bool pinned) const {
  return with_db(db_path_, [&](SQLite::Database& db) {
    SQLite::Statement q(db, "UPDATE meetings SET is_pinned = ?1 WHERE id = ?2 AND kind = ?3");
    q.bind(1, pinned ? 1 : 0);
    q.bind(2, id);
    q.bind(3, kNoteKind);
    q.exec();
  });
}

Status NoteManager::set_archived(int64_t id, bool archived) const {
  return with_db(db_path_, [&](SQLite::Database& db) {
    SQLite::Statement q(db, "UPDATE meetings SET is_archived = ?1 WHERE id = ?2 AND kind = ?3");
    q.bind(1, archived ? 1 : 0);
    q.bind(2, id);
    q.bind(3, kNoteKind);
    q.exec();
  });
}

Status NoteManager::delete_note(int64_t id) const {
  return with_db(db_path_, [&](SQLite::Database& db) {
    SQLite::Statement q(db, "DELETE FROM meetings WHERE id = ?1 AND kind = ?2");
    q.bind(1, id);
    q.bind(2, kNoteKind);
    // The checkpoint runs only when a row was removed; an unknown id leaves the log alone.
    if (q.exec() > 0) checkpoint_after_delete(db);
  });
}

Result<std::vector<NoteEntry>> NoteManager::search_notes(std::string_view query, uint64_t* unreadable) const {
  if (unreadable) *unreadable = 0;
  const std::string pattern = fmt::format("%{}%", query);
  return with_db(db_path_, [&](SQLite::Database& db) {
    const std::optional<std::string> phrase = narrowing_phrase(db, search_index_phrase(query));
    // The whole answer: the index's few candidates are read by id and sorted ("+kind" keeps
    // the listing index out), not found by walking every row of the kind.
    SQLite::Statement q(db, fmt::format("SELECT {} FROM meetings WHERE {}kind = ?1 AND {} {}", listed_note_columns(),
                                        phrase ? "+" : "",
                                        search_match(2, phrase.has_value(), 3), kListOrder));
    q.bind(1, kNoteKind);
    q.bind(2, pattern);
    // Parameter 3 is in the text only when there is a phrase, as search_match wrote it.
    if (phrase) q.bind(3, *phrase);
    return map_each_row(q, map_note_row, "notes", unreadable);
  });
}

// Reads the source first, then builds the copy out of create_note, set_category and
// update_summary, each on its own connection. The pin and archive flags are not carried over, and
// the copy gets the current time.
Result<NoteEntry> NoteManager::duplicate_note(int64_t id) const {
  struct Source {
    std::string title, transcript, category, summary, action_items;
  };
  auto source = with_db(db_path_, [&](SQLite::Database& db) {
    SQLite::Statement q(db,
                        "SELECT title, transcript, category, summary, action_items FROM meetings "
                        "WHERE id = ?1 AND kind = ?2 LIMIT 1");
    q.bind(1, id);
    q.bind(2, kNoteKind);
    // with_db turns this exception into the error text, so a missing note is reported as kNoRows.
    if (!q.executeStep()) throw SQLite::Exception(kNoRows);
    // text_column is strict: one column that is not a text ends the call before a copy exists.
    return Source{text_column(q, 0), text_column(q, 1), text_column(q, 2), text_column(q, 3), text_column(q, 4)};
  });
  if (!source) return tl::unexpected(source.error());
  // " Budget " becomes "Budget (copie)"; a title of whitespace alone becomes "Copie".
  const std::string base(trim_unicode_whitespace(source->title));
  auto copy = create_note(base.empty() ? std::string("Copie") : base + " (copie)", source->transcript);
  if (!copy) return copy;
  if (auto done = set_category(copy->id, source->category); !done) return tl::unexpected(done.error());
  // A blank text becomes an absent one, so the new row keeps the value it was created with.
  if (auto done = update_summary(copy->id, non_blank(source->summary), non_blank(source->action_items)); !done)
    return tl::unexpected(done.error());
  copy->category = source->category;
  copy->summary = source->summary;
  copy->action_items = source->action_items;
  return copy;
}

// --- meetings ---------------------------------------------------------------------------

Result<std::shared_ptr<MeetingManager>> MeetingManager::create(const fs::path& data_dir, const Clock* clock) {
  if (data_dir.empty()) return fail("Failed to resolve app data directory");
  std::shared_ptr<MeetingManager> manager(new MeetingManager(data_dir / kDatabaseFileName, clock));
  if (auto prepared = prepare_database(manager->db_path_, StoreKind::Meetings); !prepared)
    return tl::unexpected(prepared.error());
  return manager;
}

int64_t MeetingManager::now_ms() const { return clock_now(clock_); }

// The meeting starts with an empty transcript and no segments; add_segment extends both.
Result<MeetingEntry> MeetingManager::create_meeting(std::string_view title, std::string_view app_name) const {
  const int64_t now = now_ms();
  return with_db(db_path_, [&](SQLite::Database& db) {
    SQLite::Statement q(db,
                        "INSERT INTO meetings (title, app_name, transcript, created_at, updated_at, kind) "
                        "VALUES (?1, ?2, '', ?3, ?4, 'meeting')");
    q.bind(1, std::string(title));
    q.bind(2, std::string(app_name));
    q.bind(3, now);
    q.bind(4, now);
    q.exec();
    MeetingEntry m;
    m.id = db.getLastInsertRowid();
    m.title = title;
    m.app_name = app_name;
    m.created_at = m.updated_at = now;
    return m;
  });
}

// Adds the segment row and extends the meeting's transcript together. transcript_part, when given,
// goes into the transcript in place of text, while the segment keeps text; an empty part adds
// nothing to the transcript but still stores the segment.
Result<MeetingSegmentEntry> MeetingManager::add_segment(int64_t meeting_id, std::string_view text,
                                                        int64_t timestamp_ms, std::string_view speaker,
                                                        std::optional<std::string_view> transcript_part) const {
  const int64_t now = now_ms();
  return with_db(db_path_, [&](SQLite::Database& db) -> Result<MeetingSegmentEntry> {
    // Both writes commit or neither does, which keeps transcript and segments in step. The update
    // comes first because its row count also tells whether the meeting exists.
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement update(
        db, "UPDATE meetings SET transcript = transcript || ?1, updated_at = ?2 WHERE id = ?3 AND kind = 'meeting'");
    update.bind(1, std::string(transcript_part.value_or(text)));
    update.bind(2, now);
    update.bind(3, meeting_id);
    // The meeting is gone: nothing is kept (the transaction rolls back on return).
    if (update.exec() == 0) return fail_code(std::string(kMeetingNotFound), std::string(kMeetingNotFound));
    SQLite::Statement insert(
        db, "INSERT INTO meeting_segments (meeting_id, timestamp_ms, content, speaker) VALUES (?1, ?2, ?3, ?4)");
    insert.bind(1, meeting_id);
    insert.bind(2, timestamp_ms);
    insert.bind(3, std::string(text));
    insert.bind(4, std::string(speaker));
    insert.exec();
    // The values follow the field order of MeetingSegmentEntry; reordering the struct would need
    // the same change here.
    MeetingSegmentEntry s{db.getLastInsertRowid(), meeting_id, timestamp_ms, std::string(text), std::string(speaker)};
    tx.commit();
    return s;
  });
}

Result<std::optional<MeetingEntry>> MeetingManager::find_meeting(int64_t id) const {
  return with_db(db_path_, [&](SQLite::Database& db) -> std::optional<MeetingEntry> {
    SQLite::Statement q(db,
                        fmt::format("SELECT {} FROM meetings WHERE id = ?1 AND kind = 'meeting'", meeting_columns()));
    q.bind(1, id);
    if (!q.executeStep()) return std::nullopt;
    MeetingEntry m = map_meeting_row(q);
    // The row mapping leaves the segments empty, so a second statement on the same connection
    // reads them, with their texts whole.
    m.segments = read_segments(db, m.id);
    return m;
  });
}

// For callers that need the meeting to exist: an empty answer from find_meeting becomes the error
// kNoRows.
Result<MeetingEntry> MeetingManager::get_meeting(int64_t id) const {
  auto found = find_meeting(id);
  if (!found) return tl::unexpected(found.error());
  if (!*found) return fail(kNoRows);
  return std::move(**found);
}

namespace {
// The meetings of `q` (selected with the listed columns) with their segments, cut as list
// answers are.
std::vector<MeetingEntry> read_listed_meetings(SQLite::Database& db, SQLite::Statement& q, uint64_t* unreadable) {
  // The rows are collected in full and the statement reset before the segments are read, so the
  // two reads do not overlap. Unreadable meetings and unreadable segments go into the one counter.
  std::vector<MeetingEntry> out = map_each_row(q, map_meeting_row, "meetings", unreadable);
  q.reset();
  attach_listed_segments(db, out, unreadable);
  return out;
}
}  // namespace

Result<std::vector<MeetingEntry>> MeetingManager::list_meetings(uint64_t* unreadable) const {
  if (unreadable) *unreadable = 0;
  return with_db(db_path_, [&](SQLite::Database& db) {
    SQLite::Statement q(
        db, fmt::format("SELECT {} FROM meetings WHERE kind = 'meeting' {}", listed_meeting_columns(), kListOrder));
    return read_listed_meetings(db, q, unreadable);
  });
}

Result<ListPage<MeetingEntry>> MeetingManager::list_meetings_page(const ListPageQuery& query) const {
  return with_db(db_path_, [&](SQLite::Database& db) {
    ListPage<MeetingEntry> page =
        read_list_page<MeetingEntry>(db, listed_meeting_columns(), "meeting", query, map_meeting_row, "meetings");
    // Runs after the page is filled, so segments are read for its meetings alone; their unreadable
    // rows are added to the page's count.
    attach_listed_segments(db, page.entries, &page.unreadable);
    return page;
  });
}

// Replaces the whole transcript and leaves the segment rows as they are; an unknown id changes
// nothing and is no error.
Status MeetingManager::update_meeting(int64_t id, std::string_view title, std::string_view transcript) const {
  const int64_t now = now_ms();
  return with_db(db_path_, [&](SQLite::Database& db) {
    SQLite::Statement q(
        db, "UPDATE meetings SET title = ?1, transcript = ?2, updated_at = ?3 WHERE id = ?4 AND kind = 'meeting'");
    q.bind(1, std::string(title));
    q.bind(2, std::string(transcript));
    q.bind(3, now);
    q.bind(4, id);
    q.exec();
  });
}

// An absent argument keeps the stored text; updated_at moves either way.
Status MeetingManager::update_summary(int64_t id, const std::optional<std::string>& summary,
                                      const std::optional<std::string>& action_items) const {
  const int64_t now = now_ms();
  return with_db(db_path_, [&](SQLite::Database& db) {
    SQLite::Statement q(db,
                        "UPDATE meetings SET summary = COALESCE(?1, summary), action_items = COALESCE(?2, "
                        "action_items), updated_at = ?3 WHERE id = ?4 AND kind = 'meeting'");
    bind_optional(q, 1, summary);
    bind_optional(q, 2, action_items);
    q.bind(3, now);
    q.bind(4, id);
    q.exec();
  });
}

Status MeetingManager::set_category(int64_t id, std::string_view category) const {
  const int64_t now = now_ms();
  return with_db(db_path_, [&](SQLite::Database& db) {
    SQLite::Statement q(db, "UPDATE meetings SET category = ?1, updated_at = ?2 WHERE id = ?3 AND kind = 'meeting'");
    q.bind(1, std::string(trim_unicode_whitespace(category)));
    q.bind(2, now);
    q.bind(3, id);
    q.exec();
  });
}

Status MeetingManager::update_title(int64_t id, std::string_view title) const {
  const int64_t now = now_ms();
  return with_db(db_path_, [&](SQLite::Database& db) {
    SQLite::Statement q(db, "UPDATE meetings SET title = ?1, updated_at = ?2 WHERE id = ?3 AND kind = 'meeting'");
    q.bind(1, std::string(title));
    q.bind(2, now);
    q.bind(3, id);
    q.exec();
  });
}

// Moves the meeting to another list group without touching updated_at.
Status MeetingManager::set_pinned(int64_t id, bool pinned) const {
  return with_db(db_path_, [&](SQLite::Database& db) {
    SQLite::Statement q(db, "UPDATE meetings SET is_pinned = ?1 WHERE id = ?2 AND kind = 'meeting'");
    q.bind(1, pinned ? 1 : 0);
    q.bind(2, id);
    q.exec();
  });
}

Status MeetingManager::set_archived(int64_t id, bool archived) const {
  return with_db(db_path_, [&](SQLite::Database& db) {
    SQLite::Statement q(db, "UPDATE meetings SET is_archived = ?1 WHERE id = ?2 AND kind = 'meeting'");
    q.bind(1, archived ? 1 : 0);
    q.bind(2, id);
    q.exec();
  });
}

Status MeetingManager::delete_meeting(int64_t id) const {
  return with_db(db_path_, [&](SQLite::Database& db) {
    SQLite::Statement q(db, "DELETE FROM meetings WHERE id = ?1 AND kind = 'meeting'");
    q.bind(1, id);
    // exec gives the number of deleted rows; with 0 there is no old text to clear from the log.
    if (q.exec() > 0) checkpoint_after_delete(db);
  });
}

Result<std::vector<MeetingEntry>> MeetingManager::search_meetings(std::string_view query, uint64_t* unreadable) const {
  if (unreadable) *unreadable = 0;
  const std::string pattern = fmt::format("%{}%", query);
  return with_db(db_path_, [&](SQLite::Database& db) {
    // The kind is written into the statement here, so the pattern is parameter 1 and the phrase 2,
    // one lower than in search_notes.
    const std::optional<std::string> phrase = narrowing_phrase(db, search_index_phrase(query));
    SQLite::Statement q(db, fmt::format("SELECT {} FROM meetings WHERE {}kind = 'meeting' AND {} {}",
                                        listed_meeting_columns(), phrase ? "+" : "",
                                        search_match(1, phrase.has_value(), 2), kListOrder));
    q.bind(1, pattern);
    if (phrase) q.bind(2, *phrase);
    return read_listed_meetings(db, q, unreadable);
  });
}

// The copy is made by the manager's other methods, which open connections of their own while this
// one stays open. SQLite allows one writer at a time, so a write transaction held on db here would
// block them.
Result<MeetingEntry> MeetingManager::duplicate_meeting(int64_t id) const {
  return with_db(db_path_, [&](SQLite::Database& db) -> Result<MeetingEntry> {
    const std::vector<MeetingSegmentEntry> segments = read_segments(db, id);
    SQLite::Statement q(db,
                        "SELECT title, app_name, transcript, category, summary, action_items FROM meetings "
                        "WHERE id = ?1 AND kind = 'meeting' LIMIT 1");
    q.bind(1, id);
    if (!q.executeStep()) return fail(kNoRows);
    // The strict reads come before anything is written, so a column of another type ends the call
    // with no copy made.
    const std::string title = text_column(q, 0), app_name = text_column(q, 1), transcript = text_column(q, 2),
                      category = text_column(q, 3), summary = text_column(q, 4), actions = text_column(q, 5);
    // Ends this connection's read, so that its inserts below see the copy made meanwhile.
    q.reset();
    const std::string base(trim_unicode_whitespace(title));
    const std::string new_title = base.empty() ? std::string("Reunion (copie)") : base + " (copie)";
    auto copy = create_meeting(new_title, app_name);
    if (!copy) return copy;
    // create_meeting stores an empty transcript, so the text is put in by this second call, which
    // takes the title along again.
    if (auto done = update_meeting(copy->id, new_title, transcript); !done) return tl::unexpected(done.error());
    if (auto done = set_category(copy->id, category); !done) return tl::unexpected(done.error());
    if (auto done = update_summary(copy->id, non_blank(summary), non_blank(actions)); !done)
      return tl::unexpected(done.error());
    SQLite::Statement insert(db, "INSERT INTO meeting_segments (meeting_id, timestamp_ms, content) VALUES (?1, ?2, ?3)");
    for (const MeetingSegmentEntry& s : segments) {
      insert.reset();
      insert.bind(1, copy->id);
      insert.bind(2, s.timestamp_ms);
      insert.bind(3, s.content);
      insert.exec();
    }
    copy->transcript = transcript;
    copy->category = category;
    copy->summary = summary;
    copy->action_items = actions;
    // Read back rather than taken from the source, so that the answer carries the new segment ids
    // and the copy's meeting_id.
    copy->segments = read_segments(db, copy->id);
    return copy;
  });
}

}  // namespace quillora::meetings
