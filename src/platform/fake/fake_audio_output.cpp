/*
 * Stands in for sound output in tests: devices that store what they are asked to play, a host that
 * lists them, and a mute switch over named sinks. The mute switch keeps two paths apart: calls
 * through the interface change a sink and log it in changes_, while the test's own setters act as
 * the user and leave no log entry. Scripted errors stay in force across calls.
 */
#include "platform/fake/fake_audio_output.h"

#include <fmt/format.h>

namespace quillora::platform::fake {

Result<std::string> FakeOutputDevice::name() const {
  std::lock_guard lock(mutex_);
  if (name_error_) return fail(*name_error_);
  return name_;
}

// A scripted failure returns before the sound is stored, so played() holds only sounds that were
// accepted.
Status FakeOutputDevice::play(const PcmSound& sound) {
  std::lock_guard lock(mutex_);
  if (play_error_) return fail(*play_error_);
  played_.push_back(sound);
  return ok();
}

void FakeOutputDevice::fail_name(std::string error) {
  std::lock_guard lock(mutex_);
  name_error_ = std::move(error);
}

void FakeOutputDevice::fail_play(std::string error) {
  std::lock_guard lock(mutex_);
  play_error_ = std::move(error);
}

std::vector<PcmSound> FakeOutputDevice::played() const {
  std::lock_guard lock(mutex_);
  return played_;
}

void FakeAudioOutputHost::add_device(std::shared_ptr<AudioOutputDevice> device) {
  std::lock_guard lock(mutex_);
  devices_.push_back(std::move(device));
}

void FakeAudioOutputHost::set_default(std::optional<size_t> index) {
  std::lock_guard lock(mutex_);
  default_index_ = index;
}

void FakeAudioOutputHost::fail_listing(std::string error) {
  std::lock_guard lock(mutex_);
  listing_error_ = std::move(error);
}

Result<std::vector<std::shared_ptr<AudioOutputDevice>>> FakeAudioOutputHost::output_devices() {
  std::lock_guard lock(mutex_);
  if (listing_error_) return fail(*listing_error_);
  return devices_;
}

std::shared_ptr<AudioOutputDevice> FakeAudioOutputHost::default_output_device() {
  std::lock_guard lock(mutex_);
  if (!default_index_ || *default_index_ >= devices_.size()) return nullptr;
  return devices_[*default_index_];
}

// The first name becomes the default and all start unmuted. With an empty list, the default calls
// fail until set_default adds a sink.
FakeOutputMute::FakeOutputMute(std::vector<std::string> sinks) {
  for (auto& sink : sinks) sinks_[sink] = false;
  if (!sinks.empty()) default_sink_ = sinks.front();
}

Result<bool> FakeOutputMute::default_sink_muted() {
  std::lock_guard lock(mutex_);
  if (read_error_) return fail(*read_error_);
  auto it = sinks_.find(default_sink_);
  if (it == sinks_.end()) return fail("no default output");
  return it->second;
}

// Returns the name so the caller can later unmute that same sink, even if the default has moved
// on. Muting a sink that is already muted succeeds and is logged again.
Result<std::string> FakeOutputMute::mute_default_sink() {
  std::lock_guard lock(mutex_);
  auto it = sinks_.find(default_sink_);
  if (it == sinks_.end()) return fail("no default output");
  it->second = true;
  changes_.push_back(default_sink_ + "=1");
  return default_sink_;
}

// Acts on the named sink, whatever the default is: after muting "speakers" and
// set_default("headset"), unmuting "speakers" logs "speakers=0" and leaves "headset" alone.
Status FakeOutputMute::set_sink_muted(const std::string& sink, bool muted) {
  std::lock_guard lock(mutex_);
  auto it = sinks_.find(sink);
  if (it == sinks_.end()) return fail(fmt::format("no output named {}", sink));
  it->second = muted;
  changes_.push_back(fmt::format("{}={}", sink, muted ? 1 : 0));
  return ok();
}

void FakeOutputMute::set_default(const std::string& sink) {
  std::lock_guard lock(mutex_);
  default_sink_ = sink;
  // Adds an unknown sink unmuted, but keeps the mute state of one already there.
  sinks_.try_emplace(sink, false);
}

void FakeOutputMute::set_muted_by_user(const std::string& sink, bool muted) {
  std::lock_guard lock(mutex_);
  sinks_[sink] = muted;
}

void FakeOutputMute::fail_reading(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  read_error_ = std::move(error);
}

// An unknown sink reads as not muted.
bool FakeOutputMute::muted(const std::string& sink) const {
  std::lock_guard lock(mutex_);
  auto it = sinks_.find(sink);
  return it != sinks_.end() && it->second;
}

std::vector<std::string> FakeOutputMute::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

}  // namespace quillora::platform::fake
