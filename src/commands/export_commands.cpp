/*
 * Implements the commands that write settings, diagnostics or a support package to a path chosen
 * by the page, and those that import or reset the settings. Each command with a path first has it
 * validated, then prepares its data in memory, and only then writes the file or changes the store.
 * The support package is a zip: write_support_package drives a ZipWriter, which collects
 * libarchive's output in a string, and write_entries adds the fixed texts followed by the log
 * files that list_log_files picked. Failures come back as messages naming the step.
 */
#include "commands/export_commands.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "commands/app_commands.h"
#include "commands/command.h"
#include "commands/diagnostics_sources.h"
#include "commands/export_paths.h"
#include "commands/settings_access.h"
#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "diagnostics/runtime_diagnostics.h"
#include "settings/defaults.h"
#include "settings/settings_export.h"
#include "settings/settings_import.h"
#include "settings/settings_members.h"
#include "settings/settings_store.h"
#include "settings/settings_value.h"

namespace quillora::commands {

namespace fs = std::filesystem;

namespace {

using settings::AppSettings;
using settings::SettingsStore;
using AppPtr = std::shared_ptr<framework::App>;
using Store = std::shared_ptr<SettingsStore>;

// The owner may read and write, others have no access (mode 0600).
constexpr fs::perms kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;

// The text is complete before the write starts, so a refused path or a failed serialisation leaves
// an existing target as it was.
Status export_settings(Store store, const std::string& path) {
  auto target = validate_json_path(path, PathMode::Write, "settings export");
  if (!target) return tl::unexpected(target.error());
  auto text = settings::write_public_settings_json(settings::settings_for_export(store->get_settings()));
  if (!text) return fail(fmt::format("Failed to serialize settings: {}", text.error().message));
  if (auto written = write_file_atomic(*target, *text, kPrivateFile); !written)
    return fail(fmt::format("Failed to write file: {}", written.error().message));
  log::info(kCommandsTarget, "Settings exported to {}", target->string());
  return ok();
}

Status import_settings(Store store, const std::string& path) {
  constexpr std::string_view kLabel = "settings import";
  auto source = validate_json_path(path, PathMode::Read, kLabel);
  if (!source) return tl::unexpected(source.error());
  auto text = read_import_file(*source, kImportByteLimit);
  if (!text) return fail(fmt::format("Failed to read file: {}", text.error().message));
  // The comparison is strict: a text of exactly kImportByteLimit bytes passes, one byte more is
  // refused.
  if (text->size() > kImportByteLimit)
    return fail(fmt::format("JSON file for {} exceeds the {} byte limit", kLabel, kImportByteLimit));
  // Tested before parsing, so that bad bytes are reported as a read error and not as a settings
  // error.
  if (!is_valid_utf8(*text)) return fail("Failed to read file: stream did not contain valid UTF-8");
  auto record = settings::deserialize_app_settings(*text);
  if (!record) return fail(fmt::format("Invalid settings file: {}", record.error().message));
  // Keys and the script path in the file are never used: they reach no store.
  AppSettings imported = settings::settings_for_export(std::move(*record));
  // The callback replaces the whole record instead of merging fields. Nothing is stored before
  // this point, so a file that fails a check leaves the settings alone.
  if (auto saved = save_settings_change(*store, [&](AppSettings& s) { s = imported; }); !saved) return saved;
  // The reload repairs and normalises the record and saves what it changed.
  (void)store->get_settings();
  log::info(kCommandsTarget, "Settings imported from {}", source->string());
  return ok();
}

// The reply is read from the store after the save, so the page gets the settings as they now stand
// and not the defaults as built.
Result<OrderedJson> reset_all_settings(Store store) {
  if (auto saved = save_settings_change(*store, [](AppSettings& s) { s = settings::build_default_settings(); });
      !saved)
    return tl::unexpected(saved.error());
  log::info(kCommandsTarget, "Settings reset to defaults");
  return public_settings_reply(*store);
}

Status export_runtime_diagnostics(AppPtr app, const std::string& path) {
  auto target = validate_json_path(path, PathMode::Write, "diagnostics export");
  if (!target) return tl::unexpected(target.error());
  auto snapshot = diagnostics::capture_runtime_diagnostics(diagnostics_sources(*app));
  auto text = diagnostics::runtime_diagnostics_to_pretty_json(snapshot);
  if (!text) return fail(fmt::format("Failed to serialize runtime diagnostics: {}", text.error().message));
  if (auto written = write_file_atomic(*target, *text, kPrivateFile); !written)
    return fail(fmt::format("Failed to write diagnostics file: {}", written.error().message));
  log::info(kCommandsTarget, "Runtime diagnostics exported to {}", target->string());
  return ok();
}

// Errors up to the call of write_support_package leave the target untouched. From that call on, an
// archive is saved even when one of its steps fails.
Status export_support_package(AppPtr app, Store store, const std::string& path, const std::string& report) {
  auto target = validate_export_path(path, PathMode::Write, "support package export", "zip");
  if (!target) return tl::unexpected(target.error());
  SupportPackageContents contents;
  auto snapshot = diagnostics::capture_runtime_diagnostics(diagnostics_sources(*app));
  auto diagnostics_text = diagnostics::runtime_diagnostics_to_pretty_json(snapshot);
  if (!diagnostics_text)
    return fail(fmt::format("Failed to serialize runtime diagnostics: {}", diagnostics_text.error().message));
  contents.diagnostics_json = std::move(*diagnostics_text);
  contents.support_report = report;
  auto settings_text = settings::write_public_settings_json(load_public_settings(*store));
  if (!settings_text) return fail(fmt::format("Failed to serialize public settings: {}", settings_text.error().message));
  contents.public_settings_json = std::move(*settings_text);
  // Only paths are collected here. The logs are opened and read later, while the archive is being
  // built.
  auto logs = list_log_files(paths::app_log_dir());
  if (!logs) return tl::unexpected(logs.error());
  contents.log_files = std::move(*logs);
  if (auto written = write_support_package(*target, contents); !written) return written;
  log::info(kCommandsTarget, "Support package exported to {}", target->string());
  return ok();
}

// --- the zip archive -----------------------------------------------------------------

// 1980-01-01 00:00:00 in the local time zone: the archive writer turns the time into an
// MS-DOS date and time through the local zone, so every entry reads date 0x0021, time 0.
time_t dos_epoch_local() {
  std::tm tm{};
  // tm_year counts from 1900, so 80 means 1980; tm_mon counts from 0, so 0 is January.
  tm.tm_year = 80;
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  // A negative value makes mktime work out itself whether daylight saving time applied on that
  // date.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// archive_error_string gives null when no error text was set, and a std::string must not be built
// from null.
std::string archive_message(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

// Builds the archive in memory; the whole of it is then saved at once.
class ZipWriter {
 public:
  // Keeps a reference to the output string, which has to outlive the writer. The order of calls is
  // open, then start_entry and write for each entry, then finish.
  explicit ZipWriter(std::string& out) : archive_(archive_write_new()), out_(out) {}

  Status open() {
    archive* a = archive_.get();
    // Format and compression method are required, so a failure here fails the open; the results of
    // the settings below are ignored.
    if (archive_write_set_format_zip(a) != ARCHIVE_OK ||
        archive_write_set_format_option(a, "zip", "compression", "deflate") != ARCHIVE_OK)
      return fail(archive_message(a));
    // Level 6 is the writer's default where the option is not known; Zip64 stays off
    // because every entry's size is given before its data.
    (void)archive_write_set_format_option(a, "zip", "compression-level", "6");
    (void)archive_write_set_format_option(a, "zip", "zip64", nullptr);
    // The archive ends where its central directory does, without block padding.
    (void)archive_write_set_bytes_in_last_block(a, 1);
    // Passes the output string as the callback data and append as the write callback. A string
    // needs no opening, closing or freeing, so those callbacks are null.
    if (archive_write_open2(a, &out_, nullptr, &ZipWriter::append, nullptr, nullptr) != ARCHIVE_OK)
      return fail(archive_message(a));
    opened_ = true;
    return ok();
  }

  // The size goes into the entry's header before any data, so it must equal the number of bytes
  // then passed to write.
  Status start_entry(const std::string& name, size_t size) {
    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    archive_entry_set_mtime(entry.get(), dos_epoch_local(), 0);
    if (archive_write_header(archive_.get(), entry.get()) != ARCHIVE_OK) return fail(archive_message(archive_.get()));
    return ok();
  }

  Status write(std::string_view bytes) {
    while (!bytes.empty()) {
      // The library may take fewer bytes than offered. The loop drops what was taken and offers
      // the rest: if 60 of 100 bytes are taken, the next turn offers 40.
      const la_ssize_t n = archive_write_data(archive_.get(), bytes.data(), bytes.size());
      if (n < 0) return fail(archive_message(archive_.get()));
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return ok();
  }

  // Writes the central directory over the entries so far.
  Status finish() {
    // An archive that was never opened has nothing to close. The flag is cleared before the close,
    // so a second call, such as the destructor's, does nothing and answers success.
    if (!opened_) return ok();
    opened_ = false;
    if (archive_write_close(archive_.get()) != ARCHIVE_OK) return fail(archive_message(archive_.get()));
    return ok();
  }

  // Runs before archive_ is freed, so a writer left without finish still delivers its last bytes
  // to the output string. The error is dropped because a destructor cannot return it.
  ~ZipWriter() { (void)finish(); }

 private:
  // Returning the full length tells libarchive that the whole block was taken.
  static la_ssize_t append(archive*, void* out, const void* buffer, size_t length) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
  }

  std::unique_ptr<archive, ArchiveDeleter> archive_;
  std::string& out_;
  bool opened_ = false;
};

// The declared size comes from the same bytes that are written, so header and data agree; what
// only words the error messages.
Status add_entry(ZipWriter& zip, const std::string& name, std::string_view bytes, std::string_view what) {
  if (auto started = zip.start_entry(name, bytes.size()); !started)
    return fail(fmt::format("Failed to create {} entry: {}", what, started.error().message));
  if (auto written = zip.write(bytes); !written)
    return fail(fmt::format("Failed to write {} entry: {}", what, written.error().message));
  return ok();
}

// The log file's bytes, read in blocks; the error names the file.
Result<std::string> read_log_file(const fs::path& path, bool& opened) {
  // Lets the caller tell a file that could not be opened from one that failed while being read.
  opened = false;
  // O_NOFOLLOW makes the open fail if the last path component is a symbolic link, also when the
  // link replaced the file after list_log_files chose it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(fmt::format("Failed to open '{}' for zip export: {}", path.string(), os_error_text(errno)));
  opened = true;
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is simply repeated.
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int code = errno;
      ::close(fd);
      return fail(fmt::format("Failed to add '{}' to zip: {}", path.string(), os_error_text(code)));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// The first failure ends the work, but entries already added stay in the archive. The fixed texts
// come before the logs, so an unreadable log does not cost them.
Status write_entries(ZipWriter& zip, const SupportPackageContents& contents) {
  if (auto s = add_entry(zip, std::string(diagnostics::kRuntimeDiagnosticsFile), contents.diagnostics_json,
                         "diagnostics");
      !s)
    return s;
  if (auto s = add_entry(zip, "support/support-report.txt", contents.support_report, "support report"); !s) return s;
  if (auto s = add_entry(zip, "diagnostics/public-settings.json", contents.public_settings_json, "settings"); !s)
    return s;
  for (const auto& file : contents.log_files) {
    // Only the last path component names the entry: /a/b/app.log becomes logs/app.log.
    const std::string name = file.filename().string();
    if (!is_valid_utf8(name)) {
      log::warn(kCommandsTarget, "[export] Skipping log file with non-UTF-8 name: {}", file.string());
      continue;
    }
    const std::string entry = "logs/" + name;
    bool opened = false;
    // The file is read whole before its entry starts, so the declared size fits the data even if
    // the log keeps growing.
    auto bytes = read_log_file(file, opened);
    if (!bytes) {
      // A file that could not be opened still leaves its (empty) entry, as a copy would.
      if (!opened) (void)zip.start_entry(entry, 0);
      return tl::unexpected(bytes.error());
    }
    if (auto started = zip.start_entry(entry, bytes->size()); !started)
      return fail(fmt::format("Failed to create zip entry '{}': {}", entry, started.error().message));
    if (auto written = zip.write(*bytes); !written)
      return fail(fmt::format("Failed to add '{}' to zip: {}", file.string(), written.error().message));
  }
  return ok();
}

}  // namespace

Result<std::vector<fs::path>> list_log_files(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec)
    return fail(fmt::format("Failed to read log directory '{}': {}", dir.string(), os_error_text(ec.value())));
  struct Candidate {
    fs::path path;
    struct timespec modified;
  };
  // Times are stored with the paths, so the sort compares fixed values even while logs are being
  // written.
  std::vector<Candidate> candidates;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat info {};
    // lstat does not follow links, so a symbolic link is passed over like a directory or an entry
    // that has just vanished, without an error.
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    candidates.push_back({it->path(), info.st_mtim});
  }
  // Newest first: seconds decide, nanoseconds only when the seconds are equal, and full ties keep
  // the directory's order. Times 10.5, 12.0 and 10.9 come out as 12.0, 10.9, 10.5.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    return a.modified.tv_nsec > b.modified.tv_nsec;
  });
  std::vector<fs::path> out;
  // Takes at most kSupportLogFileCount paths; an empty directory gives an empty list, not an
  // error.
  for (size_t i = 0; i < candidates.size() && i < kSupportLogFileCount; ++i) out.push_back(candidates[i].path);
  return out;
}

