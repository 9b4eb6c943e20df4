/*
 * Ties each shortcut binding id to an action whose start runs on the press and whose stop runs on
 * the release. ActionMap builds the actions once from the services it is given, and a lookup hands
 * out a shared action by id. Dictation is the only action that does work on both events; the
 * cancel, command-mode, language and whisper actions do theirs on the press. A service that is
 * absent turns its part of an action into a no-op or a log line instead of an error.
 */
#include "dictation/shortcut_actions.h"

#include "audio/recording_manager.h"
#include "core/log.h"
#include "dictation/command_mode.h"
#include "settings/binding_ids.h"
#include "settings/language_normalization.h"
#include "settings/settings_store.h"

namespace quillora::dictation {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::actions";

// Holds a getter instead of the dictation itself and asks it at every press and release, so the
// control may appear or go away after the map was built. With no getter or a null answer the key
// does nothing.
class TranscribeAction final : public ShortcutAction {
 public:
  TranscribeAction(std::function<std::shared_ptr<DictationControl>()> dictation, bool post_process)
      : dictation_(std::move(dictation)), post_process_(post_process) {}
  void start(const std::string& binding_id, const std::string&, PressMoment pressed_at) override {
    if (auto d = dictation_ ? dictation_() : nullptr) d->start_dictation(binding_id, pressed_at);
  }
  void stop(const std::string& binding_id, const std::string&) override {
    // Post-processing is settled here, at the release; both dictation bindings start in the same
    // way.
    if (auto d = dictation_ ? dictation_() : nullptr) d->stop_dictation(binding_id, post_process_);
  }

 private:
  std::function<std::shared_ptr<DictationControl>()> dictation_;
  bool post_process_;
};

class CancelAction final : public ShortcutAction {
 public:
  CancelAction(std::function<void()> cancel, std::shared_ptr<Executor> async)
      : cancel_(std::move(cancel)), async_(std::move(async)) {}
  void start(const std::string&, const std::string&, PressMoment) override {
    // Calling an empty std::function would throw, so an absent callback ends the press here.
    if (!cancel_) return;
    // With an executor the cancel is handed to it; without one it runs on the calling thread, and
    // the key handler waits for it.
    if (async_)
      async_->post(cancel_);
    else
      cancel_();
  }
  void stop(const std::string&, const std::string&) override {}

 private:
  std::function<void()> cancel_;
  std::shared_ptr<Executor> async_;
};

class TestAction final : public ShortcutAction {
 public:
  explicit TestAction(std::string package) : package_(std::move(package)) {}
  void start(const std::string& binding_id, const std::string& hotkey, PressMoment) override {
    log::info(kTarget, "Shortcut ID '{}': Started - {} (App: {})", binding_id, hotkey, package_);
  }
  void stop(const std::string& binding_id, const std::string& hotkey) override {
    log::info(kTarget, "Shortcut ID '{}': Stopped - {} (App: {})", binding_id, hotkey, package_);
  }

 private:
  std::string package_;
};

// Starts a command-mode run and returns; the release does nothing.
class CommandModeAction final : public ShortcutAction {
 public:
  explicit CommandModeAction(std::shared_ptr<CommandMode> mode) : mode_(std::move(mode)) {}
  void start(const std::string& binding_id, const std::string&, PressMoment) override {
    // Without a command mode the press leaves only a log line.
    if (mode_)
      mode_->start();
    else
      log::info(kTarget, "Command mode requested by '{}'", binding_id);
  }
  void stop(const std::string&, const std::string&) override {}

 private:
  std::shared_ptr<CommandMode> mode_;
};

// Switches the stored dictation language between English and French.
class ToggleLanguageAction final : public ShortcutAction {
 public:
  explicit ToggleLanguageAction(const ActionServices& s) : settings_(s.settings), events_(s.events) {}
  void start(const std::string&, const std::string&, PressMoment) override {
    if (!settings_) return;
    std::string chosen;
    auto saved = settings_->update_settings([&](settings::AppSettings& s) {
      const auto current = settings::normalize_transcription_language(s.selected_language);
      // Every language other than English turns into "en": from "de" the presses give "en", "fr",
      // "en", and "de" does not come back. The stored value is normalized first, so the comparison
      // sees one spelling.
      chosen = current == "en" ? "fr" : "en";
      s.selected_language = chosen;
    });
    if (!saved) log::warn(kTarget, "Failed to save the toggled language: {}", saved.error().message);
    if (events_) events_->emit(page_events::kLanguageToggled, chosen);
    log::info(kTarget, "Language toggled to '{}'", chosen);
  }
  void stop(const std::string&, const std::string&) override {}

