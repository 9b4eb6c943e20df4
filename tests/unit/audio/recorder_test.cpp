#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/recorder.h"
#include "core/log.h"
#include "platform/fake/fake_audio_capture.h"
#include "scripted_vad.h"
#include "test_support/counter.h"
#include "test_support/log_capture.h"

namespace quillora::audio {
namespace {

// Copying 300 s of audio can take the worker longer than the program's snapshot deadline
// on a loaded machine; the tests of what a snapshot holds wait as long as it takes.
constexpr std::chrono::seconds kPatient{30};

using namespace std::chrono_literals;

Result<std::vector<float>> samples_of(Result<RecordingSnapshot> stopped) {
  if (!stopped) return tl::unexpected(stopped.error());
  return std::move(stopped->samples);
}
using platform::SampleFormat;
using platform::StreamConfig;
using platform::SupportedInputConfig;
using platform::fake::FakeAudioHost;
using platform::fake::FakeInputDevice;

using test_support::Counter;
using test_support::LogCapture;

// Samples numbered from `start` so the recording shows which ones it holds.
std::vector<float> numbered(size_t n, size_t start) {
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(start + i) * 1e-6f;
  return out;
}

// Starts a recording and waits until the worker has taken the command, so the audio
// delivered next is live recording audio rather than pre-roll.
void start_recording(AudioRecorder& recorder) {
  ASSERT_TRUE(recorder.start());
  ASSERT_TRUE(recorder.snapshot());
}

struct Rig {
  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  std::shared_ptr<FakeInputDevice> device;
  Counter frames;  // live frames seen by the frame callback
  Counter spectra;
  std::vector<RecorderError> errors;
  std::mutex errors_mutex;
  RecorderOptions options;

