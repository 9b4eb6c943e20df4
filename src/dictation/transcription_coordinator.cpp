/*
 * Keeps the life of one dictation at a time, from preparing the microphone to its end, and turns
 * key presses into action starts and stops. Key input and action selections are queued by send()
 * and handled one after another on the coordinator's own thread, which calls the actions.
 * Lifecycle methods change the shared state under mutex_ and compare the caller's operation id
 * with the active one, so late work from an ended operation has no effect. A start claims an id
 * through begin_preparing, a stop goes through claim_stop, and completing, failing and cancelling
 * share close_operation. The queue has its own lock, channel_mutex_, so sending does not wait for
 * a state change.
 */
#include "dictation/transcription_coordinator.h"

#include <fmt/format.h>

#include "core/log.h"

namespace quillora::dictation {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::runtime::transcription_coordinator";
// This is 30 ms, written in nanoseconds.
constexpr auto kDebounce = std::chrono::nanoseconds(30'000'000);

// The binding in its debug form: Some("transcribe") or None.
std::string debug_binding(const std::optional<std::string>& binding) {
  return binding ? fmt::format("Some(\"{}\")", *binding) : std::string("None");
}

std::string debug_id(const std::optional<uint64_t>& id) {
  return id ? fmt::format("Some({})", *id) : std::string("None");
}

}  // namespace

std::string_view variant_name(TranscriptionLifecycleState state) {
  using S = TranscriptionLifecycleState;
  switch (state) {
    case S::idle: return "Idle";
    case S::preparing_microphone: return "PreparingMicrophone";
    case S::recording: return "Recording";
    case S::paused: return "Paused";
    case S::stopping: return "Stopping";
    case S::transcribing: return "Transcribing";
    case S::processing: return "Processing";
    case S::pasting: return "Pasting";
    case S::completed: return "Completed";
    case S::cancelled: return "Cancelled";
    case S::error: return "Error";
  }
  return "Idle";
}

RecordingModeRule recording_mode_rule(settings::RecordingMode mode) {
  switch (mode) {
    case settings::RecordingMode::PushToTalk:
      return {.hold_to_record = true, .microphone_kept_open = false};
    case settings::RecordingMode::AlwaysOn:
      return {.hold_to_record = false, .microphone_kept_open = true};
    // Toggle sets neither field itself and takes the defaults of RecordingModeRule.
    case settings::RecordingMode::Toggle:
      break;
  }
  return {};
}

bool is_startable(TranscriptionLifecycleState state) {
  // Bit n stands for the state with the numeric value n: 0x701 has bits 0, 8, 9 and 10 set.
  // Inserting or reordering states in the enum changes their values, and this mask must then be
  // worked out anew.
  constexpr unsigned kStartable = 0x701;  // idle, completed, cancelled, error
  return (kStartable >> static_cast<unsigned>(state)) & 1U;
}

bool is_active_recording(TranscriptionLifecycleState state) {
  return state == TranscriptionLifecycleState::recording || state == TranscriptionLifecycleState::paused;
}

// What differs between the ways to end an operation; close_operation does the rest alike for them.
// With takes_any_operation set, the id is not compared and whichever operation is active ends, its
// stage being noted as the one it was cancelled at.
struct TranscriptionCoordinator::Closer {
  std::string_view name;
  TranscriptionLifecycleState end_state;
  std::string_view unload_context;
  bool recoverable;
  bool takes_any_operation;
};

TranscriptionCoordinator::TranscriptionCoordinator(CoordinatorServices services) : services_(std::move(services)) {
  // Filled in here so that later code can use the clock without a null check.
  if (!services_.clock) services_.clock = &system_clock();
}

std::shared_ptr<TranscriptionCoordinator> TranscriptionCoordinator::create(CoordinatorServices services,
                                                                           bool start_thread) {
  // The thread gets a raw pointer to work with and a weak one to test for life: a shared one would
  // keep the coordinator alive for as long as its own loop runs. Without start_thread, commands
  // are queued but no loop takes them out.
  std::shared_ptr<TranscriptionCoordinator> coordinator(new TranscriptionCoordinator(std::move(services)));
  if (start_thread)
    coordinator->thread_ = std::thread([raw = coordinator.get(), self = std::weak_ptr(coordinator)] {
      raw->run_coordinator_loop(self);
    });
  return coordinator;
}