 private:
  std::shared_ptr<settings::SettingsStore> settings_;
  std::shared_ptr<EventSink> events_;
};

// Applies the new mode first and stores it only once that succeeded, so a failed switch leaves the
// saved setting untouched and sends the error event instead of the change event.
class WhisperModeAction final : public ShortcutAction {
 public:
  explicit WhisperModeAction(const ActionServices& s) : whisper_(s.whisper), settings_(s.settings), events_(s.events) {}
  void start(const std::string&, const std::string&, PressMoment) override {
    auto control = whisper_ ? whisper_() : nullptr;
    if (!control) return;
    // The old value is read before the switch because the failure path needs it to go back.
    const bool previous = control->whisper_mode();
    const bool next = !previous;
    if (auto applied = control->set_whisper_mode(next); !applied) {
      log::error(kTarget, "Failed to set whisper mode: {}", applied.error().message);
      // The flag goes back with the setting: the stream still runs with the old gain.
      control->set_whisper_mode(previous);
      if (events_) events_->emit(page_events::kWhisperModeError, applied.error().message);
      return;
    }
    if (settings_) {
      auto saved = settings_->update_settings([&](settings::AppSettings& s) { s.whisper_mode = next; });
      // The mode is already in force here, so a failed save is only logged and the page still
      // hears of the change.
      if (!saved) log::warn(kTarget, "Failed to save whisper mode: {}", saved.error().message);
    }
    if (events_) events_->emit(page_events::kWhisperModeChanged, next);
    log::info(kTarget, "Whisper mode toggled to {}", next);
  }
  void stop(const std::string&, const std::string&) override {}

 private:
  std::function<std::shared_ptr<WhisperModeControl>()> whisper_;
  std::shared_ptr<settings::SettingsStore> settings_;
  std::shared_ptr<EventSink> events_;
};

// Whisper mode on top of the recording manager. The manager is used without a null check;
// make_whisper_mode_control creates this object only for a manager that exists.
class AudioWhisperMode final : public WhisperModeControl {
 public:
  explicit AudioWhisperMode(std::shared_ptr<audio::AudioRecordingManager> m) : manager_(std::move(m)) {}
  bool whisper_mode() override { return manager_->whisper_boost(); }
  Status set_whisper_mode(bool on) override {
    manager_->set_whisper_boost(on);
    log::info("quillora_app_lib::audio", "Whisper mode {}", on ? "enabled" : "disabled");
    // Tested before the restart below, which would otherwise stop the stream under a running
    // recording. The flag is already set, so the call reports success although the change is still
    // to take effect.
    if (manager_->is_recording()) {
      log::debug("quillora_app_lib::audio", "Whisper mode change deferred until the next recorder reopen");
      return ok();
    }
    // Only an open, always-on stream has to be restarted for the new gain; in other cases there is
    // none to reopen now. The status of the restart goes back to the caller, which undoes the
    // switch on an error.
    if (manager_->mode() != audio::MicrophoneMode::AlwaysOn || !manager_->is_open()) return ok();
    manager_->stop_microphone_stream();
    return manager_->start_microphone_stream();
  }

 private:
  std::shared_ptr<audio::AudioRecordingManager> manager_;
};

}  // namespace

ActionMap::ActionMap(ActionServices s) {
  // One instance serves the plain, meeting and note bindings. It can be shared because it keeps no
  // state per press and passes the binding id on, by which the dictation can tell them apart.
  auto transcribe = std::make_shared<TranscribeAction>(s.dictation, false);
  entries_.emplace(settings::kTranscribeBinding, transcribe);
  entries_.emplace(settings::kTranscribeWithPostProcessBinding, std::make_shared<TranscribeAction>(s.dictation, true));
  entries_.emplace(settings::kCancelBinding, std::make_shared<CancelAction>(s.cancel_current_operation, s.async));
  entries_.emplace("test", std::make_shared<TestAction>(s.package_name));
  entries_.emplace(settings::kCommandModeBinding, std::make_shared<CommandModeAction>(s.command_mode));
  entries_.emplace(settings::kWhisperModeBinding, std::make_shared<WhisperModeAction>(s));
  entries_.emplace(settings::kToggleLanguageBinding, std::make_shared<ToggleLanguageAction>(s));
  entries_.emplace(settings::kMeetingKeyBinding, transcribe);
  entries_.emplace(settings::kNoteKeyBinding, transcribe);
}

std::shared_ptr<ShortcutAction> ActionMap::lookup_action(std::string_view binding_id) {
  auto it = entries_.find(binding_id);
  // An unknown id gives null, which the caller has to check. The shared pointer keeps the action
  // alive even if the map goes first.
  return it == entries_.end() ? nullptr : it->second;
}

std::shared_ptr<WhisperModeControl> make_whisper_mode_control(std::shared_ptr<audio::AudioRecordingManager> manager) {
  // A null control is a valid answer for WhisperModeAction, which then ignores the press.
  if (!manager) return nullptr;
  return std::make_shared<AudioWhisperMode>(std::move(manager));
}

}  // namespace quillora::dictation
