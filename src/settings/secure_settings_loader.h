#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "platform/machine_sources.h"
#include "settings/machine_detection.h"
#include "settings/settings_store.h"

// The start-up background work of the settings: the full machine-profile refresh (the
// hardware detection, kept off the UI thread and out of commands) and one pass over the
// API keys in the credential store.
namespace quillora::settings {

// One run: reads the stored record without saving; refreshes the machine profile,
// calling `detect` when a full refresh is due; reads each provider's key from the
// credential store, logging a failed read, and moves a key still kept in the record
// (trimmed) when the credential store has none. When the profile changed, it is saved
// through update_settings, so that changes other threads made meanwhile stay.
//
// `hold` is asked before each step that reads or writes the record (the program's work
// hold: none once it is ending, and the run stops there); the credential store's reads
// between them, which may wait for a silent store, hold nothing. Without one the run
// never stops.
using WorkHold = std::function<std::shared_ptr<void>()>;
void load_secure_settings_in_background(SettingsStore& store, std::string_view app_version,
                                        const std::function<MachineProbe()>& detect, const WorkHold& hold = {});

// Starts that run on a thread of its own (detached: the program never waits for it);
// the future is ready when the run ends. Called once by the setup step, after the core
// services exist.
std::future<void> start_secure_settings_loader(std::shared_ptr<SettingsStore> store,
                                               std::shared_ptr<platform::MachineSources> sources,
                                               std::string app_version, WorkHold hold = {});

}  // namespace quillora::settings
