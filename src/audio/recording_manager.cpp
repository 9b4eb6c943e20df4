#include "audio/recording_manager.h"

#include <cmath>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "audio/rejoining_input.h"
#include "audio/silero_model_runner.h"
#include "core/json.h"
#include "core/log.h"
#include "core/page_events.h"

// The manager's stream and the recording on it: opening, renewing and closing the stream,
// its voice-activity detector, the recordings, the microphone mode, the readings and the
// recorder's callbacks. The output mute and the device list have files of their own.
namespace quillora::audio {
namespace {

constexpr float kWhisperGain = 4.0f;
constexpr int kLostStreamReopenAttempts = 60;
constexpr const char* kRecorderNotAvailable = "Recorder not available";

std::string elapsed_text(std::chrono::steady_clock::time_point since) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since).count();
  return fmt::format("{:.3f}ms", static_cast<double>(us) / 1000.0);
}

// Forwards the pace tracker's per-frame step without keeping the tracker alive.
SpeechActivityCallback pace_step(const std::shared_ptr<SpeakingPaceTracker>& pace) {
  return [weak = std::weak_ptr<SpeakingPaceTracker>(pace)](bool, float rms) {
    if (auto tracker = weak.lock()) tracker->on_frame(rms);
  };
}

}  // namespace

std::vector<float> pad_short_recording(std::vector<float> samples) {
  if (!samples.empty() && samples.size() < kShortRecordingSamples) samples.resize(kPaddedRecordingSamples, 0.0f);
  return samples;
}

std::string_view debug_name(MicrophoneMode mode) { return mode == MicrophoneMode::AlwaysOn ? "AlwaysOn" : "OnDemand"; }

std::shared_ptr<AudioRecordingManager> AudioRecordingManager::create(RecordingManagerServices services) {
  auto manager = std::shared_ptr<AudioRecordingManager>(new AudioRecordingManager(std::move(services)));
  manager->init();
  return manager;
}

AudioRecordingManager::AudioRecordingManager(RecordingManagerServices services) : services_(std::move(services)) {
  if (services_.vad_model_path.empty()) services_.vad_model_path = default_vad_model_path();
  if (!services_.vad_loader) services_.vad_loader = silero_model_loader();
}

void AudioRecordingManager::init() {
  auto settings = services_.settings->get_settings();
  mode_ = settings.always_on_microphone ? MicrophoneMode::AlwaysOn : MicrophoneMode::OnDemand;
  whisper_boost_.store(settings.whisper_mode);
  auto seeded = services_.settings->get_settings();
  pace_ = std::make_shared<SpeakingPaceTracker>(seeded.speaking_rate_pauses);
  pace_callback_->set(pace_step(pace_));
}

AudioRecordingManager::~AudioRecordingManager() {
  std::unique_ptr<AudioRecorder> recorder;
  std::thread maker;
  {
    std::lock_guard lock(recorder_mutex_);
    recorder = std::move(recorder_);
    maker = std::move(detector_maker_);
  }
  recorder.reset();  // joins the worker
  if (maker.joinable()) {
    // The making's last reference may be what ends this manager, on its own thread.
    if (maker.get_id() == std::this_thread::get_id())
      maker.detach();
    else
      maker.join();
  }
}

// --- the stream ------------------------------------------------------------------------

Status AudioRecordingManager::start_microphone_stream() {
  std::unique_lock binding_lock(binding_mutex_);
  return start_stream_locked();
}

bool AudioRecordingManager::stream_stale_open_locked(const settings::AppSettings& settings) const {
  if (!is_open_) return false;
  return health_->lost.load() ||
         open_choice_ != std::pair{settings.selected_microphone_index, settings.selected_microphone};
}

