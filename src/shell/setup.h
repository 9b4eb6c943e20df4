#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "framework/app.h"
#include "framework/tray.h"

namespace quillora::platform {
class CaretTextReader;
class CredentialStore;
class ForegroundWindow;
class MachineSources;
}  // namespace quillora::platform

namespace quillora::shell {

class StartupTimer;

// What the setup step takes from the command line.
struct SetupFlags {
  bool start_hidden = false;
  bool no_tray = false;
  bool debug = false;
  // The model asset server; empty: the built-in one.
  std::string model_asset_origin;
  // A WebDriver session drives the pages (the tests' switch).
  bool driven = false;
};

// The services start-up builds on; the program's own by default, fakes in tests.
struct StartupServices {
  std::shared_ptr<platform::CredentialStore> credentials;  // none: the OS credential store
  std::shared_ptr<platform::MachineSources> machine;       // none: the Linux probes
  std::shared_ptr<platform::ForegroundWindow> foreground;  // none: the X11 active window
  std::shared_ptr<platform::CaretTextReader> caret;        // none: the accessibility service
  std::filesystem::path app_data_dir;                      // empty: paths::app_data_dir()
  std::filesystem::path xdg_data_home;    // empty: $XDG_DATA_HOME (URL-scheme handler entry)
  std::filesystem::path xdg_config_home;  // empty: $XDG_CONFIG_HOME (its default in mimeapps.list)
  // The tray icon's maker and the tray-host check; none: the desktop's indicator and a
  // look on the session bus. The icons are resolved against `resource_dir` (empty: the
  // program's resource folder).
  std::function<Result<std::shared_ptr<framework::Tray>>(const std::string& icon_path)> tray_factory;
  std::function<Result<bool>()> tray_host;
  std::filesystem::path resource_dir;
  // The timer of the launch's delays; none: a thread per delay.
  std::shared_ptr<StartupTimer> timer;
  // Whether the launch step runs after core initialisation (tests stop before windows).
  bool launch = true;
  // Handed the background settings load once it has started.
  std::function<void(std::future<void>)> secure_settings_started;
};

struct StartupContext;

// One row of the start-up order: what runs, which subsystem owns it, and its work.
struct StartupEntry {
  std::string_view step;
  std::string_view owner;
  Status (*run)(StartupContext&);
};

// The setup step's rows in their order: the managed state, then core initialisation,
// then what follows it up to the launch.
const std::vector<StartupEntry>& startup_table();

// The setup step: runs once on the main thread when the loop is ready and creates and
// registers the long-lived objects. An error ends the process with status 101.
Status setup_step(framework::App& app, const SetupFlags& flags, StartupServices services = {});

// Maps the setting log_level (trace..error, indices 0..4) to FILE_LOG_LEVEL (5..1).
uint8_t file_log_level_for(int log_level_index, bool debug);

}  // namespace quillora::shell