TranscriptionCoordinator::~TranscriptionCoordinator() { shutdown(); }

void TranscriptionCoordinator::shutdown() {
  {
    // The flag is set under the lock the loop waits with; otherwise the loop could test it, miss
    // the change and then sleep through the notification.
    std::lock_guard lock(channel_mutex_);
    channel_closed_ = true;
  }
  channel_cv_.notify_all();
  // Makes a second call harmless: after a join or detach the thread is no longer joinable, so the
  // destructor may follow an explicit shutdown.
  if (!thread_.joinable()) return;
  // The last holder may be an action running on the thread itself.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

// --- opening and advancing ------------------------------------------------------------

tl::expected<uint64_t, std::string> TranscriptionCoordinator::begin_preparing(const std::string& binding_id) {
  uint64_t id = 0;
  {
    // The check and the claim share one lock, so of two simultaneous starts one gets the id and
    // the other is told that the pipeline is busy.
    std::lock_guard lock(mutex_);
    if (!is_startable(state_.lifecycle_state))
      return tl::unexpected(fmt::format("pipeline busy in state {}", variant_name(state_.lifecycle_state)));
    // Ids count upward and are not handed out again after an operation ends, which is what lets
    // the other methods recognise a caller that belongs to an earlier one.
    id = state_.next_operation_id++;
    state_.active_operation_id = id;
    state_.active_binding_id = binding_id;
    // Leftovers of the previous operation go here. The cancelled stage and the partial flag are
    // not cleared on closing, so that read_current can still report them until this point.
    state_.latest_preview_text.reset();
    state_.selected_action.reset();
    state_.cancelled_at_stage.reset();
    state_.partial_result = false;
    state_.lifecycle_state = TranscriptionLifecycleState::preparing_microphone;
  }
  log::info(kTarget, "[coordinator] begin_preparing op={} binding={} state={}", id, binding_id,
            variant_name(TranscriptionLifecycleState::preparing_microphone));
  // Sent after the lock is released, so that whoever receives the event does not run under mutex_.
  diagnostics::emit_lifecycle_state(services_.observability, TranscriptionLifecycleState::preparing_microphone, id,
                                    binding_id, std::string("preparing-microphone"), true);
  return id;
}

bool TranscriptionCoordinator::advance_operation_lifecycle(uint64_t operation_id, TranscriptionLifecycleState state,
                                                           const std::string& detail) {
  std::optional<std::string> binding;
  {
    std::lock_guard lock(mutex_);
    // An empty active id equals no number, so this also refuses when nothing runs. The state being
    // left is not checked, so the order of stages is up to the callers.
    if (state_.active_operation_id != operation_id) return false;
    state_.lifecycle_state = state;
    // Copied under the lock for the event below, because another thread may close the operation as
    // soon as the lock is gone.
    binding = state_.active_binding_id;
  }
  diagnostics::emit_lifecycle_state(services_.observability, state, operation_id, std::move(binding), detail, true);
  return true;
}

bool TranscriptionCoordinator::set_paused(uint64_t operation_id, bool paused) {
  return paused ? advance_operation_lifecycle(operation_id, TranscriptionLifecycleState::paused, "recording-paused")
                : advance_operation_lifecycle(operation_id, TranscriptionLifecycleState::recording,
                                              "recording-resumed");
}

bool TranscriptionCoordinator::mark_pasting(uint64_t operation_id) {
  return advance_operation_lifecycle(operation_id, TranscriptionLifecycleState::pasting, "pasting");
}

// Takes no id: the flag belongs to whatever the state holds now and stays set until the next
// begin_preparing.
void TranscriptionCoordinator::mark_partial_result() {
  std::lock_guard lock(mutex_);
  state_.partial_result = true;
}

bool TranscriptionCoordinator::set_latest_preview(uint64_t operation_id, std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  // A preview that arrives after its operation ended is dropped instead of showing up in the next
  // one.
  if (state_.active_operation_id != operation_id) return false;
  state_.latest_preview_text = std::move(text);
  return true;
}

// Checks and takes the stop in one step under the lock, so a dictation is stopped by one caller.
// The active binding is filled in before the checks, so a refused caller can still see what was
// running.
TranscriptionCoordinator::StopClaim TranscriptionCoordinator::claim_stop(const std::string& binding_id) {
  StopClaim claim;
  std::optional<std::string> binding;
  {
    std::lock_guard lock(mutex_);
    claim.active_binding = state_.active_binding_id;
    if (!state_.active_operation_id) return claim;
    claim.operation_id = *state_.active_operation_id;
    if (state_.active_binding_id != binding_id) {
      claim.outcome = StopClaim::Outcome::OtherBinding;
      return claim;
    }
    // Only a recording (or paused) dictation stops: a second stop of a dictation that is
    // already stopping or transcribing would start a second task.
    if (!is_active_recording(state_.lifecycle_state)) {
      claim.outcome = StopClaim::Outcome::NotRecording;
      return claim;
    }
    // From here on is_active_recording is false, which turns away a second stop as NotRecording
    // and also ends action selection for this dictation.
    state_.lifecycle_state = TranscriptionLifecycleState::stopping;
    // The key's moment was left by dispatch_action_stop. It is used once and only for the same
    // binding; a stop from elsewhere finds nothing and leaves stopped_at unset.
    if (stopping_key_ && stopping_key_->first == binding_id) {
      claim.stopped_at = stopping_key_->second;
      stopping_key_.reset();
    }
    // The choice is copied into the claim, because closing the operation clears it from the state.
    claim.selected_action = state_.selected_action;
    claim.outcome = StopClaim::Outcome::Claimed;
    binding = state_.active_binding_id;
  }
  diagnostics::emit_lifecycle_state(services_.observability, TranscriptionLifecycleState::stopping, claim.operation_id,
                                    std::move(binding), std::string("recording-stopping"), true);
  return claim;
}

// --- closing ----------------------------------------------------------------------------

void TranscriptionCoordinator::close_operation(const Closer& closer, std::optional<uint64_t> operation_id,
                                               const std::string& detail) {
  uint64_t id = 0;
  std::optional<std::string> binding;
  {
    std::lock_guard lock(mutex_);
    if (closer.takes_any_operation) {
      if (!state_.active_operation_id) return;
      // Must be read before the end state overwrites it below, or the stage would be noted as
      // "cancelled".
      state_.cancelled_at_stage = state_.lifecycle_state;
    } else if (state_.active_operation_id != operation_id) {
      log::warn(kTarget, "[coordinator] {} ignored op={} detail={} active_op={} state={}", closer.name,
                operation_id.value_or(0), detail, debug_id(state_.active_operation_id),
                variant_name(state_.lifecycle_state));
      return;
    }
    // The id is present on both paths: a cancel has just checked it, and the others matched it
    // against a real number. A closer that does not take any operation must therefore be given an
    // id.
    id = *state_.active_operation_id;
    state_.lifecycle_state = closer.end_state;
    binding = std::move(state_.active_binding_id);
    // Moving out of an optional leaves it engaged with a moved-from string, so it still has to be
    // reset.
    state_.active_binding_id.reset();
    state_.active_operation_id.reset();
    state_.latest_preview_text.reset();
    state_.selected_action.reset();
  }
  // Logged before the event below, which moves the binding away.
  log::info(kTarget, "[coordinator] {} op={} binding={} detail={}", closer.name, id, debug_binding(binding), detail);
  // The callbacks run without the lock and after the state is closed, so they see the coordinator
  // ready for a new start.
  if (services_.unload_check) services_.unload_check(closer.unload_context);
  if (services_.action_deselected) services_.action_deselected();
  diagnostics::emit_lifecycle_state(services_.observability, closer.end_state, id, std::move(binding), detail,
                                    closer.recoverable);
}

void TranscriptionCoordinator::complete_operation(uint64_t operation_id, const std::string& detail) {
  static const Closer kComplete{"complete_operation", TranscriptionLifecycleState::completed, "coordinator-complete",
                                true, false};
  close_operation(kComplete, operation_id, detail);
}

void TranscriptionCoordinator::fail_operation(uint64_t operation_id, const std::string& detail) {
  // The one end reported as not recoverable; the state itself still allows the next start.
  static const Closer kFail{"fail_operation", TranscriptionLifecycleState::error, "coordinator-fail", false, false};
  close_operation(kFail, operation_id, detail);
}

void TranscriptionCoordinator::notify_cancel() {
  // Carries no id, so a cancel ends whatever is running and does nothing when idle.
  static const Closer kCancel{"notify_cancel", TranscriptionLifecycleState::cancelled, "coordinator-cancel", true,
                              true};
  close_operation(kCancel, std::nullopt, "cancel-operation");
}

// --- queries --------------------------------------------------------------------------

bool TranscriptionCoordinator::is_current_operation(uint64_t operation_id) const {
  std::lock_guard lock(mutex_);
  return state_.active_operation_id == operation_id;
}

std::optional<uint64_t> TranscriptionCoordinator::active_operation_id() {
  std::lock_guard lock(mutex_);
  return state_.active_operation_id;
}

std::optional<std::string> TranscriptionCoordinator::latest_preview(uint64_t operation_id) const {
  std::lock_guard lock(mutex_);
  // Tells a caller with an old id nothing, rather than the preview of a newer dictation.
  if (state_.active_operation_id != operation_id) return std::nullopt;
  return state_.latest_preview_text;
}

bool TranscriptionCoordinator::is_active_binding(const std::string& binding_id) const {
  std::lock_guard lock(mutex_);
  // Both parts are read under one lock; a dictation that is already stopping no longer counts,
  // even for its own binding.
  return is_active_recording(state_.lifecycle_state) && state_.active_binding_id == binding_id;
}

CoordinatorState TranscriptionCoordinator::snapshot() const {
  // A copy, which may be out of date as soon as the lock is released; decisions taken from it are
  // checked again where the state changes.
  std::lock_guard lock(mutex_);
  return state_;
}

diagnostics::CoordinatorReading TranscriptionCoordinator::read_current() const {
  std::lock_guard lock(mutex_);
  diagnostics::CoordinatorReading reading;
  reading.operation_id = state_.active_operation_id;
  // After an end the lifecycle state remains "completed", "cancelled" or "error", so a stage is
  // given only while an operation is active.
  if (state_.active_operation_id) reading.active_stage = state_.lifecycle_state;
  reading.cancelled_at_stage = state_.cancelled_at_stage;
  reading.partial_result = state_.partial_result;
  return reading;
}

// --- the channel and its thread --------------------------------------------------------

void TranscriptionCoordinator::send(CoordinatorCommand command) {
  {
    std::lock_guard lock(channel_mutex_);
    if (!channel_closed_) {
      channel_.push_back(std::move(command));
      // One loop consumes the queue, so waking one waiter is enough.
      channel_cv_.notify_one();
      return;
    }
  }
  // Reached once shutdown has begun; the command is dropped, and the caller learns of it only
  // through the log.
  log::warn(kTarget, "Transcription coordinator channel closed");
}

void TranscriptionCoordinator::send_input(const std::string& binding_id, const std::string& hotkey_string,
                                          bool is_pressed, bool push_to_talk, platform::KeyEventTime event_time) {
  CoordinatorCommand command;
  command.kind = CoordinatorCommand::Kind::Input;
  command.binding_id = binding_id;
  command.hotkey_string = hotkey_string;
  command.is_pressed = is_pressed;
  command.push_to_talk = push_to_talk;
  // Timed on arrival: a press queued behind a slow start is still close to the one before.
  command.received_at = services_.clock->steady_now();
  command.event_time = event_time;
  send(std::move(command));
}

// Queued like key input, so a selection made right after a start press is handled once that start
// has returned.
void TranscriptionCoordinator::select_action(uint8_t key) {
  CoordinatorCommand command;
  command.kind = CoordinatorCommand::Kind::SelectAction;
  command.key = key;
  send(std::move(command));
}

// An action may let go of the last hold on the coordinator while it runs here (its owner
// went away meanwhile): the loop holds the coordinator while a command runs, and once
// letting go of it has ended it, the loop ends without touching it again. A coordinator
// ended on another thread waits in shutdown() for the loop to see the closed channel.
void TranscriptionCoordinator::run_coordinator_loop(const std::weak_ptr<TranscriptionCoordinator>& self) {
  for (;;) {
    CoordinatorCommand command;
    {
      std::unique_lock lock(channel_mutex_);
      // The condition is tested again after each wake-up, so a spurious one does not lead to
      // reading an empty queue.
      channel_cv_.wait(lock, [this] { return channel_closed_ || !channel_.empty(); });
      // Commands already queued when the channel closes are dropped with it.
      if (channel_closed_) break;
      // The command is moved out and the lock released before it runs, so senders are not held up
      // by a slow action.
      command = std::move(channel_.front());
      channel_.pop_front();
    }
    auto held = self.lock();
    // The last owner has let go and destruction has begun elsewhere, so no action may start any
    // more.
    if (!held) break;
    process_command(command);
    // If this was the last hold, the destructor runs here and detaches the thread. The check that
    // follows uses the weak pointer, which belongs to the thread's own function object and
    // outlives the coordinator, so no member is touched.
    held.reset();
    if (self.expired()) {
      log::debug(kTarget, "Transcription coordinator ended by its last command");
      return;
    }
  }
  log::debug(kTarget, "Transcription coordinator exited");
}

void TranscriptionCoordinator::process_command(const CoordinatorCommand& command) {
  if (command.kind == CoordinatorCommand::Kind::SelectAction) {
    handle_select_action(command.key);
    return;
  }
  // The time of arrival, not of handling, so time spent in the queue does not count as a gap
  // between presses.
  const auto now = command.received_at.value_or(services_.clock->steady_now());
  // Handled before the debounce, so a quick release is not swallowed. Without push-to-talk a
  // release means nothing, because the next press does the stopping.
  if (!command.is_pressed) {
    // The key's own moment where its event tells: a release that waited for a busy
    // machine still ends the recording when the user let go.
    if (command.push_to_talk && is_active_binding(command.binding_id))
      dispatch_action_stop(command.binding_id, command.hotkey_string, platform::key_event_moment(now, command.event_time));
    return;
  }
  // Presses are compared across bindings, not per key. With the last accepted press at 0 ms, one
  // at 20 ms is dropped and one at exactly 30 ms goes through; a dropped press does not move the
  // reference point.
  if (last_accepted_press_ && since_last_accepted_press(now, command.event_time) < kDebounce) {
    log::debug(kTarget, "Debounced press for '{}'", command.binding_id);
    return;
  }
  // A reading for choosing the branch; other threads may change the state afterwards, and
  // begin_preparing and claim_stop check again under the lock.
  const auto state = snapshot().lifecycle_state;
  if (is_startable(state)) {
    // The key's own moment where its event tells: a press that waited for a busy main
    // loop is still recorded from the moment the user pressed.
    dispatch_action_start(command.binding_id, command.hotkey_string, platform::key_event_moment(now, command.event_time));
  } else if (!command.push_to_talk) {
    // In toggle mode the binding that started the recording also ends it; a press of another
    // binding, or one during transcription, is ignored. With push-to-talk a press while busy does
    // nothing, as the release ends the recording.
    if (is_active_binding(command.binding_id))
      dispatch_action_stop(command.binding_id, command.hotkey_string, platform::key_event_moment(now, command.event_time));
    else
      log::debug(kTarget, "Ignoring press for '{}': pipeline busy", command.binding_id);
  }
  // Noted for ignored presses too, so the bounce of a press that came while busy is also filtered.
  last_accepted_press_ = now;
  // Stored even when empty: the next press then falls back to comparing arrival times instead of
  // using an older key's time.
  last_accepted_event_time_ = command.event_time;
}

std::chrono::steady_clock::duration TranscriptionCoordinator::since_last_accepted_press(
    std::chrono::steady_clock::time_point now, platform::KeyEventTime event_time) const {
  // Two key events are compared by their own times: the arrival of a press may be late
  // behind a start that held the main loop, and a bouncing key must not pass for that.
  if (event_time && last_accepted_event_time_) {
    // The difference is taken modulo 2^32 and read as signed: from 4294967290 to 10 it gives 16 ms
    // instead of a huge gap.
    const auto ms = static_cast<int32_t>(*event_time - *last_accepted_event_time_);  // the clock wraps
    // An event time before the last one gives 0 and therefore counts as a bounce.
    return std::chrono::milliseconds(std::max<int32_t>(ms, 0));
  }
  // Needs an earlier accepted press; process_command tests for one before it calls this.
  auto since = now - *last_accepted_press_;
  return std::max(since, std::chrono::steady_clock::duration::zero());
}

void TranscriptionCoordinator::dispatch_action_start(const std::string& binding_id, const std::string& hotkey_string,
                                                     PressMoment pressed_at) {
  // The table is fetched for each dispatch, so one registered after the coordinator was created is
  // found.
  auto table = services_.actions ? services_.actions() : nullptr;
  auto action = table ? table->lookup_action(binding_id) : nullptr;
  if (!action) {
    log::warn(kTarget, "No action in ACTION_MAP for '{}'", binding_id);
    return;
  }
  // Runs on the thread that handles the command and without mutex_, so the action can call back
  // into the coordinator; the next command waits until it returns.
  action->start(binding_id, hotkey_string, pressed_at);
}

void TranscriptionCoordinator::dispatch_action_stop(const std::string& binding_id, const std::string& hotkey_string,
                                                    PressMoment stopped_at) {
  auto table = services_.actions ? services_.actions() : nullptr;
  auto action = table ? table->lookup_action(binding_id) : nullptr;
  if (!action) {
    log::warn(kTarget, "No action in ACTION_MAP for '{}'", binding_id);
    return;
  }
  // The action claims its stop on this thread, before it returns: the claim finds the
  // moment here, and a stop from elsewhere meanwhile (another binding) does not.
  {
    std::lock_guard lock(mutex_);
    if (stopped_at) stopping_key_.emplace(binding_id, *stopped_at);
  }
  // Must run without mutex_, because claim_stop takes it to read the moment left above.
  action->stop(binding_id, hotkey_string);
  std::lock_guard lock(mutex_);
  // Removes a moment that the action did not claim; otherwise a later stop of the same binding
  // would end its recording at this old time.
  stopping_key_.reset();
}

void TranscriptionCoordinator::handle_select_action(uint8_t key) {
  // The whole selection runs under the coordinator mutex, settings read and event included.
  std::lock_guard lock(mutex_);
  if (!is_active_recording(state_.lifecycle_state)) {
    log::debug(kTarget, "Action selection ignored: not in recording state");
    return;
  }
  // The same key twice switches the choice off, while another key replaces it: 2 then 3 leaves 3,
  // and a further 3 leaves none. The callbacks here run with mutex_ held, so they must not call
  // methods that take it.
  if (state_.selected_action == key) {
    state_.selected_action.reset();
    if (services_.action_deselected) services_.action_deselected();
    log::debug(kTarget, "Action {} deselected during recording", key);
    return;
  }
  // An action that cannot run is not selected: the user is told so where the dictation
  // shows, and the words go in as spoken.
  if (auto reason = services_.action_unavailable ? services_.action_unavailable(key) : std::nullopt) {
    // A missing name does not hold back the refusal; it is passed on as empty text.
    const std::string name = services_.action_name ? services_.action_name(key).value_or("") : "";
    log::info(kTarget, "Action {} cannot run: {}", key, *reason);
    if (services_.action_refused) services_.action_refused(key, name, *reason);
    return;
  }
  state_.selected_action = key;
  if (services_.action_name) {
    // The name is needed for the notification alone: without one the key stays selected, but no
    // event is sent.
    if (auto name = services_.action_name(key); name && services_.action_selected)
      services_.action_selected(key, *name);
  }
  log::debug(kTarget, "Action {} selected during recording", key);
}

}  // namespace quillora::dictation