Status AudioRecordingManager::start_stream_locked() {
  set_last_error(std::nullopt);
  auto settings = services_.settings->get_settings();
  std::lock_guard open_lock(open_mutex_);
  if (is_open_) {
    // A recording keeps the stream it runs on, lost or not; it is renewed after it.
    if (active_binding_ || !stream_stale_open_locked(settings)) {
      log::debug(kManagerLogTarget, "Microphone stream already active");
      return ok();
    }
    log::info(kManagerLogTarget, "{}", health_->lost.load() ? "Reopening the lost microphone stream"
                                                           : "Reopening the microphone stream on the chosen device");
    close_stream_open_locked(active_binding_);
  }
  const auto started = std::chrono::steady_clock::now();
  std::lock_guard mute_lock(mute_mutex_);
  did_mute_ = false;
  muted_sink_.reset();

  std::error_code exists_error;
  const auto& vad_path = services_.vad_model_path;
  if (!std::filesystem::is_regular_file(vad_path, exists_error))
    return fail(fmt::format("Failed to resolve VAD path: {}",
                            exists_error ? exists_error.message() : "no file at " + vad_path.string()));

  std::lock_guard recorder_lock(recorder_mutex_);
  const bool boost = whisper_boost_.load();

  // The stream opens without its voice-activity detector: the runtime and the model's
  // session are made when the first recording asks for them (make_detector_locked), and
  // until then the recorder's pre-roll keeps every frame for it. An idle standby holds no
  // runtime.
  auto vad = std::make_shared<VadHandle>();
  std::weak_ptr<AudioRecordingManager> weak = weak_from_this();
  RecorderOptions options;
  options.vad = vad;
  options.spectrum_callback = std::make_shared<SpectrumCallback>([weak](std::vector<float> levels) {
    if (auto self = weak.lock()) self->on_levels(std::move(levels));
  });
  options.error_callback = std::make_shared<RecorderErrorCallback>([weak](const RecorderError& error) {
    if (auto self = weak.lock()) self->on_recorder_error(error);
  });
  options.paused = paused_;
  options.levels_watched = level_test_;
  options.frame_callback = frame_callback_;
  options.speech_activity_callback = speech_activity_callback_;
  options.pace_callback = pace_callback_;
  options.gain = boost ? kWhisperGain : 1.0f;
  options.open_timeout = services_.open_timeout;

  recorder_.reset();  // a previous recorder's worker ends here
  vad_.reset();
  health_->lost.store(false);
  const uint64_t opening = health_->opening.fetch_add(1) + 1;
  recorder_ = std::make_unique<AudioRecorder>(services_.input_host, options);

  auto device = resolve_input_device(settings);
  if (!device) return tl::unexpected(device.error());
  std::shared_ptr<platform::AudioInputDevice> chosen = std::move(*device);
  if (services_.rejoin_lost_stream_every) {
    if (!chosen && services_.input_host) chosen = services_.input_host->default_input_device();
    if (chosen) chosen = rejoining_input_device(std::move(chosen), rejoin_options(settings, opening));
  }
  if (auto opened = recorder_->open(std::move(chosen)); !opened) {
    auto text = fmt::format("Failed to open recorder: {}", opened.error().message);
    set_last_error(text);
    return fail(std::move(text));
  }
  vad_ = std::move(vad);
  is_open_ = true;
  open_choice_ = {settings.selected_microphone_index, settings.selected_microphone};
  log::info(kManagerLogTarget, "Microphone stream initialized in {}", elapsed_text(started));
  return ok();
}

RejoinOptions AudioRecordingManager::rejoin_options(const settings::AppSettings& settings, uint64_t opening) const {
  RejoinOptions options;
  options.every = *services_.rejoin_lost_stream_every;
  // The choice the stream was opened with, looked up on the server as it is now.
  options.find_device = chosen_input_finder(settings);
  options.rejoined = [health = health_, opening](std::chrono::milliseconds gap, int attempt) {
    if (health->opening.load() == opening) health->lost.store(false);
    log::info(kManagerLogTarget, "Lost microphone stream rejoined after {} ms without audio (attempt {})", gap.count(),
              attempt);
  };
  return options;
}

