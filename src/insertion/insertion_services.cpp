#include "insertion/insertion_services.h"

#include <thread>

#include "core/log.h"
#include "framework/app.h"

namespace quillora::insertion {

void ThreadDelayScheduler::after(std::chrono::milliseconds delay, std::function<void()> work) {
  std::thread([delay, work = std::move(work)] {
    std::this_thread::sleep_for(delay);
    work();
  }).detach();
}

uint64_t ClipboardRestoreState::schedule(framework::ClipboardContents saved) {
  std::lock_guard lock(mutex_);
  pending_.emplace(++next_, std::move(saved));
  return next_;
}

std::optional<framework::ClipboardContents> ClipboardRestoreState::take_pending() {
  std::lock_guard lock(mutex_);
  if (!pending_) return std::nullopt;
  framework::ClipboardContents saved = std::move(pending_->second);
  pending_.reset();
  return saved;
}

std::optional<framework::ClipboardContents> ClipboardRestoreState::claim(uint64_t ticket) {
  std::lock_guard lock(mutex_);
  if (!pending_ || pending_->first != ticket) return std::nullopt;
  framework::ClipboardContents saved = std::move(pending_->second);
  pending_.reset();
  return saved;
}

bool ClipboardRestoreState::is_pending(uint64_t ticket) {
  std::lock_guard lock(mutex_);
  return pending_ && pending_->first == ticket;
}

Status initialize_input_simulation(framework::App& app) {
  if (app.state<InputSimulationState>()) {
    log::debug(log::kAppTarget, "InputSimulation already initialized");
    return ok();
  }
  auto source = app.state<InputSimulatorSource>();
  if (!source || !source->make) return fail("Keystroke simulation is not available in this session");
  auto simulator = source->make();
  if (!simulator) return tl::unexpected(simulator.error());
  auto state = std::make_shared<InputSimulationState>();
  state->simulator = std::move(*simulator);
  app.manage(std::move(state));
  return ok();
}

}  // namespace quillora::insertion
