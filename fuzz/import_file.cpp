// The settings import's file open (commands/export_paths.cpp): a path in a folder an
// import may read, as a page names it, holding whatever the first byte makes of it (a
// regular file with the rest as its text, a named pipe, a socket, a folder, a link to a
// device, a dangling link, a file past the limit), checked and read as the import does.
//
// Beyond not crashing, and never waiting on the file (a wait would stop the fuzzer): only
// a regular file within the limit is read, and what is read is its text; every refusal
// names what is wrong.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commands/export_paths.h"
#include "core/paths.h"
#include "fuzz_support.h"

using namespace quillora;
namespace fs = std::filesystem;

namespace {

enum class Kind : uint8_t { regular, pipe, socket, folder, device_link, dangling, oversized, count };

void make(Kind kind, const fs::path& path, std::string_view text) {
  switch (kind) {
    case Kind::regular:
      std::ofstream(path, std::ios::binary) << text;
      break;
    case Kind::pipe:
      ::mkfifo(path.c_str(), 0600);
      break;
    case Kind::socket: {
      const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = path.string();
      if (sock >= 0 && name.size() < sizeof address.sun_path) {
        name.copy(address.sun_path, name.size());
        (void)::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
      }
      if (sock >= 0) ::close(sock);
      break;
    }
    case Kind::folder:
      fs::create_directory(path);
      break;
    case Kind::device_link:
      fs::create_symlink("/dev/zero", path);
      break;
    case Kind::dangling:
      fs::create_symlink(path.parent_path() / "gone.json", path);
      break;
    default:
      std::ofstream(path, std::ios::binary) << text;
      fs::resize_file(path, commands::kImportByteLimit + 1 + text.size());
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  fuzz::Fields fields(fuzz::as_text(data, size));
  const auto kind = static_cast<Kind>(fields.byte() % static_cast<uint8_t>(Kind::count));
  const std::string text(fields.rest());
  // The data folder is one of the folders an import may read from.
  const fs::path documents = paths::app_data_dir() / "import";
  std::error_code ec;
  fs::remove_all(documents, ec);
  fs::create_directories(documents);
  const fs::path path = documents / "settings.json";
  make(kind, path, text);

  auto checked = commands::validate_json_path(path.string(), commands::PathMode::Read, "settings import");
  if (kind != Kind::regular) {
    FUZZ_CHECK(!checked, "a path that is no regular file within the limit passed the check");
    FUZZ_CHECK(!checked.error().message.empty(), "a refusal says nothing");
    // The read refuses such a file on its own as well, and at once.
    auto read = commands::read_import_file(path, commands::kImportByteLimit);
    if (kind != Kind::oversized) FUZZ_CHECK(!read, "a file that is no regular file was read");
    return 0;
  }
  FUZZ_CHECK(checked.has_value(), "a regular file within the limit was refused: " + checked.error().message);
  auto read = commands::read_import_file(*checked, commands::kImportByteLimit);
  FUZZ_CHECK(read.has_value() && *read == text, "the file read is not the file written");
  return 0;
}
