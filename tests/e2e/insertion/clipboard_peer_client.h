// The clipboard as another program sees it, through clipboard_peer (CLIPBOARD_PEER): the
// desktop tests hold the user's clipboard with it and read it back with it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::clipboard_peer {

// The bytes as lower-case hexadecimal, two digits each.
std::string hex(std::string_view bytes);

// What a program prints until it ends.
std::string output_of(const std::string& command);

// What another program reads from the clipboard now: one line per target, sorted.
std::string clipboard_as_seen_by_others();

// What clipboard_as_seen_by_others() reads while a peer holds `targets`.
std::string expected_dump(const std::map<std::string, std::string>& targets);

// `size` bytes of the pattern the peer makes itself: a value owner_command() hands over
// by its size, for it is too large for a command line.
std::string large_bytes(size_t size);

// The command of a peer that holds the clipboard with `targets` (each served as its own
// type, 8-bit units) for as long as it lives; asked for `stall` (when given), it never
// answers again.
std::vector<std::string> owner_command(const std::map<std::string, std::string>& targets,
                                       const std::string& stall = "");

}  // namespace quillora::clipboard_peer
