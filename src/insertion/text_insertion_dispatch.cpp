/*
 * Carries a dictated text from the calling thread to the main thread, pastes it there and reports
 * the result. dispatch_text_insertion moves the operation to its pasting state and queues a
 * closure, which asks the coordinator again whether the operation is still current before it
 * pastes. A finished paste, a failed one and a refused closure all run the after-paste callback,
 * then close the operation, then reset the overlay and tray. An operation that is no longer
 * current leaves early and does none of this.
 */
#include "insertion/text_insertion_dispatch.h"

#include "core/log.h"
#include "insertion/paste.h"
#include "insertion/recording_overlay.h"

namespace quillora::insertion {

namespace {

constexpr std::string_view T = "quillora_app_lib::actions::paste";
using Instant = std::chrono::steady_clock::time_point;

// Counts UTF-8 code points by skipping continuation bytes (binary 10xxxxxx). For example "é" is
// the two bytes C3 A9; A9 & C0 is 80, so only C3 counts and the result is 1.
uint64_t count_scalars(const std::string& text) {
  uint64_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// `on_clipboard`: whether the clipboard holds the text now (the fallback copy, or the text
// a failed key combination left there). The text goes with it, for the notice's Copy
// action.
void emit_paste_failed(const InsertionServices& services, const std::string& reason, bool on_clipboard,
                       const std::string& text) {
  if (!services.observability.events) return;
  services.observability.events->emit(page_events::kPasteFailed, {reason, on_clipboard, text});
}

void reset_overlay_and_tray(const InsertionServices& services) {
  if (services.overlay) services.overlay->hide();
  if (services.tray) services.tray->change_tray_icon(TrayIconState::Idle);
}

// Does nothing without a profiler. The lock is held until fn returns, so the steps one call
// records stay together.
template <typename Fn>
void with_profiler(const std::shared_ptr<diagnostics::SharedProfiler>& profiler, Fn fn) {
  if (!profiler) return;
  std::lock_guard lock(profiler->mutex);
  fn(profiler->profiler);
}

void paste_on_main_thread(const InsertionServices& services, uint64_t op, const std::string& text,
                          Instant dispatched, const std::shared_ptr<diagnostics::SharedProfiler>& profiler, AfterPaste on_pasted) {
  log::info(T, "[PASTE] on_main_thread: checking op={} still active", op);
  // The operation may have been cancelled or replaced while the closure waited in the queue.
  // Returning here also skips the reset, so an overlay that a newer operation may be showing is
  // left alone.
  if (services.coordinator && !services.coordinator->is_current(op)) {
    log::info(T, "[PASTE] operation {} no longer active on main thread — paste aborted", op);
    return;
  }
  with_profiler(profiler, [&](auto& p) { p.record_step("paste_dispatch_wait", dispatched); });
  // Taken after the wait has been recorded, so that "paste_execute" measures the paste alone and
  // not the time in the queue.
  const Instant executed = services.clock->steady_now();
  auto pasted = paste(text, services);
  if (pasted) {
    log::debug(T, "Text pasted in {}ms", elapsed_ms(dispatched, *services.clock));
    with_profiler(profiler, [&](auto& p) {
      p.record_step("paste_execute", executed, std::string("ok"));
      p.mark_completed();
      p.finish(services.observability);
    });
    if (on_pasted) on_pasted();
    if (services.coordinator) services.coordinator->complete_operation(op, "pasted");
  } else {
    const std::string message = "Failed to paste transcription: " + pasted.error().message;
    log::error(T, "{}", message);
    // Has to come before the notice, which tells the page whether the clipboard holds the text.
    const bool copied = copy_to_clipboard_fallback(services, text);
    diagnostics::report_runtime_error(services.observability, "PASTE_FAILED", diagnostics::RuntimeErrorStage::paste,
                                      message, std::nullopt, std::nullopt, std::nullopt);
    // The second test matters when the fallback was not allowed or failed: the paste itself may
    // still have left the text there.
    emit_paste_failed(services, message, copied || pasted.error().code == kTextLeftOnClipboard, text);
    with_profiler(profiler, [&](auto& p) {
      // Records only the copy made here, so it can say false while the notice says the clipboard
      // holds the text.
      p.record_step("paste_execute", executed, std::string(copied ? "fallback_clipboard=true" : "fallback_clipboard=false"));
      p.set_error_code("PASTE_FAILED");
      p.finish(services.observability);
    });
    // The dictation is kept even when it could not be inserted.
    if (on_pasted) on_pasted();
    if (services.coordinator) services.coordinator->fail_operation(op, "paste-failed");
  }
  reset_overlay_and_tray(services);
}

}  // namespace

bool copy_to_clipboard_fallback(const InsertionServices& services, const std::string& text) {
  // Without a settings service the default values of AppSettings decide.
  const auto s = services.settings ? services.settings->get_settings() : settings::AppSettings{};
  if (s.clipboard_handling == settings::ClipboardHandling::DontModify) {
    log::info(T, "Paste failed, leaving clipboard unchanged because clipboard_handling=DontModify");
    return false;
  }
  if (!services.clipboard) return false;
  // A failed write also gives false: callers read the result as "the text is on the clipboard
  // now", not as "a copy was allowed".
  if (auto written = services.clipboard->write_text(text); !written) {
    log::error(T, "Fallback clipboard write failed after paste error: {}", written.error().message);
    return false;
  }
  log::info(T, "Paste failed, copied transcription to clipboard as fallback");
  return true;
}

// Gives no result back: the outcome is told through the coordinator, the page events and
// on_pasted. services.clock must be set, since it is used without a check, unlike the coordinator,
// overlay, tray and clipboard.
void dispatch_text_insertion(const InsertionServices& services, uint64_t operation_id, std::string text,
                             std::shared_ptr<diagnostics::SharedProfiler> profiler, AfterPaste on_pasted) {
  const Instant dispatched = services.clock->steady_now();
  log::info(T, "[PASTE] dispatch_text_insertion op={} text_len={}", operation_id, text.size());
  with_profiler(profiler, [&](auto& p) { p.set_transcription_chars(count_scalars(text)); });
  if (services.coordinator) {
    // A refused operation ends here without on_pasted, which keeps the rule that the callback
    // never runs for an operation that is no longer current.
    if (!services.coordinator->mark_pasting(operation_id)) {
      log::info(T,
                "[PASTE] mark_pasting returned false — operation {} already cancelled or superseded, skipping paste",
                operation_id);
      return;
    }
    log::info(T, "[PASTE] mark_pasting OK for op={}", operation_id);
  } else {
    diagnostics::emit_lifecycle_state(services.observability, diagnostics::TranscriptionLifecycleState::pasting,
                                      std::nullopt, std::nullopt, std::string("paste-dispatch"), true);
  }
  // Shared, not moved into the closure: when the closure is refused, the failure path below still
  // needs the callback. The text is copied into the closure for the same reason.
  auto on_pasted_shared = std::make_shared<AfterPaste>(std::move(on_pasted));
  // An unset run_on_main counts as a refusal. The closure holds its own copy of services, because
  // the caller's reference may be gone by the time it runs.
  const bool queued = services.run_on_main && services.run_on_main([services, operation_id, text, dispatched, profiler,
                                                                    on_pasted_shared] {
    paste_on_main_thread(services, operation_id, text, dispatched, profiler, std::move(*on_pasted_shared));
  });
  if (queued) return;
  const std::string message = "Failed to run paste on main thread: the main loop is shutting down";
  log::error(T, "{}", message);
  const bool copied = copy_to_clipboard_fallback(services, text);
  std::optional<uint64_t> current = services.coordinator ? services.coordinator->current_operation() : std::nullopt;
  diagnostics::report_runtime_error(services.observability, "PASTE_MAIN_THREAD_DISPATCH_FAILED",
                                    diagnostics::RuntimeErrorStage::paste, message, current, std::nullopt,
                                    std::nullopt);
  // No paste was tried, so only the fallback copy can have put the text on the clipboard.
  emit_paste_failed(services, message, copied, text);
  with_profiler(profiler, [&](auto& p) {
    p.record_step("paste_dispatch_wait", dispatched, std::string("dispatch-failed"));
    p.set_error_code("PASTE_MAIN_THREAD_DISPATCH_FAILED");
    p.finish(services.observability);
  });
  // The dictation is kept even when it could not be inserted.
  if (*on_pasted_shared) (*on_pasted_shared)();
  if (services.coordinator) services.coordinator->fail_operation(operation_id, "paste-dispatch-failed");
  reset_overlay_and_tray(services);
}

}  // namespace quillora::insertion
