/*
 * Runs speech recognition on one shared engine, loaded on demand and dropped after an idle time.
 * Loads and recognitions take turns: acquire sets the loading or recognizing mark, release clears
 * it, and mutex_ guards this state but is let go during the slow work. A recognition takes its
 * turn, loads the selected model if none is there and the caller may, runs the engine, applies the
 * vocabulary, ends the turn and then describes the words. An unload needs no turn: it raises
 * unload_generation_, by which a running load knows to discard its engine. A watcher thread does
 * the idle unloading.
 */
#include "transcription/transcription_manager.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "diagnostics/record_values.h"
#include "settings/enums.h"
#include "speech/model_files.h"
#include "speech/onnx_session.h"

namespace quillora::transcription {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "quillora_app_lib::managers::transcription";

// No value means the model is never unloaded for idleness. Immediately still asks for 2 s without
// activity.
std::optional<int64_t> unload_timeout_ms(settings::ModelUnloadTimeout timeout) {
  using T = settings::ModelUnloadTimeout;
  switch (timeout) {
    case T::Never: return std::nullopt;
    case T::Immediately: return 2'000;
    case T::Sec5: return 5'000;
    case T::Min2: return 120'000;
    case T::Min5: return 300'000;
    case T::Min10: return 600'000;
    case T::Min15: return 900'000;
    case T::Min30: return 1'800'000;
    case T::Hour1: return 3'600'000;
  }
  return std::nullopt;
}

uint64_t ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  // A negative span becomes 0; cast as it is, it would wrap to a huge unsigned number.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}
// The unload timeout as the settings file holds it. The watcher asks on every tick while
// a model is loaded, so the usual case must not run the whole record's read (its load
// passes ask the credential store for every key); anything unusual is left to that read.
settings::ModelUnloadTimeout stored_unload_timeout(settings::SettingsStore& store) {
  auto stored = store.read_stored_settings_value();
  if (stored && *stored && (*stored)->is_object()) {
    auto it = (*stored)->find("model_unload_timeout");
    if (it != (*stored)->end() && it->is_string()) {
      if (auto parsed = settings::parse_model_unload_timeout(it->get<std::string>())) return *parsed;
    }
  }
  return store.get_settings().model_unload_timeout;
}

// Each stage of a recognition in its output's timings, from the call's start.
struct StageClock {
  const Clock& clock;
  std::chrono::steady_clock::time_point call_start;
  TranscriptionOutput& output;
  void operator()(std::string name, std::chrono::steady_clock::time_point from) const {
    const auto to = clock.steady_now();
    // For a call begun at 0 ms, a stage from 30 to 80 ms is stored as 50 long, starting at 30 and
    // ending at 80.
    output.stage_timings.push_back(
        {std::move(name), ms_between(from, to), ms_between(call_start, from), ms_between(call_start, to), std::nullopt});
  }
};

// The recognised text with the custom words, the voice profile's terms and the learned
// words of the selected language applied.
std::string with_vocabulary(std::string text, const std::string& model_id, VocabularySources* sources,
                            CustomWordMatcher* matcher, const settings::AppSettings& s, const StageClock& stage) {
  // Runs inside the recognition's turn. Without sources the custom words still apply; without a
  // matcher or terms the text comes back unchanged and the second stage is not recorded.
  const auto vocabulary_start = stage.clock.steady_now();
  std::vector<std::string> profile_terms;
  std::vector<LearnedWord> adaptive;
  if (sources) {
    profile_terms = sources->voice_profile_terms(model_id, s.selected_language);
    adaptive = sources->adaptive_words(s.selected_language);
  }
  const auto terms = gather_vocabulary_terms(s.custom_words, profile_terms, adaptive);
  stage("stt.apply_adaptive_vocabulary", vocabulary_start);
  if (!terms.empty() && matcher) {
    const auto custom_start = stage.clock.steady_now();
    text = matcher->apply_custom_words(text, terms, s.selected_language);
    stage("stt.apply_custom_words", custom_start);
  }
  return text;
}

// The output's text, its timed words aligned to it, their sentences, the confidence and
// the first pass's assessment.
void describe_words(TranscriptionOutput& output, const speech::Recognition& recognition, std::string text,
                    float duration, const std::string& language) {
  const auto recognised = group_text_words(recognition.words);
  // Aligned before the text is moved into the output on the next line.
  const auto aligned = align_words(recognised, text);
  output.text = std::move(text);
  // A recognition without timed words leaves output.words unset rather than an empty list.
  if (!recognition.words.empty()) {
    std::vector<TimedWord> timed;
    for (const auto& w : aligned.words) {
      std::optional<float> end;
      // An end that is not finite is stored as no end at all.
      if (std::isfinite(w.end_secs)) end = w.end_secs;
      timed.push_back({w.text, w.start_secs, end});
    }
    output.words = std::move(timed);
  }
  if (!aligned.words.empty()) {
    output.segments = sentence_segments(aligned.words, duration);
    // The flag tells whether the vocabulary left the recognised text as it was.
    output.confidence_payload = confidence_payload(aligned.words, output.text == recognition.text);
  }
  // Comes last because it reads the text and words set above. With no words the list is empty, so
  // the timestamp signal cannot be raised.
  output.first_pass = std::make_shared<const FirstPassAssessment>(
      assess_parakeet_first_pass(output.text, duration, language, output.words.value_or(std::vector<TimedWord>{})));
}

}  // namespace

