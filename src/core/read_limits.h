#pragma once

// Reading outside text within bounds: whole files below a size ceiling checked before the
// first byte is read, and the depth-bounded JSON parse for readers that watch the parse.
// `read_file` and `read_json_file` (core/files.h, core/json.h) are these reads with
// kMaxReadFileBytes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace quillora {

// The ceiling of a file read whole when its reader names no smaller one: our stores and
// logs stay far below it; a file above it is damaged or planted.
inline constexpr uint64_t kMaxReadFileBytes = 64ull << 20;

// Reads a whole file of at most `max_bytes`: its size is checked before anything is read
// (and the read stops there should it grow meanwhile). A larger file is refused with
// "<path> is larger than the <max> bytes it may have (<size> bytes)".
Result<std::string> read_file_within(const std::filesystem::path& path, uint64_t max_bytes);
// The same, parsed as JSON (parse_json).
Result<Json> read_json_file_within(const std::filesystem::path& path, uint64_t max_bytes);

// parse_ordered_json with `observe` shown every parse event after the depth check (a
// reader that looks at keys as they come, say). It may throw to stop the parse; what it
// throws reaches the caller.
using OrderedJsonObserver = std::function<void(int depth, OrderedJson::parse_event_t event, OrderedJson& parsed)>;
Result<OrderedJson> parse_ordered_json(std::string_view text, const OrderedJsonObserver& observe);

}  // namespace quillora
