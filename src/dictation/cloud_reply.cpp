/*
 * Parses the reply body in a single pass: encoding first, then one object holding the text, then
 * the end of the input. A failure at any of these steps returns at once, and reader errors are
 * converted with the reader's own to_error.
 */
#include <array>

#include "core/json_read.h"
#include "core/json_text_reader.h"
#include "core/utf8.h"
#include "dictation/cloud_transcription.h"

namespace quillora::dictation {

Result<std::string> parse_cloud_transcription_response(std::string_view body) {
  if (!is_valid_utf8(body)) return fail("the reply is not UTF-8 text");
  JsonTextReader reader(body);
  static constexpr std::array<std::string_view, 1> kKeys = {"text"};
  static constexpr std::array<bool, 1> kRequired = {true};
  const json_read::RecordShape shape{"QuilloraCloudTranscriptionResponse", kKeys, kRequired, true};
  std::string text;
  // The index goes unused because the shape has a single key. The string is moved out to the
  // local, since the callback itself can only return a status.
  auto read = reader.read_record(shape, [&](size_t) -> TextStatus {
    auto value = reader.read_string();
    if (!value) return tl::unexpected(value.error());
    text = std::move(*value);
    return {};
  });
  if (!read) return tl::unexpected(reader.to_error(read.error()));
  if (auto ended = reader.end(); !ended) return tl::unexpected(reader.to_error(ended.error()));
  return text;
}

}  // namespace quillora::dictation
