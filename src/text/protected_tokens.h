#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Tokens the text stages leave exactly as they came: URLs, e-mail addresses, file paths,
// domains, file and package names and code identifiers. A token is a run of
// non-white-space characters; it is protected when it holds "://", "@", "/", "\", "_", a
// "." between letters ("example.org", "main.cpp") or a capital letter right after a small
// one ("iPhone", "userId", "OpenAI"), or starts with ":" (an editor's command, ":w"); in a
// text, a token right after "install", "import", "require", "npm", "pip" or "apt" names a
// package, and one right after a command such as ":w" names its file: both are protected too. A word in capitals ("JSON", "API") is an acronym, not
// an identifier: the dictionary's own rules write and rewrite those.
namespace quillora::text {

bool is_protected_token(std::string_view token);

// Byte range [begin, end) of one protected token in a text.
struct TokenSpan {
  size_t begin;
  size_t end;
};

class ProtectedTokens {
 public:
  explicit ProtectedTokens(std::string_view text);
  // Whether bytes [begin, end) touch a protected token (an empty range: whether `begin`
  // lies inside one).
  bool overlaps(size_t begin, size_t end) const;
  bool empty() const { return spans_.empty(); }

 private:
  std::vector<TokenSpan> spans_;
};

}  // namespace quillora::text

namespace quillora::text {

// Whether the text opens with a shell command: a command word written in small letters
// ("git", "ls", "tar"; a short list) followed, after at most two more small words, by an
// option ("-m", "--all"): "git commit -m", "ls -la".
bool opens_with_command(std::string_view text);

// capitalize_first, except that a text opening with a protected token or a shell command
// stays as it is.
std::string capitalize_first_unprotected(std::string_view text);

}  // namespace quillora::text
