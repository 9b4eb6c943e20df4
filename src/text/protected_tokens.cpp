#include "text/protected_tokens.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "text/unicode_text.h"

namespace quillora::text {

bool is_protected_token(std::string_view token) {
  if (token.find("://") != std::string_view::npos || token.find_first_of("@/\\_") != std::string_view::npos) return true;
  if (token.size() > 1 && token[0] == ':') return true;  // an editor's command: ":w", ":q", ":set"
  bool after_small = false;
  bool after_letter_dot = false;  // a "." right after a letter
  UChar32 previous = 0;
  for (size_t pos = 0; pos < token.size();) {
    const UChar32 c = next_char(token, pos);
    if (after_small && is_uppercase(c)) return true;
    const bool letter = u_isalpha(c);
    if (after_letter_dot && letter) return true;  // a domain or a file name: "example.org", "main.cpp"
    after_letter_dot = c == '.' && u_isalpha(previous);
    after_small = u_hasBinaryProperty(c, UCHAR_LOWERCASE);
    previous = c;
  }
  return false;
}

namespace {
// The words after which a token names a package or a module ("npm install react-dom",
// "import numpy", "pip install requests"), and the editor's commands after which it names
// a file or an option (":w typescript", ":e main").
bool names_a_package_next(std::string_view token) {
  static constexpr std::string_view kWords[] = {"install", "import", "require", "npm", "pip", "apt"};
  if (token.size() > 1 && token[0] == ':' && u_isalpha(static_cast<unsigned char>(token[1]))) return true;
  std::string_view word = token;
  while (!word.empty() && std::string_view(",.;:!?\"')").find(word.back()) != std::string_view::npos) word.remove_suffix(1);
  for (std::string_view w : kWords)
    if (ascii_iequal(word, w)) return true;
  return false;
}
}  // namespace

ProtectedTokens::ProtectedTokens(std::string_view text) {
  bool package_next = false;
  for (std::string_view token : split_white_space(text)) {
    const bool after_keyword = package_next;
    package_next = names_a_package_next(token);
    if (!after_keyword && !is_protected_token(token)) continue;
    const auto begin = static_cast<size_t>(token.data() - text.data());
    spans_.push_back({begin, begin + token.size()});
  }
}

bool ProtectedTokens::overlaps(size_t begin, size_t end) const {
  // The first token ending after `begin`; spans are in text order and do not overlap.
  const auto it = std::upper_bound(spans_.begin(), spans_.end(), begin,
                                   [](size_t at, const TokenSpan& span) { return at < span.end; });
  if (it == spans_.end()) return false;
  return it->begin < std::max(end, begin + 1);
}

}  // namespace quillora::text

namespace quillora::text {

namespace {

// Commands a dictation may open with, as a terminal takes them. Interpreters ("python3")
// are not among them: they also name the language in prose.
constexpr std::string_view kShellCommands[] = {
    "git",     "svn",     "hg",      "ls",      "cd",       "cp",         "mv",        "rm",     "mkdir",  "rmdir",
    "cat",     "grep",    "egrep",   "sed",     "awk",      "find",       "xargs",     "tar",    "zip",    "unzip",
    "gzip",    "gunzip",  "chmod",   "chown",   "ssh",      "scp",        "rsync",     "curl",   "wget",   "docker",
    "podman",  "kubectl", "helm",    "make",    "cmake",    "ninja",      "npm",       "npx",    "yarn",   "pnpm",
    "pip",     "pip3",    "apt",     "apt-get", "dpkg",     "snap",       "sudo",      "systemctl", "journalctl",
    "ps",      "kill",    "pkill",   "top",     "htop",     "man",        "less",      "head",   "tail",   "sort",
    "uniq",    "wc",      "du",      "df",      "ln",       "touch",      "echo",      "diff",   "patch",  "gcc",
    "clang",   "cargo",   "rustc",   "go",      "node",     "mvn",        "gradle",    "dotnet", "terraform",
    "brew",    "ping",    "dig",     "ip",      "ss",       "mount",      "umount",    "lsblk",  "tee",    "cut",
    "jq",      "vim",     "nano",    "gh",      "aws",      "gcloud",     "az",        "ffmpeg", "chgrp",  "stat"};

constexpr size_t kMaxWordsBeforeOption = 3;

bool small_word(std::string_view token) {
  if (token.empty()) return false;
  for (char c : token)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' || c == '_')) return false;
  return true;
}

bool is_option(std::string_view token) {
  if (token.starts_with("--")) token.remove_prefix(2);
  else if (token.starts_with("-")) token.remove_prefix(1);
  else return false;
  return !token.empty() && ((token[0] >= 'a' && token[0] <= 'z') || (token[0] >= 'A' && token[0] <= 'Z') ||
                            (token[0] >= '0' && token[0] <= '9'));
}

}  // namespace

bool opens_with_command(std::string_view text) {
  const auto tokens = split_white_space(text);
  if (tokens.size() < 2 || std::find(std::begin(kShellCommands), std::end(kShellCommands), tokens[0]) ==
                               std::end(kShellCommands))
    return false;
  for (size_t i = 1; i < tokens.size() && i <= kMaxWordsBeforeOption; ++i) {
    if (is_option(tokens[i])) return true;
    if (!small_word(tokens[i])) return false;
  }
  return false;
}

std::string capitalize_first_unprotected(std::string_view text) {
  size_t end = 0;
  while (end < text.size()) {
    size_t next = end;
    if (is_white_space(next_char(text, next))) break;
    end = next;
  }
  if (is_protected_token(text.substr(0, end)) || opens_with_command(text)) return std::string(text);
  return capitalize_first(text);
}

}  // namespace quillora::text