void AudioRecordingManager::make_detector_locked() {
  if (!vad_ || !vad_->begin_making()) return;
  // The last making ended long ago (it ends by itself within its own load); a stream that
  // was reopened meanwhile makes its own.
  if (detector_maker_.joinable()) detector_maker_.join();
  std::weak_ptr<AudioRecordingManager> weak = weak_from_this();
  auto made = [vad = vad_, loader = services_.vad_loader, path = services_.vad_model_path, weak] {
    const auto began = std::chrono::steady_clock::now();
    auto detector = make_smoothed_silero_vad(loader, path);
    if (!detector) {
      auto text = fmt::format("Failed to create SileroVad: {}", detector.error().message);
      log::error(kManagerLogTarget, "{}", text);
      // The recording that waits for the detector goes on at once, with every frame (its
      // stop never waits for this report); the next recording tries again.
      vad->finish_making(nullptr);
      if (auto self = weak.lock()) self->on_recorder_error(RecorderError{RecorderError::Kind::Vad, std::move(text)});
      return;
    }
    vad->finish_making(std::move(*detector));
    log::info(kManagerLogTarget, "Voice-activity detector made in {}", elapsed_text(began));
  };
  try {
    detector_maker_ = std::thread(std::move(made));
  } catch (const std::system_error& error) {
    vad_->finish_making(nullptr);
    log::error(kManagerLogTarget, "could not start making the voice-activity detector: {}", error.what());
  }
}

void AudioRecordingManager::stop_microphone_stream() {
  std::unique_lock binding_lock(binding_mutex_);
  stop_stream_locked(active_binding_);
}

void AudioRecordingManager::stop_microphone_stream_unless_recording() {
  std::unique_lock binding_lock(binding_mutex_);
  if (active_binding_) return;
  stop_stream_locked(active_binding_);
}

void AudioRecordingManager::stop_stream_locked(std::optional<std::string>& active_binding) {
  std::lock_guard open_lock(open_mutex_);
  close_stream_open_locked(active_binding);
}

void AudioRecordingManager::close_stream_open_locked(std::optional<std::string>& active_binding) {
  if (!is_open_) return;
  {
    std::lock_guard mute_lock(mute_mutex_);
    if (did_mute_) {
      set_system_output_mute_locked(false);
      did_mute_ = false;
    }
    std::lock_guard recorder_lock(recorder_mutex_);
    if (recorder_) {
      if (recording_.load()) {
        (void)recorder_->stop();
        recording_.store(false);
        active_binding.reset();
      }
      recorder_->close();
    }
    vad_.reset();
  }
  is_open_ = false;
  log::debug(kManagerLogTarget, "Microphone stream stopped");
}

// --- recordings --------------------------------------------------------------------------

bool AudioRecordingManager::try_start_recording(const std::string& binding_id,
                                                std::optional<std::chrono::steady_clock::time_point> asked_at) {
  // The key press, before any wait for the stream (the launch's standby may be opening
  // it): the recording holds the audio from then on as far as the stream heard it.
  const auto arrived = std::chrono::steady_clock::now();
  const auto pressed_at = asked_at ? std::min(*asked_at, arrived) : arrived;
  std::unique_lock binding_lock(binding_mutex_);
  // A second start changes nothing: the running recording keeps its pause and levels.
  if (active_binding_) return false;
  paused_->store(false);
  set_last_error(std::nullopt);
  pace_->reset_for_recording();

  MicrophoneMode mode;
  {
    std::shared_lock mode_lock(mode_mutex_);
    mode = mode_;
  }
  // On demand the stream opens here; always on, an open stream that was lost or no
  // longer follows the microphone choice is opened again.
  bool renew = mode == MicrophoneMode::OnDemand;
  if (!renew) {
    auto settings = services_.settings->get_settings();
    std::lock_guard open_lock(open_mutex_);
    renew = stream_stale_open_locked(settings);
  }
  if (renew) {
    if (auto opened = start_stream_locked(); !opened) {
      log::error(kManagerLogTarget, "Failed to open microphone stream: {}", opened.error().message);
      set_last_error(opened.error().message);
      return false;
    }
  }
  std::lock_guard recorder_lock(recorder_mutex_);
  // Before the start: the recorder sees the detector being made and keeps the frames for it.
  make_detector_locked();
  // A recorder without a running worker records nothing: that is no start.
  if (recorder_ && recorder_->start(pressed_at)) {
    recording_.store(true);
    active_binding_ = binding_id;
    log::debug(kManagerLogTarget, "Recording started for binding {}", binding_id);
    return true;
  }
  log::error(kManagerLogTarget, "{}", kRecorderNotAvailable);
  set_last_error(std::string(kRecorderNotAvailable));
  return false;
}

