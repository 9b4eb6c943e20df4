#include "insertion/paste.h"

#include <unistd.h>

#include <fmt/ranges.h>

#include "core/log.h"
#include "diagnostics/runtime_observability.h"
#include "insertion/app_context_detection.h"
#include "insertion/app_context_state.h"
#include "insertion/external_script.h"
#include "insertion/key_sequences.h"
#include "insertion/smart_paste.h"
#include "platform/own_input.h"
#include "settings/external_script.h"

namespace quillora::insertion {

using settings::PasteMethod;
using std::chrono::milliseconds;

namespace {

constexpr std::string_view T = kClipboardLogTarget;

// This thread is inside paste(), holding the input simulator's lock.
thread_local bool t_pasting = false;

// The keys of a clipboard paste as the user knows them.
std::string_view paste_key_name(PasteMethod method) {
  switch (method) {
    case PasteMethod::CtrlV: return "Ctrl+V";
    case PasteMethod::ShiftInsert: return "Shift+Insert";
    default: return "Ctrl+Shift+V";
  }
}

std::string_view clipboard_handling_name(settings::ClipboardHandling h) {
  return h == settings::ClipboardHandling::CopyToClipboard ? "CopyToClipboard" : "DontModify";
}

// Tells the user which formats of their clipboard are gone, without failing the paste.
void tell_formats_lost(const diagnostics::ObservabilityContext& observability, const std::string& what) {
  log::info(T, "[PASTE] the user is told {}: {}", kClipboardFormatsLost, what);
  diagnostics::report_runtime_notice(observability, std::string(kClipboardFormatsLost),
                                     diagnostics::RuntimeErrorStage::paste, what, std::nullopt, std::nullopt,
                                     std::nullopt);
}

// `read_confirms`: the keys are the window's only by a guess (a terminal the table does
// not name), and only its reading the text says that it took them.
Status paste_via_clipboard(const std::string& text, PasteMethod method, context::AppContextCategory category,
                           std::optional<uint64_t> target_window, bool read_confirms, const settings::AppSettings& s,
                           platform::InputSimulator& sim, const InsertionServices& services) {
  log::info(T, "[PASTE] paste_via_clipboard: method={} text_len={} delay={}ms", paste_method_log_name(method),
            text.size(), s.paste_delay_ms);
  // A restore still pending holds the user's clipboard: keep it instead of our own last
  // paste.
  std::optional<framework::ClipboardContents> saved =
      services.restores ? services.restores->take_pending() : std::nullopt;
  // Whether `saved` is what the user's clipboard held (false when it could not be read).
  bool saved_is_theirs = true, freshly_read = false;
  if (!saved) {
    freshly_read = true;
    auto read = services.clipboard->read_all(framework::kClipboardSaveLimit);
    saved_is_theirs = read.has_value();
    if (!read)
      log::warn(T, "[PASTE] the user's clipboard could not be read ({}); it is not put back after the paste",
                read.error().message);
    saved = read ? std::move(*read) : framework::ClipboardContents();
    if (!saved->lost.empty())
      log::warn(T, "[PASTE] the clipboard's owner went away or stopped answering while it was saved; lost, and not put "
                "back: {}",
                fmt::join(saved->lost, ", "));
    if (saved->over_limit)
      log::warn(T, "[PASTE] the clipboard holds more than {} MiB; only its text is saved and put back",
                framework::kClipboardSaveLimit >> 20);
  }
  log::info(T, "[PASTE] saved clipboard content (len={}, formats={}), writing new text to clipboard",
            saved->text.size(), saved->formats.size());
  if (category == context::AppContextCategory::email) {
    if (auto w = services.clipboard->write_html(html_fragment(text), text); !w)
      return fail("Failed to write HTML to clipboard: " + w.error().message);
  } else if (auto w = services.clipboard->write_text(text); !w) {
    return fail("Failed to write to clipboard: " + w.error().message);
  }
  log::info(T, "[PASTE] text written to clipboard, sleeping {}ms before sending key combo", s.paste_delay_ms);
  services.sleep(milliseconds(s.paste_delay_ms));
  // Whoever read our text before the keys went, or reads it without owning the window
  // they go to, is not the target.
  services.clipboard->expect_target_read(target_window);
  log::info(T, "[PASTE] sending paste key combo ({})", paste_method_log_name(method));
  Status sent = ok();
  switch (method) {
    case PasteMethod::CtrlV:
      log::info(T, "[PASTE] sending Ctrl+V");
      sent = send_ctrl_v(sim, services.sleep);
      break;
    case PasteMethod::ShiftInsert:
      log::info(T, "[PASTE] sending Shift+Insert");
      sent = send_shift_insert(sim, services.sleep);
      break;
    default:
      log::info(T, "[PASTE] sending Ctrl+Shift+V");
      sent = send_ctrl_shift_v(sim, services.sleep);
      break;
  }
  // Not pasted: with the clipboard the user's to keep, theirs goes back now (the text is in
  // the history); else the text stays where they can paste it by hand, and they are told
  // so. A clipboard we could not read cannot go back: the text stays, and that is said.
  const auto not_pasted = [&](const std::string& reason, const std::string& reason_when_left) -> Status {
    if (s.clipboard_handling == settings::ClipboardHandling::DontModify && saved_is_theirs) {
      if (auto put = services.clipboard->put_back(*saved); put) {
        log::info(T, "[PASTE] not pasted; {} (clipboard_handling=DontModify)",
                  *put ? "the user's clipboard is put back" : "the clipboard changed since, and stays");
        return fail(reason);
      } else {
        log::warn(T, "[PASTE] not pasted, and the user's clipboard could not be put back: {}", put.error().message);
      }
    }
    return fail_code(std::string(kTextLeftOnClipboard), reason_when_left);
  };
  if (!sent) return not_pasted(sent.error().message, sent.error().message);
  log::info(T, "[PASTE] key combo sent successfully");
  if (read_confirms && !services.clipboard->wait_for_target_read(kUnlistedTerminalReadWait)) {
    // The keys went to a window that may not take them: the text is not reported as
    // pasted.
    log::warn(T, "[PASTE] the terminal did not ask for the text within {}ms of {}", kUnlistedTerminalReadWait.count(),
              paste_method_log_name(method));
    const std::string reason = "the terminal did not take " + std::string(paste_key_name(method));
    return not_pasted(reason, reason + "; the text was left on the clipboard");
  }
  // The text is left on the clipboard on purpose, or there is nothing of the user's to
  // put back (the clipboard was empty): no restore.
  if (s.clipboard_handling == settings::ClipboardHandling::CopyToClipboard || saved->empty()) return ok();
  // What of theirs cannot come back is said now, beside the pasted text's own notice.
  if (freshly_read && !saved->lost.empty())
    tell_formats_lost(services.observability,
                      fmt::format("Pasted; the clipboard's owner did not give, and cannot get back: {}",
                                  fmt::join(saved->lost, ", ")));
  else if (freshly_read && saved->over_limit)
    tell_formats_lost(services.observability,
                      fmt::format("Pasted; the clipboard held over the limit of {} MiB: only its text comes back",
                                  framework::kClipboardSaveLimit >> 20));
  const milliseconds delay(s.paste_delay_ms >= 151 ? s.paste_delay_ms : 150);
  log::info(T, "[PASTE] scheduling clipboard restore in {}ms", delay.count());
  if (services.restores && services.scheduler)
    restore_clipboard_later(services, services.restores->schedule(std::move(*saved)), delay);
  return ok();
}

}  // namespace

std::string html_fragment(std::string_view text) {
  std::string out = "<span>";
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\n': out += "<br>"; break;
      default: out += c;
    }
  }
  return out + "</span>";
}

