// The machine profile's text form, as it stands inside settings documents and
// voice-feedback entries.
//
// Beyond not crashing: a profile that reads must write (compact form) and read back
// as the same profile.
#include <string>

#include "core/utf8.h"
#include "fuzz_support.h"
#include "settings/machine_profile_text.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const std::string_view input = fuzz::as_text(data, size);
  if (!is_valid_utf8(input)) return -1;  // the texts it stands in are checked for UTF-8 first
  auto profile = settings::read_adaptive_machine_profile_text(input);
  if (!profile) return 0;

  std::string text;
  settings::serialize_adaptive_machine_profile(*profile, text);
  auto again = settings::read_adaptive_machine_profile_text(text);
  FUZZ_CHECK(again.has_value(), "a written profile does not read back: " + again.error().message + "\n" + text);
  FUZZ_CHECK(*again == *profile, "a written profile reads back as another profile:\n" + text);
  return 0;
}
