#include "text/store_reading.h"

#include "core/files.h"
#include "core/log.h"

namespace quillora::text::store_reading {

TextStatus object_or_array(JsonTextReader& reader, const std::function<TextStatus(JsonTextReader&)>& object_form,
                           const std::function<TextStatus(JsonTextReader&)>& array_form) {
  JsonTextReader probe = reader;
  TextStatus as_object = object_form(probe);
  if (as_object) {
    reader = probe;
    return as_object;
  }
  probe = reader;
  if (TextStatus as_array = array_form(probe); as_array) {
    reader = probe;
    return as_array;
  }
  return as_object;
}

TextStatus read_tuple(JsonTextReader& reader, size_t count, const std::function<TextStatus(size_t)>& read_value) {
  size_t index = 0;
  auto items = reader.read_list<bool>([&]() -> TextResult<bool> {
    if (index >= count) return tl::unexpected(JsonTextError{"invalid length: too many values", 0});
    if (auto read = read_value(index++); !read) return tl::unexpected(read.error());
    return true;
  });
  if (!items) return tl::unexpected(items.error());
  if (index != count) return tl::unexpected(JsonTextError{"invalid length: too few values", 0});
  return {};
}

TextResult<std::vector<std::string>> read_string_list(JsonTextReader& reader) {
  return reader.read_list<std::string>([&] { return reader.read_string(); });
}

TextResult<uint32_t> read_u32(JsonTextReader& reader) {
  auto value = reader.read_unsigned(UINT32_MAX, "u32");
  if (!value) return tl::unexpected(value.error());
  return static_cast<uint32_t>(*value);
}

TextResult<uint64_t> read_u64(JsonTextReader& reader) { return reader.read_unsigned(UINT64_MAX, "u64"); }

Loaded load_store_file(const std::filesystem::path& path, std::string_view tag, const Clock& clock,
                       const std::function<Status(std::string_view text)>& parse) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {false, false};
  auto text = read_file(path);
  Status parsed = text ? parse(*text) : Status(tl::unexpected(text.error()));
  if (parsed) return {true, true};
  log::error(log::kAppTarget, "{} {} is unreadable: {}", tag, path.string(), parsed.error().message);
  auto aside = keep_aside_unreadable(path, clock.now_ms());
  if (aside)
    log::error(log::kAppTarget, "{} kept the unreadable file as {}", tag, aside->string());
  else
    log::error(log::kAppTarget, "{} could not keep the unreadable file aside: {}", tag, aside.error().message);
  return {true, false};
}

}  // namespace quillora::text::store_reading