Status write_support_package(const fs::path& target, const SupportPackageContents& contents) {
  std::string bytes;
  // Keeps the first error: a failure to finish or save is reported only when the steps before it
  // succeeded.
  Status outcome = ok();
  {
    // The writer has its own block, so it is destroyed before bytes is saved and cannot append to
    // it afterwards.
    ZipWriter zip(bytes);
    outcome = zip.open();
    if (!outcome)
      outcome = fail(fmt::format("Failed to create support package '{}': {}", target.string(), outcome.error().message));
    else
      outcome = write_entries(zip, contents);
    // The central directory goes out also after a failed step, over what was written.
    Status finished = zip.finish();
    if (outcome && !finished)
      outcome = fail(fmt::format("Failed to finalize support package: {}", finished.error().message));
  }
  // Saved also after a failed step: the archive then holds what was gathered before it.
  if (auto saved = write_file_atomic(target, bytes, kPrivateFile); !saved && outcome)
    outcome = fail(fmt::format("Failed to create support package '{}': {}", target.string(), saved.error().message));
  return outcome;
}

Status register_export_commands(CommandTable& table) {
  // The handlers are the functions above, so a change to their parameters has to be repeated in
  // params here.
  Command commands[] = {
      sync_command("export_settings", params(state<SettingsStore>("settings"), arg<std::string>("path")),
                   export_settings),
      sync_command("import_settings", params(state<SettingsStore>("settings"), arg<std::string>("path")),
                   import_settings),
      sync_command("reset_all_settings", returns<settings::AppSettings>(),
                   params(state<SettingsStore>("settings")), reset_all_settings),
      sync_command("export_runtime_diagnostics", params(app(), arg<std::string>("path")), export_runtime_diagnostics),
      sync_command("export_support_package",
                   params(app(), state<SettingsStore>("settings"), arg<std::string>("path"),
                          arg<std::string>("support_report")),
                   export_support_package),
  };
  for (auto& command : commands)
    if (auto added = table.add(std::move(command)); !added) return added;
  return ok();
}

}  // namespace quillora::commands