  explicit Rig(StreamConfig config = {1, 16000, SampleFormat::F32}) {
    device = std::make_shared<FakeInputDevice>("Fake microphone", config);
    host->add_device(device);
    options.frame_callback = std::make_shared<FrameCallbackSlot>();
    options.frame_callback->set([this](std::span<const float>) { frames.bump(); });
    options.spectrum_callback = std::make_shared<SpectrumCallback>([this](std::vector<float>) { spectra.bump(); });
    options.error_callback = std::make_shared<RecorderErrorCallback>([this](const RecorderError& e) {
      std::lock_guard lock(errors_mutex);
      errors.push_back(e);
    });
  }
};

TEST(AudioRecorder, ChoosesTheConfigurationByRateAndFormat) {
  auto range = [](SampleFormat f, uint32_t lo, uint32_t hi, uint16_t ch = 2) {
    return SupportedInputConfig{ch, lo, hi, 0, 0, f};
  };
  struct Case {
    std::vector<SupportedInputConfig> supported;
    StreamConfig default_config;
    StreamConfig chosen;
  } cases[] = {
      {{range(SampleFormat::I16, 8000, 48000), range(SampleFormat::F32, 8000, 48000)},
       {2, 48000, SampleFormat::I16},
       {2, 16000, SampleFormat::F32}},
      {{range(SampleFormat::U8, 8000, 48000), range(SampleFormat::I32, 16000, 16000, 1)},
       {2, 48000, SampleFormat::U8},
       {1, 16000, SampleFormat::I32}},
      {{range(SampleFormat::I16, 8000, 48000, 1), range(SampleFormat::I16, 8000, 48000, 2)},
       {2, 48000, SampleFormat::I16},
       {1, 16000, SampleFormat::I16}},
      {{range(SampleFormat::F32, 44100, 48000)}, {2, 48000, SampleFormat::F32}, {2, 48000, SampleFormat::F32}},
  };
  for (const auto& c : cases) {
    FakeInputDevice device("d", c.default_config, c.supported);
    EXPECT_EQ(*choose_stream_config(device), c.chosen);
  }
}

TEST(AudioRecorder, OpenFailuresAreReportedWithTheirTexts) {
  struct Case {
    std::function<void(FakeInputDevice&)> script;
    StreamConfig config;
    std::string error;
  } cases[] = {
      {[](FakeInputDevice& d) { d.fail_supported_configs("no configs"); }, {1, 16000, SampleFormat::F32},
       "failed to fetch preferred config: no configs"},
      {[](FakeInputDevice&) {}, {2, 16000, SampleFormat::U16}, "unsupported sample format: U16"},
      {[](FakeInputDevice&) {}, {2, 44100, SampleFormat::F64}, "unsupported sample format: F64"},
      // A converter that cannot be made fails the open rather than recording nothing.
      {[](FakeInputDevice&) {}, {1, 0, SampleFormat::F32},
       "Failed to create resampler: invalid input sample rate 0"},
      {[](FakeInputDevice& d) { d.fail_build("busy"); }, {1, 16000, SampleFormat::F32},
       "failed to build input stream: busy"},
      {[](FakeInputDevice& d) { d.fail_play("denied"); }, {1, 16000, SampleFormat::F32},
       "failed to start stream: denied"},
  };
  for (const auto& c : cases) {
    auto device = std::make_shared<FakeInputDevice>("d", c.config);
    c.script(*device);
    AudioRecorder recorder(nullptr);
    auto opened = recorder.open(device);
    ASSERT_FALSE(opened) << c.error;
    EXPECT_EQ(opened.error().message, c.error);
    EXPECT_FALSE(recorder.is_open());
    EXPECT_FALSE(device->streaming());
    EXPECT_EQ(recorder.start().error().message, "the microphone stream is not open");
  }

  auto host = std::make_shared<FakeAudioHost>();
  AudioRecorder no_device(host);
  EXPECT_EQ(no_device.open().error().message, "No input device found");
  EXPECT_EQ(no_device.stop().error().message, "receiving on a closed channel");
  EXPECT_EQ(no_device.snapshot().error().message, "receiving on a closed channel");
  no_device.close();
}

// A worker held up (here in a slow frame consumer, in life by its device) must not hold
// the chunk dispatcher that asks for a snapshot, nor the recorder slot it holds meanwhile.
TEST(AudioRecorder, ASnapshotGivesUpWhenTheWorkerDoesNotAnswer) {
  Rig rig;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Counter entered;
  rig.options.frame_callback->set([&entered, released](std::span<const float>) {
    entered.bump();
    released.wait();
  });
  AudioRecorder recorder(rig.host, rig.options);
  ASSERT_TRUE(recorder.open());
  ASSERT_TRUE(rig.device->deliver(numbered(480, 0)));
  ASSERT_TRUE(entered.wait_for(1));  // the worker is inside the callback now
  auto late = recorder.snapshot(0, 50ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "no snapshot within 50 ms");
  release.set_value();
  EXPECT_TRUE(recorder.snapshot()) << "the worker answers again once it is free";
  recorder.close();
}

TEST(AudioRecorder, RecordsThePrerollThenTheLiveFramesThenTheFlushedRemainder) {
  Rig rig;
  AudioRecorder recorder(rig.host, rig.options);
  ASSERT_TRUE(recorder.open());
  ASSERT_TRUE(recorder.open());  // already open: nothing changes
  EXPECT_EQ(rig.device->built_config(), (StreamConfig{1, 16000, SampleFormat::F32}));

  // 20 frames while idle: the ring keeps the last 17 (samples 1440 .. 9599).
  ASSERT_TRUE(rig.device->deliver(numbered(20 * 480, 0)));
  ASSERT_TRUE(rig.frames.wait_for(20));
  auto idle = recorder.snapshot();
  ASSERT_TRUE(idle);
  EXPECT_TRUE(idle->samples.empty());

  start_recording(recorder);
  ASSERT_TRUE(rig.device->deliver(numbered(1000, 9600)));
  auto recorded = samples_of(recorder.stop());
  ASSERT_TRUE(recorded);
  // 17 replayed frames and the 1000 live samples; the last frame's padding for the gate
  // is no audio and stays out.
  EXPECT_EQ(*recorded, numbered(8160 + 1000, 1440));
  recorder.close();
  recorder.close();
  EXPECT_FALSE(rig.device->streaming());
}

// The ring keeps 5 s, a stream just opened or not: a start that came late (its press
// waited for a busy main loop, for the stream's opening) replays what came since the
// press besides the usual 17 frames; a start without a press time replays those 17.
TEST(AudioRecorder, ALateStartReplaysWhatTheStreamHeardSinceThePress) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> pressed_ago;
    bool after_a_recording;  // the stream has recorded before
    size_t fewest, most;     // replayed samples (the start takes its time to arrive)
  } cases[] = {
      {"no press time", std::nullopt, false, 8160, 8160},
      {"pressed 975 ms ago", 975ms, false, 8160 + 15600, 8160 + 15600},
      {"pressed 975 ms ago, after a recording", 975ms, true, 8160 + 15600, 8160 + 15600},
      {"pressed before the stream opened", 10'000ms, true, kPrerollHoldFrames * 480, kPrerollHoldFrames * 480},
      // The press came 300 ms after the newest block (an idle stream's blocks are long):
      // the pre-roll before the press stays 510 ms, the rest comes with the next block.
      {"pressed 300 ms after the newest block", -300ms, false, 8160 - 4800, 8160 - 4800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    AudioRecorder recorder(rig.host, rig.options);
    ASSERT_TRUE(recorder.open());
    if (c.after_a_recording) {
      start_recording(recorder);
      ASSERT_TRUE(samples_of(recorder.stop()));
    }
    const size_t base = 1'000'000;
    // The stream's clock takes the newest audio as heard when the recorder's thread got
    // it, some time after the delivery: on a slow machine (the sanitizers) a frame or more
    // later. The press is set before the delivery, and the samples of the time the arrival
    // may have come later than that are allowed on top.
    const auto delivered_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.device->deliver(numbered(200 * 480, base)));
    ASSERT_TRUE(rig.frames.wait_for(200));
    const auto heard_within = std::chrono::steady_clock::now() - delivered_at;
    const auto pressed_at = c.pressed_ago ? std::optional(delivered_at - *c.pressed_ago) : std::nullopt;
    ASSERT_TRUE(recorder.start(pressed_at));
    auto recorded = samples_of(recorder.stop());
    ASSERT_TRUE(recorded);
    const size_t samples = recorded->size();
    const bool counted_back = c.pressed_ago && c.most < kPrerollHoldFrames * 480;
    EXPECT_GE(samples, c.fewest);
    // And a sample or two for the rounding of the moments to samples.
    const auto late_samples = static_cast<size_t>(std::chrono::duration_cast<std::chrono::microseconds>(heard_within).count() * 16 / 1000) + 2;
    EXPECT_LE(samples, c.most + (counted_back ? late_samples : 0));
    // The newest samples, in order, up to the last one heard.
    EXPECT_EQ(*recorded, numbered(samples, base + 200 * 480 - samples));
  }
}

// A sound server that was held up hands its queue over faster than real time, and the
// start may come before it or in the middle of it: the press is counted back from where
// the stream caught up, so the rest of the backlog is pre-roll (or older), not recording.
TEST(AudioRecorder, AStartDuringABacklogCountsThePressBackFromWhereTheStreamCaughtUp) {
  for (const bool started_in_it : {true, false}) {
    SCOPED_TRACE(started_in_it ? "the start comes in the backlog" : "the start comes before it");
    Rig rig;
    AudioRecorder recorder(rig.host, rig.options);
    ASSERT_TRUE(recorder.open());
    size_t delivered = 0;
    auto deliver = [&](size_t n) {
      ASSERT_TRUE(rig.device->deliver(numbered(n, delivered)));
      delivered += n;
    };
    if (started_in_it) {
      deliver(100 * 480);  // 3 s of the backlog before the start comes
      ASSERT_TRUE(rig.frames.wait_for(100));
    }
    const auto pressed_at = std::chrono::steady_clock::now() - 975ms;
    ASSERT_TRUE(recorder.start(pressed_at));
    // 2.1 s (more) of it, block after block as a server that was held up hands it over:
    // spaced out by a scheduler of a loaded machine, it would look live to any reader.
    for (int i = 0; i < 10; ++i) deliver(7 * 480);
    const auto live = std::chrono::steady_clock::now();
    for (int i = 1; i <= 13; ++i) {  // then live, 30 ms at a time
      std::this_thread::sleep_until(live + i * 30ms);
      deliver(480);
    }
    const std::chrono::duration<double> since_press = std::chrono::steady_clock::now() - pressed_at;
    auto recorded = samples_of(recorder.stop());
    ASSERT_TRUE(recorded);
    ASSERT_FALSE(recorded->empty());
    // The newest audio, in order, up to the last sample heard.
    EXPECT_EQ(*recorded, numbered(recorded->size(), delivered - recorded->size()));
    // The pre-roll and the time since the press; the backlog's rest would add 2 s.
    const double seconds = static_cast<double>(recorded->size()) / 16000;
    EXPECT_GE(seconds, 0.510 + 0.975 - 0.03);
    EXPECT_LE(seconds, 0.510 + since_press.count() + 0.1);
  }
}

// A stream that plays in real time from its making: the thread that hands its blocks over,
// stopped with it, and where in its audio a moment falls.
class RealTimeStream {
 public:
  RealTimeStream() : began_(std::chrono::steady_clock::now()) {}
  ~RealTimeStream() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  // The position of the sample heard at `moment`.
  size_t position_at(std::chrono::steady_clock::time_point moment) const {
    return static_cast<size_t>(std::chrono::duration_cast<std::chrono::microseconds>(moment - began_).count() * 16 / 1000);
  }
  std::chrono::steady_clock::time_point began() const { return began_; }

