#include "shell/facilities.h"

#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"
#include "config/window_capabilities.h"
#include "framework/file_scope.h"
#include "framework/gtk/gtk_dialogs.h"
#include "framework/gtk/x11_global_shortcuts.h"
#include "framework/service_facilities.h"
#include "shell/deep_links.h"

namespace quillora::shell {

namespace {
// A facility whose service the application reaches through its own layer (windows,
// store, shortcuts, ...) rather than at start-up; it holds its place in the order.
class NamedFacility final : public framework::Facility {
 public:
  explicit NamedFacility(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  Status start(framework::App&) override { return ok(); }

 private:
  std::string name_;
};

// File access of the pages: the fixed scope (resources, recordings) plus what the user
// picks in dialogs in this run.
class FileAccessFacility final : public framework::Facility {
 public:
  std::string_view name() const override { return "fs"; }
  Status start(framework::App& app) override {
    app.manage(std::make_shared<framework::FileScope>(
        [](const std::filesystem::path& path, const std::vector<std::filesystem::path>& granted) {
          return config::path_in_file_scope(path, paths::resource_dir(), paths::app_data_dir(), granted);
        }));
    return ok();
  }
};
}  // namespace

LoggingFacility::LoggingFacility(log::LogFilter console_filter, std::optional<std::string> held_warning)
    : console_filter_(std::move(console_filter)), held_warning_(std::move(held_warning)) {}

Status LoggingFacility::start(framework::App&) {
  log::Config config;
  config.console_filter = console_filter_;
  config.file = paths::app_log_dir() / "quillora.log";
  // The log folder, and the data folder above it when this is the first start: owner-only.
  // A failure shows as the log file's own failure below.
  (void)create_private_directories(config.file->parent_path());
  Status started = log::init(config);
  if (!started) {
    // Without a file the console still works; the program goes on.
    config.file.reset();
    log::init(config);
    log::error(log::kAppTarget, "{}", started.error().message);
  }
  if (held_warning_) {
    log::warn(log::kAppTarget, "{}", *held_warning_);
    held_warning_.reset();
  }
  return ok();
}

void LoggingFacility::stop(framework::App&) { log::shutdown(); }

std::vector<std::unique_ptr<framework::Facility>> build_facilities(log::LogFilter console_filter,
                                                                   std::optional<std::string> held_warning,
                                                                   std::vector<std::string> launch_links) {
  std::vector<std::unique_ptr<framework::Facility>> list;
  list.push_back(make_deep_link_facility(std::move(launch_links)));
  list.push_back(framework::gtk::make_dialog_facility());
  list.push_back(std::make_unique<LoggingFacility>(std::move(console_filter), std::move(held_warning)));
  list.push_back(std::make_unique<NamedFacility>("single-instance"));
  list.push_back(std::make_unique<FileAccessFacility>());
  for (const char* name : {"process", "updater", "os", "clipboard-manager",
                           "macos-permissions"})
    list.push_back(std::make_unique<NamedFacility>(name));
  list.push_back(framework::make_opener_facility());
  list.push_back(framework::make_store_facility());
  list.push_back(framework::gtk::make_global_shortcut_facility());
  list.push_back(framework::make_autostart_facility());
  return list;
}

}  // namespace quillora::shell