void restore_clipboard_later(const InsertionServices& services, uint64_t ticket, milliseconds delay) {
  auto restores = services.restores;
  auto clipboard = services.clipboard;
  const diagnostics::ObservabilityContext observability = services.observability;
  // The scheduled steps hold their scheduler weakly: a step it keeps must not keep it.
  std::weak_ptr<DelayScheduler> scheduler = services.scheduler;
  struct Step {
    static void run(std::shared_ptr<ClipboardRestoreState> restores, std::shared_ptr<framework::Clipboard> clipboard,
                    std::weak_ptr<DelayScheduler> scheduler, diagnostics::ObservabilityContext observability,
                    uint64_t ticket, milliseconds first_delay, milliseconds waited) {
      if (!restores->is_pending(ticket)) return;
      if (!clipboard->holds_own_text()) {
        // Someone else put something there since: theirs stays.
        restores->claim(ticket);
        log::info(T, "[PASTE] clipboard changed since the paste; not restoring");
        return;
      }
      if (!clipboard->own_text_read() && waited < kRestoreReadWait) {
        if (auto later = scheduler.lock()) {
          later->after(kRestorePoll, [=] {
            run(restores, clipboard, scheduler, observability, ticket, first_delay, waited + kRestorePoll);
          });
          return;
        }
      }
      auto saved = restores->claim(ticket);
      if (!saved) return;
      const bool read = clipboard->own_text_read();
      log::info(T, "[PASTE] restoring original clipboard content asynchronously (len={}, formats={}) {}ms after the "
                "paste keys, {}",
                saved->text.size(), saved->formats.size(), (first_delay + waited).count(),
                read ? "once the target had read the text" : "no read by the target seen");
      // Taken only while it is still ours when it is taken: a copy made since the check
      // above stays.
      if (auto put = clipboard->put_back(*saved); put && !*put) {
        log::info(T, "[PASTE] clipboard changed since the paste; not restoring");
      } else if (!put) {
        log::warn(T, "[PASTE] the user's clipboard could not be put back: {}", put.error().message);
        std::vector<std::string> targets;
        for (const framework::ClipboardFormat& f : saved->formats) targets.push_back(f.target);
        if (targets.empty()) targets.push_back("UTF8_STRING");
        tell_formats_lost(observability,
                          fmt::format("Pasted; the clipboard could not be put back: {}", fmt::join(targets, ", ")));
      }
    }
  };
  services.scheduler->after(
      delay, [=] { Step::run(restores, clipboard, scheduler, observability, ticket, delay, milliseconds(0)); });
}

