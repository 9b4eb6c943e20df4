#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "framework/app.h"

// Facilities that put a service into the application's managed state when the
// application is built, so that commands and the setup step find it by type:
//   "opener"    → platform::Opener      (the desktop's opener)
//   "store"     → framework::StoreRegistry (the JSON stores of the application data folder)
//   "autostart" → platform::Autostart   (the XDG login entry of the running program,
//                                         named after the product)
// A test builds the application with fakes managed instead (AppBuilder::manage); the
// first value of a type wins, so a facility never replaces one.
namespace quillora::framework {

std::unique_ptr<Facility> make_opener_facility();
// `folder`: none for the application data folder.
std::unique_ptr<Facility> make_store_facility(std::optional<std::filesystem::path> folder = std::nullopt);
// `autostart_dir`: none for the XDG autostart folder.
std::unique_ptr<Facility> make_autostart_facility(std::optional<std::filesystem::path> autostart_dir = std::nullopt);

}  // namespace quillora::framework
