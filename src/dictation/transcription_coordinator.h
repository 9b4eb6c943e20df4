#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/clock.h"
#include "core/result.h"
#include "diagnostics/observability_records.h"
#include "diagnostics/runtime_observability.h"
#include "diagnostics/views.h"
#include "dictation/shortcut_ports.h"
#include "insertion/insertion_services.h"
#include "settings/enums.h"

namespace quillora::dictation {

using diagnostics::TranscriptionLifecycleState;

// The variant name logs and error texts print: Idle, PreparingMicrophone, Recording, ...
std::string_view variant_name(TranscriptionLifecycleState state);
// A new operation may begin only in idle, completed, cancelled or error.
bool is_startable(TranscriptionLifecycleState state);

// What a recording mode asks of the dictation shortcut and of the microphone. Push-to-talk
// records while the shortcut is held and stops on its release; toggle and always-on start
// on one press and stop on the next. Always-on keeps the microphone open between
// dictations; nothing starts one by voice.
struct RecordingModeRule {
  bool hold_to_record = false;
  bool microphone_kept_open = false;
};
RecordingModeRule recording_mode_rule(settings::RecordingMode mode);
// A binding counts as the active one for a stop only while recording or paused.
bool is_active_recording(TranscriptionLifecycleState state);

struct CoordinatorState {
  std::optional<uint64_t> active_operation_id;
  std::optional<std::string> active_binding_id;
  std::optional<std::string> latest_preview_text;
  uint64_t next_operation_id = 1;
  std::optional<uint8_t> selected_action;
  bool partial_result = false;
  TranscriptionLifecycleState lifecycle_state = TranscriptionLifecycleState::idle;
  std::optional<TranscriptionLifecycleState> cancelled_at_stage;
};

// One message of the coordinator channel: a press or release of a binding, or the
// choice of a post-processing action during a recording.
struct CoordinatorCommand {
  enum class Kind { Input, SelectAction };
  Kind kind = Kind::Input;
  std::string binding_id;
  std::string hotkey_string;
  bool is_pressed = false;
  bool push_to_talk = false;
  uint8_t key = 0;
  // When the press arrived (send_input); none: when it is handled.
  std::optional<std::chrono::steady_clock::time_point> received_at;
  // When the key event itself happened (X server time), where the shortcut backend tells.
  platform::KeyEventTime event_time;
};

// What the coordinator reaches of its neighbours; each member may be left empty.
struct CoordinatorServices {
  // Lifecycle events and the observability state.
  diagnostics::ObservabilityContext observability;
  // The engine's model-unload check, with the closer's context text.
  std::function<void(std::string_view context)> unload_check;
  // "action-deselected" to the recording overlay.
  std::function<void()> action_deselected;
  // The name of the first post-processing action with this key in a fresh settings
  // copy; none when there is no such action.
  std::function<std::optional<std::string>(uint8_t key)> action_name;
  // "action-selected" to the recording overlay, when that window exists.
  std::function<void(uint8_t key, const std::string& name)> action_selected;
  // Why the action with this key cannot run (its provider cannot be used in this
  // program); none when it can.
  std::function<std::optional<std::string>(uint8_t key)> action_unavailable;
  // Tells the user, in the recording overlay, that the pressed action cannot run.
  std::function<void(uint8_t key, const std::string& name, const std::string& reason)> action_refused;
  // The action table the coordinator thread dispatches starts and stops through.
  std::function<std::shared_ptr<ActionTable>()> actions;
  const Clock* clock = &system_clock();
};

// The single authority over which dictation runs and in which stage. It owns the
// channel that the shortcut handler, a second launch and the pages feed, and the
// thread that decides on it; every call naming an operation id is ignored once that id
// is no longer the active operation. The state mutex is held only for short reads and
// writes: logs, events and calls into other services happen after it is released.
class TranscriptionCoordinator final : public CoordinatorInput,
                                       public diagnostics::CoordinatorView,
                                       public insertion::TranscriptionCoordinatorPort {
 public:
  // With `start_thread` false no thread consumes the channel: tests feed commands to
  // process_command themselves.
  static std::shared_ptr<TranscriptionCoordinator> create(CoordinatorServices services, bool start_thread = true);
  ~TranscriptionCoordinator() override;
  TranscriptionCoordinator(const TranscriptionCoordinator&) = delete;
  TranscriptionCoordinator& operator=(const TranscriptionCoordinator&) = delete;

  // --- opening and advancing ----------------------------------------------------------
  // The new operation id, or "pipeline busy in state {}" when the state is not startable.
  tl::expected<uint64_t, std::string> begin_preparing(const std::string& binding_id);
  bool advance_operation_lifecycle(uint64_t operation_id, TranscriptionLifecycleState state,
                                   const std::string& detail);
  bool set_paused(uint64_t operation_id, bool paused) override;
  bool mark_pasting(uint64_t operation_id) override;
  void mark_partial_result();
  // Replaces the live-preview text of the active operation (none: no preview); false
  // for another id.
  bool set_latest_preview(uint64_t operation_id, std::optional<std::string> text);

  // The stop's claim, under one lock: when `binding_id` is the active recording binding
  // the operation moves to stopping and its id and selected action come back.
  struct StopClaim {
    enum class Outcome { Claimed, NoActiveOperation, OtherBinding, NotRecording };
    Outcome outcome = Outcome::NoActiveOperation;
    uint64_t operation_id = 0;
    std::optional<uint8_t> selected_action;
    std::optional<std::string> active_binding;
    // When the key that stops it went up (or down, for a toggle), when a key event of
    // this coordinator asked for the stop; none otherwise.
    PressMoment stopped_at;
  };
  StopClaim claim_stop(const std::string& binding_id);

  // --- closing ------------------------------------------------------------------------
  void complete_operation(uint64_t operation_id, const std::string& detail) override;
  void fail_operation(uint64_t operation_id, const std::string& detail) override;
  // Cancels whatever operation is active; nothing when none is.
  void notify_cancel();

  // --- queries --------------------------------------------------------------------------
  bool is_current_operation(uint64_t operation_id) const;
  std::optional<uint64_t> active_operation_id() override;
  std::optional<std::string> latest_preview(uint64_t operation_id) const;
  bool is_active_binding(const std::string& binding_id) const;
  CoordinatorState snapshot() const;

  // --- the channel ------------------------------------------------------------------------
  void send_input(const std::string& binding_id, const std::string& hotkey_string, bool is_pressed,
                  bool push_to_talk, platform::KeyEventTime event_time = std::nullopt) override;
  void select_action(uint8_t key) override;
  // One command as the coordinator thread handles it: debounce, push-to-talk or toggle
  // rule, action selection. Only the thread (or a test without one) calls it.
  void process_command(const CoordinatorCommand& command);
  // Closes the channel and waits for the thread; later sends are dropped with a warning.
  void shutdown();

  // --- diagnostics::CoordinatorView ------------------------------------------------------
  diagnostics::CoordinatorReading read_current() const override;
  // --- insertion::TranscriptionCoordinatorPort --------------------------------------------
  bool is_current(uint64_t operation_id) override { return is_current_operation(operation_id); }
  std::optional<uint64_t> current_operation() override { return active_operation_id(); }

 private:
  explicit TranscriptionCoordinator(CoordinatorServices services);
  void send(CoordinatorCommand command);
  // `self` is the coordinator itself, held only while a command runs.
  void run_coordinator_loop(const std::weak_ptr<TranscriptionCoordinator>& self);
  void dispatch_action_start(const std::string& binding_id, const std::string& hotkey_string, PressMoment pressed_at);
  // `stopped_at`: the key event's moment, which the stop's claim hands on.
  void dispatch_action_stop(const std::string& binding_id, const std::string& hotkey_string, PressMoment stopped_at);
  void handle_select_action(uint8_t key);
  struct Closer;
  void close_operation(const Closer& closer, std::optional<uint64_t> operation_id, const std::string& detail);

  CoordinatorServices services_;
  mutable std::mutex mutex_;
  CoordinatorState state_;
  // While a key event's stop is dispatched (under mutex_): its binding and moment, for
  // the claim it makes.
  std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> stopping_key_;

  std::mutex channel_mutex_;
  std::condition_variable channel_cv_;
  std::deque<CoordinatorCommand> channel_;
  bool channel_closed_ = false;
  std::thread thread_;
  // Owned by the consumer of the channel alone.
  // The time since the last accepted press: by the key events' own times when both have
  // one, by their arrival otherwise.
  std::chrono::steady_clock::duration since_last_accepted_press(std::chrono::steady_clock::time_point now,
                                                                platform::KeyEventTime event_time) const;
  std::optional<std::chrono::steady_clock::time_point> last_accepted_press_;
  platform::KeyEventTime last_accepted_event_time_;
};

}  // namespace quillora::dictation
