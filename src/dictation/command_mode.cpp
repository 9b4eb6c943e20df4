/*
 * Carries a selected text through copy, spoken command, language model and paste.
 * CommandMode::start checks that a run is possible and creates one; from there each step either
 * schedules the next on the timer, the blocking pool or the main thread, or ends the run. The run
 * object holds all state between steps and is owned only by the pending step, so it goes away when
 * nothing more is scheduled. Failures before the recording send an error event alone, later ones
 * are followed by the finished event, and both paths try to put the earlier clipboard text back.
 */
#include "dictation/command_mode.h"

#include <fmt/format.h>

#include <atomic>
#include <exception>

#include "audio/recording_manager.h"
#include "core/log.h"
#include "core/text.h"
#include "insertion/paste.h"
#include "llm/chat_target.h"
#include "settings/builtin_entries.h"
#include "settings/settings_store.h"

namespace quillora::dictation {

namespace {

constexpr std::string_view T = kCommandModeLogTarget;

// The answer is pasted with nothing removed but its outer whitespace, so the prompt has to rule
// out explanations, quotes and markdown.
constexpr std::string_view kSystemPrompt =
    "Tu es un assistant d'édition de texte. L'utilisateur te fournit un texte sélectionné et une commande vocale. "
    "Applique la commande au texte et retourne UNIQUEMENT le texte résultant, sans explication, sans guillemets, "
    "sans balises markdown. Retourne seulement le texte transformé, rien d'autre.";

bool blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

// With these methods the answer itself passes through the clipboard, so a paste can leave a
// pending restore that restore_clipboard has to deal with.
bool pastes_through_clipboard(const settings::AppSettings& s) {
  using settings::PasteMethod;
  return s.paste_method == PasteMethod::CtrlV || s.paste_method == PasteMethod::ShiftInsert ||
         s.paste_method == PasteMethod::CtrlShiftV;
}

// One run, from the copy to the paste. Each step schedules the next and keeps the run
// alive through its own reference; steps never overlap.
class CommandModeRun final : public std::enable_shared_from_this<CommandModeRun> {
 public:
  explicit CommandModeRun(const CommandModeServices& s) : s_(s) {}

  void begin() {
    after(kCommandCopyDelay, [](CommandModeRun& run) { run.capture(); });
  }

 private:
  using Step = void (*)(CommandModeRun&);

  void after(std::chrono::milliseconds delay, Step step) {
    // shared_from_this needs the run to be owned by a shared_ptr already, which is how
    // CommandMode::start creates it. The step is a plain function pointer, so it can capture
    // nothing and anything it needs must be a member.
    auto self = shared_from_this();
    s_.timer->after(delay, [self, step] { step(*self); });
  }

  // Runs `work` on the blocking pool; an exception it throws goes to `failed`.
  void on_blocking(std::function<void(CommandModeRun&)> work, std::function<void(CommandModeRun&, std::string)> failed) {
    auto self = shared_from_this();
    auto job = [self, work = std::move(work), failed = std::move(failed)] {
      try {
        work(*self);
      } catch (const std::exception& e) {
        failed(*self, e.what());
      } catch (...) {
        failed(*self, "unknown failure");
      }
    };
    // Without a pool the job runs at once on the calling thread, with the same exception handling.
    if (s_.blocking)
      s_.blocking->post(std::move(job));
    else
      job();
  }

  // type_identity_t leaves the payload out of type deduction, so P comes from the event alone and
  // callers can pass a braced list.
  template <typename P>
  void emit(const Event<P>& event, const std::type_identity_t<P>& payload) {
    if (s_.events) s_.events->emit(event, payload);
  }

  void error(const std::string& message) {
    log::warn(T, "Command mode error: {}", message);
    emit(page_events::kCommandModeError, {message});
  }

  // A failure before the recording started: the error alone.
  void fail(const std::string& message) {
    error(message);
    // This does nothing when the failure came before the copy, since copied_ is still false then.
    restore_clipboard(false);
  }

  // A failure after the recording started: the error, then the end.
  void fail_and_finish(const std::string& message) {
    error(message);
    finish(false);
  }

  // Sent after success and failure alike, so a page that saw the start also sees the end. The flag
  // tells the clipboard step whether the answer was really inserted.
  void finish(bool pasted) {
    emit(page_events::kCommandModeFinished, {});
    restore_clipboard(pasted);
  }

