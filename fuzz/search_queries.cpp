// Search texts as the pages send them, against fixed notes, meetings and history entries:
// the searches through the trigram indexes answer exactly what a scan of every row
// answers, and the query never reaches the index as its own syntax (it is one quoted
// phrase whose quotes are doubled).
#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <filesystem>

#include "core/paths.h"
#include "core/utf8.h"
#include "fuzz_support.h"
#include "history/history_manager.h"
#include "history/history_search.h"
#include "meetings/rows.h"
#include "meetings/search_index.h"
#include "meetings/stores.h"

using namespace quillora;
namespace fs = std::filesystem;

namespace {

// Each text becomes a note's title and transcript and a history row's text. Among them are LIKE
// wildcards, quotes, FTS5 operators and letters whose case lies outside ASCII.
const char* const kTexts[] = {"Straße München", "ÉCOLE école", "100% done a_b", "say \"hello\" AND NOT x* NEAR(a b)",
                              "ﬁne ſit ıstanbul", "ab", "ΣΊΣΥΦΟΣ σίσυφος", "title:abc -minus ^start {a b}:c"};

// The phrase is one FTS5 string: quoted, every quote inside doubled.
void check_phrase(const std::optional<std::string>& phrase) {
  if (!phrase) return;
  // The size is tested because a lone quote is both front and back, and size() - 2 would then wrap
  // around.
  FUZZ_CHECK(phrase->size() >= 2 && phrase->front() == '"' && phrase->back() == '"', *phrase);
  const std::string_view inside(phrase->data() + 1, phrase->size() - 2);
  // Quotes are consumed in pairs: a""b passes, while three in a row leave the last without a
  // partner and fail.
  for (size_t i = 0; i < inside.size(); ++i) {
    if (inside[i] != '"') continue;
    FUZZ_CHECK(i + 1 < inside.size() && inside[i + 1] == '"', *phrase);
    ++i;
  }
}

struct Stores {
  std::shared_ptr<meetings::NoteManager> notes;
  std::shared_ptr<history::HistoryManager> history;
  fs::path dir;
};

const Stores& stores() {
  // Built once, on the first input, and shared by later ones, which only read the rows.
  static const Stores made = [] {
    Stores s;
    s.dir = paths::app_data_dir() / "search-queries";
    std::error_code ec;
    // Rows left by an earlier process would otherwise add to the fixed set.
    fs::remove_all(s.dir, ec);
    fs::create_directories(s.dir);
    auto notes = meetings::NoteManager::create(s.dir);
    history::HistoryManagerDeps deps;
    deps.data_dir = s.dir;
    auto history = history::HistoryManager::create(deps);
    if (!notes || !history) fuzz::fail("create");
    s.notes = *notes;
    s.history = *history;
    // Opened without OPEN_CREATE, so this has to follow HistoryManager::create.
    SQLite::Database db((s.dir / "history.db").string(), SQLite::OPEN_READWRITE);
    int64_t t = 1000;
    for (const char* text : kTexts) {
      if (!s.notes->create_note(text, text)) fuzz::fail("create_note");
      SQLite::Statement q(db, "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) "
                              "VALUES ('', ?1, 't', ?2)");
      // Timestamps run from 1000 to 1007, one per text, so newest first is a definite order.
      q.bind(1, t++);
      q.bind(2, text);
      q.exec();
    }
    return s;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const std::string query(fuzz::as_text(data, size));
  check_phrase(meetings::search_index_phrase(query));
  check_phrase(history::history_search_phrase(to_upper(query)));
  const Stores& s = stores();

  std::vector<int64_t> scanned, found;
  {
    SQLite::Database db((s.dir / "meetings.db").string(), SQLite::OPEN_READONLY);
    // The query is not escaped, so its % and _ act as wildcards: 1%e finds "100% done a_b", and
    // search_notes has to agree. An empty query gives %%, which matches every note.
    SQLite::Statement q(db, fmt::format("SELECT id FROM meetings WHERE kind = 'note' AND (title LIKE ?1 OR transcript "
                                        "LIKE ?1 OR category LIKE ?1 OR summary LIKE ?1 OR action_items LIKE ?1) {}",
                                        meetings::kListOrder));
    std::string pattern = "%";
    pattern.append(query).append("%");
    q.bind(1, pattern);
    while (q.executeStep()) scanned.push_back(q.getColumn(0).getInt64());
  }
  auto notes = s.notes->search_notes(query);
  FUZZ_CHECK(notes.has_value(), notes ? "" : notes.error().message);
  for (const auto& n : *notes) found.push_back(n.id);
  // Comparing the vectors also catches a wrong order or a repeated id.
  FUZZ_CHECK(found == scanned, "the notes found are not the scan's");

  // An empty query is compared for the notes only.
  if (query.empty()) return 0;
  scanned.clear();
  found.clear();
  {
    SQLite::Database db((s.dir / "history.db").string(), SQLite::OPEN_READONLY);
    // SQL functions belong to one connection, so the statement below cannot be prepared without
    // this.
    history::register_unicode_upper(db);
    // Unlike LIKE above, instr takes % and _ literally; case is ignored because both sides are
    // upper-cased.
    SQLite::Statement q(db,
                        "SELECT id FROM transcription_history WHERE instr(quillora_upper(transcription_text), ?1) > 0 "
                        "OR instr(quillora_upper(post_processed_text), ?1) > 0 ORDER BY timestamp DESC, id DESC");
    q.bind(1, to_upper(query));
    while (q.executeStep()) scanned.push_back(q.getColumn(0).getInt64());
  }
  // Only eight rows exist, so 100 leaves room for every match on one page.
  auto page = s.history->list_page(history::HistoryPageQuery{100, 0, std::nullopt, query, false});
  FUZZ_CHECK(page.has_value(), page ? "" : page.error().message);
  for (const auto& e : page->entries) found.push_back(e.id);
  FUZZ_CHECK(found == scanned, "the history entries found are not the scan's");
  return 0;
}
