// The program's history as the dictation tests on the desktop read it: straight from its
// database, read-only, while the program runs.
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "desktop_dictation_support.h"

namespace quillora::desktop_dictation {

struct HistoryRow {
  std::string file_name, text;
};

// The history's entries, oldest first, once it holds any: none when `limit` passes
// without one.
inline std::vector<HistoryRow> history_rows(const std::filesystem::path& data,
                                            std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::vector<HistoryRow> rows;
  eventually(
      [&] {
        rows.clear();
        try {
          SQLite::Database db((data / "history.db").string(), SQLite::OPEN_READONLY);
          SQLite::Statement q(db, "SELECT file_name, transcription_text FROM transcription_history ORDER BY rowid");
          while (q.executeStep()) rows.push_back({q.getColumn(0).getString(), q.getColumn(1).getString()});
        } catch (const std::exception&) {
          return false;
        }
        return !rows.empty();
      },
      limit);
  return rows;
}

}  // namespace quillora::desktop_dictation
