#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json_text_reader.h"
#include "core/result.h"

// Shared pieces of the learned stores' strict readers and their start-up loads.
namespace quillora::text::store_reading {

using quillora::JsonTextReader;
using quillora::TextResult;
using quillora::TextStatus;

// Reads a value written either as an object or as an array: the object form first,
// then, from the same place, the array form. The object form's failure when both fail.
TextStatus object_or_array(JsonTextReader& reader, const std::function<TextStatus(JsonTextReader&)>& object_form,
                           const std::function<TextStatus(JsonTextReader&)>& array_form);

// An array of exactly `count` values, value i read by `read_value(i)`.
TextStatus read_tuple(JsonTextReader& reader, size_t count, const std::function<TextStatus(size_t)>& read_value);

TextResult<std::vector<std::string>> read_string_list(JsonTextReader& reader);
TextResult<uint32_t> read_u32(JsonTextReader& reader);
TextResult<uint64_t> read_u64(JsonTextReader& reader);

// Reads a whole file and parses it with `parse`. A missing file is no error (`found`
// false). A file that cannot be read or parsed is logged at error under `tag` and kept
// aside as "<name>.unreadable-<ms>"; the caller starts empty.
struct Loaded {
  bool found = false;
  bool readable = false;
};
Loaded load_store_file(const std::filesystem::path& path, std::string_view tag, const Clock& clock,
                       const std::function<Status(std::string_view text)>& parse);

}  // namespace quillora::text::store_reading
