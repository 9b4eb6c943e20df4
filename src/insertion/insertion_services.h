#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/clock.h"
#include "diagnostics/runtime_observability.h"
#include "framework/clipboard.h"
#include "framework/windows.h"
#include "platform/caret_text.h"
#include "platform/foreground_window.h"
#include "platform/input_simulator.h"
#include "settings/settings_store.h"

// What text insertion needs of the rest of the application, gathered once so that the
// paste, the overlay and the dispatch run the same against the real desktop and fakes.
namespace quillora::insertion {

class AppContextState;
class RecordingOverlay;

// The single keystroke simulator of the process. Whoever holds the mutex has it to
// itself for a whole sequence.
struct InputSimulationState {
  std::mutex mutex;
  std::shared_ptr<platform::InputSimulator> simulator;
};

// What dispatch needs of the dictation coordinator (filled by the pipeline).
class TranscriptionCoordinatorPort {
 public:
  virtual ~TranscriptionCoordinatorPort() = default;
  // Moves the operation to pasting when it is the current one; false otherwise.
  virtual bool mark_pasting(uint64_t operation_id) = 0;
  virtual bool is_current(uint64_t operation_id) = 0;
  virtual std::optional<uint64_t> current_operation() = 0;
  virtual void complete_operation(uint64_t operation_id, const std::string& detail) = 0;
  virtual void fail_operation(uint64_t operation_id, const std::string& detail) = 0;
};

enum class TrayIconState { Idle, Recording, Transcribing };

// The shell's tray icon (filled by the shell).
class TrayIconPort {
 public:
  virtual ~TrayIconPort() = default;
  virtual void change_tray_icon(TrayIconState state) = 0;
};

// Runs work after a delay, off the caller's thread. Tests move a manual one by hand.
class DelayScheduler {
 public:
  virtual ~DelayScheduler() = default;
  virtual void after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

// A short-lived thread per delayed job.
class ThreadDelayScheduler final : public DelayScheduler {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> work) override;
};

// The clipboard restore that a paste scheduled and that has not run yet.
class ClipboardRestoreState {
 public:
  // Registers a new pending restore and returns its ticket.
  uint64_t schedule(framework::ClipboardContents saved);
  // Cancels the pending restore, if any, and gives what it would have written.
  std::optional<framework::ClipboardContents> take_pending();
  // What to write when `ticket` is still the pending restore; it stops pending.
  std::optional<framework::ClipboardContents> claim(uint64_t ticket);
  // Whether `ticket` is still the pending restore.
  bool is_pending(uint64_t ticket);

 private:
  std::mutex mutex_;
  uint64_t next_ = 0;
  std::optional<std::pair<uint64_t, framework::ClipboardContents>> pending_;
};

struct InsertionServices {
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<InputSimulationState> input;
  std::shared_ptr<AppContextState> contexts;
  std::shared_ptr<framework::Clipboard> clipboard;
  std::shared_ptr<platform::CaretTextReader> caret;
  // The window the paste's keys go to.
  std::shared_ptr<platform::ForegroundWindow> foreground;
  std::shared_ptr<framework::Windows> windows;
  std::shared_ptr<RecordingOverlay> overlay;
  std::shared_ptr<TranscriptionCoordinatorPort> coordinator;
  std::shared_ptr<TrayIconPort> tray;
  std::shared_ptr<DelayScheduler> scheduler;
  std::shared_ptr<ClipboardRestoreState> restores;
  diagnostics::ObservabilityContext observability;
  // Queues work on the main thread; false when refused (the error text in `refusal`).
  std::function<bool(std::function<void()>)> run_on_main;
  std::function<void(std::chrono::milliseconds)> sleep;
  const Clock* clock = &system_clock();
};

// Makes the keystroke simulator of this session; registered at start-up by the shell.
struct InputSimulatorSource {
  std::function<Result<std::shared_ptr<platform::InputSimulator>>()> make;
};


}  // namespace quillora::insertion