  // A missing clipboard, a failed read and an empty clipboard all give an empty string. Callers
  // cannot tell them apart, and an empty earlier_ therefore means there is nothing to put back.
  std::string read_clipboard() {
    if (!ins_.clipboard) return {};
    auto text = ins_.clipboard->read_text();
    return text ? *text : std::string();
  }

  // --- capture of the selection -----------------------------------------------------

  void capture() {
    // Fetched once and kept, so the copy, the paste and the restore of one run work with the same
    // services.
    ins_ = s_.insertion ? s_.insertion() : insertion::InsertionServices{};
    // Must be read before the copy: it is both the text to put back later and the value that shows
    // whether the clipboard has changed.
    earlier_ = read_clipboard();
    if (!ins_.input || !ins_.input->simulator) return fail("Système d'entrée non initialisé.");
    // The answer goes back only into the window the selection came from.
    if (s_.foreground) window_ = s_.foreground->active_window_id();
    on_blocking(
        [](CommandModeRun& run) {
          // A failed copy is only logged. Polling goes on, because the selection may still be
          // found as the primary selection.
          if (auto copied = insertion::copy_selection_blocking(run.ins_); !copied)
            log::warn(T, "Command mode: Ctrl+C simulation failed: {}", copied.error().message);
          // Set before polling is scheduled, and even after a failed copy, as the clipboard may
          // have been touched. The restore compares contents before it writes anything directly.
          run.copied_ = true;
          run.poll_clipboard(0);
        },
        [](CommandModeRun& run, const std::string& why) {
          log::error(T, "Command mode: the blocking copy task failed: {}", why);
          run.fail("Erreur lors de la copie du texte sélectionné.");
        });
  }

  void poll_clipboard(int attempt) {
    // The attempt is kept in a member because the timer step cannot capture it.
    attempt_ = attempt;
    after(kCommandClipboardPoll, [](CommandModeRun& run) { run.check_clipboard(); });
  }

  void check_clipboard() {
    const int attempt = attempt_;
    selection_ = read_clipboard();
    // Text equal to the earlier clipboard is taken as "not copied yet". If the clipboard held
    // "abc" and now holds "def", the copy has arrived; while it still holds "abc", the wait goes
    // on.
    if (selection_ != earlier_ && !blank(selection_)) {
      log::debug(T, "Command mode: clipboard updated on attempt {}", attempt + 1);
      return selection_captured();
    }
    // X11 has no copy message to send: a program that ignored the shortcut still shows
    // its selection as the primary selection.
    if (attempt == 0 && ins_.clipboard) {
      if (auto primary = ins_.clipboard->read_primary_text(); primary && !blank(*primary) && *primary != earlier_) {
        log::debug(T, "Command mode: primary selection taken on attempt {}", attempt + 1);
        selection_ = std::move(*primary);
        // The selection was not seen on the clipboard in this case, so the restore must not treat
        // clipboard text equal to it as our own copy.
        from_primary_ = true;
        return selection_captured();
      }
    }
    // Attempts run from 0 to 3 with 100 ms before each, so the last check comes about 400 ms after
    // the copy. Then selection_captured reports why nothing usable was found.
    if (attempt + 1 < kCommandClipboardChecks) return poll_clipboard(attempt + 1);
    selection_captured();
  }

  void selection_captured() {
    if (blank(selection_)) return fail("Sélectionne du texte avant d'utiliser le Command Mode.");
    // An unchanged clipboard is no proof that a copy took place. Selecting the very text that was
    // already on the clipboard therefore ends here too.
    if (selection_ == earlier_)
      return fail("Impossible de capturer le texte sélectionné — sélectionne du texte puis réessaie.");
    log::debug(T, "Command mode: captured {} chars of selected text", selection_.size());
    start_recording();
  }

  // --- recording of the spoken command ----------------------------------------------

  void start_recording() {
    if (!s_.recorder || !s_.recorder->try_start_recording(std::string(kCommandModeBinding)))
      return fail("Failed to start recording (a dictation may already be in progress).");
    log::info(T, "Command mode: recording started, max {} s", kCommandMaxRecordingSecs);
    // From this event on, failures must go through fail_and_finish or finish, so that the page is
    // told the run is over.
    emit(page_events::kCommandModeStarted, {kCommandMaxRecordingSecs});
    // Set before the callback below is made, because the callback takes a copy of it.
    recording_start_ = s_.clock->steady_now();
    // The callback holds the shared counter, the start time and the clock, but not the run. A late
    // frame can then do no harm to a run that has ended, and the filled slot does not keep the run
    // alive.
    s_.recorder->set_speech_activity(
        [last = last_speech_ms_, start = recording_start_, clock = s_.clock](bool silent) {
          if (!silent) last->store(elapsed_ms(start, *clock));
        });
    after(kCommandRecordingCheck, [](CommandModeRun& run) { run.check_recording(); });
  }