 protected:
  const std::chrono::steady_clock::time_point began_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A stream that plays in real time, 10 ms blocks of numbered samples, each handed over
// `late` after the moment of its newest sample; from block `late_from` on, `later`.
class PacedStream : public RealTimeStream {
 public:
  PacedStream(FakeInputDevice& device, std::chrono::milliseconds late, size_t late_from,
              std::chrono::milliseconds later) {
    thread_ = std::thread([&device, this, late, late_from, later] {
      for (size_t block = 0; !stop_.load(); ++block) {
        const auto heard = began_ + (block + 1) * 10ms;
        std::this_thread::sleep_until(heard + (block >= late_from ? later : late));
        if (!stop_.load()) device.deliver(numbered(160, block * 160));
      }
    });
  }
};

// A recording runs from the pre-roll before the press to the stop, both taken where the
// stream heard them, whenever its blocks arrive: those still on their way when the stop
// comes are waited for (a busy machine hands them over late), those heard after it are
// not the recording's, even when the stop reaches the recorder long after the release it
// names. Every sample in order, none twice.
TEST(AudioRecorder, ARecordingHoldsWhatTheStreamHeardFromThePrerollToTheStop) {
  struct Case {
    const char* name;
    std::chrono::milliseconds late, later;
    // How long after the release the stop comes, naming it; none: a stop at its own moment.
    std::optional<std::chrono::milliseconds> after_release;
  } cases[] = {
      {"handed over at once", 0ms, 0ms, std::nullopt},
      {"the last blocks before the stop come 60 ms late", 0ms, 60ms, std::nullopt},
      {"every block comes 40 ms late", 40ms, 40ms, std::nullopt},
      {"the stop comes 300 ms after the release", 0ms, 0ms, 300ms},
      {"the stop comes 300 ms after the release, every block 40 ms late", 40ms, 40ms, 300ms},
      {"the stop comes as the release, named", 0ms, 0ms, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    AudioRecorder recorder(rig.host, rig.options);
    ASSERT_TRUE(recorder.open());
    // Late from 1.4 s on: the press comes at 1 s, the stop at 1.5 s.
    PacedStream stream(*rig.device, c.late, 140, c.later);
    const auto pressed_at = stream.began() + 1000ms;
    std::this_thread::sleep_until(pressed_at);
    ASSERT_TRUE(recorder.start(pressed_at));
    std::this_thread::sleep_until(stream.began() + 1500ms);
    const auto stopped_at = std::chrono::steady_clock::now();
    if (c.after_release) std::this_thread::sleep_until(stopped_at + *c.after_release);
    auto recorded = samples_of(c.after_release ? recorder.stop(stopped_at) : recorder.stop());
    ASSERT_TRUE(recorded);
    ASSERT_FALSE(recorded->empty());
    const size_t first = static_cast<size_t>(std::lround((*recorded)[0] * 1e6));
    EXPECT_EQ(*recorded, numbered(recorded->size(), first));
    // The stream's clock takes a block's newest sample as heard when the block came: a
    // steady lateness moves the recording by as much, and the loaded machine's thread
    // may come a few milliseconds later still.
    const size_t shift = static_cast<size_t>(c.late.count()) * 16;
    const size_t slack = 15 * 16;
    EXPECT_GE(first + shift + slack, stream.position_at(pressed_at) - 8160);
    EXPECT_LE(first + shift, stream.position_at(pressed_at) - 8160 + slack);
    const size_t end = first + recorded->size();
    EXPECT_GE(end + shift + slack, stream.position_at(stopped_at));
    EXPECT_LE(end + shift, stream.position_at(stopped_at) + slack);
  }
}

// A stream that plays in real time in the blocks the recorder asks for, as a sound server's
// source does: each block handed over as its newest sample is heard, holding all heard
// since the last one. A server keeps the schedule it had when it last handed something
// over: asked for shorter blocks, it hands over what it held only when the long block
// would have been due (the worst a server does), short blocks from then on.
class ServerPacedStream : public RealTimeStream {
 public:
  explicit ServerPacedStream(FakeInputDevice& device) {
    thread_ = std::thread([&device, this] {
      auto last = began_;
      size_t delivered = 0;
      while (!stop_.load()) {
        last += device.block_duration().value_or(10ms);
        std::this_thread::sleep_until(last);
        const size_t heard = position_at(last);
        if (!stop_.load() && heard > delivered) device.deliver(numbered(heard - delivered, delivered));
        delivered = heard;
      }
    });
  }
};

// The idle stream comes in long blocks; a press anywhere in one, held shorter or longer
// than a block, is recorded from its pre-roll to its release, every sample in order,
// however late the server hands over what it held when the recording asked for short
// blocks. (The cases run side by side: each waits in real time, about two idle blocks.)
TEST(AudioRecorder, APressOnAStreamInLongIdleBlocksKeepsItsPrerollAndItsEnd) {
  // When the press comes and how long it is held, in idle blocks: early in the second
  // block, late in it, and held across the next one.
  struct Case {
    double pressed, held;
  };
  auto run = [](Case c) {
    SCOPED_TRACE(::testing::Message() << "pressed at " << c.pressed << " blocks, held " << c.held);
    Rig rig;
    AudioRecorder recorder(rig.host, rig.options);
    ASSERT_TRUE(recorder.open());
    // The idle stream asks for long blocks: longer than the pre-roll.
    const auto idle = rig.device->block_duration().value_or(0ms);
    ASSERT_GE(idle, 510ms);
    ServerPacedStream stream(*rig.device);
    const auto in_blocks = [&](double n) {
      return std::chrono::duration_cast<std::chrono::steady_clock::duration>(idle * n);
    };
    const auto pressed_at = stream.began() + in_blocks(c.pressed);
    std::this_thread::sleep_until(pressed_at);
    ASSERT_TRUE(recorder.start(pressed_at));
    const auto released_at = pressed_at + in_blocks(c.held);
    std::this_thread::sleep_until(released_at);
    auto recorded = samples_of(recorder.stop(released_at));
    ASSERT_TRUE(recorded);
    ASSERT_FALSE(recorded->empty());
    const size_t first = static_cast<size_t>(std::lround((*recorded)[0] * 1e6));
    EXPECT_EQ(*recorded, numbered(recorded->size(), first));
    // The whole pre-roll and everything up to the release, give or take a frame; a
    // thread that delivered late (a loaded machine) only moves both a little earlier.
    const size_t frame = 480, late = 60 * 16;
    EXPECT_LE(first, stream.position_at(pressed_at) - 8160 + frame);
    EXPECT_GE(first + late, stream.position_at(pressed_at) - 8160);
    const size_t end = first + recorded->size();
    EXPECT_GE(end + frame, stream.position_at(released_at));
    EXPECT_LE(end, stream.position_at(released_at) + frame);
  };
  std::vector<std::thread> runs;
  for (const Case c : {Case{1.15, 0.25}, Case{1.9, 0.25}, Case{1.3, 0.9}}) runs.emplace_back(run, c);
  for (auto& t : runs) t.join();
}

// Nothing comes from a quiet stream, and the idle worker waits for it without a limit:
// the level test's flag still reaches the stream at once, both ways.
TEST(AudioRecorder, WatchedLevelsAskAQuietStreamForShortBlocksAtOnce) {
  Rig rig;
  rig.options.levels_watched = std::make_shared<std::atomic<bool>>(false);
  AudioRecorder recorder(rig.host, rig.options);
  ASSERT_TRUE(recorder.open());
  auto asked = [&](std::chrono::milliseconds block) {
    const auto give_up = std::chrono::steady_clock::now() + 2s;
    while (rig.device->block_duration() != block && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(1ms);
    return rig.device->block_duration() == block;
  };
  const auto idle = rig.device->block_duration();
  ASSERT_TRUE(idle);
  ASSERT_GT(*idle, 10ms);
  rig.options.levels_watched->store(true);
  recorder.wake();
  EXPECT_TRUE(asked(10ms));
  rig.options.levels_watched->store(false);
  recorder.wake();
  EXPECT_TRUE(asked(*idle));
}

// A stream that stopped handing anything over (a source gone quiet, a server holding it)
// and goes on around the press: its old time line would put the press seconds past what
// it hands over next. Everything it hands over from just before the press on is the
// recording's, whether it went on after the press or a moment before it.
TEST(AudioRecorder, AStreamThatStoppedBeforeThePressKeepsWhatItHandsOverAfter) {
  for (const int resumed_before_press : {0, 15}) {  // blocks of 10 ms
    SCOPED_TRACE(resumed_before_press ? "it goes on 150 ms before the press" : "it goes on after the press");
    Rig rig;
    AudioRecorder recorder(rig.host, rig.options);
    ASSERT_TRUE(recorder.open());
    size_t delivered = 0;
    auto play = [&](int blocks) {  // live, 10 ms blocks
      const auto began = std::chrono::steady_clock::now();
      for (int i = 1; i <= blocks; ++i) {
        std::this_thread::sleep_until(began + i * 10ms);
        ASSERT_TRUE(rig.device->deliver(numbered(160, delivered)));
        delivered += 160;
      }
    };
    play(50);
    std::this_thread::sleep_for(2500ms);  // nothing comes
    const size_t before_press = delivered;
    play(resumed_before_press);
    ASSERT_TRUE(recorder.start(std::chrono::steady_clock::now()));
    play(80);
    auto recorded = samples_of(recorder.stop(std::chrono::steady_clock::now()));
    ASSERT_TRUE(recorded);
    ASSERT_GE(recorded->size(), delivered - before_press - resumed_before_press * 160);
    EXPECT_EQ(*recorded, numbered(recorded->size(), delivered - recorded->size()));
  }
}

TEST(AudioRecorder, StopWithoutStartAndRestartedRecordings) {
  Rig rig;
  AudioRecorder recorder(rig.host, rig.options);
  ASSERT_TRUE(recorder.open());
  EXPECT_EQ(samples_of(recorder.stop())->size(), 0u);

  start_recording(recorder);
  ASSERT_TRUE(rig.device->deliver(numbered(960, 0)));
  ASSERT_TRUE(rig.frames.wait_for(2));
  ASSERT_TRUE(recorder.start());  // starts over: the two frames are gone
  auto snap = recorder.snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->samples.size(), 0u);  // the ring was empty: those frames went to the recording
  ASSERT_TRUE(rig.device->deliver(numbered(480, 960)));
  ASSERT_TRUE(rig.frames.wait_for(3));
  snap = recorder.snapshot();
  EXPECT_EQ(snap->samples, numbered(480, 960));
  EXPECT_EQ(snap->first_sample, 0u);
}

TEST(AudioRecorder, SnapshotsGrowWithTheRecording) {
  Rig rig;
  AudioRecorder recorder(rig.host, rig.options);
  ASSERT_TRUE(recorder.open());
  start_recording(recorder);
  std::vector<float> previous;
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(rig.device->deliver(numbered(480, i * 480)));
    ASSERT_TRUE(rig.frames.wait_for(i + 1));
    auto snap = recorder.snapshot();
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->samples.size(), (i + 1) * 480);
    EXPECT_TRUE(std::equal(previous.begin(), previous.end(), snap->samples.begin()));
    EXPECT_EQ(snap->total_samples, (i + 1) * 480);
    previous = snap->samples;
  }
}

TEST(AudioRecorder, TheCapKeepsTheNewest300SecondsAndLogsOnce) {
  Rig rig;
  AudioRecorder recorder(rig.host, rig.options);
  ASSERT_TRUE(recorder.open());
  start_recording(recorder);
  LogCapture logs;
  const size_t chunk = 48000;
  const size_t chunks = kRecordingCapSamples / chunk + 3;  // 303 s
  for (size_t i = 0; i < chunks; ++i) ASSERT_TRUE(rig.device->deliver(numbered(chunk, i * chunk)));
  ASSERT_TRUE(rig.frames.wait_for(chunks * chunk / 480));
  auto snap = recorder.snapshot(0, kPatient);
  ASSERT_TRUE(snap);
  const size_t total = chunks * chunk;
  EXPECT_EQ(snap->samples.size(), kRecordingCapSamples);
  EXPECT_EQ(snap->total_samples, total);
  EXPECT_EQ(snap->first_sample, total - kRecordingCapSamples);
  EXPECT_EQ(snap->samples.front(), numbered(1, total - kRecordingCapSamples)[0]);
  EXPECT_EQ(snap->samples.back(), numbered(1, total - 1)[0]);
  // A snapshot from an absolute index: the ring's wrap point lies inside the copy.
  auto tail = recorder.snapshot(total - 100000, kPatient);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->first_sample, total - 100000);
  EXPECT_EQ(tail->total_samples, total);
  EXPECT_EQ(tail->samples, numbered(100000, total - 100000));
  // An index the cap dropped gives what is kept; one past the end gives nothing.
  auto dropped = recorder.snapshot(5, kPatient);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->first_sample, total - kRecordingCapSamples);
  auto beyond = recorder.snapshot(total + 7, kPatient);
  ASSERT_TRUE(beyond);
  EXPECT_TRUE(beyond->samples.empty());
  EXPECT_EQ(beyond->first_sample, total);
  auto stopped = recorder.stop();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->first_sample, total - kRecordingCapSamples);
  EXPECT_EQ(stopped->total_samples, total);
  EXPECT_EQ(stopped->samples.size(), kRecordingCapSamples);
  EXPECT_EQ(stopped->samples.front(), snap->samples.front());
  EXPECT_EQ(logs.count("cap"), 1u);
}