std::string model_not_found_error(std::string_view id) { return fmt::format("Model not found: {}", id); }

// Without a model, current_model is written as null, not left out.
OrderedJson to_json(const ModelLoadStatus& status) {
  return OrderedJson{{"is_loaded", status.is_loaded},
                     {"current_model", status.current_model ? OrderedJson(*status.current_model) : OrderedJson()}};
}

TranscriptionManager::TranscriptionManager(TranscriptionManagerDeps deps)
    : deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : system_clock()) {
  if (!deps_.loader) deps_.loader = parakeet_engine_loader();
  // Idle time counts from here until the first load or recognition ends.
  last_activity_ms_ = clock_.now_ms();
}

// The watcher starts only once the object is fully built. It holds a plain pointer: a shared one
// would keep the manager alive, and the destructor that ends the thread would never run.
std::shared_ptr<TranscriptionManager> TranscriptionManager::create(TranscriptionManagerDeps deps) {
  // Read before deps is moved from.
  const bool start = deps.start_watcher;
  std::shared_ptr<TranscriptionManager> manager(new TranscriptionManager(std::move(deps)));
  if (start) manager->watcher_ = std::thread([raw = manager.get()] { raw->watch(); });
  return manager;
}

// The flag is set under the lock so the watcher cannot miss it between its check and its sleep.
// The threads are joined with the lock free, since they need it to finish; a background load under
// way is waited for, not cut short.
TranscriptionManager::~TranscriptionManager() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  watcher_cv_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  for (auto& loader : loaders_)
    if (loader.thread.joinable()) loader.thread.join();
}

// Called with the lock held, and returns with it held. A waiting load goes before waiting
// recognitions; otherwise the oldest ticket is next. With recognitions 1 and 2 and load 3 waiting,
// the order is 3, 1, 2. False means the stop ended the wait and no mark was set; without a stop
// the result is always true.
bool TranscriptionManager::acquire(std::unique_lock<std::mutex>& lock, Mark mark, const speech::StopSignal* stop) {
  const uint64_t id = next_ticket_++;
  waiting_.push_back({id, mark});
  auto my_turn = [&] {
    if (recognizing_ || loading_) return false;
    auto load = std::find_if(waiting_.begin(), waiting_.end(), [](const Ticket& t) { return t.mark == Mark::Loading; });
    const Ticket& next = load != waiting_.end() ? *load : waiting_.front();
    return next.id == id;
  };
  const auto stopped = [stop] { return stop && stop->stopped(); };
  changed_.wait(lock, [&] { return stopped() || my_turn(); });
  // The ticket goes whether the turn came or the stop did; left behind, it would block the ones
  // after it.
  waiting_.erase(std::find_if(waiting_.begin(), waiting_.end(), [&](const Ticket& t) { return t.id == id; }));
  // The stop wins even when the turn came at the same moment.
  if (stopped()) {
    // The ticket may have stood before the next one's turn.
    changed_.notify_all();
    return false;
  }
  (mark == Mark::Loading ? loading_ : recognizing_) = true;
  return true;
}

