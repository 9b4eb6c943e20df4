/*
 * Wraps the opener, the JSON stores and the login entry as facilities that the application can
 * start by a common interface. Each start creates its service and hands it to the App as managed
 * state under the service's type. The make functions are the way in, and the optional folders they
 * take are kept until start, where the defaults are filled in.
 */
#include "framework/service_facilities.h"

#include "core/paths.h"
#include "framework/store.h"
#include "platform/autostart.h"
#include "platform/opener.h"

namespace quillora::framework {

namespace {

class OpenerFacility final : public Facility {
 public:
  std::string_view name() const override { return "opener"; }
  Status start(App& app) override {
    app.manage<platform::Opener>(std::shared_ptr<platform::Opener>(platform::make_system_opener()));
    return ok();
  }
};

class StoreFacility final : public Facility {
 public:
  explicit StoreFacility(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}
  std::string_view name() const override { return "store"; }
  Status start(App& app) override {
    // The default is an argument, so app_data_dir() is called even when a folder was given.
    app.manage(std::make_shared<StoreRegistry>(folder_.value_or(paths::app_data_dir())));
    return ok();
  }

 private:
  std::optional<std::filesystem::path> folder_;
};

class AutostartFacility final : public Facility {
 public:
  explicit AutostartFacility(std::optional<std::filesystem::path> dir) : dir_(std::move(dir)) {}
  std::string_view name() const override { return "autostart"; }
  Status start(App& app) override {
    // An empty manifest name falls back to the built-in one, so the entry is not named after an
    // empty string.
    const std::string product =
        app.manifest().product_name.empty() ? std::string(paths::kProductName) : app.manifest().product_name;
    // The login entry starts the program without arguments.
    platform::AutostartEntry entry{product, platform::current_executable(), {}};
    app.manage<platform::Autostart>(std::shared_ptr<platform::Autostart>(
        platform::make_xdg_autostart(std::move(entry), dir_.value_or(platform::xdg_autostart_dir()))));
    return ok();
  }

 private:
  std::optional<std::filesystem::path> dir_;
};

}  // namespace

std::unique_ptr<Facility> make_opener_facility() { return std::make_unique<OpenerFacility>(); }

std::unique_ptr<Facility> make_store_facility(std::optional<std::filesystem::path> folder) {
  return std::make_unique<StoreFacility>(std::move(folder));
}

std::unique_ptr<Facility> make_autostart_facility(std::optional<std::filesystem::path> autostart_dir) {
  return std::make_unique<AutostartFacility>(std::move(autostart_dir));
}

}  // namespace quillora::framework