TEST(AudioRecorder, ALostDeviceKeepsWhatWasRecorded) {
  Rig rig;
  AudioRecorder recorder(rig.host, rig.options);
  ASSERT_TRUE(recorder.open());
  start_recording(recorder);
  ASSERT_TRUE(rig.device->deliver(numbered(960, 0)));
  LogCapture logs;
  rig.device->lose_device();
  EXPECT_FALSE(rig.device->deliver(numbered(480, 960)));
  auto snap = recorder.snapshot();  // answered while the stream is gone
  ASSERT_TRUE(snap);
  std::this_thread::sleep_for(60ms);
  auto recorded = samples_of(recorder.stop());
  ASSERT_TRUE(recorded);
  EXPECT_EQ(*recorded, numbered(960, 0));
  ASSERT_TRUE(recorder.start());  // the worker still answers; the owner decides to reopen
  EXPECT_TRUE(samples_of(recorder.stop())->empty());
  EXPECT_EQ(std::ranges::count(logs.messages(), "Audio sample stream disconnected"), 1);
  std::lock_guard lock(rig.errors_mutex);
  ASSERT_EQ(rig.errors.size(), 1u);
  EXPECT_EQ(rig.errors[0].kind, RecorderError::Kind::Stream);
  EXPECT_EQ(rig.errors[0].message, "The microphone is no longer available: it was unplugged, or the sound server stopped.");
}

