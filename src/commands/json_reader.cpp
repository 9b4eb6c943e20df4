/*
 * Checks that a value is an object before handing out a reader that points into it.
 */
#include "commands/json_reader.h"

namespace quillora::commands {

ReadResult<RecordReader> RecordReader::open(const Json& value, std::string_view expected) {
  if (!value.is_object()) return read_error(json_read::invalid_type(value, expected, kArgumentSpelling));
  return RecordReader(value);
}

}  // namespace quillora::commands
