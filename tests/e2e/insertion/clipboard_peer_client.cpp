/*
 * Builds the command line of a peer process that holds the clipboard and the dump text expected
 * from it, and runs shell commands to capture their standard output, so that tests can compare
 * strings.
 */
#include "clipboard_peer_client.h"

#include <algorithm>
#include <cstdio>

namespace quillora::clipboard_peer {

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, since a negative char would index outside kDigits; 0xC3 gives "c3".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string output_of(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "<not started>";
  std::string out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string clipboard_as_seen_by_others() { return output_of(CLIPBOARD_PEER " dump"); }

std::string expected_dump(const std::map<std::string, std::string>& targets) {
  std::vector<std::string> lines;
  for (const auto& [target, bytes] : targets) lines.push_back(target + "\t" + target + "\t8\t" + hex(bytes) + "\n");
  // The peer's dump sorts whole lines too, so both texts have one order.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line;
  return out;
}

std::vector<std::string> owner_command(const std::map<std::string, std::string>& targets, const std::string& stall) {
  std::vector<std::string> out{CLIPBOARD_PEER, "own"};
  if (!stall.empty()) {
    out.push_back("--stall");
    out.push_back(stall);
  }
  // A 3 MiB pattern value goes as "x3145728", not 6291456 hex digits; other large values still go
  // as hex.
  for (const auto& [target, bytes] : targets)
    out.push_back(target + "=" + (bytes.size() > 65536 && bytes == large_bytes(bytes.size())
                                      ? "x" + std::to_string(bytes.size())
                                      : hex(bytes)));
  return out;
}

std::string large_bytes(size_t size) {
  std::string out(size, '\0');
  // Must match the peer's from_hex; the cast keeps the low byte, so i = 37 gives 260, stored as 4.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 7 + 1);
  return out;
}

}  // namespace quillora::clipboard_peer
