#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log_filter.h"
#include "framework/app.h"

namespace quillora::shell {

// The logging facility: the console target with its filter and the log file
// "quillora.log" in the application log folder, filtered by FILE_LOG_LEVEL. A warning
// held back from before logging ran is written as soon as it starts.
class LoggingFacility final : public framework::Facility {
 public:
  LoggingFacility(log::LogFilter console_filter, std::optional<std::string> held_warning);
  std::string_view name() const override { return "log"; }
  Status start(framework::App& app) override;
  void stop(framework::App& app) override;

 private:
  log::LogFilter console_filter_;
  std::optional<std::string> held_warning_;
};

// The fourteen facilities of the application in the order they start: deep links,
// dialogs, logging, single instance, file access, process, updater, OS information,
// clipboard, platform permissions, opener, store, global shortcuts, autostart.
// `launch_links` are the links this launch carried, for the deep-link facility.
std::vector<std::unique_ptr<framework::Facility>> build_facilities(log::LogFilter console_filter,
                                                                   std::optional<std::string> held_warning,
                                                                   std::vector<std::string> launch_links = {});

}  // namespace quillora::shell
