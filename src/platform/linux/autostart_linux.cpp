/*
 * Turns autostart on, off or reports it through one desktop entry file. The operations share a
 * path fixed at construction and cache nothing, so whether the file exists is the whole state.
 * Enabling first builds the text from the entry and writes nothing if that fails.
 */
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/files.h"
#include "platform/autostart.h"

namespace quillora::platform {

namespace {

std::string os_error_text(const std::error_code& ec) {
  return fmt::format("{} (os error {})", std::strerror(ec.value()), ec.value());
}

class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(AutostartEntry entry, std::filesystem::path dir)
      : entry_(std::move(entry)), file_(std::move(dir) / (entry_.app_name + ".desktop")) {}

  Status enable() override {
    auto text = autostart_desktop_entry(entry_);
    if (!text) return tl::unexpected(text.error());
    return write_file_atomic(file_, *text);
  }

  Status disable() override {
    std::error_code ec;
    if (!std::filesystem::remove(file_, ec)) {
      // remove returns false without an error when nothing was there; this gives that case the
      // code that leads to the kAutostartEntryAbsent error.
      if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
      if (ec == std::errc::no_such_file_or_directory)
        return tl::unexpected(Error(std::string(kAutostartEntryAbsent), os_error_text(ec)));
      return fail(os_error_text(ec));
    }
    return ok();
  }

  Result<bool> is_enabled() override {
    std::error_code ec;
    bool exists = std::filesystem::is_regular_file(file_, ec);
    // A missing file is the plain answer false, not a failure.
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(os_error_text(ec));
    return exists;
  }

 private:
  // Must stay declared before file_, whose initialiser reads entry_.app_name.
  AutostartEntry entry_;
  std::filesystem::path file_;
};

}  // namespace

std::unique_ptr<Autostart> make_xdg_autostart(AutostartEntry entry, std::filesystem::path dir) {
  return std::make_unique<XdgAutostart>(std::move(entry), std::move(dir));
}

std::filesystem::path current_executable() {
  std::error_code ec;
  // This link names the running program; an unreadable one gives an empty path.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

}  // namespace quillora::platform