namespace {

// Where the keys would go now.
struct PasteTarget {
  std::optional<std::string> receiver;  // the program, for the log
  TerminalPaste terminal = TerminalPaste::not_a_terminal;
  std::optional<uint64_t> target_window;
  std::optional<uint32_t> target_process;
};

// The window the keys would reach now. When the target closed or lost the focus, that
// may be one of ours: the text never goes there.
Result<PasteTarget> paste_target(PasteMethod method, const std::optional<context::AppTranscriptionContext>& last,
                                 const InsertionServices& services) {
  PasteTarget target;
  target.receiver = last ? last->process_name : std::nullopt;
  // Terminals paste with their own key, or take the text typed when they have none.
  target.terminal = target.receiver ? terminal_paste_for_process(*target.receiver) : TerminalPaste::not_a_terminal;
  if (method != PasteMethod::None && services.foreground) {
    const platform::ForegroundReading now = services.foreground->read();
    target.target_window = services.foreground->active_window_id();
    target.target_process = now.process_id;
    if (now.process_id && *now.process_id == static_cast<uint32_t>(getpid())) {
      log::warn(T, "[PASTE] the focused window is one of Quillora's own; nothing is pasted");
      return fail_code(std::string(kOwnWindowFocused), std::string(kOwnWindowFocusedReason));
    }
    if (now.has_window) {
      target.receiver = program_name_of(now);
      if (now.window_class) *target.receiver += " (" + *now.window_class + ")";
      target.terminal = terminal_paste_for_window(now);
    }
  }
  return target;
}

// The text put in by the method chosen: typed, pasted from the clipboard, or handed to the
// external script; PasteMethod::None puts nothing in.
Status insert_text_by(PasteMethod inserted_by, const std::string& text, context::AppContextCategory category,
                      std::optional<uint64_t> target_window, bool read_confirms, const settings::AppSettings& s,
                      platform::InputSimulator& sim, const InsertionServices& services) {
  switch (inserted_by) {
    case PasteMethod::Direct: {
      platform::OwnInputScope own;
      if (auto typed = sim.type_text(text); !typed) return fail("Failed to send text directly: " + typed.error().message);
      break;
    }
    case PasteMethod::None:
      log::info(T, "[PASTE] PasteMethod::None — no text will be inserted, only clipboard will be updated");
      break;
    case PasteMethod::ExternalScript: {
      if (!s.external_script_path || s.external_script_path->empty())
        return fail("External script path is not configured");
      auto resolved = settings::resolve_external_script_path(*s.external_script_path);
      if (!resolved) return tl::unexpected(resolved.error());
      if (auto ran = run_external_paste_script(text, *resolved); !ran) return ran;
      break;
    }
    default:
      if (auto pasted = paste_via_clipboard(text, inserted_by, category, target_window, read_confirms, s, sim, services);
          !pasted)
        return pasted;
  }
  return ok();
}

}  // namespace