TEST(AudioRecorder, BackendErrorsReachTheOwnerAndTheStreamGoesOn) {
  Rig rig;
  AudioRecorder recorder(rig.host, rig.options);
  ASSERT_TRUE(recorder.open());
  start_recording(recorder);
  rig.device->fail_stream("overrun");
  ASSERT_TRUE(rig.device->deliver(numbered(480, 0)));
  EXPECT_EQ(samples_of(recorder.stop())->size(), 480u);
  std::lock_guard lock(rig.errors_mutex);
  ASSERT_EQ(rig.errors.size(), 1u);
  EXPECT_EQ(rig.errors[0].message, "The microphone stream failed: overrun");
}

TEST(AudioRecorder, PausedAudioFeedsOnlyTheSpectrum) {
  Rig rig;
  rig.options.paused = std::make_shared<std::atomic<bool>>(true);
  AudioRecorder recorder(rig.host, rig.options);
  ASSERT_TRUE(recorder.open());
  start_recording(recorder);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(rig.device->deliver(numbered(512, 0)));
  ASSERT_TRUE(rig.spectra.wait_for(4));
  EXPECT_EQ(rig.frames.count(), 0u);
  EXPECT_TRUE(samples_of(recorder.stop())->empty());
}

TEST(AudioRecorder, OtherRatesAndLayoutsAreConvertedTo16kHzMono) {
  // 48 kHz stereo 16-bit: one second of a 440 Hz tone.
  Rig rig(StreamConfig{2, 48000, SampleFormat::I16});
  AudioRecorder recorder(rig.host, rig.options);
  ASSERT_TRUE(recorder.open());
  start_recording(recorder);
  std::vector<int16_t> tone(2 * 48000);
  for (size_t i = 0; i < 48000; ++i) {
    auto v = static_cast<int16_t>(16000 * std::sin(2 * 3.14159265 * 440.0 * static_cast<double>(i) / 48000.0));
    tone[2 * i] = tone[2 * i + 1] = v;
  }
  for (size_t at = 0; at < tone.size(); at += 960)
    ASSERT_TRUE(rig.device->deliver(std::vector<int16_t>(tone.begin() + static_cast<long>(at),
                                                         tone.begin() + static_cast<long>(at + 960))));
  auto recorded = samples_of(recorder.stop());
  ASSERT_TRUE(recorded);
  // A second of input: about 16000 samples, less the converter's delay.
  EXPECT_GT(recorded->size(), 15000u);
  EXPECT_LT(recorded->size(), 16800u);
  // The tone survives at its amplitude (16000 / 32768 ≈ 0.49) in the middle of the recording.
  float peak = 0;
  for (size_t i = 4000; i < 12000; ++i) peak = std::max(peak, std::abs((*recorded)[i]));
  EXPECT_NEAR(peak, 0.488f, 0.02f);
}

