// Recording file names from the pages and from stored rows, and the import path the
// pages send.
//
// Beyond not crashing: a name the check accepts always names a file directly inside the
// recordings folder; a path the import check accepts is absolute and canonical.
#include <filesystem>

#include "fuzz_support.h"
#include "history/audio_import.h"
#include "history/history_names.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const std::string_view text = fuzz::as_text(data, size);
  if (history::validate_recording_file_name(text)) {
    const std::filesystem::path root("/recordings");
    const std::filesystem::path joined = (root / std::string(text)).lexically_normal();
    FUZZ_CHECK(joined.parent_path() == root, "the accepted name \"" + std::string(text) + "\" leads to " +
                                                 joined.string());
  }
  if (auto checked = history::validate_audio_import_path(text)) {
    FUZZ_CHECK(checked->is_absolute() && *checked == checked->lexically_normal(),
               "the accepted path \"" + std::string(text) + "\" resolves to " + checked->string());
  }
  return 0;
}
