/*
 * Computes SHA-256 digests through an OpenSSL context and checks digests that arrive as text.
 * Sha256 takes its input in pieces through update, and hex_digest closes it; the whole-buffer and
 * whole-file helpers each run that sequence on an object of their own. Failing to set up the
 * digest throws, while file trouble comes back as an error Result.
 */
#include "core/sha256.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/text.h"

namespace quillora {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
  bool finished = false;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  // A constructor that throws never reaches its destructor, so the context is freed here first;
  // EVP_MD_CTX_free accepts null.
  impl_->ctx = EVP_MD_CTX_new();
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(impl_->ctx);
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(impl_->ctx); }

void Sha256::update(std::string_view bytes) {
  // Once the digest is finalised the context takes no more input, so later bytes are ignored.
  if (!impl_->finished && !bytes.empty()) EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(impl_->ctx, digest.data(), &length);
  impl_->finished = true;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  // The high four bits come first: byte 0xAF indexes 10 and then 15, giving "af".
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex_digest();
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return fail(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  Sha256 digest;
  std::array<char, 1 << 16> block;
  while (true) {
    size_t n = std::fread(block.data(), 1, block.size(), file);
    if (n > 0) digest.update(std::string_view(block.data(), n));
    // A short read means end of file or an error. A file of exactly 65536 bytes needs a second
    // read, which returns 0.
    if (n < block.size()) break;
  }
  // The stream's error flag has to be read before fclose ends the stream.
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return fail(fmt::format("cannot read {}", path.string()));
  return digest.hex_digest();
}

tl::expected<std::string, DigestProblem> parse_sha256_hex(std::string_view text) {
  const std::string_view digest = trim_ascii_whitespace(text);
  if (digest.empty()) return tl::unexpected(DigestProblem::missing);
  // The length is tested first, so 63 digits or a "0x" prefix on 64 digits are malformed.
  const bool hex = digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
                     const char lower = ascii_lower(c);
                     return (lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f');
                   });
  if (!hex) return tl::unexpected(DigestProblem::malformed);
  return ascii_lower(digest);
}

}  // namespace quillora