template <typename T>
std::vector<float> record_one_frame(SampleFormat format, uint16_t channels, T value) {
  Rig rig(StreamConfig{channels, 16000, format});
  AudioRecorder recorder(rig.host, rig.options);
  EXPECT_TRUE(recorder.open());
  start_recording(recorder);
  EXPECT_TRUE(rig.device->deliver(std::vector<T>(480 * channels, value)));
  auto recorded = samples_of(recorder.stop());
  return recorded ? *recorded : std::vector<float>{};
}

TEST(AudioRecorder, EachSupportedFormatReachesTheRecording) {
  EXPECT_EQ(record_one_frame<int8_t>(SampleFormat::I8, 1, -64), std::vector<float>(480, -0.5f));
  EXPECT_EQ(record_one_frame<uint8_t>(SampleFormat::U8, 2, 192), std::vector<float>(480, 0.5f));
  EXPECT_EQ(record_one_frame<int16_t>(SampleFormat::I16, 3, 8192), std::vector<float>(480, 0.25f));
  EXPECT_EQ(record_one_frame<int32_t>(SampleFormat::I32, 1, -1073741824), std::vector<float>(480, -0.5f));
  EXPECT_EQ(record_one_frame<float>(SampleFormat::F32, 4, 0.75f), std::vector<float>(480, 0.75f));
}

