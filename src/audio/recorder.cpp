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
// While nobody records, the stream hands its audio over in long blocks and the worker
// sleeps until one comes (or a command wakes it): the idle standby wakes the sound
// client's thread and the worker a little more than once a block each, instead of a
// hundred times a second. The pre-roll ring holds seconds, so a block this long loses
// nothing before a press. A start asks for short blocks again at once; what the press's
// moment still lacks (at most one idle block, which the server may hand over only when
// that block would have been due) comes in the next blocks, into the recording.
constexpr auto kIdleBlock = 1000ms;
constexpr auto kRecordingBlock = 10ms;
// How long a stop (or a start left waiting) waits for a detector that is being made; then
// the recording goes on without one.
constexpr auto kDetectorWait = 5s;
// What the pre-roll ring may grow to while a start waits for its detector: the recording cap.
constexpr size_t kDeferredRingLimit = kRecordingCapSamples / kFrameSamples;
constexpr auto kLostStreamPause = 10ms;
// A stream whose blocks of the last kLiveWindow hold more audio than the time they took to
// come and kLiveSlack (and, just after a live stream left its long blocks, what it held
// since its newest block) is catching up on a backlog. A start waits for it at most kCatchUpLimit, and no longer than
// it takes the pre-roll ring to fill with audio that came during the wait.
constexpr auto kLiveWindow = 400ms;
constexpr auto kLiveSlack = 200ms;
constexpr auto kCatchUpLimit = 1s;
// How long a start on a stream that has delivered nothing yet waits for its first block.
constexpr auto kFirstBlockWait = 300ms;
// A stream that has handed over nothing for this long past the length of its newest block
// (once it is live) has stopped: its time line says nothing of when what it hands over
// next was heard.
constexpr auto kStalledFor = 1s;
// How far a live stream's hearing may run ahead of what it handed over.
constexpr auto kLatestHearing = 500ms;

uint64_t samples_in(std::chrono::steady_clock::duration d) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) *
         kTargetSampleRate / 1'000'000;
}
// What the recording holds before the press: the pre-roll, in samples at 16 kHz.
constexpr uint64_t kPrerollSamples = uint64_t{kPrerollFrames} * kFrameSamples;
// A stop waits for the audio up to its moment: as long as the stream's blocks have lately
// come after the audio they hold, and this much more, at most kStopWaitLimit.
constexpr auto kStopWaitMargin = 50ms;
constexpr auto kStopWaitLimit = 1s;
// How many of the recording's newest frames a late stop can take off again: 10 s, as far
// back as a key event's moment is believed.
constexpr size_t kGatedFramesKept = 10 * kTargetSampleRate / kFrameSamples;
// The stream's clock looks at the arrivals of the last two spans of this length.
constexpr auto kClockSpan = 2s;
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

