#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_output.h"

// In-process output devices and mute switch for tests.
namespace quillora::platform::fake {

// Records every sound it is asked to play and returns at once.
class FakeOutputDevice final : public AudioOutputDevice {
 public:
  explicit FakeOutputDevice(std::string name) : name_(std::move(name)) {}

  Result<std::string> name() const override;
  Status play(const PcmSound& sound) override;

  void fail_name(std::string error);
  void fail_play(std::string error);
  std::vector<PcmSound> played() const;

 private:
  mutable std::mutex mutex_;
  std::string name_;
  std::optional<std::string> name_error_, play_error_;
  std::vector<PcmSound> played_;
};

class FakeAudioOutputHost final : public AudioOutputHost {
 public:
  // The first device added is the default unless set_default says otherwise.
  void add_device(std::shared_ptr<AudioOutputDevice> device);
  void set_default(std::optional<size_t> index);
  void fail_listing(std::string error);

  Result<std::vector<std::shared_ptr<AudioOutputDevice>>> output_devices() override;
  std::shared_ptr<AudioOutputDevice> default_output_device() override;

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<AudioOutputDevice>> devices_;
  std::optional<size_t> default_index_ = 0;
  std::optional<std::string> listing_error_;
};

// Sinks by internal name, each muted or not, and which one is the default.
class FakeOutputMute final : public OutputMute {
 public:
  explicit FakeOutputMute(std::vector<std::string> sinks = {"speakers"});

  Result<bool> default_sink_muted() override;
  Result<std::string> mute_default_sink() override;
  Status set_sink_muted(const std::string& sink, bool muted) override;

  // What the user does meanwhile.
  void set_default(const std::string& sink);
  void set_muted_by_user(const std::string& sink, bool muted);
  // Reading the state fails from now on (or works again with none).
  void fail_reading(std::optional<std::string> error);

  bool muted(const std::string& sink) const;
  // Every change made through the interface: "<sink>=1" or "<sink>=0".
  std::vector<std::string> changes() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, bool> sinks_;
  std::string default_sink_;
  std::optional<std::string> read_error_;
  std::vector<std::string> changes_;
};

}  // namespace quillora::platform::fake
