#include "audio/recorder.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <future>
#include <system_error>

#include <fmt/format.h>

#include "audio/resampler.h"
#include "audio/sample_conversion.h"
#include "audio/visualizer.h"
#include "core/log.h"

namespace quillora::audio {
namespace {

using namespace std::chrono_literals;

constexpr auto kChunkWait = 25ms;
// While nobody records, the stream hands its audio over in longer blocks and the worker
// waits longer between them (a command cuts the wait short): the idle standby wakes ten
// times a second instead of a hundred. A start asks for short blocks again at once; what
// the press's moment still lacks comes in the next block, into the recording. Well below
// kLiveSlack: a live stream's window holds at most one block more than the time it
// spans, and a start must never take that for a backlog.
constexpr auto kIdleBlock = 100ms;
constexpr auto kRecordingBlock = 10ms;
constexpr auto kIdleWait = 1s;
// How long a stop (or a start left waiting) waits for a detector that is being made; then
// the recording goes on without one.
constexpr auto kDetectorWait = 5s;
// What the pre-roll ring may grow to while a start waits for its detector: the recording cap.
constexpr size_t kDeferredRingLimit = kRecordingCapSamples / kFrameSamples;
constexpr auto kFrameDuration = std::chrono::microseconds(kFrameSamples * 1'000'000 / 16000);
constexpr auto kLostStreamPause = 10ms;
// A stream whose blocks of the last kLiveWindow hold more audio than the time they took to
// come plus kLiveSlack is catching up on a backlog. A start waits for it at most kCatchUpLimit, and no longer
// than it takes the pre-roll ring to fill with audio that came during the wait.
constexpr auto kLiveWindow = 400ms;
constexpr auto kLiveSlack = 200ms;
constexpr auto kCatchUpLimit = 1s;
// How long a start on a stream that has delivered nothing yet waits for its first block.
constexpr auto kFirstBlockWait = 300ms;
constexpr const char* kSendError = "sending on a closed channel";
constexpr const char* kReceiveError = "receiving on a closed channel";
constexpr const char* kNotOpenError = "the microphone stream is not open";

int format_rank(platform::SampleFormat format) {
  switch (format) {
    case platform::SampleFormat::F32: return 4;
    case platform::SampleFormat::I16: return 3;
    case platform::SampleFormat::I32: return 2;
    default: return 1;
  }
}

struct WorkerArgs {
  std::promise<Status> startup;
  Channel<Cmd>::Receiver commands;
  std::shared_ptr<platform::AudioInputDevice> device;
  RecorderOptions options;
  // Filled in before the startup answer: what cuts the worker's wait for audio short.
  std::shared_ptr<Channel<SampleBlock>::Nudger> wake;
};

// Cuts drained or flushed audio into frames that go straight to the gate.
void frame_straight_to_gate(std::span<const float> block, std::vector<float>& pending, float gain,
                            const FrameRouting& routing, RecordingBuffer& recording) {
  while (!block.empty()) {
    size_t take = std::min(block.size(), kFrameSamples - pending.size());
    pending.insert(pending.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
    block = block.subspan(take);
    if (pending.size() < kFrameSamples) break;
    process_frame(apply_gain(pending, gain), routing, recording);
    pending.clear();
  }
}

class Worker {
 public:
  explicit Worker(WorkerArgs args) : args_(std::move(args)) {
    routing_ = FrameRouting{args_.options.vad, args_.options.error_callback, args_.options.speech_activity_callback,
                            args_.options.pace_callback};
  }

  void run() {
    Status started = start_up();
    if (!started) {
      args_.startup.set_value(std::move(started));
      return;
    }
    args_.startup.set_value(ok());
    loop();
  }

 private:
  Status start_up() {
    auto config = choose_stream_config(*args_.device);
    if (!config) return fail(fmt::format("failed to fetch preferred config: {}", config.error().message));
    config_ = *config;
    auto name = args_.device->name();
    log::info(kRecorderLogTarget, "Using device: {}\nSample rate: {}\nChannels: {}\nFormat: {}",
              name ? *name : name.error().message, config_.sample_rate, config_.channels,
              platform::sample_format_name(config_.format));

    std::unique_ptr<SampleRateConverter> converter;
    if (config_.sample_rate != kTargetSampleRate) {
      auto created = SampleRateConverter::create(config_.sample_rate);
      if (!created) return fail(fmt::format("Failed to create resampler: {}", created.error().message));
      converter = std::move(*created);
    }

    auto [sample_tx, sample_rx] = Channel<SampleBlock>::make();
    auto on_data = make_data_callback(config_.format, config_.channels, std::move(sample_tx));
    if (!on_data) return tl::unexpected(on_data.error());
    auto stream = args_.device->build_input_stream(config_, std::move(*on_data),
                                                   make_stream_error_callback(args_.options.error_callback));
    if (!stream) return fail(fmt::format("failed to build input stream: {}", stream.error().message));
    if (auto played = (*stream)->play(); !played)
      return fail(fmt::format("failed to start stream: {}", played.error().message));

    samples_ = std::move(sample_rx);
    *args_.wake = samples_.nudger();
    stream_ = std::move(*stream);
    follow_block_duration();
    resampler_ = std::make_unique<FrameResampler>(std::move(converter));
    visualizer_ = std::make_unique<SpectrumVisualizer>(config_.sample_rate);
    frames_.pending.reserve(kFrameSamples);
    frames_.preroll_limit = kPrerollHoldFrames;
    return ok();
  }

  void loop() {
    for (;;) {
      std::optional<Cmd> waited;
      if (!disconnected_) {
        SampleBlock block;
        switch (samples_.recv_timeout(block, block_ == kIdleBlock ? kIdleWait : kChunkWait)) {
          case Channel<SampleBlock>::Status::Received: on_chunk(block); break;
          case Channel<SampleBlock>::Status::Disconnected:
            log::error(kRecorderLogTarget, "Audio sample stream disconnected");
            disconnected_ = true;
            break;
          case Channel<SampleBlock>::Status::Timeout: break;
        }
      } else {
        // The stream is gone: wait on the commands instead of spinning on the dead channel.
        Cmd next;
        auto status = args_.commands.recv_timeout(next, recording_ ? kChunkWait : kLostStreamPause);
        if (status == Channel<Cmd>::Status::Received) waited = std::move(next);
        if (status == Channel<Cmd>::Status::Disconnected) return;
      }
      if (waited && !handle(std::move(*waited))) return;
      for (;;) {
        Cmd next;
        auto status = args_.commands.try_recv(next);
        if (status == Channel<Cmd>::Status::Timeout) break;
        // Every sender gone without Shutdown: nobody can reach the worker any more.
        if (status == Channel<Cmd>::Status::Disconnected) return;
        if (!handle(std::move(next))) return;
      }
      if (deferred_ && (!detector_making() || std::chrono::steady_clock::now() >= deferred_->give_up)) begin_deferred();
      follow_block_duration();
    }
  }

  // Short blocks while recording (or waiting to), or while the levels are watched; long
  // ones otherwise.
  void follow_block_duration() {
    const bool quick =
        recording_ || deferred_ || (args_.options.levels_watched && args_.options.levels_watched->load());
    const auto wanted = quick ? kRecordingBlock : kIdleBlock;
    if (wanted == block_) return;
    block_ = wanted;
    stream_->set_block_duration(wanted);
  }

  bool detector_making() const { return routing_.vad && routing_.vad->making.load(); }

  void on_chunk(const SampleBlock& block) {
    note_arrival(block.size());
    // An owner that says who watches the levels gets no spectrum of an idle stream (no
    // recording, nobody watching): it would not look at it.
    if (!args_.options.levels_watched || block_ != kIdleBlock)
      visualizer_->feed(block, args_.options.spectrum_callback.get());
    if (args_.options.paused && args_.options.paused->load()) return;
    resampler_->push(block, [this](std::span<const float> resampled) {
      assemble_frames(resampled, frames_, args_.options.frame_callback, args_.options.gain, recording_, routing_,
                      recording_buffer_);
    });
    note_cap();
    disconnected_ = false;
  }

  void note_arrival(size_t samples) {
    const auto now = std::chrono::steady_clock::now();
    newest_arrival_ = now;
    arrivals_.emplace_back(now, samples);
    arrived_in_window_ += samples;
    forget_arrivals_before(now - kLiveWindow);
  }

  void forget_arrivals_before(std::chrono::steady_clock::time_point moment) {
    while (!arrivals_.empty() && arrivals_.front().first < moment) {
      arrived_in_window_ -= arrivals_.front().second;
      arrivals_.pop_front();
    }
  }

  // A sound server that was held up hands its queue over at once, faster than real time:
  // until the stream has caught up, its newest audio is older than now. `looked` is when
  // the stream was last asked for audio: the time this thread then spent on what it got
  // is no time the stream took, so a slow machine does not make a backlog look live.
  bool catching_up(std::chrono::steady_clock::time_point looked) {
    forget_arrivals_before(looked - kLiveWindow);
    if (arrivals_.empty()) return false;
    const auto heard = std::chrono::microseconds(arrived_in_window_ * 1'000'000 / config_.sample_rate);
    return heard > looked - arrivals_.front().first + kLiveSlack;
  }

  // Takes the stream's audio into the pre-roll until it arrives no faster than it plays.
  void wait_until_live() {
    const auto began = std::chrono::steady_clock::now();
    const auto give_up = began + kCatchUpLimit;
    const uint64_t ring_worth = uint64_t{kPrerollHoldFrames} * kFrameSamples * config_.sample_rate / kTargetSampleRate;
    uint64_t taken = 0;
    // A stream that has delivered nothing yet since it opened may be about to hand over
    // what its server queued before: its first block is waited for as well.
    auto looked = began;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      const bool first_block_due = !newest_arrival_ && now < began + kFirstBlockWait;
      if (!(first_block_due || catching_up(looked)) || taken >= ring_worth || now >= give_up) return;
      SampleBlock block;
      const auto status = samples_.recv_timeout(block, kChunkWait);
      looked = std::chrono::steady_clock::now();
      if (status == Channel<SampleBlock>::Status::Received) {
        taken += block.size();
        on_chunk(block);
      }
      if (status == Channel<SampleBlock>::Status::Disconnected) {
        log::error(kRecorderLogTarget, "Audio sample stream disconnected");
        disconnected_ = true;
        return;
      }
    }
  }

  void note_cap() {
    if (cap_logged_ || !recording_buffer_.overflowed()) return;
    cap_logged_ = true;
    log::warn(kRecorderLogTarget,
              "[recording] Recording reached the cap of {} samples; keeping the newest audio (first sample now {})",
              kRecordingCapSamples, recording_buffer_.first_sample());
  }

  // Returns false on Shutdown.
  bool handle(Cmd command) {
    if (auto* start = std::get_if<cmd::Start>(&command)) {
      on_start(*start);
    } else if (auto* stop = std::get_if<cmd::Stop>(&command)) {
      on_stop(*stop);
    } else if (auto* snap = std::get_if<cmd::Snapshot>(&command)) {
      const uint64_t from = std::max(snap->from_sample, recording_buffer_.first_sample());
      snap->reply->set_value(RecordingSnapshot{recording_buffer_.copy_from(from),
                                               std::min(from, recording_buffer_.total_samples()),
                                               recording_buffer_.total_samples()});
    } else {
      return false;
    }
    return true;
  }

  void on_start(const cmd::Start& start) {
    // At once: the audio of the press comes sooner.
    if (block_ != kRecordingBlock) stream_->set_block_duration(block_ = kRecordingBlock);
    deferred_.reset();
    const size_t replay = plan_start(start);
    // A detector still being made (the stream opened without one): the frames keep going
    // into the ring, which holds every one of them until the detector is there; then the
    // recording begins with them all, judged by it as if it had been there all along.
    if (!recording_ && detector_making()) {
      deferred_ = DeferredStart{replay, frames_.preroll_entered, std::chrono::steady_clock::now() + kDetectorWait};
      frames_.preroll_limit = std::max(kDeferredRingLimit, replay);
      recording_buffer_.clear();
      log::debug(kRecorderLogTarget, "[recording] Cmd::Start waits in the pre-roll for the voice-activity detector");
      return;
    }
    begin_recording(replay);
  }

  // What the stream has delivered so far joins the pre-roll first, so that its newest
  // frame is now; then the usual pre-roll, and the frames heard while the start waited
  // (the newest ones). A restart keeps what is queued for its new recording. A press is
  // counted back from where the stream is live: while it is still handing over a
  // backlog (faster than it plays), its newest frame is older than now, so the start
  // takes the backlog into the pre-roll first (bounded, so a stream that always runs
  // fast is not chased). Otherwise blocks that arrive meanwhile belong to the recording.
  // Returns how many of the ring's newest frames the recording begins with.
  size_t plan_start(const cmd::Start& start) {
    if (!recording_ && !disconnected_) {
      for (const SampleBlock& block : samples_.take_queued()) on_chunk(block);
      if (start.pressed_at) wait_until_live();
    }
    size_t replay = kPrerollFrames;
    if (start.pressed_at) {
      // Counted back from the newest audio's arrival, when the stream was live.
      const auto heard_at = newest_arrival_ ? *newest_arrival_ : std::chrono::steady_clock::now();
      const auto waited = heard_at - *start.pressed_at;
      // Rounded up: a frame more of the moment before rather than a cut into the press.
      if (waited > waited.zero()) replay += static_cast<size_t>((waited + kFrameDuration - std::chrono::nanoseconds(1)) / kFrameDuration);
      // Pressed after the newest block came (an idle stream's blocks are long): the audio
      // between comes with the next one, so the pre-roll before the press is the usual
      // one. Rounded down: never a cut into the moment before the press.
      if (waited < waited.zero()) replay -= std::min(replay, static_cast<size_t>(-waited / kFrameDuration));
    }
    return replay;
  }

  // The deferred start, with the frames that entered the ring since it came.
  void begin_deferred() {
    const size_t replay = deferred_->replay + static_cast<size_t>(frames_.preroll_entered - deferred_->entered_at);
    deferred_.reset();
    if (detector_making())
      log::warn(kRecorderLogTarget, "[recording] the voice-activity detector is late; recording without it");
    begin_recording(replay);
  }

  void begin_recording(size_t replay) {
    while (frames_.preroll.size() > replay) frames_.preroll.pop_front();
    frames_.preroll_limit = kPrerollHoldFrames;
    recording_buffer_.clear();
    cap_logged_ = false;
    recording_ = true;
    visualizer_->clear();
    if (routing_.vad) {
      std::lock_guard lock(routing_.vad->mutex);
      if (routing_.vad->detector) routing_.vad->detector->reset();
    }
    size_t frames = frames_.preroll.size();
    size_t samples = 0;
    for (auto& frame : frames_.preroll) samples += frame.size();
    float ms = static_cast<float>(samples) / 16000.0f * 1000.0f;
    log::info(kRecorderLogTarget, "[recording] Cmd::Start replaying prebuffer: frames={} samples={} approx_ms={}",
              frames, samples, static_cast<int64_t>(std::round(ms)));
    for (auto& frame : frames_.preroll) process_frame(frame, routing_, recording_buffer_);
  }

  void on_stop(cmd::Stop& stop) {
    if (deferred_) {
      // The recording must be there to be handed over: the detector gets what is left of
      // its time.
      if (routing_.vad) routing_.vad->wait_made(deferred_->give_up);
      begin_deferred();
    }
    recording_ = false;
    const float gain = args_.options.gain;
    auto to_gate = [&](std::span<const float> resampled) {
      frame_straight_to_gate(resampled, frames_.pending, gain, routing_, recording_buffer_);
    };
    if (!disconnected_) {
      SampleBlock block;
      while (samples_.try_recv(block) == Channel<SampleBlock>::Status::Received) resampler_->push(block, to_gate);
    }
    resampler_->finish(to_gate);
    if (!frames_.pending.empty()) {
      frames_.pending.resize(kFrameSamples, 0.0f);
      process_frame(apply_gain(frames_.pending, gain), routing_, recording_buffer_);
      frames_.pending.clear();
    }
    note_cap();
    RecordingSnapshot stopped;
    stopped.first_sample = recording_buffer_.first_sample();
    stopped.total_samples = recording_buffer_.total_samples();
    stopped.samples = recording_buffer_.take();
    stop.reply->set_value(std::move(stopped));
  }

  WorkerArgs args_;
  FrameRouting routing_;
  platform::StreamConfig config_;
  Channel<SampleBlock>::Receiver samples_;
  std::unique_ptr<FrameResampler> resampler_;
  std::unique_ptr<SpectrumVisualizer> visualizer_;
  FrameAssembly frames_;
  RecordingBuffer recording_buffer_;
  bool recording_ = false;
  bool disconnected_ = false;
  bool cap_logged_ = false;
  // A start that waits for its detector: the ring's newest frames it begins with, how many
  // frames had entered the ring when it came (those after belong to it too), and when it
  // stops waiting.
  struct DeferredStart {
    size_t replay = 0;
    uint64_t entered_at = 0;
    std::chrono::steady_clock::time_point give_up;
  };
  std::optional<DeferredStart> deferred_;
  // The block duration last asked of the stream.
  std::chrono::milliseconds block_{0};
  // The blocks of the last kLiveWindow: when each arrived and its samples.
  std::deque<std::pair<std::chrono::steady_clock::time_point, size_t>> arrivals_;
  size_t arrived_in_window_ = 0;
  std::optional<std::chrono::steady_clock::time_point> newest_arrival_;
  // Declared last so the stream is released first, before the buffers it fed.
  std::unique_ptr<platform::InputStream> stream_;
};

}  // namespace

Result<platform::StreamConfig> choose_stream_config(const platform::AudioInputDevice& device) {
  auto supported = device.supported_input_configs();
  if (!supported) return tl::unexpected(supported.error());
  const platform::SupportedInputConfig* chosen = nullptr;
  for (const auto& candidate : *supported) {
    if (candidate.min_sample_rate > kTargetSampleRate || candidate.max_sample_rate < kTargetSampleRate) continue;
    if (!chosen || format_rank(candidate.format) > format_rank(chosen->format)) chosen = &candidate;
  }
  if (chosen) return platform::StreamConfig{chosen->channels, kTargetSampleRate, chosen->format};
  return device.default_input_config();
}

AudioRecorder::AudioRecorder(std::shared_ptr<platform::AudioHost> host, RecorderOptions options)
    : host_(std::move(host)), options_(std::move(options)) {}

AudioRecorder::~AudioRecorder() { close(); }

Status AudioRecorder::open(std::shared_ptr<platform::AudioInputDevice> device) {
  if (cmd_tx_) return ok();
  if (!device && host_) device = host_->default_input_device();
  if (!device) return fail("No input device found");

  auto [cmd_tx, cmd_rx] = Channel<Cmd>::make();
  auto wake = std::make_shared<Channel<SampleBlock>::Nudger>();
  WorkerArgs args{std::promise<Status>(), std::move(cmd_rx), device, options_, wake};
  std::future<Status> startup = args.startup.get_future();
  std::thread worker;
  try {
    worker = std::thread([args = std::move(args)]() mutable {
      Worker body(std::move(args));
      body.run();
    });
  } catch (const std::system_error& error) {
    return fail(fmt::format("could not start the audio worker: {}", error.what()));
  }
  if (startup.wait_for(options_.open_timeout) != std::future_status::ready) {
    // Without the sender the worker ends by itself once (if ever) its start-up returns.
    worker.detach();
    return fail(fmt::format("audio worker failed before initialization completed: no answer within {} ms",
                            options_.open_timeout.count()));
  }
  Status started;
  try {
    started = startup.get();
  } catch (const std::future_error&) {
    worker.join();
    return fail(fmt::format("audio worker failed before initialization completed: {}", kReceiveError));
  }
  if (!started) {
    worker.join();
    return started;
  }
  cmd_tx_ = std::move(cmd_tx);
  wake_ = std::move(wake);
  device_ = std::move(device);
  worker_ = std::move(worker);
  return ok();
}

Status AudioRecorder::start(std::optional<std::chrono::steady_clock::time_point> pressed_at) {
  // Without a running worker nothing would be recorded: say so rather than succeed.
  if (!cmd_tx_) return fail(kNotOpenError);
  if (!send(cmd::Start{pressed_at})) return fail(kSendError);
  return ok();
}

Result<RecordingSnapshot> AudioRecorder::stop() {
  if (!cmd_tx_) return fail(kReceiveError);
  auto reply = std::make_shared<std::promise<RecordingSnapshot>>();
  auto answer = reply->get_future();
  if (!send(cmd::Stop{std::move(reply)})) return fail(kSendError);
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(kReceiveError);
  }
}

Result<RecordingSnapshot> AudioRecorder::snapshot(uint64_t from_sample, std::chrono::milliseconds deadline) {
  if (!cmd_tx_) return fail(kReceiveError);
  auto reply = std::make_shared<std::promise<RecordingSnapshot>>();
  auto answer = reply->get_future();
  if (!send(cmd::Snapshot{std::move(reply), from_sample})) return fail(kSendError);
  // A worker stuck in its device must not hold the caller (and the recorder slot) longer.
  if (answer.wait_for(deadline) != std::future_status::ready)
    return fail(fmt::format("no snapshot within {} ms", deadline.count()));
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(kReceiveError);
  }
}

void AudioRecorder::close() {
  if (cmd_tx_) {
    send(cmd::Shutdown{});
    cmd_tx_.reset();
  }
  if (worker_.joinable()) worker_.join();
  wake_.reset();
  device_.reset();
}

bool AudioRecorder::send(Cmd command) {
  if (!cmd_tx_->send(std::move(command))) return false;
  // The idle worker waits long for audio: the command should not wait for the next block.
  if (wake_) wake_->nudge();
  return true;
}

}  // namespace quillora::audio