  void check_recording() {
    const int64_t elapsed = elapsed_ms(recording_start_, *s_.clock);
    // The limit is tested before the silence, so it also ends a recording in which nobody speaks.
    // It takes effect at the first check at or after 8000 ms.
    if (elapsed >= kCommandMaxRecordingSecs * 1000) {
      log::debug(T, "[CommandMode] max duration {}s reached — stopping", kCommandMaxRecordingSecs);
      return stop_recording();
    }
    const int64_t last = last_speech_ms_->load();
    // Silence can stop the recording only once speech was heard at 500 ms or later. A sound at 300
    // ms followed by nothing does not arm it, and the recording runs to its limit.
    if (last >= kCommandSpeechStartGuardMs) {
      // The audio worker may store a newer time after elapsed was read; the comparison keeps the
      // unsigned difference from wrapping. With elapsed 3300 and last speech at 2100 the silence
      // is 1200 ms, which just reaches the default threshold.
      const uint64_t silence = elapsed > last ? static_cast<uint64_t>(elapsed - last) : 0;
      const uint64_t adaptive = s_.recorder->adaptive_silence_threshold_ms();
      const uint64_t threshold = adaptive != 0 ? adaptive : kCommandDefaultSilenceMs;
      if (silence >= threshold) {
        log::debug(T, "[CommandMode] silence {}ms >= threshold {}ms — auto-stop", silence, threshold);
        return stop_recording();
      }
    }
    after(kCommandRecordingCheck, [](CommandModeRun& run) { run.check_recording(); });
  }

  void stop_recording() {
    // The slot is emptied first, so this run's callback does not stay behind in the recorder.
    s_.recorder->set_speech_activity(nullptr);
    auto samples = s_.recorder->stop_recording(std::string(kCommandModeBinding));
    // No recording and an empty one are treated alike. The start event has gone out by now, hence
    // the ending with a finished event.
    if (!samples || samples->empty()) return fail_and_finish("No audio captured for the command.");
    log::info(T, "Command mode: {} samples captured ({:.1f} s)", samples->size(),
              static_cast<double>(samples->size()) / 16000.0);
    emit(page_events::kCommandModeProcessing, {});
    samples_ = std::move(*samples);
    on_blocking([](CommandModeRun& run) { run.recognize_command(); },
                [](CommandModeRun& run, const std::string& why) {
                  log::error(T, "Command mode transcription task panicked: {}", why);
                  run.finish(false);
                });
  }

  // --- transcription and the language model (blocking pool) ------------------------

  void recognize_command() {
    // The samples are moved out, so this step can run only once per recording. A missing engine is
    // turned into an ordinary error and takes the same path as a failed recognition.
    Result<transcription::TranscriptionOutput> output =
        s_.transcribe ? s_.transcribe(std::move(samples_))
                  : Result<transcription::TranscriptionOutput>(quillora::fail("the speech engine is not initialized"));
    if (!output) {
      log::error(T, "Command mode transcription error: {}", output.error().message);
      return fail_and_finish("Error transcribing the command.");
    }
    command_ = trim_unicode_whitespace(output->text);
    if (command_.empty()) return fail_and_finish("Voice command not recognized. Please try again.");
    // The spoken command is the user's text: debug only.
    log::debug(T, "Command mode: transcribed command = «{}»", command_);
    // The request is posted as a job of its own, so an exception in it is reported as a
    // language-model error and not handled as a failed transcription.
    on_blocking([](CommandModeRun& run) { run.ask_language_model(); },
                [](CommandModeRun& run, const std::string& why) {
                  log::error(T, "Command mode LLM call failed: {}", why);
                  run.fail_and_finish(fmt::format("Erreur LLM : {}", why));
                });
  }

