#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

namespace quillora::testing {

// A private Secret Service for one test process: `dbus-run-session` with
// `gnome-keyring-daemon --unlock --components=secrets` unlocked by a throwaway password,
// HOME and the XDG folders in a temporary folder. Starting it points this process's
// DBUS_SESSION_BUS_ADDRESS at that bus (before any D-Bus use). Stopped at exit.
class SecretServiceSession {
 public:
  // The running session, started on first use; an error text when it could not start.
  static SecretServiceSession* get(std::string* error);
  static void stop();

  const std::string& bus_address() const { return bus_address_; }
  // Runs a program inside the session with an argument vector; gives its standard output.
  std::optional<std::string> run(const std::vector<std::string>& argv) const;

 private:
  SecretServiceSession() = default;
  std::string start();
  void shutdown();

  std::unique_ptr<test_support::TempDir> folder_;
  std::vector<std::string> env_;
  std::string bus_address_;
  int pid_ = -1;
  int stdin_fd_ = -1;
};

}  // namespace quillora::testing
