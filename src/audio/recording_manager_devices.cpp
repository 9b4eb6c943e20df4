#include "audio/recording_manager.h"

#include <fmt/format.h>

// The manager's device list: the input and output devices as the pages list them, and the
// input device the stored microphone choice names.
namespace quillora::audio {
namespace {

// A device's name, when it has one and it can be read.
template <typename Device>
std::optional<std::string> name_of(const std::shared_ptr<Device>& device) {
  if (!device) return std::nullopt;
  if (auto n = device->name()) return *n;
  return std::nullopt;
}

// The devices of one direction, each with its position and name ("Unknown" when
// unreadable), marked default when its name is the default device's.
template <typename Entry, typename Device>
std::vector<Entry> device_entries(const std::optional<std::string>& default_name,
                                  const std::vector<std::shared_ptr<Device>>& devices) {
  std::vector<Entry> entries;
  for (size_t i = 0; i < devices.size(); ++i) {
    auto n = devices[i]->name();
    std::string device_name = n ? *n : "Unknown";
    entries.push_back(Entry{std::to_string(i), device_name, default_name && n && *default_name == device_name,
                            devices[i]});
  }
  return entries;
}

// The input devices of `host`, each with its position and name.
Result<std::vector<InputDeviceEntry>> list_inputs(platform::AudioHost* host) {
  if (!host) return fail("no audio input layer");
  auto default_name = name_of(host->default_input_device());
  auto devices = host->input_devices();
  if (!devices) return tl::unexpected(devices.error());
  return device_entries<InputDeviceEntry>(default_name, *devices);
}

// The device a stored microphone choice (index, name) names, with the key it was found
// by; no device: the system default.
struct ChosenInput {
  std::string key;
  std::shared_ptr<platform::AudioInputDevice> device;
};
Result<ChosenInput> find_chosen_input(platform::AudioHost* host, const std::optional<std::string>& index,
                                      const std::optional<std::string>& name) {
  if (!index && !name) return ChosenInput{"default-device", nullptr};
  auto devices = list_inputs(host);
  if (!devices) return fail(fmt::format("Failed to list audio input devices: {}", devices.error().message));

  auto by_name = [&](const std::string& wanted, const std::string& key_prefix) -> Result<ChosenInput> {
    std::vector<const InputDeviceEntry*> matches;
    for (const auto& entry : *devices)
      if (entry.name == wanted) matches.push_back(&entry);
    if (matches.empty()) return fail(fmt::format("Selected microphone '{}' is no longer available", wanted));
    if (matches.size() > 1)
      return fail(fmt::format("Selected microphone '{}' is ambiguous ({} matching devices)", wanted, matches.size()));
    return ChosenInput{key_prefix + wanted, matches.front()->device};
  };

  if (index) {
    for (const auto& entry : *devices) {
      if (entry.index != *index) continue;
      if (!name || entry.name == *name) return ChosenInput{"index:" + *index, entry.device};
      return fail(fmt::format("Selected microphone '{}' moved or changed; expected '{}' at index '{}'", entry.name,
                              *name, *index));
    }
    if (!name) return fail(fmt::format("Selected microphone index '{}' is no longer available", *index));
    return by_name(*name, "name-fallback:");
  }
  return by_name(*name, "name:");
}

}  // namespace

Result<std::shared_ptr<platform::AudioInputDevice>> AudioRecordingManager::resolve_input_device(
    const settings::AppSettings& settings) {
  auto chosen = find_chosen_input(services_.input_host.get(), settings.selected_microphone_index,
                                  settings.selected_microphone);
  if (!chosen) return tl::unexpected(chosen.error());
  std::lock_guard lock(device_key_mutex_);
  resolved_device_key_ = std::move(chosen->key);
  return std::move(chosen->device);
}

std::function<std::shared_ptr<platform::AudioInputDevice>()> AudioRecordingManager::chosen_input_finder(
    const settings::AppSettings& settings) const {
  // Nothing of the manager itself: the last reference to it may be let go on the thread
  // that calls this.
  return [host = services_.input_host, index = settings.selected_microphone_index,
          name = settings.selected_microphone]() -> std::shared_ptr<platform::AudioInputDevice> {
    if (!host) return nullptr;
    auto chosen = find_chosen_input(host.get(), index, name);
    if (!chosen) return nullptr;
    return chosen->device ? chosen->device : host->default_input_device();
  };
}

void AudioRecordingManager::note_default_device() {
  std::lock_guard lock(device_key_mutex_);
  resolved_device_key_ = "default-device";
}

std::optional<std::string> AudioRecordingManager::resolved_device_key() const {
  std::lock_guard lock(device_key_mutex_);
  return resolved_device_key_;
}

Result<std::vector<InputDeviceEntry>> AudioRecordingManager::list_input_devices() {
  return list_inputs(services_.input_host.get());
}

Result<std::vector<OutputDeviceEntry>> AudioRecordingManager::list_output_devices() {
  if (!services_.output_host) return fail("no audio output layer");
  auto default_name = name_of(services_.output_host->default_output_device());
  auto devices = services_.output_host->output_devices();
  if (!devices) return tl::unexpected(devices.error());
  return device_entries<OutputDeviceEntry>(default_name, *devices);
}

Status AudioRecordingManager::resolve_configured_input_device() {
  auto resolved = resolve_input_device(services_.settings->get_settings());
  if (!resolved) return tl::unexpected(resolved.error());
  return ok();
}

bool AudioRecordingManager::has_default_input_device() const {
  return services_.input_host && services_.input_host->default_input_device() != nullptr;
}

}  // namespace quillora::audio
