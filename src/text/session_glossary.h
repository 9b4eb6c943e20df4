#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "context/app_context.h"
#include "core/clock.h"
#include "core/result.h"

// The session glossary: identifier-like terms copied to the clipboard while a code
// editor is in front, kept in session_glossary.json and handed to every recognition.
namespace quillora::text {

inline constexpr std::string_view kGlossaryFileName = "session_glossary.json";
inline constexpr size_t kGlossaryCapacity = 512;
inline constexpr std::chrono::milliseconds kGlossaryPollInterval{2000};
inline constexpr std::chrono::milliseconds kGlossaryClipboardWait{300};

// The identifier-like terms of a clipboard text, in order of first occurrence: no
// short acronyms, nothing under four characters, nothing shaped like a secret.
std::vector<std::string> extract_glossary_terms(std::string_view text);
// Known key prefixes (sk_, sk-, ghp_, gho_, github_pat_, xox, AKIA, AIza), or 20 or more
// characters with both letter cases and at least three digits.
bool is_secret_shaped(std::string_view term);

// The file: a compact JSON array of strings.
std::string glossary_json_text(const std::vector<std::string>& terms);
Result<std::vector<std::string>> parse_glossary_file(std::string_view text);

class SessionGlossaryState {
 public:
  // `path` empty: the data folder could not be resolved; loads and saves are skipped.
  explicit SessionGlossaryState(std::filesystem::path path, const Clock& clock = system_clock());

  // Adds the file's terms (an unreadable file is logged and kept aside).
  void load();

  struct Offer {
    size_t added = 0;
    bool saved = false;
    bool prewarm_due = false;  // the set just reached three terms for the first time
  };
  // One clipboard text, under the lock; saves a snapshot after releasing it.
  Offer offer_clipboard_text(std::string_view text);

  std::vector<std::string> terms() const;
  size_t size() const;
  // Three or more terms and one of them, lower-cased, inside the lower-cased text.
  bool mentions(std::string_view text) const;
  // Empties the set and its file.
  Status clear();
  const std::filesystem::path& path() const { return path_; }

 private:
  Status save(const std::vector<std::string>& snapshot) const;

  std::filesystem::path path_;
  const Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<std::string> order_;
  std::unordered_set<std::string> terms_;
  std::string last_clipboard_text_;
  bool code_context_ = false;
};

// The watcher's ways out. Each may be called from the watcher thread.
struct GlossaryWatcherPorts {
  std::function<bool()> llm_auto_mode;  // a fresh settings read
  std::function<std::optional<context::AppContextCategory>()> foreground_category;
  // Hands a clipboard read to the main thread, whose answer goes to `reply`; false when
  // the hand-over was refused.
  std::function<bool(std::function<void(std::string)> reply)> request_clipboard_text;
  // Starts the local language-model server in the background; must not block.
  std::function<void()> prewarm;
  // Calls the given function after every change of the settings, for as long as the
  // handle it gives is held. Without it the watcher polls whatever the settings say.
  std::function<std::shared_ptr<void>(std::function<void()>)> watch_settings;
};

// The watcher's pause between polls; tests move it by hand.
class WatcherTimer {
 public:
  virtual ~WatcherTimer() = default;
  // Waits `interval`; false when the watcher is stopping.
  virtual bool wait(std::chrono::milliseconds interval) = 0;
  // Waits without a limit until changed() (called since the last such wait, or during
  // it); false when the watcher is stopping.
  virtual bool wait_for_change() = 0;
  virtual void changed() = 0;
  virtual void stop() = 0;
};
std::shared_ptr<WatcherTimer> make_steady_watcher_timer();

class SessionGlossaryWatcher {
 public:
  SessionGlossaryWatcher(std::shared_ptr<SessionGlossaryState> state, GlossaryWatcherPorts ports,
                         std::shared_ptr<WatcherTimer> timer, std::chrono::milliseconds interval = kGlossaryPollInterval,
                         std::chrono::milliseconds reply_wait = kGlossaryClipboardWait);
  ~SessionGlossaryWatcher();
  SessionGlossaryWatcher(const SessionGlossaryWatcher&) = delete;
  SessionGlossaryWatcher& operator=(const SessionGlossaryWatcher&) = delete;

  // Loads the file, then polls every interval on its own thread until stop(). While the
  // settings say the auto mode is off (and it can hear of their changes) it does not
  // poll: it sleeps until the settings change.
  void start();
  void stop();
  // One cycle: what the thread runs after each pause.
  void poll_once();

 private:
  std::shared_ptr<SessionGlossaryState> state_;
  GlossaryWatcherPorts ports_;
  std::shared_ptr<WatcherTimer> timer_;
  std::chrono::milliseconds interval_;
  std::chrono::milliseconds reply_wait_;
  std::shared_ptr<void> settings_watch_;
  std::thread thread_;
};

}  // namespace quillora::text
