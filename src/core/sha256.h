#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/result.h"

namespace quillora {

// An incremental SHA-256 digest (OpenSSL underneath).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal digits. The object cannot be fed after it.
  std::string hex_digest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The digest of a whole file, read in blocks, as 64 lower-case hexadecimal digits.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

enum class DigestProblem { missing, malformed };

// A SHA-256 digest as a catalog, a build setting or a marker file writes it, as the 64
// lower-case hexadecimal digits a computed digest is compared with: ASCII blanks around
// it are dropped and letters lower-cased. Nothing left is `missing`; anything but 64
// hexadecimal digits is `malformed`.
tl::expected<std::string, DigestProblem> parse_sha256_hex(std::string_view text);

}  // namespace quillora
