#include "text/session_glossary.h"

#include <algorithm>

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/utf8.h"
#include "text/regex.h"
#include "text/store_reading.h"
#include "text/unicode_text.h"

#include <unicode/regex.h>

namespace quillora::text {

namespace {

constexpr std::string_view kTag = "[session_glossary]";

constexpr std::string_view kTermPattern =
    R"(\b(?:[A-Z][a-zA-Z0-9]*[A-Z][a-zA-Z0-9]*|[a-z][a-zA-Z0-9]*[A-Z][a-zA-Z0-9]*|[A-Za-z][A-Za-z0-9]*(?:_[A-Za-z0-9]+)+)\b)";

const icu::RegexPattern& term_pattern() {
  static const SharedPattern pattern = [] {
    std::string error;
    SharedPattern compiled = compile_regex(kTermPattern, &error);
    if (!compiled) {
      log::error(log::kAppTarget, "session_glossary regex is valid: {}", error);
      std::abort();
    }
    return compiled;
  }();
  return *pattern;
}

bool is_short_acronym(std::string_view term) {
  return (term.size() == 4 || term.size() == 5) &&
         std::all_of(term.begin(), term.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

}  // namespace

bool is_secret_shaped(std::string_view term) {
  for (std::string_view prefix : {"sk_", "sk-", "ghp_", "gho_", "github_pat_", "xox", "AKIA", "AIza"})
    if (term.starts_with(prefix)) return true;
  if (char_count(term) < 20) return false;
  bool upper = false, lower = false;
  size_t digits = 0;
  for (char c : term) {
    upper |= c >= 'A' && c <= 'Z';
    lower |= c >= 'a' && c <= 'z';
    digits += c >= '0' && c <= '9';
  }
  return upper && lower && digits >= 3;
}

std::vector<std::string> extract_glossary_terms(std::string_view text) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> taken;
  for (const Match& match : find_all_regex(term_pattern(), text)) {
    const std::string_view term = match.groups[0].of(text);
    if (char_count(term) < 4 || is_short_acronym(term) || is_secret_shaped(term)) continue;
    if (!taken.insert(term).second) continue;
    out.emplace_back(term);
  }
  return out;
}

std::string glossary_json_text(const std::vector<std::string>& terms) {
  return Json(terms).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<std::vector<std::string>> parse_glossary_file(std::string_view text) {
  if (!is_valid_utf8(text)) return fail("the file is not UTF-8 text");
  store_reading::JsonTextReader reader(text);
  auto terms = store_reading::read_string_list(reader);
  if (!terms) return tl::unexpected(reader.to_error(terms.error()));
  if (auto end = reader.end(); !end) return tl::unexpected(reader.to_error(end.error()));
  return std::move(*terms);
}

SessionGlossaryState::SessionGlossaryState(std::filesystem::path path, const Clock& clock)
    : path_(std::move(path)), clock_(clock) {}

void SessionGlossaryState::load() {
  if (path_.empty()) {
    log::warn(log::kAppTarget, "{} cannot resolve app data dir: no data folder", kTag);
    return;
  }
  std::vector<std::string> read;
  store_reading::load_store_file(path_, kTag, clock_, [&](std::string_view text) -> Status {
    auto parsed = parse_glossary_file(text);
    if (!parsed) return tl::unexpected(parsed.error());
    read = std::move(*parsed);
    return ok();
  });
  if (read.empty()) return;
  std::lock_guard lock(mutex_);
  size_t distinct = 0;
  for (auto& term : read) {
    if (is_secret_shaped(term)) continue;
    if (terms_.insert(term).second) {
      order_.push_back(std::move(term));
      ++distinct;
    }
  }
  log::debug(log::kAppTarget, "{} loaded {} persisted terms from disk", kTag, distinct);
}

SessionGlossaryState::Offer SessionGlossaryState::offer_clipboard_text(std::string_view text) {
  Offer offer;
  std::vector<std::string> snapshot;
  {
    std::lock_guard lock(mutex_);
    if (text != last_clipboard_text_) {
      last_clipboard_text_ = std::string(text);
      if (terms_.size() < kGlossaryCapacity) {
        for (auto& candidate : extract_glossary_terms(text)) {
          if (terms_.size() >= kGlossaryCapacity) break;
          if (terms_.insert(candidate).second) {
            order_.push_back(std::move(candidate));
            ++offer.added;
          }
        }
        if (offer.added > 0) {
          log::debug(log::kAppTarget, "{} +{} new terms (total {})", kTag, offer.added, terms_.size());
          snapshot = order_;
        }
      }
    }
    if (!code_context_ && terms_.size() >= 3) {
      code_context_ = true;
      offer.prewarm_due = true;
    }
  }
  if (!snapshot.empty()) offer.saved = save(snapshot).has_value();
  return offer;
}

Status SessionGlossaryState::save(const std::vector<std::string>& snapshot) const {
  if (path_.empty()) {
    log::warn(log::kAppTarget, "{} cannot resolve app data dir for save: no data folder", kTag);
    return fail("the data folder could not be resolved");
  }
  auto saved = write_file_atomic(path_, glossary_json_text(snapshot),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  if (!saved) log::warn(log::kAppTarget, "{} failed to write {}: {}", kTag, path_.string(), saved.error().message);
  return saved;
}

std::vector<std::string> SessionGlossaryState::terms() const {
  std::lock_guard lock(mutex_);
  return order_;
}

size_t SessionGlossaryState::size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

bool SessionGlossaryState::mentions(std::string_view text) const {
  std::lock_guard lock(mutex_);
  if (order_.size() < 3) return false;
  const std::string lowered = to_lower(text);
  return std::any_of(order_.begin(), order_.end(),
                     [&](const std::string& term) { return lowered.find(to_lower(term)) != std::string::npos; });
}

Status SessionGlossaryState::clear() {
  std::lock_guard lock(mutex_);
  order_.clear();
  terms_.clear();
  last_clipboard_text_.clear();
  std::error_code ec;
  if (path_.empty() || !std::filesystem::exists(path_, ec)) return ok();
  return save({});
}

namespace {

class SteadyWatcherTimer final : public WatcherTimer {
 public:
  bool wait(std::chrono::milliseconds interval) override {
    std::unique_lock lock(mutex_);
    return !cv_.wait_for(lock, interval, [&] { return stopped_; });
  }
  bool wait_for_change() override {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return changed_ || stopped_; });
    changed_ = false;
    return !stopped_;
  }
  void changed() override {
    {
      std::lock_guard lock(mutex_);
      changed_ = true;
    }
    cv_.notify_all();
  }
  void stop() override {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
  bool changed_ = false;
};

// Where the main thread's answer lands; the watcher stops looking after its wait.
struct ReplySlot {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::string> text;
};

}  // namespace

std::shared_ptr<WatcherTimer> make_steady_watcher_timer() { return std::make_shared<SteadyWatcherTimer>(); }

SessionGlossaryWatcher::SessionGlossaryWatcher(std::shared_ptr<SessionGlossaryState> state, GlossaryWatcherPorts ports,
                                               std::shared_ptr<WatcherTimer> timer, std::chrono::milliseconds interval,
                                               std::chrono::milliseconds reply_wait)
    : state_(std::move(state)),
      ports_(std::move(ports)),
      timer_(std::move(timer)),
      interval_(interval),
      reply_wait_(reply_wait) {}

SessionGlossaryWatcher::~SessionGlossaryWatcher() { stop(); }

void SessionGlossaryWatcher::start() {
  if (thread_.joinable()) return;
  if (ports_.watch_settings) settings_watch_ = ports_.watch_settings([timer = timer_] { timer->changed(); });
  thread_ = std::thread([this] {
    state_->load();
    log::debug(log::kAppTarget, "{} clipboard watcher started ({}ms interval)", kTag, interval_.count());
    for (;;) {
      // A poll with the auto mode off does nothing: the thread sleeps until the settings
      // change (a change before this wait ends it at once) and looks again.
      if (settings_watch_ && !(ports_.llm_auto_mode && ports_.llm_auto_mode())) {
        if (!timer_->wait_for_change()) break;
        continue;
      }
      if (!timer_->wait(interval_)) break;
      poll_once();
    }
  });
}

void SessionGlossaryWatcher::stop() {
  timer_->stop();
  if (thread_.joinable()) thread_.join();
  settings_watch_.reset();
}

void SessionGlossaryWatcher::poll_once() {
  if (!ports_.llm_auto_mode || !ports_.llm_auto_mode()) return;
  const auto category = ports_.foreground_category ? ports_.foreground_category() : std::nullopt;
  if (category != context::AppContextCategory::code) return;
  if (!ports_.request_clipboard_text) return;

  auto slot = std::make_shared<ReplySlot>();
  const auto deadline = std::chrono::steady_clock::now() + reply_wait_;
  const bool handed = ports_.request_clipboard_text([slot](std::string text) {
    {
      std::lock_guard lock(slot->mutex);
      slot->text = std::move(text);
    }
    slot->cv.notify_all();
  });
  if (!handed) return;
  std::string text;
  {
    std::unique_lock lock(slot->mutex);
    if (!slot->cv.wait_until(lock, deadline, [&] { return slot->text.has_value(); })) return;
    text = std::move(*slot->text);
  }
  if (text.empty()) return;

  const auto offer = state_->offer_clipboard_text(text);
  if (offer.prewarm_due && ports_.prewarm) ports_.prewarm();
}

}  // namespace quillora::text
