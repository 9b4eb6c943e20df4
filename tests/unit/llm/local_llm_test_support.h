/*
 * Supplies tests of local model programs with a free port, zip archives built in memory and
 * whole-file reads and writes. The using lines also bring the shared test helpers into this
 * namespace, so a test needs one include and one using directive for all of them.
 */
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support/event_recorder.h"
#include "test_support/local_http_server.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace quillora::llm::testing {

using test_support::EventRecorder;
using test_support::HttpConnection;
using test_support::HttpRequestSeen;
using test_support::LocalHttpServer;
using test_support::LogCapture;
using test_support::TempDir;

// A port nobody listens on right now.
inline uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which makes the system pick a free one at bind; getsockname then reads
  // back which. The socket is closed before returning, so nothing reserves the port for the
  // caller.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// For a symlink the content is the link's target, and for a directory it is ignored.
struct ZipEntry {
  std::string name;
  std::string content;
  enum Kind { File, Directory, Symlink } kind = File;
};

// A zip archive of the entries, stored uncompressed.
inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  // Room for the whole archive, headers included: 4 MiB. Larger test archives need a larger
  // buffer.
  std::vector<char> buffer(1 << 22);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_zip_set_compression_store(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    if (e.kind == ZipEntry::Directory) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else if (e.kind == ZipEntry::Symlink) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.content.c_str());
      archive_entry_set_perm(entry, 0777);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      // The size goes into the header, so it must be set before the header is written.
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (e.kind == ZipEntry::File) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the zip's central directory, so the archive and its used length are complete
  // only after this.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed when this statement ends. A
  // script written here can be run right away.
  std::ofstream(path, std::ios::binary) << text;
}

// A file that is missing gives an empty string, not an error, which lets callers poll for a file
// that is still to be written.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace quillora::llm::testing
