// The large answers a page reads from the application's origin: the address path a page
// asks for (the ticket in it), and the answer's text written a piece at a time from a
// value that holds outside text (a file's bytes, a stored entry, a page's arguments).
//
// The first byte picks what the rest is: the low bit, an address path or a value; the
// next bit, for a value, JSON text or the bytes of one string; the rest of the byte, the
// size of the pieces the text is read in. Beyond not crashing: a path names a ticket only
// when it is the answers' path and 32 lower-case hex digits; an answer's text parses, and
// is byte for byte the text the reply would carry.
#include <string>

#include "core/json.h"
#include "framework/answer_text.h"
#include "framework/page_bridge.h"
#include "fuzz_support.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  if ((mode & 1) == 0) {
    const std::string ticket = framework::bridge_answer_ticket(rest);
    if (!ticket.empty()) {
      FUZZ_CHECK(ticket.size() == 32, ticket);
      FUZZ_CHECK(framework::bridge_answer_path(ticket) == rest, std::string(rest));
      for (char c : ticket) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'), ticket);
    }
    return 0;
  }
  OrderedJson value;
  if (mode & 2) {
    auto parsed = parse_ordered_json(rest);
    if (!parsed) return 0;
    value = std::move(*parsed);
  } else {
    value = std::string(rest);
  }
  const bool success = (mode & 4) != 0;
  const size_t piece = 1 + (mode >> 3);
  framework::AnswerText answer(success, value);
  std::string text, buffer(piece, '\0');
  while (size_t n = answer.read(buffer.data(), piece)) {
    FUZZ_CHECK(n <= piece, "a read past its buffer");
    text.append(buffer, 0, n);
  }
  FUZZ_CHECK(parse_ordered_json(text).has_value(), text);
  FUZZ_CHECK(text == framework::bridge_answer_text(success, value), text);
  return 0;
}
