/*
 * Runs a private PulseAudio daemon for tests. The constructor lays out the folders, the
 * environment and the start-up script, then starts the daemon. Programs launched through run() get
 * that environment, and most of it is also set in the test process, so both look for the same
 * server. start() and stop() keep running_ in step with the daemon, and restart() is one after the
 * other on the same script.
 */
#include "test_support/sound_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace quillora::test_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t at = 0;
  // With "/a:/b" (size 5) the entries end at 2 and 5, then at becomes 6 and the loop stops. The <=
  // also lets an empty last entry be tried, as the bare name in the current folder.
  while (at <= dirs.size()) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(at, end - at)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return name;
}

SoundServer::SoundServer(std::vector<std::string> extra) {
  const fs::path root = temp_.path();
  for (const char* dir : {"home", "run", "config", "data", "cache", "state"}) fs::create_directories(root / dir);
  // XDG_RUNTIME_DIR has to be open to its owner only, and replace drops group and other bits the
  // umask left.
  fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  env_ = {{"HOME", (root / "home").string()},
          {"XDG_RUNTIME_DIR", (root / "run").string()},
          {"XDG_CONFIG_HOME", (root / "config").string()},
          {"XDG_DATA_HOME", (root / "data").string()},
          {"XDG_CACHE_HOME", (root / "cache").string()},
          {"XDG_STATE_HOME", (root / "state").string()},
          {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}};
  for (const auto& [key, value] : env_)
    if (key != "PATH") ::setenv(key.c_str(), value.c_str(), 1);
  ::unsetenv("PULSE_SERVER");
  fifo_ = root / "mic.fifo";  // the pipe source makes it
  script_ = root / "server.pa";
  {
    std::ofstream out(script_);
    out << "load-module module-native-protocol-unix\n"
        << "load-module module-null-sink sink_name=out sink_properties=device.description=Test_output\n"
        << "load-module module-pipe-source source_name=mic file=" << fifo_.string()
        << " format=s16le rate=16000 channels=1 source_properties=device.description=Test_microphone\n"
        << "set-default-source mic\n"
        << "set-default-sink out\n";
    for (const auto& line : extra) out << line << "\n";
  }
  start();
}

void SoundServer::start() {
  // With --daemonize the launching process exits only once start-up has succeeded or failed, so
  // its status tells whether the server is up. The -n keeps the system's default script out.
  auto started = run({find_program("pulseaudio"), "-n", "--daemonize=yes", "--exit-idle-time=-1",
                      "--log-target=file:" + (temp_.path() / "pulse.log").string(), "-F", script_.string()});
  running_ = started.exit_status == 0;
}

void SoundServer::stop() {
  if (!running_) return;
  run({find_program("pulseaudio"), "--kill"});
  // --kill only signals the daemon, so this polls until --check fails, with up to 100 pauses of 50
  // ms, about 5 s. A restart relies on the old daemon being gone.
  for (int i = 0; i < 100 && run({find_program("pulseaudio"), "--check"}).exit_status == 0; ++i)
    std::this_thread::sleep_for(50ms);
  running_ = false;
}

bool SoundServer::restart() {
  stop();
  start();
  return running_;
}

SoundServer::~SoundServer() { stop(); }

ProcessResult SoundServer::run(const std::vector<std::string>& argv) const { return run_program(argv, env_); }

void SoundServer::feed(const std::vector<int16_t>& samples) const {
  // Opening a FIFO for writing blocks until some process has it open for reading.
  int fd = ::open(fifo_.c_str(), O_WRONLY);
  if (fd < 0) return;
  const char* bytes = reinterpret_cast<const char*>(samples.data());
  size_t left = samples.size() * sizeof(int16_t);
  while (left > 0) {
    // A pipe may take only part of the bytes, so the rest is offered again from where it stopped.
    ssize_t n = ::write(fd, bytes, left);
    if (n <= 0) break;
    bytes += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

bool SoundServer::sink_muted(const std::string& sink) const {
  auto out = run({find_program("pactl"), "get-sink-mute", sink});
  return out.out.find("yes") != std::string::npos;
}

}  // namespace quillora::test_support
