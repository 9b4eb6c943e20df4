/*
 * Keeps one scratch folder per process: the first prepare_process call makes it and points the
 * application paths into it, and a normal exit or fail removes it.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"

namespace quillora::fuzz {

namespace {
std::filesystem::path& scratch_root() {
  static std::filesystem::path root;
  return root;
}
}  // namespace

void prepare_process() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillora-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) fail("cannot create a temporary folder", pattern);
    const std::filesystem::path root(pattern);
    // Set before atexit registers the handler, so the static path is destroyed only after the
    // handler has read it.
    scratch_root() = root;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_root(), ec);
    });
    paths::set_overrides({.app_data = root / "data", .app_log = root / "logs", .resources = root / "resources"});
    log::add_listener([](const log::Record&) {});
  });
}

// A malformed byte that lossy_utf8 replaces makes the two texts differ.
bool valid_utf8(std::string_view text) { return lossy_utf8(text) == text; }

void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "\n== fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "== %.*s\n", static_cast<int>(detail.size()), detail.data());
  // abort skips atexit handlers, so the folder goes here; the path is still empty when mkdtemp
  // itself failed.
  if (!scratch_root().empty()) {
    std::error_code ec;
    std::filesystem::remove_all(scratch_root(), ec);
  }
  std::abort();
}

}  // namespace quillora::fuzz
