#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "history/history_entry.h"
#include "core/type_collection.h"

namespace quillora::history {

// One CSV cell without its quotes: quotes doubled; a cell starting with + - = @, a tab
// or a carriage return gets a leading apostrophe so spreadsheets do not run it.
std::string escape_csv_cell(std::string_view text);
// The same, appended to `out`.
void append_csv_cell(std::string& out, std::string_view text);

// "%Y-%m-%d %H:%M:%S" in UTC; the plain number outside the calendar's range.
std::string format_utc_timestamp(int64_t timestamp);

// Maximal runs of characters other than Unicode White_Space.
size_t count_words(std::string_view text);

// What the history is exported as.
enum class HistoryExportFormat { Json, Csv, Markdown, Text };
// The format a page names: "json", "csv", "md" or "markdown", "txt" or "text", in any
// case. Any other name is refused (kUnsupportedHistoryFormat), never answered in another
// format.
Result<HistoryExportFormat> history_export_format(std::string_view name);
inline constexpr std::string_view kUnsupportedHistoryFormat =
    "unsupported export format: the history is exported as txt, csv, md or json";

// An export built one entry at a time, so that the entries need never be held together,
// entries in the order added.
class HistoryExportWriter {
 public:
  explicit HistoryExportWriter(HistoryExportFormat format);
  void add(const HistoryEntry& entry);
  // The same, the entry's texts moved rather than copied where the format allows.
  void add(HistoryEntry&& entry);
  // The document; the writer is spent.
  std::string finish();

 private:
  using Kind = HistoryExportFormat;
  // Room for `more` bytes after the document's end.
  void make_room(size_t more);
  void add_json(OrderedJson element);
  Kind kind_;
  std::string out_;
  bool any_ = false;
};

// The entries in the given order.
std::string export_history(std::span<const HistoryEntry> entries, HistoryExportFormat format);

struct HistoryStats {
  int64_t total_entries = 0;
  int64_t total_words = 0;
  int64_t entries_today = 0;
  int64_t entries_this_week = 0;
  std::optional<std::string> most_used_model;
};
OrderedJson to_json(const HistoryStats& stats);
// Its type description for the pages (see core/type_collection.h).
TypeRef history_stats_type_info(TypeCollection& types);

}  // namespace quillora::history
