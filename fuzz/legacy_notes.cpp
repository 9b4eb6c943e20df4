// notes.db files of earlier releases, imported once into meetings.db: any bytes written
// as notes.db, with a meetings.db holding one note of its own.
//
// Beyond not crashing: an import that fails leaves meetings.db as it was and notes.db in
// place; one that succeeds (or finds nothing to import) moves notes.db aside.
#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <fstream>

#include "core/paths.h"
#include "fuzz_support.h"
#include "meetings/database.h"

using namespace quillora;
namespace fs = std::filesystem;

namespace {
int64_t note_count(const fs::path& db) {
  SQLite::Database conn(db.string());
  return conn.execAndGet("SELECT COUNT(*) FROM meetings WHERE kind = 'note'").getInt64();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  static const fs::path dir = paths::app_data_dir() / "legacy-notes";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const fs::path db = dir / "meetings.db";
  const fs::path notes = dir / "notes.db";
  if (!meetings::prepare_database(db, meetings::StoreKind::Notes)) fuzz::fail("prepare_database");
  {
    SQLite::Database conn(db.string(), SQLite::OPEN_READWRITE);
    conn.exec("INSERT INTO meetings (title, created_at, updated_at, kind) VALUES ('mine', 1, 1, 'note')");
  }
  {
    std::ofstream out(notes, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto imported = meetings::import_legacy_notes(db, notes);
  if (imported) {
    FUZZ_CHECK(!fs::exists(notes), "a finished import leaves notes.db in place");
  } else {
    FUZZ_CHECK(fs::exists(notes), "a failed import moved notes.db: " + imported.error().message);
    FUZZ_CHECK(note_count(db) == 1, "a failed import changed meetings.db: " + imported.error().message);
  }
  return 0;
}
