// meetings.db rows as a damaged or hostile file holds them: every column of notes,
// meetings and segments with a value of any storage class, read back through the stores.
//
// Beyond not crashing: a note or meeting read by the id the list gave is that one, the
// list read page by page is the list read whole, and every answer has a JSON text.
#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>

#include "core/paths.h"
#include "fuzz_support.h"
#include "meetings/database.h"
#include "meetings/stores.h"
#include "typed_rows.h"

using namespace quillora;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  static const fs::path dir = paths::app_data_dir() / "meetings-rows";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  auto notes = meetings::NoteManager::create(dir);
  auto meetings_store = meetings::MeetingManager::create(dir);
  if (!notes || !meetings_store) fuzz::fail("create", notes ? meetings_store.error().message : notes.error().message);

  fuzz::TypedValues values(fuzz::as_text(data, size));
  int rows = 0;
  {
    SQLite::Database db((*notes)->db_path().string(), SQLite::OPEN_READWRITE);
    SQLite::Statement row(db,
                          "INSERT INTO meetings (id, title, app_name, transcript, created_at, updated_at, is_pinned, "
                          "is_archived, summary, action_items, category, kind) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    SQLite::Statement segment(db, "INSERT INTO meeting_segments (meeting_id, timestamp_ms, content, speaker) "
                                  "VALUES (?1, ?2, ?3, ?4)");
    while (!values.empty() && rows < 16) {
      ++rows;
      const bool is_segment = rows % 3 == 0;
      SQLite::Statement& q = is_segment ? segment : row;
      for (int i = 1; i <= (is_segment ? 4 : 12); ++i) values.bind_next(q, i);
      // Columns the schema refuses (NULL in NOT NULL, a duplicate id) make no row.
      try {
        q.exec();
      } catch (const SQLite::Exception&) {
      }
      q.tryReset();  // after a refused row the statement reports that error again
      q.clearBindings();
    }
  }

  // Whatever reads can go to a page: its JSON text exists (damaged bytes read as U+FFFD).
  const auto page_text = [](const auto& records) {
    OrderedJson out = OrderedJson::array();
    for (const auto& r : records) out.push_back(meetings::to_json(r));
    return out.dump();
  };
  auto listed_notes = (*notes)->list_notes();
  if (listed_notes) {
    (void)page_text(*listed_notes);
    for (const auto& n : *listed_notes) {
      auto whole = (*notes)->find_note(n.id);
      if (whole && *whole) {
        FUZZ_CHECK((*whole)->id == n.id, "another note came back");
        (void)meetings::to_json(**whole).dump();
      }
    }
  }
  auto listed_meetings = (*meetings_store)->list_meetings();
  if (listed_meetings) {
    (void)page_text(*listed_meetings);
    for (const auto& m : *listed_meetings) {
      // The single read also reads the segments, which may fail on their own.
      auto again = (*meetings_store)->get_meeting(m.id);
      if (!again) continue;
      FUZZ_CHECK(again->id == m.id, "another meeting came back");
      FUZZ_CHECK(again->segments.size() >= m.segments.size(), "the list holds segments the meeting has not");
      (void)meetings::to_json(*again).dump();
    }
  }
  // The pages, each after the last entry of the one before, are the list: the same
  // entries in the same order, the same rows skipped.
  const auto check_pages = [&](const auto& list, uint64_t list_unreadable, auto&& read_page, const char* what) {
    meetings::ListPageQuery query{2, std::nullopt, ""};
    std::decay_t<decltype(list)> walked;
    uint64_t unreadable = 0;
    for (int pages = 0; pages < 64; ++pages) {
      auto page = read_page(query);
      if (!page) return;  // a failing read (as the list's) is no difference in order
      unreadable += page->unreadable;
      for (auto& e : page->entries) walked.push_back(e);
      if (!page->more) {
        FUZZ_CHECK(page_text(walked) == page_text(list), std::string("the pages of the ") + what + " are not the list");
        FUZZ_CHECK(unreadable == list_unreadable, std::string("the pages of the ") + what + " skip other rows");
        return;
      }
      FUZZ_CHECK(!page->entries.empty(), std::string("a page of the ") + what + " says more follow and holds nothing");
      const auto& last = page->entries.back();
      query.after = meetings::ListCursor{last.is_archived, last.is_pinned, last.updated_at, last.id};
    }
    fuzz::fail("pages", std::string("the pages of the ") + what + " never end");
  };
  uint64_t notes_unreadable = 0, meetings_unreadable = 0;
  if (auto again = (*notes)->list_notes(&notes_unreadable))
    check_pages(*again, notes_unreadable, [&](const auto& q) { return (*notes)->list_notes_page(q); }, "notes");
  if (auto again = (*meetings_store)->list_meetings(&meetings_unreadable))
    check_pages(*again, meetings_unreadable, [&](const auto& q) { return (*meetings_store)->list_meetings_page(q); },
                "meetings");

  if (auto found = (*notes)->search_notes("%")) (void)page_text(*found);
  if (auto found = (*meetings_store)->search_meetings("_")) (void)page_text(*found);
  return 0;
}