// Takes the lock itself, so the caller must have let go of it: the mutex is not recursive. The
// idle time starts anew at the end of a load or recognition, not at its beginning.
void TranscriptionManager::release(Mark mark) {
  {
    std::lock_guard lock(mutex_);
    (mark == Mark::Loading ? loading_ : recognizing_) = false;
    last_activity_ms_ = clock_.now_ms();
  }
  changed_.notify_all();
}

// Entered and left with the lock held, but drops it for the catalogue, the load and the events.
// The caller must have set loading_, which keeps other loads and recognitions out meanwhile. A
// model that is unknown or not downloaded is refused before the present engine is touched, so that
// one stays usable.
Status TranscriptionManager::load_locked_out(const std::string& requested, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  const std::string id_text(trim_ascii_controls_and_space(requested));
  auto info = deps_.models->get_model_info(id_text);
  if (!info) {
    lock.lock();
    return fail(model_not_found_error(models::canonical_model_id(id_text)));
  }
  const std::string id = info->id;
  if (!info->is_downloaded) {
    lock.lock();
    if (info->is_downloading) return fail(fmt::format("Model is still downloading: {}", id));
    return fail(fmt::format("Model not downloaded: {}", id));
  }
  lock.lock();
  // The old engine goes before the new one is built, so the two need not be held at once. If the
  // load fails, none is loaded.
  engine_.reset();
  current_model_id_ = id;
  // Compared after the load: an unload in between raises the counter.
  const uint64_t generation = unload_generation_;
  lock.unlock();

  log::info(kTarget, "Loading speech model {}", id);
  emit_state(page_events::ModelStateEvent::loading_started, id, std::nullopt);
  const auto started = clock_.steady_now();
  const fs::path dir = deps_.models->models_dir() / info->filename;
  const fs::path cache_dir = deps_.models->model_runtime_cache_dir() / info->filename;
  {
    std::lock_guard guard(mutex_);
    // Lets abandon_running_load find the folder while the load runs; cleared as soon as it ends.
    loading_cache_dir_ = cache_dir;
  }
  // A folder that fails validation and a loader that fails end in the same error path, and both
  // are remembered in load_failure_.
  Result<std::shared_ptr<SpeechEngine>> engine = [&]() -> Result<std::shared_ptr<SpeechEngine>> {
    if (auto valid = models::validate_model_directory(id, dir); !valid) return tl::unexpected(valid.error());
    return deps_.loader->load(id, dir, cache_dir);
  }();

  std::optional<std::string> error;
  bool engine_refused = false;
  lock.lock();
  loading_cache_dir_.clear();
  if (!engine) {
    error = fmt::format("Failed to load model {}: {}", id, engine.error().message);
    load_failure_ = LoadFailure{id, engine.error().message};
    engine_refused = true;
  } else if (generation != unload_generation_) {
    // The engine was built, but it is not installed: otherwise the model would come back right
    // after the unload.
    error = fmt::format("Failed to load model {}: the model was unloaded while it loaded", id);
  } else {
    engine_ = std::move(*engine);
    // A success clears the remembered failure, whichever model it was for.
    load_failure_.reset();
    watcher_cv_.notify_all();  // the watcher sleeps while nothing is loaded
  }
  // After an unload the id is already cleared.
  if (error && generation == unload_generation_) current_model_id_.reset();
  lock.unlock();

  if (error) {
    log::error(kTarget, "{}", *error);
    emit_state(page_events::ModelStateEvent::loading_failed, id, error);
  } else {
    log::info(kTarget, "Loaded speech model {} — {}ms", id, elapsed_ms(started, clock_));
    // Settings and events are handled with the lock free, after the new state is in place.
    set_active_runtime_model(id);
    emit_state(page_events::ModelStateEvent::loading_completed, id, std::nullopt);
  }
  lock.lock();
  // The model's own files refused: the callers tell it apart from a model not installed.
  if (error && engine_refused) return fail_code(std::string(speech::kSpeechModelUnusableCode), *error);
  if (error) return fail(*error);
  return ok();
}

