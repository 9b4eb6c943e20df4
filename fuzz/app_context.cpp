// A stored application context (the JSON form kept with a dictation), read by
// context::app_context_from_json.
//
// Beyond not crashing: a context that reads is written by app_context_to_json as text
// that reads back as the same context, and is written the same way again.
#include <string>

#include "context/app_context.h"
#include "fuzz_support.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  auto value = parse_json(fuzz::as_text(data, size));
  if (!value) return 0;
  auto read = context::app_context_from_json(*value);
  if (!read) {
    FUZZ_CHECK(!read.error().message.empty(), "a context that does not read gives no reason");
    return 0;
  }
  const std::string stored = context::app_context_to_json(*read).dump();
  auto reparsed = parse_json(stored);
  FUZZ_CHECK(reparsed.has_value(), "a written context is not JSON: " + stored);
  auto again = context::app_context_from_json(*reparsed);
  FUZZ_CHECK(again.has_value(), "a context that read is written as JSON that does not: " + stored + "\n" +
                                    again.error().message);
  FUZZ_CHECK(*again == *read, "a written context reads back as another: " + stored);
  FUZZ_CHECK(context::app_context_to_json(*again).dump() == stored, "a context read back is written differently");
  return 0;
}
