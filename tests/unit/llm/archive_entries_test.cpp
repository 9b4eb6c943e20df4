// Hostile archive entries through both users of the one unpacker: the model archives
// (tar.gz, tree kept, links refused) and the llama-server release (zip, flat, links
// skipped). Neither writes anything outside its folder, nor a link inside it.
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "llm/llama_install.h"
#include "models/model_archive.h"
#include "test_support/temp_dir.h"

namespace quillora {
namespace {

namespace fs = std::filesystem;

// A link is told apart by its target string, since write_archive acts only on a non-empty symlink
// or hardlink. A hard link keeps the type AE_IFREG, because libarchive marks it by the link target
// and not by a file type.
struct Entry {
  std::string path;
  mode_t type = AE_IFREG;
  std::string content;
  std::string symlink;
  std::string hardlink;
};

Entry file(std::string path, std::string content = "") {
  return {std::move(path), AE_IFREG, std::move(content), "", ""};
}
Entry symlink(std::string path, std::string target) { return {std::move(path), AE_IFLNK, "", std::move(target), ""}; }
Entry hardlink(std::string path, std::string target) { return {std::move(path), AE_IFREG, "", "", std::move(target)}; }

// Returns void because ASSERT_EQ can only leave a function that returns nothing. The format and
// filter are chosen before the archive is opened, as libarchive needs.
void write_archive(const fs::path& out, bool zip, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  ASSERT_EQ(archive_write_open_filename(a, out.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, 0755);
    if (!e.symlink.empty()) archive_entry_set_symlink(entry, e.symlink.c_str());
    if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
    // Links carry no content of their own, so only a plain file gets a size and data. The size has
    // to be set before the header is written, because the header states it.
    const bool data = e.type == AE_IFREG && e.hardlink.empty();
    archive_entry_set_size(entry, data ? static_cast<la_int64_t>(e.content.size()) : 0);
    archive_write_header(a, entry);
    if (data) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// Every path below `dir`, links included and never followed.
std::vector<fs::path> everything_below(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& item : fs::recursive_directory_iterator(dir)) found.push_back(item.path());
  return found;
}

// Each case writes a harmless program followed by one hostile entry, then unpacks that archive as
// a model tar.gz and, where a zip can hold it, as a release. Path cases must fail in both; link
// cases fail for the model and are skipped for the release.
TEST(HostileArchiveEntries, RefusedOrSkippedByBothUnpackersAndNothingLandsOutside) {
  // The process id keeps this folder apart from that of another test process running at the same
  // time. It is outside the temporary folder, so it has its own check at the end of the loop.
  const std::string absolute = "/tmp/quillora-hostile-" + std::to_string(::getpid()) + "/libevil.so";
  struct Case {
    const char* why;
    Entry entry;
    std::string model_error;
    std::optional<std::string> llama_error;  // nothing: the release skips the entry and installs
    bool in_zip = true;  // a zip holds no hard links: one written there reads back as an empty file
  };
  const auto unsafe = [](const std::string& path) { return "archive contains an unsafe path '" + path + "'"; };
  // Both unpackers give the same reason for a bad path, and the release puts its own prefix before
  // it. So "../libevil.so" reads "archive contains an unsafe path '../libevil.so'" for a model and
  // "Failed to read zip: archive contains ..." for a release.
  const auto zip_unsafe = [&](const std::string& path) { return "Failed to read zip: " + unsafe(path); };
  const Case cases[] = {
      {"parent", file("../libevil.so"), unsafe("../libevil.so"), zip_unsafe("../libevil.so")},
      {"parent inside", file("bin/../../libevil.so"), unsafe("bin/../../libevil.so"),
       zip_unsafe("bin/../../libevil.so")},
      {"absolute", file(absolute), unsafe(absolute), zip_unsafe(absolute)},
      // The zip reader reads a backslash as a separator already.
      {"backslash root", file("\\libevil.so"), unsafe("\\libevil.so"), zip_unsafe("/libevil.so")},
      {"drive", file("C:/libevil.so"), unsafe("C:/libevil.so"), zip_unsafe("C:/libevil.so")},
      {"drive relative", file("c:libevil.so"), unsafe("c:libevil.so"), zip_unsafe("c:libevil.so")},
      {"symbolic link", symlink("libevil.so", "/etc/passwd"), "archive contains unsupported link entry 'libevil.so'",
       std::nullopt},
      {"symbolic link to a folder", symlink("bin", "/tmp"), "archive contains unsupported link entry 'bin'",
       std::nullopt},
      {"hard link", hardlink("libevil.so", "/etc/passwd"), "archive contains unsupported link entry 'libevil.so'",
       std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    for (const bool zip : {false, true}) {
      if (zip && !c.in_zip) continue;
      SCOPED_TRACE(zip ? "llama-server release" : "model archive");
      test_support::TempDir dir;
      // Two levels deep, so that an escape still lands inside the temporary folder where it can be
      // seen: "../libevil.so" and "bin/../../libevil.so" would both end up as work/libevil.so.
      // That would break the exact listing of "work" below.
      const fs::path folder = dir.path() / "work" / "staging";
      fs::create_directories(folder);
      const fs::path archive = dir.path() / "a";
      // The harmless entry comes first, so it is already unpacked when the hostile one is met. It
      // stays even when the model archive is refused: this level does not undo earlier entries.
      write_archive(archive, zip, {file("llama-server", "program"), c.entry});

      if (zip) {
        auto unpacked = llm::unpack_llama_archive(archive, folder);
        if (c.llama_error) {
          ASSERT_FALSE(unpacked);
          EXPECT_EQ(unpacked.error().message, *c.llama_error);
        } else {
          ASSERT_TRUE(unpacked) << unpacked.error().message;
          EXPECT_EQ(everything_below(folder), std::vector<fs::path>{folder / "llama-server"});
        }
      } else {
        auto unpacked = models::extract_model_archive(archive, folder);
        ASSERT_FALSE(unpacked);
        EXPECT_EQ(unpacked.error().message, c.model_error);
      }
      // symlink_status looks at the entry itself. Plain status would follow a link to /etc/passwd
      // and report a regular file, hiding exactly what this loop looks for.
      for (const auto& path : everything_below(folder)) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
      }
      // The order is fixed although directory order is not: the iterator gives a folder before its
      // contents, and each level holds one entry.
      EXPECT_EQ(everything_below(dir.path() / "work"), (std::vector<fs::path>{folder, folder / "llama-server"}))
          << "only the first, harmless entry may land";
      EXPECT_FALSE(fs::exists(dir.path() / "libevil.so"));
      // The parent folder is checked, not the file, so a folder created on the way to a refused
      // file also fails the test.
      EXPECT_FALSE(fs::exists(fs::path(absolute).parent_path()));
    }
  }
}

}  // namespace
}  // namespace quillora
