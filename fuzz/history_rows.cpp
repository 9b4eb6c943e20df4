// history.db rows as a damaged or hostile file holds them: every column with a value of
// any storage class, read back through the history's list, page and single-entry reads.
//
// Beyond not crashing: a read either fails with an error or gives each readable row once
// (the others counted), the pages by offset and by key hold what the whole list holds,
// and an entry listed can be read by its id. The same bytes as the export format a page
// names are taken only when they name one the export writes.
#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>

#include "core/paths.h"
#include "core/text.h"
#include "fuzz_support.h"
#include "history/history_export.h"
#include "history/history_manager.h"
#include "typed_rows.h"

using namespace quillora;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  {
    const std::string_view name = fuzz::as_text(data, size);
    const std::string lower = ascii_lower(name);
    const bool known = lower == "json" || lower == "csv" || lower == "md" || lower == "markdown" || lower == "txt" ||
                       lower == "text";
    FUZZ_CHECK(history::history_export_format(name).has_value() == known, lower);
  }
  static const fs::path dir = paths::app_data_dir() / "history-rows";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  history::HistoryManagerDeps deps;
  deps.data_dir = dir;
  auto manager = history::HistoryManager::create(deps);
  if (!manager) fuzz::fail("create", manager.error().message);

  fuzz::TypedValues values(fuzz::as_text(data, size));
  {
    SQLite::Database db((*manager)->db_path().string(), SQLite::OPEN_READWRITE);
    SQLite::Statement row(db,
                          "INSERT INTO transcription_history (id, file_name, timestamp, saved, title, "
                          "transcription_text, post_processed_text, post_process_prompt, post_process_action_key, "
                          "model_name, confidence_payload_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    for (int rows = 0; !values.empty() && rows < 16; ++rows) {
      for (int i = 1; i <= 11; ++i) values.bind_next(row, i);
      // Columns the schema refuses (NULL in NOT NULL, a duplicate id) make no row.
      try {
        row.exec();
      } catch (const SQLite::Exception&) {
      }
      row.tryReset();  // after a refused row the statement reports that error again
      row.clearBindings();
    }
  }

  uint64_t unreadable = 0;
  auto all = (*manager)->list_entries(&unreadable);
  if (!all) return 0;
  size_t paged = 0;
  uint64_t skipped = 0;
  for (uint64_t offset = 0;; offset += 5) {
    auto page = (*manager)->list_page(5, offset);
    FUZZ_CHECK(page.has_value(), "a page of a readable list failed: " + page.error().message);
    paged += page->entries.size();
    if (!page->more) break;
    FUZZ_CHECK(offset < 64, "the pages never end");
  }
  FUZZ_CHECK(paged == all->size(), "the pages and the list differ");
  // Pages by key: each entry once, in the list's order, each unreadable row counted once.
  history::HistoryPageQuery query{3, 0, std::nullopt, {}, false};
  size_t keyed = 0;
  for (int pages = 0;; ++pages) {
    FUZZ_CHECK(pages < 64, "the keyed pages never end");
    auto page = (*manager)->list_page(query);
    FUZZ_CHECK(page.has_value(), "a keyed page failed: " + page.error().message);
    for (const auto& e : page->entries) {
      FUZZ_CHECK(keyed < all->size() && (*all)[keyed].id == e.id, "the keyed pages and the list differ");
      ++keyed;
    }
    skipped += page->unreadable;
    if (!page->more) break;
    if (!page->entries.empty())
      query.before = history::HistoryCursor{page->entries.back().timestamp, page->entries.back().id};
  }
  FUZZ_CHECK(keyed == all->size(), "the keyed pages miss entries");
  FUZZ_CHECK(skipped == unreadable, "the keyed pages count unreadable rows differently");
  auto found = (*manager)->list_page(history::HistoryPageQuery{100, 0, std::nullopt, "a", false});
  FUZZ_CHECK(found.has_value() && found->entries.size() <= all->size(), "a search failed");
  for (const auto& entry : *all) {
    auto one = (*manager)->get_entry_by_id(entry.id);
    FUZZ_CHECK(one.has_value() && one->has_value() && (*one)->id == entry.id, "a listed entry cannot be read by id");
  }
  return 0;
}
