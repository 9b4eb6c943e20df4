// The one archive unpacker over any bytes, read as a gzip-compressed tar archive and as a
// zip archive (the model archives and the llama-server release).
//
// Beyond not crashing: nothing lands outside the target folder, and inside it only
// folders (0755) and regular files (0644 or 0755) are left, never a link.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/archive_unpack.h"
#include "fuzz_support.h"

using namespace quillora;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  static const fs::path dir = fs::temp_directory_path() / ("quillora-fuzz-archive-" + std::to_string(::getpid()));
  const fs::path archive = dir / "archive";
  const fs::path target = dir / "out" / "staging";
  for (const ArchiveFormat format : {ArchiveFormat::tar_gz, ArchiveFormat::zip}) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(target, ec);
    std::ofstream(archive, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    UnpackOptions options;
    options.format = format;
    (void)unpack_archive(archive, target, options);

    for (const auto& entry : fs::directory_iterator(dir / "out", ec))
      FUZZ_CHECK(entry.path() == target, "an entry landed beside the target folder");
    for (const auto& entry : fs::recursive_directory_iterator(target, ec)) {
      struct stat st {};
      FUZZ_CHECK(::lstat(entry.path().c_str(), &st) == 0, entry.path().string());
      const mode_t mode = st.st_mode & 07777;
      if (S_ISDIR(st.st_mode)) {
        FUZZ_CHECK(mode == 0755, "a folder with a mode of the archive's own");
      } else {
        FUZZ_CHECK(S_ISREG(st.st_mode), "the archive left something that is neither a file nor a folder");
        FUZZ_CHECK(mode == 0644 || mode == 0755, "a file with a mode of the archive's own");
      }
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
