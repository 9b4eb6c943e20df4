/*
 * Gives tests an in-memory settings store, gzip-compressed tar archives written through
 * libarchive, and small file helpers. Archives come about in two stages: builder functions fill
 * ArchiveEntry values, then write_tar_gz writes a list of them in the order given. FakeSettings
 * stands apart from that path and touches no file.
 */
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/model_settings.h"
#include "test_support/event_recorder.h"
#include "test_support/log_capture.h"

namespace quillora::models::testing {

// Settings held in memory, counting writes.
class FakeSettings final : public ModelSettingsAccess {
 public:
  explicit FakeSettings(ModelSettings initial = {}) : values_(std::move(initial)) {}
  ModelSettings read() override {
    std::lock_guard lock(mutex_);
    return values_;
  }
  // The change works on a copy, so a callback returning false leaves the values and the count
  // alone even if it altered its argument. It runs with the mutex held and must not call back into
  // this object, as std::mutex is not recursive.
  Status update(const std::function<bool(ModelSettings&)>& change) override {
    std::lock_guard lock(mutex_);
    ModelSettings copy = values_;
    if (!change(copy)) return ok();
    values_ = std::move(copy);
    ++writes_;
    return ok();
  }
  int writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  std::mutex mutex_;
  ModelSettings values_;
  int writes_ = 0;
};

using test_support::LogCapture;

// One entry of a test archive: a file with content (or `zero_size` zero bytes), a
// folder, a link, or any other type.
struct ArchiveEntry {
  std::string path;
  mode_t type = AE_IFREG;
  std::string content;
  // Written after `content`, so an entry may use both.
  uint64_t zero_size = 0;
  std::string link;      // symbolic link target
  std::string hardlink;  // hard link target
  mode_t perm = 0644;
  time_t mtime = 1'600'000'000;
};

inline void write_tar_gz(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, out.c_str());
  // One shared 1 MiB block keeps memory use small even for a 100 MB entry.
  const std::string zeros(1 << 20, '\0');
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    archive_entry_set_mtime(entry, e.mtime, 0);
    if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
    if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
    // Tar stores the size ahead of the data, so it must be known here: 3 bytes of content and a
    // zero_size of 5 give 8. Links, folders and other types get 0 and no body.
    const uint64_t size = e.type == AE_IFREG && e.hardlink.empty() ? e.content.size() + e.zero_size : 0;
    archive_entry_set_size(entry, static_cast<la_int64_t>(size));
    archive_write_header(a, entry);
    if (size > 0) {
      archive_write_data(a, e.content.data(), e.content.size());
      // A zero_size of 2,500,000 goes out as two blocks of 1,048,576 and a last one of 402,848.
      for (uint64_t left = e.zero_size; left > 0;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
        archive_write_data(a, zeros.data(), n);
        left -= n;
      }
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

inline ArchiveEntry file_entry(std::string path, std::string content, mode_t perm = 0644) {
  ArchiveEntry e;
  e.path = std::move(path);
  e.content = std::move(content);
  e.perm = perm;
  return e;
}
inline ArchiveEntry zeros_entry(std::string path, uint64_t size) {
  ArchiveEntry e;
  e.path = std::move(path);
  e.zero_size = size;
  return e;
}
inline ArchiveEntry dir_entry(std::string path) {
  ArchiveEntry e;
  e.path = std::move(path);
  e.type = AE_IFDIR;
  // The execute bits let a folder be entered, which the default 0644 would not.
  e.perm = 0755;
  return e;
}

// The files of a valid Parakeet model directory at their minimum sizes, below `prefix`.
inline std::vector<ArchiveEntry> parakeet_model_entries(const std::string& prefix) {
  // The folder precedes the files inside it.
  return {
      dir_entry(prefix),
      zeros_entry(prefix + "/encoder-model.int8.onnx", 100'000'000),
      zeros_entry(prefix + "/decoder_joint-model.int8.onnx", 1'000'000),
      zeros_entry(prefix + "/nemo128.onnx", 10'000),
      zeros_entry(prefix + "/vocab.txt", 10'000),
      file_entry(prefix + "/config.json", "{\"model\": 1}"),
  };
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that cannot be opened reads as an empty string.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A sparse file of `size` bytes.
inline void sparse_file(const std::filesystem::path& path, uintmax_t size) {
  // resize_file needs an existing file.
  write_text(path, "");
  std::filesystem::resize_file(path, size);
}

}  // namespace quillora::models::testing
