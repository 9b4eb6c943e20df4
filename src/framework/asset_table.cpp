/*
 * Finds the pages compiled into the program by their path, unpacks them from Brotli and derives a
 * content type from the file extension. A missing entry or a damaged stream comes back as an
 * error, not as partial text.
 */
#include "framework/asset_table.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace quillora::framework {

const AssetEntry* AssetTable::find(std::string_view path) const {
  // The binary search needs entries sorted by path in byte order; otherwise it can miss one that
  // is there. It yields the first path not less than the wanted one, hence the comparison
  // afterwards.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string> AssetTable::read(std::string_view path) const {
  const AssetEntry* entry = find(path);
  if (!entry) return fail(fmt::format("no page asset at {}", path));
  return decompress_brotli(entry->data, entry->size);
}

Result<std::string> decompress_brotli(const uint8_t* data, size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return fail("cannot create a Brotli decoder");
  std::string out;
  std::array<uint8_t, 16384> buffer{};
  size_t available_in = size;
  const uint8_t* next_in = data;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each round offers the decoder an empty buffer: 40000 bytes of output take three, 16384, 16384
  // and 7232. All input is there from the start, so a request for more means a truncated stream
  // and ends the loop as a failure.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t available_out = buffer.size();
    uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Bytes left over after a complete stream count as corruption too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return fail("corrupt Brotli stream");
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},         {".png", "image/png"},
      {".svg", "image/svg+xml"},             {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},                {".webp", "image/webp"},
      {".woff2", "font/woff2"},              {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"}, {".wasm", "application/wasm"},
  };
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // In "/v1.2/readme" the last dot belongs to a directory, so the file has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
  std::string_view ext = path.substr(dot);
  for (const auto& [suffix, type] : kTypes)
    if (ext == suffix) return type;
  return "application/octet-stream";
}

}  // namespace quillora::framework
