// The desktop's user-dirs.dirs file, read for the export folders. Beyond not crashing:
// a folder found is always absolute.
#include <string>

#include "fuzz_support.h"
#include "platform/user_dirs.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const std::string_view input = fuzz::as_text(data, size);
  for (const char* name : {"DOCUMENTS", "DOWNLOAD", "DESKTOP"}) {
    auto dir = platform::parse_user_dirs(input, name, "/home/fuzz");
    if (dir) FUZZ_CHECK(dir->is_absolute(), "a relative folder");
  }
  return 0;
}
