// The user's mimeapps.list, read and rewritten at every start to make the program the
// default handler of its URL scheme. Beyond not crashing: setting the default twice
// gives the same text as once, and the default line is there afterwards.
#include <string>

#include "fuzz_support.h"
#include "platform/url_scheme.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const std::string_view input = fuzz::as_text(data, size);
  const std::string once = platform::with_default_scheme_handler(input, "quillora", "q.desktop");
  const std::string twice = platform::with_default_scheme_handler(once, "quillora", "q.desktop");
  FUZZ_CHECK(once == twice, "setting the default handler is not idempotent");
  FUZZ_CHECK(once.find("x-scheme-handler/quillora=q.desktop\n") != std::string::npos, "the default line is missing");
  return 0;
}
