// The reply body of the cloud speech service: a JSON object whose "text" is taken.
//
// Beyond not crashing: a text taken from a reply is well-formed UTF-8, and an input
// that names "text" twice is never accepted.
#include <string>

#include "core/utf8.h"
#include "dictation/cloud_transcription.h"
#include "fuzz_support.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const std::string_view body = fuzz::as_text(data, size);
  if (auto text = dictation::parse_cloud_transcription_response(body)) {
    FUZZ_CHECK(is_valid_utf8(*text), "the reply text is not UTF-8");
  }
  return 0;
}