Status paste(std::string text, const InsertionServices& services) {
  const auto start = services.clock->steady_now();
  const settings::AppSettings s = services.settings ? services.settings->get_settings() : settings::AppSettings{};
  log::info(T, "[PASTE] paste() called: method={}, delay={}ms, text_len={}, trailing_space={}, auto_submit={}",
            paste_method_log_name(s.paste_method), s.paste_delay_ms, text.size(), s.append_trailing_space,
            s.auto_submit);
  if (!services.input || !services.input->simulator) {
    log::warn(T, "[PASTE] InputSimulationState not initialized in app state!");
    return fail("InputSimulation state not initialized");
  }
  // A paste waiting for the clipboard runs the main loop, which may start the next
  // dictation's paste on this same thread: it must not wait for the lock it holds.
  if (t_pasting) {
    log::warn(T, "[PASTE] a paste is still waiting for its target; this one is not pasted");
    return fail("another paste is still in progress; the text was not pasted");
  }
  std::lock_guard lock(services.input->mutex);
  t_pasting = true;
  struct EndOfPaste {
    ~EndOfPaste() { t_pasting = false; }
  } end_of_paste;
  log::info(T, "[PASTE] InputSimulation lock acquired, proceeding with paste");
  platform::InputSimulator& sim = *services.input->simulator;

  auto category = context::AppContextCategory::unknown;
  int64_t smart_paste_ms = 0;
  const PasteMethod method = s.paste_method;
  std::optional<context::AppTranscriptionContext> last;
  if (services.contexts) last = services.contexts->last_context();

  auto target = paste_target(method, last, services);
  if (!target) return tl::unexpected(target.error());
  const auto& [receiver, terminal, target_window, target_process] = *target;
  const bool by_clipboard_key =
      method == PasteMethod::CtrlV || method == PasteMethod::ShiftInsert || method == PasteMethod::CtrlShiftV;
  PasteMethod inserted_by = method;
  const bool unlisted_terminal = terminal == TerminalPaste::unlisted_ctrl_shift_v;
  if (by_clipboard_key && (terminal == TerminalPaste::ctrl_shift_v || unlisted_terminal))
    inserted_by = PasteMethod::CtrlShiftV;
  if (by_clipboard_key && terminal == TerminalPaste::typed) inserted_by = PasteMethod::Direct;
  if (inserted_by != method)
    log::info(T, "[PASTE] terminal {}: inserting by {} instead of {}", *receiver, paste_method_log_name(inserted_by),
              paste_method_log_name(method));

  if (method != PasteMethod::None && method != PasteMethod::CtrlShiftV) {
    if (last) category = last->category;
    const auto smart_start = services.clock->steady_now();
    const PasteWindow into{services.contexts ? services.contexts->last_insertion() : std::nullopt, target_window,
                           smart_start, target_process};
    text = apply_smart_paste(std::move(text), category, services.caret.get(), &into);
    smart_paste_ms = elapsed_ms(smart_start, *services.clock);
  }
  if (s.append_trailing_space) text += ' ';

  if (auto inserted =
          insert_text_by(inserted_by, text, category, target_window, by_clipboard_key && unlisted_terminal, s, sim, services);
      !inserted) {
    if (services.contexts) services.contexts->forget_insertion();
    return inserted;
  }
  // The caret of that window follows the text now, for the next paste into it; a Return
  // sent after it moves it to a new line.
  if (services.contexts) {
    const bool into_window = inserted_by != PasteMethod::None && inserted_by != PasteMethod::ExternalScript;
    if (into_window && target_window && !s.auto_submit)
      services.contexts->remember_insertion({*target_window, text, services.clock->steady_now(), target_process});
    else
      services.contexts->forget_insertion();
  }

  if (method != PasteMethod::None && s.auto_submit) {
    log::info(T, "[PASTE] auto_submit enabled, sending return key ({})", auto_submit_log_name(s.auto_submit_key));
    services.sleep(milliseconds(50));
    // The text is in already: a failed submit key is no failed paste.
    if (auto submitted = send_submit(sim, s.auto_submit_key); !submitted)
      log::warn(T, "[PASTE] text inserted but the submit key failed: {}", submitted.error().message);
  }

  if (method == PasteMethod::None || s.clipboard_handling == settings::ClipboardHandling::CopyToClipboard) {
    if (auto copied = services.clipboard->write_text(text); !copied) {
      if (method == PasteMethod::None) return fail("Failed to copy to clipboard: " + copied.error().message);
      log::warn(T, "[PASTE] text inserted but copying it to the clipboard failed: {}", copied.error().message);
    } else {
      log::info(T, "[PASTE] text also copied to clipboard (clipboard_handling={})",
                clipboard_handling_name(s.clipboard_handling));
    }
  }
  log::info(T, "[PASTE] paste() completed successfully total_ms={} smart_paste_ms={}", elapsed_ms(start, *services.clock),
            smart_paste_ms);
  return ok();
}

Status copy_selection_blocking(const InsertionServices& services) {
  if (!services.input || !services.input->simulator) return fail("InputSimulation state not initialized");
  std::lock_guard lock(services.input->mutex);
  return send_copy_shortcut(*services.input->simulator, services.sleep);
}

}  // namespace quillora::insertion