// When the stream heard its audio, from the positions of its samples (16 kHz samples
// counted since the stream opened) rather than from when they arrived. A block cannot have
// arrived before its newest sample was heard, so each arrival bounds the moment sample 0
// was heard from above: the smallest of those bounds is the stream's own time line. A busy
// machine (or a server handing over what it held up) only delivers later, which never
// moves that line; a stream that lost audio or runs slightly slower than this clock moves
// it on after two spans. `lag` is how long after its audio's moment a block has lately
// come.
class StreamClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  // `position`: the samples delivered so far, up to this block's end.
  void note(time_point arrived, uint64_t position) {
    const time_point origin = arrived - to_duration(position);
    if (!current_ || arrived - current_->began >= kClockSpan) {
      previous_ = current_;
      current_ = Span{arrived, origin, {}};
    }
    current_->origin = std::min(current_->origin, origin);
    current_->lag = std::max(current_->lag, origin - *this->origin());
  }

  bool known() const { return current_.has_value(); }

  // The position of the sample heard at `moment` (0 for a moment before the stream's start).
  uint64_t position_at(time_point moment) const {
    const auto since = moment - *origin();
    if (since <= since.zero()) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() *
                                 kTargetSampleRate / 1'000'000'000);
  }

  std::chrono::steady_clock::duration lag() const {
    if (!current_) return {};
    return previous_ ? std::max(previous_->lag, current_->lag) : current_->lag;
  }

 private:
  struct Span {
    time_point began;
    time_point origin;
    std::chrono::steady_clock::duration lag;
  };
  static std::chrono::steady_clock::duration to_duration(uint64_t samples) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::nanoseconds(samples * 1'000'000'000 / kTargetSampleRate));
  }
  std::optional<time_point> origin() const {
    if (!current_) return std::nullopt;
    return previous_ ? std::min(previous_->origin, current_->origin) : current_->origin;
  }

  std::optional<Span> current_, previous_;
};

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
        const auto status =
            block_ == kIdleBlock ? samples_.recv_or_nudge(block) : samples_.recv_timeout(block, kChunkWait);
        switch (status) {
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
    ask_block_duration(wanted);
  }

  void ask_block_duration(std::chrono::milliseconds wanted) {
    // Leaving the long blocks of a live stream (one that delivered lately): the server may
    // still hold what it heard since its newest block, at most one block, and hand it over
    // when its next block would have been due.
    if (block_ == kIdleBlock && wanted != kIdleBlock) {
      const auto now = std::chrono::steady_clock::now();
      const bool live = newest_arrival_ && now - *newest_arrival_ <= kStalledFor + block_gap();
      left_idle_ = live ? std::optional(LeftIdle{now, std::min(now - *newest_arrival_, block_gap()),
                                                 *newest_arrival_ + block_gap()})
                        : std::nullopt;
    }
    block_ = wanted;
    stream_->set_block_duration(wanted);
  }

  bool detector_making() const { return routing_.vad && routing_.vad->making.load(); }

  void on_chunk(const SampleBlock& block) {
    // Before any work on it: the time this thread spends on a block is no lateness of the
    // stream's.
    const auto arrived = std::chrono::steady_clock::now();
    note_arrival(block.size());
    // An owner that says who watches the levels gets no spectrum of an idle stream (no
    // recording, nobody watching): it would not look at it.
    if (!args_.options.levels_watched || block_ != kIdleBlock)
      visualizer_->feed(block, args_.options.spectrum_callback.get());
    if (args_.options.paused && args_.options.paused->load()) {
      // Paused audio is left out, but its time passes on the stream's clock.
      produced_ += block.size() * kTargetSampleRate / config_.sample_rate;
    } else {
      resampler_->push(block, [this](std::span<const float> resampled) { take(resampled, false); });
      note_cap();
    }
    clock_.note(arrived, produced_);
    disconnected_ = false;
  }

  // 16 kHz audio in stream order: counted, and while recording kept from the recording's
  // first sample up to its stop's last one; then cut into frames (`gate_only`: straight to
  // the gate, for the audio a stop collects).
  void take(std::span<const float> resampled, bool gate_only) {
    uint64_t at = produced_;
    produced_ += resampled.size();
    if (recording_ && record_from_) {
      const auto skip = static_cast<size_t>(std::min<uint64_t>(*record_from_ > at ? *record_from_ - at : 0, resampled.size()));
      resampled = resampled.subspan(skip);
      at += skip;
      if (at >= *record_from_) record_from_.reset();
    }
    if (recording_ && stop_at_ && at + resampled.size() > *stop_at_)
      resampled = resampled.first(static_cast<size_t>(*stop_at_ > at ? *stop_at_ - at : 0));
    if (!recording_) {
      assemble_frames(resampled, frames_, args_.options.frame_callback, args_.options.gain, false, routing_,
                      recording_buffer_);
      return;
    }
    // Frame by frame, so that each one's place in the stream and in the recording is known.
    while (!resampled.empty()) {
      const size_t piece = std::min(resampled.size(), kFrameSamples - frames_.pending.size());
      const uint64_t before = recording_buffer_.total_samples();
      if (gate_only) {
        frame_straight_to_gate(resampled.first(piece), frames_.pending, args_.options.gain, routing_, recording_buffer_);
      } else {
        assemble_frames(resampled.first(piece), frames_, args_.options.frame_callback, args_.options.gain, true,
                        routing_, recording_buffer_);
      }
      resampled = resampled.subspan(piece);
      at += piece;
      if (frames_.pending.empty()) note_frame(at, before);
    }
  }

  // A frame of the recording that ended at stream position `end`, with the recording's
  // count before it went through the gate.
  void note_frame(uint64_t end, uint64_t recorded_before) {
    gated_.push_back(GatedFrame{end, recorded_before, recording_buffer_.total_samples()});
    while (gated_.size() > kGatedFramesKept) gated_.pop_front();
  }

  // Takes off the recording what the stream heard from `position` on: the audio that had
  // already come when a stop came late after its moment. What a frame after it added goes
  // whole (the gate's lead-in with it); of the frame that holds it, its end.
  void drop_recorded_from(uint64_t position) {
    uint64_t excess = 0;
    while (!gated_.empty() && gated_.back().end > position) {
      const GatedFrame frame = gated_.back();
      gated_.pop_back();
      const uint64_t added = frame.recorded_after - frame.recorded_before;
      const uint64_t start = frame.end - kFrameSamples;
      excess += start >= position ? added : std::min<uint64_t>(added, frame.end - position);
    }
    if (excess > 0) recording_buffer_.drop_newest(static_cast<size_t>(excess));
  }

  // How long the stream's newest block lasted (at most an idle block): how long a live
  // stream may go without handing anything over.
  std::chrono::steady_clock::duration block_gap() const {
    return std::min<std::chrono::steady_clock::duration>(newest_block_, kIdleBlock);
  }

  void note_arrival(size_t samples) {
    const auto now = std::chrono::steady_clock::now();
    newest_arrival_ = now;
    newest_block_ = std::chrono::microseconds(samples * 1'000'000 / config_.sample_rate);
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
    // Leaving its long blocks, a live stream hands over at once what it held since its
    // newest block: that much more than the time its window spans is no backlog. (A
    // stream catching up on a backlog held little at the switch: its blocks came close
    // together.)
    const bool left_idle_lately = left_idle_ && looked - left_idle_->at < kLiveWindow + kIdleBlock;
    return heard > looked - arrivals_.front().first + kLiveSlack +
                       (left_idle_lately ? left_idle_->held : std::chrono::steady_clock::duration{});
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
    if (block_ != kRecordingBlock) ask_block_duration(kRecordingBlock);
    deferred_.reset();
    const uint64_t from = plan_start(start);
    // A detector still being made (the stream opened without one): the frames keep going
    // into the ring, which holds every one of them until the detector is there; then the
    // recording begins with them all, judged by it as if it had been there all along.
    if (!recording_ && detector_making()) {
      deferred_ = DeferredStart{from, std::chrono::steady_clock::now() + kDetectorWait};
      frames_.preroll_limit = kDeferredRingLimit;
      recording_buffer_.clear();
      log::debug(kRecorderLogTarget, "[recording] Cmd::Start waits in the pre-roll for the voice-activity detector");
      return;
    }
    begin_recording(from);
  }

  // What the stream has delivered so far joins the pre-roll first. The recording begins
  // the pre-roll before the press, at the position the stream's clock gives the press's
  // moment: the audio the stream heard then, however late it arrived or the start came.
  // While the stream is still handing over a backlog (faster than it plays), the start
  // takes it into the pre-roll first (bounded, so a stream that always runs fast is not
  // chased): its clock is only known once the backlog is in. A restart keeps what is
  // queued for its new recording. Without a press, the pre-roll is the ring's newest
  // audio; with a press before anything was heard, all the ring holds.
  // Returns the position of the recording's first sample.
  uint64_t plan_start(const cmd::Start& start) {
    if (!recording_ && !disconnected_) {
      for (const SampleBlock& block : samples_.take_queued()) on_chunk(block);
      if (start.pressed_at) wait_until_live();
    }
    if (start.pressed_at) {
      if (!clock_.known()) return 0;
      uint64_t pressed = clock_.position_at(*start.pressed_at);
      // The time line stands for a stream that kept playing. One that stopped delivering
      // (a source gone quiet, a server that held it) heard nothing since its last block:
      // what it hands over next comes after the press, wherever the old line puts the
      // press. One that went on again just before the press heard at most what came,
      // the time since its last block and a latency more. Placing the press earlier
      // than the line says only adds pre-roll.
      if (newest_arrival_) {
        const auto since_last = *start.pressed_at - *newest_arrival_;
        // A stream that comes in long blocks goes that long without a block.
        const auto gap = block_gap();
        if (std::chrono::steady_clock::now() - *newest_arrival_ > kStalledFor + gap)
          pressed = std::min(pressed, produced_);
        else
          pressed = std::min(pressed, produced_ + samples_in(std::clamp<std::chrono::steady_clock::duration>(
                                                       since_last, {}, gap + kLatestHearing) +
                                                   kLatestHearing));
      }
      return pressed - std::min(pressed, kPrerollSamples);
    }
    const uint64_t ring_end = produced_ - frames_.pending.size();
    return ring_end - std::min(ring_end, kPrerollSamples);
  }

  // The deferred start: the ring kept every frame since it came.
  void begin_deferred() {
    const uint64_t from = deferred_->from;
    deferred_.reset();
    if (detector_making())
      log::warn(kRecorderLogTarget, "[recording] the voice-activity detector is late; recording without it");
    begin_recording(from);
  }

  // Begins the recording at position `from` (no earlier than the ring's oldest sample):
  // the ring's frames from the one holding it, the first one cut at it where it passes
  // the gate whole as the recording's start; a position ahead of the ring is waited for.
  void begin_recording(uint64_t from) {
    const uint64_t ring_end = produced_ - frames_.pending.size();
    uint64_t ring_start = ring_end - uint64_t{kFrameSamples} * frames_.preroll.size();
    from = std::max(from, ring_start);
    while (!frames_.preroll.empty() && ring_start + kFrameSamples <= from) {
      frames_.preroll.pop_front();
      ring_start += kFrameSamples;
    }
    frames_.preroll_limit = kPrerollHoldFrames;
    recording_buffer_.clear();
    cap_logged_ = false;
    recording_ = true;
    record_from_.reset();
    stop_at_.reset();
    gated_.clear();
    visualizer_->clear();
    if (routing_.vad) {
      std::lock_guard lock(routing_.vad->mutex);
      if (routing_.vad->detector) routing_.vad->detector->reset();
    }
    if (from >= ring_end) {
      // Past the ring: what is pending before it is not the recording's.
      const auto drop = static_cast<size_t>(std::min<uint64_t>(from - ring_end, frames_.pending.size()));
      frames_.pending.erase(frames_.pending.begin(), frames_.pending.begin() + static_cast<std::ptrdiff_t>(drop));
      if (from > produced_) record_from_ = from;
    }
    const uint64_t replayed = from < ring_end ? ring_end - from : 0;
    log::info(kRecorderLogTarget, "[recording] Cmd::Start replaying prebuffer: frames={} samples={} approx_ms={}",
              frames_.preroll.size(), replayed, static_cast<int64_t>(std::llround(static_cast<double>(replayed) / 16.0)));
    const auto trim = static_cast<size_t>(from > ring_start ? from - ring_start : 0);
    bool first = true;
    uint64_t frame_end = ring_start;
    for (auto& frame : frames_.preroll) {
      const uint64_t before = recording_buffer_.total_samples();
      process_frame(frame, routing_, recording_buffer_);
      // The frame began before the recording's first sample: its head goes, when it is
      // the recording's start as it was heard.
      if (first && trim > 0 && recording_buffer_.total_samples() == kFrameSamples) {
        recording_buffer_.clear();
        recording_buffer_.append(std::span<const float>(frame).subspan(trim));
      }
      first = false;
      // A deferred start replays up to the stop: a late stop's moment may lie in here.
      frame_end += kFrameSamples;
      note_frame(frame_end, before);
    }
    // Consumed: the ring holds the audio after this recording next.
    frames_.preroll.clear();
  }

  // Takes the stream's audio until it reaches the stop's position, as long as the stream
  // has lately been late and a margin more (at most kStopWaitLimit from the stop).
  void collect_until_stop(std::chrono::steady_clock::time_point asked_at) {
    auto deadline =
        asked_at + std::min<std::chrono::steady_clock::duration>(kStopWaitLimit, clock_.lag() + kStopWaitMargin);
    // Nothing came since the stream left its long blocks: the server may hand what it held
    // over only when its next block would have been due.
    if (left_idle_ && (!newest_arrival_ || *newest_arrival_ < left_idle_->at))
      deadline = std::max(deadline, left_idle_->due + kStopWaitMargin);
    while (!disconnected_ && produced_ < *stop_at_) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + 1ms;
      SampleBlock block;
      const auto status = samples_.recv_timeout(block, std::min<std::chrono::milliseconds>(left, kChunkWait));
      if (status == Channel<SampleBlock>::Status::Received) on_chunk(block);
      if (status == Channel<SampleBlock>::Status::Disconnected) {
        log::error(kRecorderLogTarget, "Audio sample stream disconnected");
        disconnected_ = true;
      }
    }
  }

  void on_stop(cmd::Stop& stop) {
    if (deferred_) {
      // The recording must be there to be handed over: the detector gets what is left of
      // its time.
      if (routing_.vad) routing_.vad->wait_made(deferred_->give_up);
      begin_deferred();
    }
    // The recording ends with the audio the stream heard at the stop's moment: what it
    // delivered already and what is still on its way (the stream's latency, longer on a
    // busy machine) is the recording's, what was heard after is not.
    if (recording_ && !disconnected_) {
      // What was delivered before the stop came is the recording's.
      for (const SampleBlock& block : samples_.take_queued()) on_chunk(block);
      if (clock_.known()) {
        const uint64_t delivered = produced_;
        // A stop at its own moment keeps all that came before it (heard before it). One
        // at the moment the user let go, which may lie well before the stop reached this
        // thread (the release waited for a busy machine), ends inside what came since:
        // at the position the clock gives that moment, as a start begins at its press's.
        // Never before the recording's own first sample.
        const auto moment = stop.released_at.value_or(stop.asked_at);
        stop_at_ = std::max(clock_.position_at(moment), stop.released_at ? record_from_.value_or(0) : produced_);
        if (*stop_at_ < produced_) {
          // What the stream heard after the stop's moment is no part of the recording.
          const auto pending = static_cast<size_t>(std::min<uint64_t>(produced_ - *stop_at_, frames_.pending.size()));
          frames_.pending.resize(frames_.pending.size() - pending);
          drop_recorded_from(*stop_at_);
        } else {
          collect_until_stop(moment);
        }
        log::debug(kRecorderLogTarget,
                   "[recording] Cmd::Stop ends at position {}: {} samples had come, {} more came; the stream "
                   "came up to {} ms late",
                   *stop_at_, delivered, produced_ - delivered,
                   std::chrono::duration_cast<std::chrono::milliseconds>(clock_.lag()).count());
      }
    }
    const float gain = args_.options.gain;
    auto to_gate = [&](std::span<const float> resampled) { take(resampled, true); };
    if (!disconnected_) {
      SampleBlock block;
      while (samples_.try_recv(block) == Channel<SampleBlock>::Status::Received) {
        resampler_->push(block, to_gate);
        clock_.note(std::chrono::steady_clock::now(), produced_);
      }
    }
    resampler_->finish(to_gate);
    recording_ = false;
    stop_at_.reset();
    record_from_.reset();
    gated_.clear();
    if (!frames_.pending.empty()) {
      // Padded for the gate, which judges whole frames; the padding is no audio.
      const size_t heard = frames_.pending.size();
      frames_.pending.resize(kFrameSamples, 0.0f);
      const uint64_t before = recording_buffer_.total_samples();
      process_frame(apply_gain(frames_.pending, gain), routing_, recording_buffer_);
      if (recording_buffer_.total_samples() >= before + kFrameSamples) recording_buffer_.drop_newest(kFrameSamples - heard);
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
  // A start that waits for its detector: the position its recording begins at (the ring
  // keeps every frame meanwhile), and when it stops waiting.
  struct DeferredStart {
    uint64_t from = 0;
    std::chrono::steady_clock::time_point give_up;
  };
  std::optional<DeferredStart> deferred_;
  // The block duration last asked of the stream; when a live stream last left the long
  // blocks, how much audio the server may have held then, and when it was due.
  std::chrono::milliseconds block_{0};
  struct LeftIdle {
    std::chrono::steady_clock::time_point at;
    std::chrono::steady_clock::duration held;
    std::chrono::steady_clock::time_point due;
  };
  std::optional<LeftIdle> left_idle_;
  // The blocks of the last kLiveWindow: when each arrived and its samples.
  std::deque<std::pair<std::chrono::steady_clock::time_point, size_t>> arrivals_;
  size_t arrived_in_window_ = 0;
  std::optional<std::chrono::steady_clock::time_point> newest_arrival_;
  std::chrono::steady_clock::duration newest_block_{};
  // The 16 kHz samples the stream delivered (paused ones counted), and its clock.
  uint64_t produced_ = 0;
  StreamClock clock_;
  // While recording: the position a start ahead of the stream waits for, and the one a
  // stop ends at.
  std::optional<uint64_t> record_from_;
  std::optional<uint64_t> stop_at_;
  // The recording's newest frames (up to kGatedFramesKept): where each ended in the stream
  // and the recording's count before and after it went through the gate.
  struct GatedFrame {
    uint64_t end = 0;
    uint64_t recorded_before = 0;
    uint64_t recorded_after = 0;
  };
  std::deque<GatedFrame> gated_;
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

Result<RecordingSnapshot> AudioRecorder::stop(std::optional<std::chrono::steady_clock::time_point> released_at) {
  if (!cmd_tx_) return fail(kReceiveError);
  auto reply = std::make_shared<std::promise<RecordingSnapshot>>();
  auto answer = reply->get_future();
  const auto now = std::chrono::steady_clock::now();
  if (released_at) released_at = std::min(*released_at, now);
  if (!send(cmd::Stop{std::move(reply), now, released_at})) return fail(kSendError);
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

void AudioRecorder::wake() {
  if (wake_) wake_->nudge();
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
