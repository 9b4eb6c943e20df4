/*
 * Renders history entries as JSON, CSV, Markdown or plain text, and provides the timestamp and
 * word-count helpers that go with them. A HistoryExportWriter is given its format once, receives
 * entries through add in document order, and finish closes the document and moves it out, so
 * nothing may be added afterwards. The formats share one growing string; JSON entries first become
 * an element that is then written into it. export_history runs that whole cycle over a span.
 */
#include "history/history_export.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

#include <fmt/format.h>

#include "core/json_pieces.h"
#include "core/text.h"

namespace quillora::history {

namespace {

// Decodes one UTF-8 sequence at `i` (advancing it); an invalid byte reads as itself.
char32_t next_code_point(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation
  // byte matches no pattern and counts as one.
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text falls back to its first byte, which keeps the reads
  // below in bounds.
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    // On a broken sequence only the lead byte is consumed, so the byte that broke it is decoded
    // afresh on the next call.
    if ((c & 0xC0) != 0x80) {
      len = 1;
      cp = b;
      break;
    }
    // Each continuation byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (c & 0x3F);
  }
  i += len;
  return cp;
}

bool is_white_space(char32_t c) {
  // U+200B, the zero-width space, lies just past the 0x2000 to 0x200A range and so does not split
  // a word.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string escape_csv_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  append_csv_cell(out, text);
  return out;
}

void append_csv_cell(std::string& out, std::string_view text) {
  // Only the first character decides: =1+2 becomes '=1+2, while 1=2 stays as it is.
  if (!text.empty() && std::string_view("+-=@\t\r").find(text.front()) != std::string_view::npos) out += '\'';
  for (size_t at = 0; at < text.size();) {
    const size_t quote = text.find('"', at);
    // Each round copies up to and including the next quote, then adds a second one. For a"b the
    // first round appends a"" and the second b.
    const size_t end = quote == std::string_view::npos ? text.size() : quote + 1;
    out.append(text.substr(at, end - at));
    if (quote != std::string_view::npos) out += '"';
    at = end;
  }
}

void HistoryExportWriter::make_room(size_t more) {
  // One reallocation before a long entry rather than several while it is written; the
  // document still grows by doubling, so many short entries cost no more than before.
  // Escapes make the entry's text a little longer than its bytes: an eighth more is room
  // for ordinary text.
  more += more / 8;
  // With 90 of 100 bytes used and 40 asked for, the need is 45, so max(135, 200) reserves 200.
  if (out_.capacity() - out_.size() < more) out_.reserve(std::max(out_.size() + more, out_.capacity() * 2));
}

std::string format_utc_timestamp(int64_t timestamp) {
  const std::time_t t = static_cast<std::time_t>(timestamp);
  std::tm utc{};
  // The cast back catches a time_t too narrow for the value, and gmtime_r fails when the year does
  // not fit an int. The year limits keep the four-digit form; 1900LL keeps the sum from
  // overflowing an int.
  if (static_cast<int64_t>(t) != timestamp || gmtime_r(&t, &utc) == nullptr || utc.tm_year + 1900LL > 9999 ||
      utc.tm_year + 1900LL < 0)
    return std::to_string(timestamp);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

size_t count_words(std::string_view text) {
  size_t words = 0;
  bool in_word = false;
  for (size_t i = 0; i < text.size();) {
    const bool space = is_white_space(next_code_point(text, i));
    // A word counts at its first character, so runs of spaces and leading or trailing ones add
    // nothing.
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

Result<HistoryExportFormat> history_export_format(std::string_view name) {
  if (ascii_iequal(name, "json")) return HistoryExportFormat::Json;
  if (ascii_iequal(name, "csv")) return HistoryExportFormat::Csv;
  if (ascii_iequal(name, "md") || ascii_iequal(name, "markdown")) return HistoryExportFormat::Markdown;
  if (ascii_iequal(name, "txt") || ascii_iequal(name, "text")) return HistoryExportFormat::Text;
  return fail(std::string(kUnsupportedHistoryFormat));
}

HistoryExportWriter::HistoryExportWriter(HistoryExportFormat format) : kind_(format) {
  // The column names must stay in the order in which add writes the cells. JSON and text start
  // empty; the JSON bracket comes with the first element or from finish.
  if (kind_ == Kind::Csv) out_ = "id,timestamp,model,transcription,post_processed\n";
  if (kind_ == Kind::Markdown) out_ = "# Quillora \u2014 Transcription History\n\n";
}

void HistoryExportWriter::add(const HistoryEntry& e) {
  switch (kind_) {
    case Kind::Json:
      add_json(to_json(e));
      break;
    case Kind::Csv: {
      const std::string_view model = e.model_name ? std::string_view(*e.model_name) : std::string_view();
      const std::string_view post = e.post_processed_text ? std::string_view(*e.post_processed_text) : std::string_view();
      // The 64 covers the id, the timestamp and the punctuation. It is only a reservation: the
      // string still grows if escapes need more.
      make_room(model.size() + e.transcription_text.size() + post.size() + 64);
      out_ += fmt::format("{},\"{}\",\"", e.id, format_utc_timestamp(e.timestamp));
      append_csv_cell(out_, model);
      out_ += "\",\"";
      append_csv_cell(out_, e.transcription_text);
      out_ += "\",\"";
      append_csv_cell(out_, post);
      out_ += "\"\n";
      break;
    }
    case Kind::Markdown:
      out_ += "## " + format_utc_timestamp(e.timestamp);
      if (e.model_name) out_ += " \u00b7 *" + *e.model_name + "*";
      out_ += "\n";
      // The post-processed text leads and the original follows under its own label; the text
      // format below shows just one of the two.
      if (e.post_processed_text) out_ += *e.post_processed_text + "\n\n*Original:* " + e.transcription_text + "\n\n";
      else out_ += e.transcription_text + "\n\n";
      break;
    case Kind::Text:
      out_ += "[" + format_utc_timestamp(e.timestamp) + "] " + e.post_processed_text.value_or(e.transcription_text) + "\n";
      break;
  }
  // Set after the element is written, because add_json reads it to tell the first element from
  // later ones.
  any_ = true;
}

void HistoryExportWriter::add(HistoryEntry&& e) {
  // Only JSON can take the texts over; the other formats append from them and leave `e` unchanged.
  if (kind_ != Kind::Json) return add(static_cast<const HistoryEntry&>(e));
  add_json(to_json(std::move(e)));
  any_ = true;
}

void HistoryExportWriter::add_json(OrderedJson element) {
  // The array's two-space indented form, one element at a time, its lines one level
  // deeper, written straight into the document.
  make_room(json_bytes_at_least(element, SIZE_MAX) + 64);
  // The first element opens the array, later ones put a comma after the one before. The closing
  // bracket is left to finish.
  out_ += any_ ? ",\n  " : "[\n  ";
  JsonPieces(std::move(element), 2, 1).append_to(out_);
}

std::string HistoryExportWriter::finish() {
  // With no entry added no bracket was opened, so the whole empty array is written here.
  if (kind_ == Kind::Json) out_ += any_ ? "\n]" : "[]";
  return std::move(out_);
}

std::string export_history(std::span<const HistoryEntry> entries, HistoryExportFormat format) {
  HistoryExportWriter writer(format);
  for (const auto& e : entries) writer.add(e);
  return writer.finish();
}

OrderedJson to_json(const HistoryStats& s) {
  return OrderedJson{{"total_entries", s.total_entries},
                     {"total_words", s.total_words},
                     {"entries_today", s.entries_today},
                     {"entries_this_week", s.entries_this_week},
                     {"most_used_model", s.most_used_model ? OrderedJson(*s.most_used_model) : OrderedJson()}};
}

TypeRef history_stats_type_info(TypeCollection& types) {
  using namespace type_builders;
  return describe_type(types, {"HistoryStats", "quillora::history::HistoryStats"},
                       {"src/history/history_export.h", 61, 8}, [] {
                         const DataType count = prim(Kind::I64);
                         // These keys mirror to_json above, where a missing model is written as
                         // null; hence the nullable string.
                         return record_of({{"total_entries", count},
                                                     {"total_words", count},
                                                     {"entries_today", count},
                                                     {"entries_this_week", count},
                                                     {"most_used_model", nullable(str())}});
                       });
}

}  // namespace quillora::history