// Loads anew even when this model is already the loaded one. No stop is passed, so acquire cannot
// refuse and its result needs no check.
Status TranscriptionManager::load_model(std::string_view model_id) {
  std::unique_lock lock(mutex_);
  acquire(lock, Mark::Loading);
  Status status = load_locked_out(std::string(model_id), lock);
  lock.unlock();
  release(Mark::Loading);
  return status;
}

// Tells whether a load was running, queued or about to start. If so, stopping_ is set, which ends
// the watcher's loop and bars new background loads, and the unfinished cache files are removed;
// the call does not wait for the load. If not, nothing changes.
bool TranscriptionManager::abandon_running_load() {
  fs::path cache_dir;
  {
    std::lock_guard lock(mutex_);
    const bool load_waiting =
        std::any_of(waiting_.begin(), waiting_.end(), [](const Ticket& t) { return t.mark == Mark::Loading; });
    if (!loading_ && !load_waiting && pending_background_loads_ == 0) return false;
    stopping_ = true;
    // Empty when the load has not reached its folder yet; then there is nothing to remove.
    cache_dir = loading_cache_dir_;
  }
  if (!cache_dir.empty()) speech::remove_unfinished_cache_files(cache_dir);
  return true;
}

// Does nothing unless the engine mode is local, a model is selected, that model is not loaded yet
// and no other load is running, queued or pending.
void TranscriptionManager::start_background_load() {
  const auto s = deps_.settings->get_settings();
  if (s.transcription_engine_mode != settings::TranscriptionEngineMode::Local) return;
  const std::string selected(trim_ascii_controls_and_space(s.selected_model));
  if (selected.empty()) return;
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  if (engine_ && current_model_id_ == selected) return;
  const bool load_waiting =
      std::any_of(waiting_.begin(), waiting_.end(), [](const Ticket& t) { return t.mark == Mark::Loading; });
  if (loading_ || load_waiting || pending_background_loads_ > 0) return;
  // Counted before the thread exists, so a second call right after this one sees the load even
  // though it has no ticket yet.
  ++pending_background_loads_;
  // Joins the threads of earlier loads that are done and drops them, so the list does not grow
  // with each load.
  for (auto it = loaders_.begin(); it != loaders_.end();) {
    if (!it->done->load()) {
      ++it;
      continue;
    }
    it->thread.join();
    it = loaders_.erase(it);
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  loaders_.push_back({std::thread([this, selected, done] {
                        if (auto loaded = load_model(selected); !loaded)
                          log::warn(kTarget, "Background load of {} failed: {}", selected, loaded.error().message);
                        {
                          std::lock_guard inner(mutex_);
                          --pending_background_loads_;
                        }
                        changed_.notify_all();
                        // Stored last, when the thread needs mutex_ no more: the clean-up above
                        // joins with that lock held and would otherwise deadlock.
                        done->store(true);
                      }),
                      done});
}

// The caller holds mutex_. A recognition under way has its own shared pointer to the engine, so
// the engine lives until that call is done with it.
std::optional<std::string> TranscriptionManager::drop_engine_locked() {
  ++unload_generation_;
  std::optional<std::string> old_id = std::move(current_model_id_);
  // A moved-from optional still counts as holding a value, so it has to be emptied.
  current_model_id_.reset();
  engine_.reset();
  return old_id;
}

// Called after mutex_ is released, since it writes settings and sends an event.
void TranscriptionManager::announce_unload(const std::optional<std::string>& old_id, std::string_view what) {
  changed_.notify_all();
  set_active_runtime_model(std::nullopt);
  log::info(kTarget, "Unloaded {} {}", what, old_id.value_or("(none)"));
  emit_state(page_events::ModelStateEvent::unloaded, old_id, std::nullopt);
}

// Waits for no turn, so it also works during a load or a recognition. It is announced even when no
// model was loaded, then without an id.
void TranscriptionManager::unload_model() {
  std::optional<std::string> old_id;
  {
    std::lock_guard lock(mutex_);
    old_id = drop_engine_locked();
  }
  announce_unload(old_id, "speech model");
}

// The state is checked twice because the settings and the coordinator are asked with the lock
// free, and a load or recognition may begin meanwhile. The first check also spares those questions
// when the engine is absent or busy.
bool TranscriptionManager::unload_if_idle() {
  {
    std::lock_guard lock(mutex_);
    if (!engine_ || recognizing_ || loading_ || !waiting_.empty()) return false;
  }
  const auto timeout = unload_timeout_ms(stored_unload_timeout(*deps_.settings));
  if (!timeout) return false;
  if (dictation_active()) return false;
  std::optional<std::string> old_id;
  {
    std::lock_guard lock(mutex_);
    if (!engine_ || recognizing_ || loading_ || !waiting_.empty()) return false;
    // With a 5,000 ms timeout and the last activity at 10,000, the model stays at 14,000 and goes
    // at 15,000.
    if (clock_.now_ms() - last_activity_ms_ < *timeout) return false;
    old_id = drop_engine_locked();
  }
  announce_unload(old_id, "idle speech model");
  return true;
}

// Unloads nothing itself: it logs the state and wakes the watcher, which still applies the timeout
// and the dictation check.
void TranscriptionManager::maybe_unload_immediately(std::string_view reason) {
  const bool loaded = is_model_loaded();
  const bool active = dictation_active();
  if (!loaded)
    log::debug(kTarget, "Unload check ({}): no speech model is loaded", reason);
  else if (active)
    log::debug(kTarget, "Unload check ({}): a dictation is active, the model stays", reason);
  else
    log::debug(kTarget, "Unload check ({}): the idle watcher decides", reason);
  {
    std::lock_guard lock(mutex_);
    // The flag keeps the wake-up from being lost when the watcher is not waiting at this moment.
    wake_watcher_ = true;
  }
  watcher_cv_.notify_all();
}

void TranscriptionManager::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // With no model loaded there is nothing to unload: sleep until a load, a request or
    // the end wakes the watcher, instead of looking every interval.
    if (!engine_)
      watcher_cv_.wait(lock, [&] { return stopping_ || wake_watcher_ || engine_ != nullptr; });
    else
      watcher_cv_.wait_for(lock, deps_.watch_interval, [&] { return stopping_ || wake_watcher_; });
    if (stopping_) break;
    // Cleared before the check, so a request that arrives during it causes another round.
    wake_watcher_ = false;
    // unload_if_idle takes this lock itself.
    lock.unlock();
    unload_if_idle();
    lock.lock();
  }
}