std::optional<std::vector<float>> AudioRecordingManager::stop_recording(const std::string& binding_id) {
  auto stopped = stop_recording_kept(binding_id);
  if (!stopped) return std::nullopt;
  return std::move(stopped->samples);
}

ActiveRecordingSnapshot AudioRecordingManager::snapshot_active_recording(uint64_t from_sample,
                                                                         std::chrono::milliseconds deadline) {
  ActiveRecordingSnapshot result;
  {
    std::shared_lock binding_lock(binding_mutex_);
    if (!active_binding_) return result;
  }
  std::lock_guard recorder_lock(recorder_mutex_);
  result.outcome = ActiveRecordingSnapshot::Outcome::NoRecorder;
  if (!recorder_) return result;
  auto taken = recorder_->snapshot(from_sample, deadline);
  if (!taken) return result;
  result.outcome = ActiveRecordingSnapshot::Outcome::Taken;
  result.snapshot = std::move(*taken);
  return result;
}

std::optional<StoppedRecording> AudioRecordingManager::stop_recording_kept(
    const std::string& binding_id, std::optional<std::chrono::steady_clock::time_point> released_at) {
  paused_->store(false);
  std::vector<float> samples;
  uint64_t first_sample = 0;
  {
    // Held while the recorder stops, so that no new recording can start on it before
    // this one has been handed over.
    std::unique_lock binding_lock(binding_mutex_);
    if (!active_binding_ || *active_binding_ != binding_id) return std::nullopt;
    active_binding_.reset();
    std::lock_guard recorder_lock(recorder_mutex_);
    if (!recorder_) {
      log::error(kManagerLogTarget, "{}", kRecorderNotAvailable);
    } else if (auto stopped = recorder_->stop(released_at)) {
      samples = std::move(stopped->samples);
      first_sample = stopped->first_sample;
    } else {
      log::error(kManagerLogTarget, "stop() failed: {}", stopped.error().message);
    }
    recording_.store(false);
  }

  auto history = pace_->pause_history();
  if (!history.empty()) {
    auto saved = services_.settings->update_settings(
        [&](settings::AppSettings& settings) { settings.speaking_rate_pauses = history; });
    if (!saved) log::warn(kManagerLogTarget, "Failed to save the pause history: {}", saved.error().message);
  }

  return StoppedRecording{pad_short_recording(std::move(samples)), first_sample};
}

void AudioRecordingManager::cancel_recording() {
  paused_->store(false);
  {
    std::unique_lock binding_lock(binding_mutex_);
    if (active_binding_) {
      active_binding_.reset();
      std::lock_guard recorder_lock(recorder_mutex_);
      if (recorder_) (void)recorder_->stop();
      recording_.store(false);
    }
  }
  // A cancelled dictation leaves the output and the media as they were before it.
  remove_mute();
  if (services_.media) services_.media->resume_paused_media();
}

bool AudioRecordingManager::toggle_pause() {
  bool was = paused_->load();
  while (!paused_->compare_exchange_weak(was, !was)) {
  }
  const bool now_paused = !was;
  log::debug(kManagerLogTarget, "{}", now_paused ? "Recording paused" : "Recording resumed");
  return now_paused;
}

