#include "shell/run_events.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <thread>

#include "core/log.h"
#include "framework/app_event_sink.h"
#include "framework/windows.h"
#include "llm/agent_overlay.h"
#include "llm/llama_server.h"
#include "shell/main_window.h"
#include "shell/process_flags.h"
#include "shell/shortcut_startup.h"
#include "shell/tray_icon.h"
#include "transcription/transcription_manager.h"

namespace quillora::shell {

void handle_run_event(framework::App& app, framework::RunEvent& event) {
  // No llama-server child outlives the program.
  if (event.kind == framework::RunEventKind::Exit) {
    if (auto slot = app.state<llm::LlamaServerSlot>()) llm::stop_llama_server_process(*slot);
    // A model load still running (optimising a model takes seconds) is left unfinished:
    // the program ends without waiting for it (see run.cpp).
    if (auto engine = app.state<transcription::TranscriptionManager>(); engine && engine->abandon_running_load()) {
      MODEL_LOAD_ABANDONED.store(true);
      log::info(log::kAppTarget, "[shutdown] the speech model load in progress is abandoned");
    }
    return;
  }
  if (event.kind != framework::RunEventKind::ExitRequested || event.exit_request == nullptr) return;
  // Held back only while the tray can bring the program back: without it, a program
  // whose last window has gone would run on where nothing reaches it.
  if (!tray_reachable(app)) return;
  if (TRAY_QUIT_REQUESTED.load(std::memory_order_relaxed)) return;
  if (event.exit_request->code() == framework::kRestartExitCode) return;
  event.exit_request->prevent();
}

void schedule_model_unload_probe(framework::App& app, std::string reason, std::chrono::milliseconds delay) {
  std::weak_ptr<framework::App> weak = app.weak_from_this();
  std::thread([weak, reason = std::move(reason), delay] {
    std::this_thread::sleep_for(delay);
    auto owner = weak.lock();
    auto hold = owner ? owner->hold_for_work() : nullptr;
    if (!hold) return;
    // Before the speech engine is registered there is nothing to unload and nothing is said.
    auto engine = owner->state<transcription::TranscriptionManager>();
    if (!engine) return;
    log::info(log::kAppTarget, "[startup] probing background model unload after {}", reason);
    engine->maybe_unload_immediately(reason);
  }).detach();
}

namespace {
// Whether this run has said that its main window was minimised for want of a tray.
struct MinimisedWithoutTrayNotice {
  bool told = false;
};

// Without a tray to hide it in, the closed main window goes to the taskbar, minimised:
// hiding it would leave nothing on the desktop to bring it back. The first time in a run
// the pages say so (the program keeps running for its shortcut).
void minimise_main_window_without_tray(framework::App& app, framework::Windows* windows, const std::string& label,
                                       std::string_view why) {
  if (windows) {
    if (Status minimised = windows->minimize(label); !minimised)
      log::warn(log::kAppTarget, "[window-close] the main window could not be minimised, it stays open: {}",
                minimised.error().message);
  }
  log::info(log::kAppTarget,
            "[window-close] the main window is minimised instead of hidden ({}); Quillora keeps running for its "
            "shortcut",
            why);
  auto notice = app.state<MinimisedWithoutTrayNotice>();
  if (!notice) {
    notice = std::make_shared<MinimisedWithoutTrayNotice>();
    app.manage(notice);
  }
  if (notice->told) return;
  notice->told = true;
  app.emit(page_events::kMainWindowMinimisedWithoutTray, {});
}

// glibc keeps the pages of what a busy stretch freed (a start-up's settings and pages,
// the page's replies and events and the toolkit's drawing for a window just hidden): they
// go back to the system a moment later, when the replies in flight are done.
constexpr std::chrono::seconds kHeapReleaseDelay{2};
}  // namespace

void release_heap_soon(framework::App& app) {
  std::weak_ptr<framework::App> weak = app.weak_from_this();
  std::thread([weak] {
    std::this_thread::sleep_for(kHeapReleaseDelay);
    auto owner = weak.lock();
    auto hold = owner ? owner->hold_for_work() : nullptr;
    if (!hold) return;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
  }).detach();
}

void handle_window_event(framework::App& app, framework::WindowEvent& event) {
  if (event.kind() == framework::WindowEventKind::ThemeChanged) {
    log::info(log::kAppTarget, "Theme changed to: {}", event.theme() == framework::Theme::Dark ? "Dark" : "Light");
    return;
  }
  if (event.kind() == framework::WindowEventKind::FocusLost) {
    if (event.label() == kMainWindowLabel) stop_binding_capture_on_focus_loss(app);
    return;
  }
  if (event.kind() != framework::WindowEventKind::CloseRequested) return;
  auto windows = app.state<framework::Windows>();
  if (event.label() != kMainWindowLabel) {
    event.prevent_close();
    if (windows) (void)windows->hide(event.label());
    return;
  }
  const auto unreachable = tray_unreachable_reason(app);
  const bool tray_visible = !unreachable;
  log::info(log::kAppTarget,
            "[window-close] main CloseRequested tray_visible={} destroy_for_ram_recovery={} background_lean_launch={}",
            tray_visible, true, BACKGROUND_LEAN_LAUNCH.load(std::memory_order_relaxed));
  event.prevent_close();
  if (!tray_visible) {
    minimise_main_window_without_tray(app, windows.get(), event.label(), *unreachable);
    schedule_model_unload_probe(app, "main window minimised without tray");
    return;
  }
  if (windows) (void)windows->hide(event.label());
  schedule_model_unload_probe(app, "main window hidden to tray");
  release_heap_soon(app);
}

void handle_page_listen(framework::App& app, const framework::PageListen& listen) {
  // The agent panel is made on first use, after its first response was sent: the response
  // goes to its page again once the page listens for it (a page load's end may come
  // before the page's script runs).
  if (listen.label == llm::kAgentOverlayLabel && listen.event == "agent-response") {
    framework::AppEventSink events(app.shared_from_this());
    llm::resend_agent_response(events);
  }
}

void handle_page_load(framework::App& app, const framework::PageLoad& load) {
  if (load.label != kMainWindowLabel) return;
  bool started = load.stage == framework::PageLoadStage::Started;
  if (started) {
    MAIN_PAGE_LOADED.store(false);
    MAIN_PAGE_READY_HANDLED.store(false);
  }
  log::info(log::kAppTarget, "Main webview page load {}: {}", started ? "Started" : "Finished", load.url);
  if (started) return;
  MAIN_PAGE_LOADED.store(true);
  if (MAIN_WINDOW_AWAITING_READY.load()) {
    log::info(log::kAppTarget, "Main webview finished loading before frontend-ready; preparing main window bounds");
    prepare_main_window_bounds(app);
  }
}

}  // namespace quillora::shell