  void ask_language_model() {
    // Read now and not at the start, so a provider or model changed while the user was speaking is
    // the one used. This is also why the provider is checked again.
    const auto settings = s_.settings->get_settings();
    // The built-in provider's key is the sign-in token, as for post-processing.
    const llm::ChatTarget target =
        llm::resolve_chat_target(settings, [this] { return llm::read_sign_in_token(s_.auth_token); });
    if (target.missing == llm::ChatGap::provider) return fail_and_finish("No LLM provider configured.");
    if (target.missing == llm::ChatGap::model)
      return fail_and_finish("No LLM model configured. Choose a model in Settings → Dictation.");
    const settings::PostProcessProvider& provider = target.provider;
    const std::string user =
        "Texte sélectionné :\n" + std::string(trim_unicode_whitespace(selection_)) + "\n\nCommande : " + command_;
    log::debug(T, "Command mode: calling LLM ({} / {}), user message {} chars", provider.id, target.model,
              user.size());
    llm::ChatResult result;
    // A missing sign-in is put in the form of a failed chat result, so it shares the log line and
    // the error text of a refused request.
    if (target.missing == llm::ChatGap::sign_in) {
      result = tl::unexpected(llm::ChatError{settings::account_service_available()
                                                 ? std::string("Quillora Cloud requires sign-in")
                                                 : std::string(settings::kNoAccountServiceText),
                                             std::nullopt});
    } else if (s_.chat) {
      // The argument order differs between the two calls: the injected function takes the system
      // prompt before the user message, send_chat_completion takes the user message first. All are
      // strings, so a swap would still compile.
      result = s_.chat(provider, target.key, target.model, std::string(kSystemPrompt), user);
    } else {
      result = llm::send_chat_completion(provider, target.key, target.model, user, std::string(kSystemPrompt),
                                         std::nullopt);
    }
    if (!result) {
      log::error(T, "Command mode LLM call failed: {}", result.error().text);
      return fail_and_finish(fmt::format("Erreur LLM : {}", result.error().text));
    }
    // A result without any text and one with only whitespace both end the run here, so the
    // selection is never replaced by nothing.
    if (!*result || blank(**result)) return fail_and_finish("Le LLM n'a retourné aucun résultat.");
    answer_ = trim_unicode_whitespace(**result);
    log::info(T, "Command mode: LLM returned {} chars", answer_.size());
    paste();
  }

  // --- insertion ----------------------------------------------------------------------

  void paste() {
    auto self = shared_from_this();
    auto job = [self] {
      Status pasted = ok();
      // The focus is checked at the moment of pasting, since the user may have changed windows
      // while the model was working. Without a foreground service the check is left out.
      if (self->s_.foreground && self->s_.foreground->active_window_id() != self->window_) {
        pasted = quillora::fail("the focused window changed");
      } else {
        pasted = insertion::paste(self->answer_, self->ins_);
      }
      // Back off the main thread for the rest.
      self->on_blocking([pasted](CommandModeRun& run) { run.pasted(pasted); },
                        [](CommandModeRun& run, const std::string& why) { run.pasted(quillora::fail(why)); });
    };
    // Pastes run on the main thread, as every insertion does.
    if (!ins_.run_on_main) return job();
    // A refusal means the job will not run, so the failure is reported from here; otherwise the
    // run would end without its finished event.
    if (!ins_.run_on_main(job)) pasted(quillora::fail("the application is shutting down"));
  }

  // Both outcomes end in finish, which passes on whether the paste worked. After a failed paste
  // the earlier clipboard text returns even if the settings keep answers there.
  void pasted(const Status& result) {
    if (result) {
      log::info(T, "Command mode: result pasted successfully");
    } else {
      log::error(T, "Command mode paste failed: {}", result.error().message);
      error(fmt::format("Erreur lors du collage : {}", result.error().message));
    }
    finish(static_cast<bool>(result));
  }

  // --- the earlier clipboard text -----------------------------------------------------