// --- mode ----------------------------------------------------------------------------------

Status AudioRecordingManager::update_mode(MicrophoneMode mode) {
  std::unique_lock binding_lock(binding_mutex_);
  log::info(kManagerLogTarget, "[MODE] update_mode: is_recording={}", active_binding_.has_value());
  if (active_binding_) return fail("Cannot change microphone mode while a dictation session is active");
  MicrophoneMode current;
  {
    std::shared_lock mode_lock(mode_mutex_);
    current = mode_;
  }
  log::info(kManagerLogTarget, "[MODE] transition {} -> {}", debug_name(current), debug_name(mode));
  if (current == MicrophoneMode::AlwaysOn && mode == MicrophoneMode::OnDemand) {
    log::info(kManagerLogTarget, "[MODE] AlwaysOn->OnDemand: stopping stream");
    stop_stream_locked(active_binding_);
    log::info(kManagerLogTarget, "[MODE] stream stopped");
  } else if (current == MicrophoneMode::OnDemand && mode == MicrophoneMode::AlwaysOn) {
    log::info(kManagerLogTarget, "[MODE] OnDemand->AlwaysOn: starting stream (already_open={})", is_open());
    if (auto started = start_stream_locked(); !started) return started;
    log::info(kManagerLogTarget, "[MODE] stream start OK");
  } else {
    log::info(kManagerLogTarget, "[MODE] same mode or push_to_talk change, no stream action");
  }
  log::info(kManagerLogTarget, "[MODE] writing new mode...");
  {
    std::unique_lock mode_lock(mode_mutex_);
    mode_ = mode;
  }
  log::info(kManagerLogTarget, "[MODE] mode written OK");
  return ok();
}

Status AudioRecordingManager::update_selected_device() {
  std::unique_lock binding_lock(binding_mutex_);
  if (active_binding_) return fail("Cannot change microphone device while a dictation session is active");
  if (is_open()) {
    stop_stream_locked(active_binding_);
    return start_stream_locked();
  }
  MicrophoneMode mode;
  {
    std::shared_lock mode_lock(mode_mutex_);
    mode = mode_;
  }
  if (mode == MicrophoneMode::OnDemand) return ok();
  return start_stream_locked();
}

// --- readings ------------------------------------------------------------------------------

bool AudioRecordingManager::is_open() const {
  std::lock_guard lock(open_mutex_);
  return is_open_;
}

void AudioRecordingManager::set_level_test(bool running) {
  level_test_->store(running);
  std::lock_guard lock(recorder_mutex_);
  if (recorder_) recorder_->wake();
}

bool AudioRecordingManager::is_recording() const {
  std::shared_lock lock(binding_mutex_);
  return active_binding_.has_value();
}

std::optional<std::string> AudioRecordingManager::active_binding() const {
  std::shared_lock lock(binding_mutex_);
  return active_binding_;
}

MicrophoneMode AudioRecordingManager::mode() const {
  std::shared_lock lock(mode_mutex_);
  return mode_;
}

std::optional<std::string> AudioRecordingManager::last_error() const {
  std::lock_guard lock(error_mutex_);
  return last_error_;
}

void AudioRecordingManager::set_last_error(std::optional<std::string> text) {
  std::lock_guard lock(error_mutex_);
  last_error_ = std::move(text);
}

diagnostics::RecordingReading AudioRecordingManager::read_recording_state() const {
  diagnostics::RecordingReading reading;
  reading.is_recording = is_recording();
  reading.is_paused = paused_->load();
  reading.stream_open = is_open();
  {
    std::lock_guard lock(recorder_mutex_);
    reading.recorder_present = recorder_ != nullptr;
  }
  reading.last_audio_error = last_error();
  reading.device_resolution = resolved_device_key();
  reading.adaptive_silence_threshold_ms = pace_->learned_pause_ms();
  reading.input_energy_ema = pace_->smoothed_level();
  reading.input_peak_energy = pace_->peak_level();
  return reading;
}