TEST(AudioRecorder, TheGateDecidesWhatTheRecordingHolds) {
  Rig rig;
  rig.options.vad = std::make_shared<VadHandle>();
  // Frames 0..29 noise, 30..39 speech, then noise: the recording holds frames 10..59.
  std::deque<testing::ScriptedVadRunner::Answer> script;
  for (int i = 0; i < 80; ++i) script.push_back({i >= 30 && i < 40 ? 0.9f : 0.1f, {}});
  rig.options.vad->detector = std::make_unique<SmoothedVad>(
      std::make_unique<SileroVad>(std::make_unique<testing::ScriptedVadRunner>(script), kSileroThreshold));
  auto pace = std::make_shared<SpeechActivitySlot>();
  Counter gated;
  pace->set([&](bool, float) { gated.bump(); });
  rig.options.pace_callback = pace;
  AudioRecorder recorder(rig.host, rig.options);
  ASSERT_TRUE(recorder.open());
  start_recording(recorder);
  for (size_t i = 0; i < 80; ++i) ASSERT_TRUE(rig.device->deliver(numbered(480, i * 480)));
  ASSERT_TRUE(gated.wait_for(80));
  auto recorded = samples_of(recorder.stop());
  ASSERT_TRUE(recorded);
  EXPECT_EQ(*recorded, numbered(50 * 480, 10 * 480));
}

// Calls a frame speech when its first sample's number (numbered() above) falls in one of
// the given frame ranges, and counts the frames it judged: it shows which frames went
// through it, whenever it came.
class FrameNumberDetector final : public VoiceActivityDetector {
 public:
  explicit FrameNumberDetector(std::vector<std::pair<size_t, size_t>> speech, std::shared_ptr<Counter> judged)
      : speech_(std::move(speech)), judged_(std::move(judged)) {}
  Result<VadFrame> push_frame(std::span<const float> frame) override {
    judged_->bump();
    const auto number = static_cast<size_t>(std::lround(frame[0] * 1e6f)) / 480;
    for (auto [from, to] : speech_)
      if (number >= from && number < to) return VadFrame::speech(frame);
    return VadFrame::noise();
  }
  Result<bool> is_voice(std::span<const float> frame) override { return push_frame(frame)->is_speech(); }
  void reset() override {}

 private:
  std::vector<std::pair<size_t, size_t>> speech_;
  std::shared_ptr<Counter> judged_;
};

