#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quillora::framework {

// One compiled-in page file: its absolute URL path and its bytes as a Brotli stream.
struct AssetEntry {
  std::string_view path;
  const uint8_t* data;
  size_t size;
};

// The pages compiled into the program, looked up by exact path. Entries are sorted by
// path (the generator writes them so).
class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  const AssetEntry* find(std::string_view path) const;
  // The decompressed bytes of `path`; an error when it is missing or corrupt.
  Result<std::string> read(std::string_view path) const;
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
};

// Decodes one Brotli stream.
Result<std::string> decompress_brotli(const uint8_t* data, size_t size);

// The content type of a file by its extension; "application/octet-stream" otherwise.
std::string_view content_type_for(std::string_view path);

}  // namespace quillora::framework