// --- recorder callbacks (its worker thread) ---------------------------------------------

void AudioRecordingManager::on_levels(std::vector<float> levels) {
  if (!recording_.load() && !level_test_->load()) return;
  if (paused_->load()) std::fill(levels.begin(), levels.end(), 0.0f);
  if (!services_.events) return;
  services_.events->emit(page_events::kMicLevel, levels);
  // Sent again to the overlay's page without asking whether the window exists: that
  // question waits on the main thread, which may be closing this very stream. Pages
  // receive the copy only while the overlay window exists.
  services_.events->emit_to(kRecordingOverlayLabel, page_events::kMicLevel, levels);
}

void AudioRecordingManager::reopen_lost_stream_later() {
  if (!services_.reopen_lost_stream_every || reopening_.exchange(true)) return;
  const auto every = *services_.reopen_lost_stream_every;
  std::weak_ptr<AudioRecordingManager> weak = weak_from_this();
  std::thread([weak, every] {
    // A failed attempt leaves the stream closed; the next one opens it afresh.
    bool closed_by_attempt = false;
    for (int attempt = 1; attempt <= kLostStreamReopenAttempts; ++attempt) {
      std::this_thread::sleep_for(every);
      auto self = weak.lock();
      if (!self) return;
      {
        std::shared_lock binding_lock(self->binding_mutex_);
        // Opening again would end the recording: its stream comes back by itself when it
        // rejoins, else it keeps it until it ends.
        if (self->active_binding_) continue;
      }
      {
        std::lock_guard open_lock(self->open_mutex_);
        // Opened again by a dictation, or closed by someone else (a mode change): done.
        if (self->is_open_ ? !self->health_->lost.load() : !closed_by_attempt) break;
      }
      if (self->start_microphone_stream()) {
        log::info(kManagerLogTarget, "Lost microphone stream opened again in the background (attempt {})", attempt);
        break;
      }
      std::lock_guard open_lock(self->open_mutex_);
      closed_by_attempt = !self->is_open_;
    }
    if (auto self = weak.lock()) self->reopening_.store(false);
  }).detach();
}

void AudioRecordingManager::on_recorder_error(const RecorderError& error) {
  // A stream that failed delivers nothing more until it rejoins: it is opened again before
  // the next start when it can be, else by that start.
  if (error.kind == RecorderError::Kind::Stream) {
    health_->lost.store(true);
    reopen_lost_stream_later();
  }
  set_last_error(error.message);
  auto coordinator = services_.coordinator ? services_.coordinator() : nullptr;
  std::optional<uint64_t> operation_id = coordinator ? coordinator->read_current().operation_id : std::nullopt;
  auto transcription = services_.transcription ? services_.transcription() : nullptr;
  std::optional<std::string> model_id =
      transcription ? transcription->read_model_state().current_model_id : std::nullopt;
  auto microphone = services_.settings->get_settings().selected_microphone;

  diagnostics::ObservabilityContext ctx;
  ctx.events = services_.events;
  ctx.observability = services_.observability ? services_.observability() : nullptr;
  ctx.coordinator = coordinator;
  // A lost stream leaves the recording going with what it has: the dictation is kept, so
  // its operation stays where it is.
  if (error.kind == RecorderError::Kind::Stream)
    diagnostics::report_runtime_notice(ctx, "AUDIO_STREAM_LOST", diagnostics::RuntimeErrorStage::capture,
                                       error.message, operation_id, std::move(microphone), std::move(model_id));
  else
    diagnostics::report_runtime_error(ctx, "VAD_FAILED", diagnostics::RuntimeErrorStage::vad, error.message,
                                      operation_id, std::move(microphone), std::move(model_id));
}

}  // namespace quillora::audio