// The standby opens its stream before the detector exists; the first recording starts
// while it is being made. Every frame of that recording, those of the pre-roll heard
// before the start and those heard after it, waits in the ring and then goes through the
// detector: none is lost, none is recorded ungated. 40 frames before the start (the
// replay takes the newest 17, frames 23..39), `while_making` frames during the making,
// then 10 more; speech in frames 30..35 (pre-roll), 60..65 (during the making) and in the
// last 10 frames' 5..9.
TEST(AudioRecorder, AFirstRecordingWaitsInThePrerollForTheDetectorBeingMade) {
  enum class Made { BeforeStop, DuringStop, Failed };
  struct Case {
    const char* name;
    Made made;
    size_t while_making;
  } cases[] = {
      {"made while recording", Made::BeforeStop, 60},
      {"made while recording, after more than the ring's 5 s", Made::BeforeStop, kPrerollHoldFrames + 40},
      {"made while the stop waits for it", Made::DuringStop, 60},
      {"the making fails: every frame is kept", Made::Failed, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.options.vad = std::make_shared<VadHandle>();
    auto judged = std::make_shared<Counter>();
    ASSERT_TRUE(rig.options.vad->begin_making());
    EXPECT_FALSE(rig.options.vad->begin_making()) << "one making at a time";
    AudioRecorder recorder(rig.host, rig.options);
    ASSERT_TRUE(recorder.open());
    size_t delivered = 0;
    auto deliver = [&](size_t frames) {
      for (size_t i = 0; i < frames; ++i, ++delivered) ASSERT_TRUE(rig.device->deliver(numbered(480, delivered * 480)));
      ASSERT_TRUE(rig.frames.wait_for(delivered));
    };
    deliver(40);
    start_recording(recorder);  // taken by the worker before the frames that follow
    deliver(c.while_making);
    auto before = recorder.snapshot();
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->samples.empty()) << "nothing passes the gate before the detector is there";
    const size_t last = 40 + c.while_making;
    auto detector = std::make_unique<FrameNumberDetector>(
        std::vector<std::pair<size_t, size_t>>{{30, 36}, {60, 66}, {last + 5, last + 10}}, judged);
    std::thread maker;
    if (c.made == Made::BeforeStop) {
      rig.options.vad->finish_making(std::move(detector));
      deliver(10);
    } else {
      deliver(10);
      maker = std::thread([&, made = c.made] {
        std::this_thread::sleep_for(100ms);
        rig.options.vad->finish_making(made == Made::Failed ? nullptr : std::move(detector));
      });
    }
    auto recorded = samples_of(recorder.stop());
    if (maker.joinable()) maker.join();
    ASSERT_TRUE(recorded);
    std::vector<float> expected;
    if (c.made == Made::Failed) {
      expected = numbered((17 + c.while_making + 10) * 480, 23 * 480);
      EXPECT_EQ(judged->count(), 0u);
    } else {
      for (auto [from, to] : {std::pair<size_t, size_t>{30, 36}, {60, 66}, {last + 5, last + 10}}) {
        auto part = numbered((to - from) * 480, from * 480);
        expected.insert(expected.end(), part.begin(), part.end());
      }
      EXPECT_EQ(judged->count(), 17 + c.while_making + 10) << "every frame from the pre-roll on went through it";
    }
    ASSERT_EQ(recorded->size(), expected.size());
    EXPECT_EQ(*recorded, expected);
    recorder.close();
  }
}

}  // namespace
}  // namespace quillora::audio

namespace quillora::audio {
namespace {

// A device whose stream building hangs until the test lets it go.
class HangingDevice final : public platform::AudioInputDevice {
 public:
  Result<std::string> name() const override { return std::string("Hanging"); }
  Result<std::vector<platform::SupportedInputConfig>> supported_input_configs() const override {
    return std::vector<platform::SupportedInputConfig>{{1, 16000, 16000, 0, 0, platform::SampleFormat::F32}};
  }
  Result<platform::StreamConfig> default_input_config() const override {
    return platform::StreamConfig{1, 16000, platform::SampleFormat::F32};
  }
  Result<std::unique_ptr<platform::InputStream>> build_input_stream(const platform::StreamConfig&,
                                                                    platform::InputDataCallback,
                                                                    platform::StreamErrorCallback) override {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return go_; });
    return fail("released");
  }
  void release() {
    std::lock_guard lock(mutex_);
    go_ = true;
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool go_ = false;
};

TEST(AudioRecorder, AnOpenThatHangsFailsAfterItsTimeLimit) {
  auto device = std::make_shared<HangingDevice>();
  RecorderOptions options;
  options.open_timeout = std::chrono::milliseconds(100);
  AudioRecorder recorder(nullptr, options);
  auto started = std::chrono::steady_clock::now();
  auto opened = recorder.open(device);
  ASSERT_FALSE(opened);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(opened.error().message, "audio worker failed before initialization completed: no answer within 100 ms");
  EXPECT_FALSE(recorder.is_open());
  EXPECT_FALSE(recorder.start());
  device->release();  // the abandoned worker ends on its own
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace quillora::audio