  // Puts back what the clipboard held before the copy, while it still holds the copied
  // selection or our answer; anything the user copied meanwhile stays.
  void restore_clipboard(bool pasted) {
    // Nothing to do when no copy was tried or no earlier text was read. In the second case the
    // copied selection stays on the clipboard.
    if (!copied_ || earlier_.empty() || !ins_.clipboard) return;
    const auto settings = ins_.settings ? ins_.settings->get_settings() : settings::AppSettings{};
    const bool keeps_answer = settings.paste_method == settings::PasteMethod::None ||
                              settings.clipboard_handling == settings::ClipboardHandling::CopyToClipboard;
    if (pasted && keeps_answer) return;  // the user wants the answer on the clipboard
    if (pasted && pastes_through_clipboard(settings) && ins_.restores && ins_.scheduler) {
      // The paste put back what the clipboard held before it, once the target has read
      // our answer. When that was the copied selection, the earlier text returns in its
      // place under the same rule; what the user copied meanwhile stays as it is.
      if (auto pending = ins_.restores->take_pending()) {
        // Say the clipboard held A, the copy put B there and the answer is C. The paste would
        // bring back B, so A is scheduled in its place. If the pending content is something else,
        // it is scheduled again unchanged.
        framework::ClipboardContents back = !from_primary_ && pending->text == selection_
                                                ? framework::ClipboardContents::from_text(earlier_)
                                                : std::move(*pending);
        // The wait is at least 150 ms: a setting of 40 gives 150, one of 300 stays 300.
        const std::chrono::milliseconds delay(settings.paste_delay_ms >= 151 ? settings.paste_delay_ms : 150);
        insertion::restore_clipboard_later(ins_, ins_.restores->schedule(std::move(back)), delay);
        return;
      }
    }
    // This direct way serves failed runs, pastes that bypass the clipboard and pastes that left
    // nothing pending.
    const std::string now = read_clipboard();
    // The test for an empty answer matters when a run fails before the model replies: an empty
    // clipboard would otherwise match the empty answer and be overwritten.
    const bool ours = (!from_primary_ && now == selection_) || (!answer_.empty() && now == answer_);
    if (!ours || now == earlier_) return;
    log::debug(T, "Command mode: restoring the earlier clipboard text (len={})", earlier_.size());
    (void)ins_.clipboard->write_text(earlier_);
  }

  // A copy of the services, so a run under way does not depend on the CommandMode object that
  // started it.
  const CommandModeServices s_;
  insertion::InsertionServices ins_;
  std::optional<uint64_t> window_;
  std::string earlier_;
  std::string selection_;
  bool from_primary_ = false;
  bool copied_ = false;
  int attempt_ = 0;
  std::chrono::steady_clock::time_point recording_start_;
  // Milliseconds from the start of the recording to the latest speech frame, 0 until there is one.
  // Atomic because the audio worker writes it while the timer step reads it.
  std::shared_ptr<std::atomic<int64_t>> last_speech_ms_ = std::make_shared<std::atomic<int64_t>>(0);
  std::vector<float> samples_;
  std::string command_;
  std::string answer_;
};

class ManagerCommandRecorder final : public CommandRecorder {
 public:
  explicit ManagerCommandRecorder(std::shared_ptr<audio::AudioRecordingManager> m) : m_(std::move(m)) {}
  bool try_start_recording(const std::string& binding_id) override { return m_->try_start_recording(binding_id); }
  std::optional<std::vector<float>> stop_recording(const std::string& binding_id) override {
    return m_->stop_recording(binding_id);
  }
  void set_speech_activity(std::function<void(bool silent)> on_frame) override {
    // An empty function has to clear the slot. Wrapped in the lambda below it would look like a
    // real callback and throw when the first frame called it.
    if (!on_frame) return m_->speech_activity_callback()->clear();
    m_->speech_activity_callback()->set([on_frame = std::move(on_frame)](bool is_silence, float) { on_frame(is_silence); });
  }
  uint64_t adaptive_silence_threshold_ms() override { return m_->learned_pause_ms(); }

 private:
  std::shared_ptr<audio::AudioRecordingManager> m_;
};

}  // namespace

void CommandMode::start() {
  const auto settings = s_.settings ? s_.settings->get_settings() : settings::AppSettings{};
  // Even the first step is a timed wait, so without a timer a run could not begin.
  if (!s_.timer) {
    log::error(T, "Command mode is not initialized");
    return;
  }
  // Only the provider is checked this early, before anything is copied or recorded. A missing
  // model or sign-in shows up later, in ask_language_model.
  if (!llm::chat_provider(settings, settings.post_process_provider_id)) {
    const std::string message =
        "Command Mode nécessite un fournisseur LLM. Configure-le dans Paramètres → Dictée.";
    log::warn(T, "Command mode error: {}", message);
    if (s_.events) s_.events->emit(page_events::kCommandModeError, {message});
    return;
  }
  // No reference is kept here. The first scheduled step holds the run, which is why start can
  // return at once.
  std::make_shared<CommandModeRun>(s_)->begin();
}

std::shared_ptr<CommandRecorder> make_command_recorder(std::shared_ptr<audio::AudioRecordingManager> manager) {
  // A null recorder is a valid result: start_recording then reports that the recording could not
  // start.
  if (!manager) return nullptr;
  return std::make_shared<ManagerCommandRecorder>(std::move(manager));
}

}  // namespace quillora::dictation
