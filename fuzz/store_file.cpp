// The JSON store file (framework/store.cpp): the text of a store of the data folder, as a
// page's store or the program's own reads it at open.
//
// Beyond not crashing: a file that holds a JSON object opens with exactly its members; any
// other file opens empty and is kept aside with its bytes unchanged (nothing is lost);
// and a value set afterwards is on disk for the next open.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/clock.h"
#include "core/json.h"
#include "core/paths.h"
#include "framework/store.h"
#include "fuzz_support.h"

using namespace quillora;
namespace fs = std::filesystem;

namespace {

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const std::string_view text = fuzz::as_text(data, size);
  const fs::path folder = paths::app_data_dir() / "store_file";
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  const fs::path file = folder / "page.store.json";
  std::ofstream(file, std::ios::binary) << text;

  auto store = framework::JsonFileStore::open(file);
  FUZZ_CHECK(store.has_value(), "a store file in a writable folder does not open: " + store.error().message);
  auto parsed = parse_json(text);
  if (parsed && parsed->is_object()) {
    FUZZ_CHECK((*store)->entries() == *parsed, "the store holds other members than its file");
  } else {
    FUZZ_CHECK((*store)->length() == 0, "an unreadable store file opened with members");
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with("page.store.json.unreadable-"))
        kept = kept || file_bytes(entry.path()) == text;
    }
    FUZZ_CHECK(kept, "an unreadable store file was not kept aside as it was");
  }
  FUZZ_CHECK((*store)->set("fuzz", Json(1)).has_value(), "a value cannot be set");
  auto again = framework::JsonFileStore::open(file);
  FUZZ_CHECK(again.has_value() && (*again)->get("fuzz") == Json(1), "a value set is not there at the next open");
  return 0;
}
