#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support/process.h"
#include "test_support/temp_dir.h"

namespace quillora::test_support {

// The full path of `name` on PATH, or `name` itself.
std::string find_program(const std::string& name);

// A PulseAudio daemon of our own, its state in a temp folder, stopped at the end. It has
// a null sink "out" (description "Test_output", the default output, its monitor
// "out.monitor") and a pipe source "mic" (description "Test_microphone", the default
// input) fed by feed(). This process becomes its client: HOME and the XDG folders point
// into the temp folder.
class SoundServer {
 public:
  // `extra` lines are added to the daemon's start-up script.
  explicit SoundServer(std::vector<std::string> extra = {});
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool running() const { return running_; }
  // Stops the daemon and starts it again on the same folder and script, as a user's
  // sound server restart does: every client loses its connection.
  bool restart();
  const std::filesystem::path& folder() const { return temp_.path(); }

  // Runs a program (pactl, sox, ...) as a client of this server.
  ProcessResult run(const std::vector<std::string>& argv) const;
  // Writes 16-bit samples into the microphone's pipe.
  void feed(const std::vector<int16_t>& samples) const;
  // The mute of a sink as pactl reports it.
  bool sink_muted(const std::string& sink) const;

 private:
  TempDir temp_;
  std::map<std::string, std::string> env_;
  std::filesystem::path fifo_;
  std::filesystem::path script_;
  bool running_ = false;

  void start();
  void stop();
};

}  // namespace quillora::test_support