// Without a coordinator, or when it gives no view, no dictation counts as active.
bool TranscriptionManager::dictation_active() const {
  if (!deps_.coordinator) return false;
  auto view = deps_.coordinator();
  return view && view->read_current().active_stage.has_value();
}

// On success the recognizing mark stays set and the caller must release it; on every failure it is
// already cleared or was never set.
Result<TranscriptionManager::RecognitionTurn> TranscriptionManager::take_recognition_turn(
    const settings::AppSettings& s, TranscribeCaller caller, speech::StopSignal* stop) {
  // Made before the lock is taken and dropped after it is released: the stop calls the
  // watch with the signal's lock held, and the watch takes ours.
  const speech::StopWatch wake(stop, [this] {
    std::lock_guard guard(mutex_);
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  if (!acquire(lock, Mark::Recognizing, stop)) return speech::recognition_stopped();
  if (!engine_) {
    // File imports and reprocessing need a model that is already loaded; other callers load the
    // selected one within their turn.
    const bool loads = caller != TranscribeCaller::FileImport && caller != TranscribeCaller::Reprocess;
    const std::string selected(trim_ascii_controls_and_space(s.selected_model));
    if (!loads || selected.empty()) {
      lock.unlock();
      release(Mark::Recognizing);
      return fail(std::string(kModelNotLoadedError));
    }
    // The marks are swapped under the lock, so no waiting ticket can slip in between. The turn
    // goes from recognizing to loading and back without joining the queue again.
    recognizing_ = false;
    loading_ = true;
    Status loaded = load_locked_out(selected, lock);
    loading_ = false;
    recognizing_ = true;
    // The engine can be missing even after a successful load: an unload may fall in the stretch
    // where the load reports its success with the lock free.
    if (!loaded || !engine_) {
      lock.unlock();
      release(Mark::Recognizing);
      if (!loaded) return tl::unexpected(loaded.error());
      return fail(std::string(kModelNotLoadedError));
    }
  }
  // A stop given while the model was loading is honoured here, before the engine runs.
  if (stop && stop->stopped()) {
    lock.unlock();
    release(Mark::Recognizing);
    return speech::recognition_stopped();
  }
  // Shared copies taken under the lock: an unload or a setter called during the recognition does
  // not pull these objects away from it.
  return RecognitionTurn{engine_, current_model_id_.value_or(""), vocabulary_sources_, matcher_};
}

// The context argument is not used.
Result<TranscriptionOutput> TranscriptionManager::recognize_in_turn(std::span<const float> samples,
                                                                    std::optional<context::AppTranscriptionContext>,
                                                                    TranscribeCaller caller, speech::StopSignal* stop) {
  TranscriptionOutput output;
  // No samples give an empty output at once, without a turn or a model load.
  if (samples.empty()) return output;
  const auto call_start = clock_.steady_now();
  const auto s = deps_.settings->get_settings();
  auto turn = take_recognition_turn(s, caller, stop);
  if (!turn) return tl::unexpected(turn.error());

  StageClock stage{clock_, call_start, output};
  // Taken after the turn, so waiting and loading show in the stage's start offset, not in its
  // length.
  const auto recognize_start = clock_.steady_now();
  auto recognition = turn->engine->recognize(samples, stop);
  stage("stt.recognize", recognize_start);
  if (!recognition) {
    release(Mark::Recognizing);
    // After a stop, the caller gets the stopped result whatever error the engine gave.
    if (stop && stop->stopped()) return speech::recognition_stopped();
    return fail(recognition.error().message);
  }
  std::string text =
      with_vocabulary(recognition->text, turn->model_id, turn->sources.get(), turn->matcher.get(), s, stage);
  // The matcher has run within the turn. What follows works on this call's own data, so the next
  // recognition need not wait for it.
  release(Mark::Recognizing);

  const float duration = static_cast<float>(samples.size()) / static_cast<float>(speech::kSampleRate);
  describe_words(output, *recognition, std::move(text), duration, s.selected_language);
  return output;
}

// Set from the start of a load, so an id does not mean that an engine is ready.
std::optional<std::string> TranscriptionManager::current_model_id() const {
  std::lock_guard lock(mutex_);
  return current_model_id_;
}

// The id is copied first, so the catalogue is asked with the lock free.
std::optional<models::ModelInfo> TranscriptionManager::current_model_info() const {
  auto id = current_model_id();
  if (!id) return std::nullopt;
  return deps_.models->get_model_info(*id);
}

// Just the latest failure is kept, and an unload does not clear it. No value for a model may mean
// that another one failed after it.
std::optional<std::string> TranscriptionManager::load_failure(std::string_view model_id) const {
  std::lock_guard lock(mutex_);
  if (!load_failure_ || load_failure_->model_id != model_id) return std::nullopt;
  return load_failure_->reason;
}

bool TranscriptionManager::is_model_loaded() const {
  std::lock_guard lock(mutex_);
  return engine_ != nullptr;
}

// Counts queued loads and background threads that have no ticket yet, so there is no gap between
// asking for a load and its start.
bool TranscriptionManager::is_model_loading() const {
  std::lock_guard lock(mutex_);
  return loading_ || pending_background_loads_ > 0 ||
         std::any_of(waiting_.begin(), waiting_.end(), [](const Ticket& t) { return t.mark == Mark::Loading; });
}

// The model is named only with its engine present; during a load the status is not loaded, with no
// model.
ModelLoadStatus TranscriptionManager::load_status() const {
  std::lock_guard lock(mutex_);
  ModelLoadStatus status;
  status.is_loaded = engine_ != nullptr;
  if (engine_) status.current_model = current_model_id_;
  return status;
}

// Unlike load_status, this gives the id during a load too. The name is looked up after the lock is
// released and stays unset for an id the catalogue does not know.
diagnostics::TranscriptionReading TranscriptionManager::read_model_state() const {
  diagnostics::TranscriptionReading reading;
  {
    std::lock_guard lock(mutex_);
    reading.current_model_id = current_model_id_;
    reading.engine_loaded = engine_ != nullptr;
  }
  if (reading.current_model_id) {
    if (auto info = deps_.models->get_model_info(*reading.current_model_id)) reading.current_model_name = info->name;
  }
  return reading;
}

// Takes effect from the next recognition turn; one under way keeps the sources it began with.
void TranscriptionManager::set_vocabulary_sources(std::shared_ptr<VocabularySources> sources) {
  std::lock_guard lock(mutex_);
  vocabulary_sources_ = std::move(sources);
}

// As with the sources, a recognition under way keeps its matcher.
void TranscriptionManager::set_custom_word_matcher(std::shared_ptr<CustomWordMatcher> matcher) {
  std::lock_guard lock(mutex_);
  matcher_ = std::move(matcher);
}

// Without an event sink this does nothing. A model the catalogue does not know is sent with its id
// and no name.
void TranscriptionManager::emit_state(page_events::ModelStateEvent event, const std::optional<std::string>& model_id,
                                      const std::optional<std::string>& error) {
  if (!deps_.events) return;
  std::optional<std::string> name;
  if (model_id)
    if (auto info = deps_.models->get_model_info(*model_id)) name = info->name;
  deps_.events->emit(page_events::kModelStateChanged, {event, model_id, name, error});
}

void TranscriptionManager::set_active_runtime_model(const std::optional<std::string>& id) {
  auto saved = deps_.settings->update_settings_if([&](settings::AppSettings& s) {
    // False means there is nothing to change: no machine profile to hold the id, or the same id
    // already there.
    if (!s.adaptive_machine_profile || s.adaptive_machine_profile->active_runtime_model_id == id) return false;
    s.adaptive_machine_profile->active_runtime_model_id = id;
    return true;
  });
  // A failed save is only logged; the load or unload it belongs to stands.
  if (!saved) log::warn(kTarget, "Failed to save the active runtime model: {}", saved.error().message);
}

// The field names and the nullable model must match what to_json writes.
TypeRef model_load_status_type_info(TypeCollection& types) {
  using namespace type_builders;
  return describe_type(
      types, {"ModelLoadStatus", "quillora::transcription::ModelLoadStatus"}, {"src/transcription/transcription_manager.h", 42, 8},
      [] { return record_of({{"is_loaded", boolean()}, {"current_model", nullable(str())}}); });
}

}  // namespace quillora::transcription
