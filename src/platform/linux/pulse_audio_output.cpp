/*
 * Plays short sounds on PulseAudio sinks, lists the sinks and switches their mute state. Each
 * public operation opens its own connection and works under that connection's loop lock. A sound
 * is written piece by piece to a new stream, and the calling thread sleeps until the server has
 * room and finally until everything has been played. The libpulse callbacks only store results and
 * wake the waiting thread.
 */
#include "platform/linux/pulse_audio_output.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/linux/pulse_connection.h"

namespace quillora::platform::linux_audio {
namespace {

// At 48000 Hz in stereo float (8 bytes a frame), 50 ms are 2400 frames, or 19200 bytes.
constexpr pa_usec_t kTargetLatencyUsec = 50'000;

struct SinkInfo {
  std::string name;  // internal
  std::string description;
  bool muted = false;
};

// Filled on the loop's thread while the asking thread waits. It lives on that thread's stack, so
// the operation must end before the function does.
struct SinkQuery {
  Connection* connection;
  std::vector<SinkInfo> sinks;
};

// A list ends with one extra call that has a nonzero eol and no info; it adds nothing but still
// wakes the waiter. Strings are copied because libpulse keeps them only for the call.
void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* query_ptr) {
  auto* query = static_cast<SinkQuery*>(query_ptr);
  if (eol == 0 && info)
    query->sinks.push_back(
        SinkInfo{info->name ? info->name : "", info->description ? info->description : "", info->mute != 0});
  pa_threaded_mainloop_signal(query->connection->loop(), 0);
}

struct ServerQuery {
  Connection* connection;
  std::optional<std::string> default_sink;
};

void on_server_info(pa_context*, const pa_server_info* info, void* query_ptr) {
  auto* query = static_cast<ServerQuery*>(query_ptr);
  // An empty name counts as no default, just like a missing one.
  if (info && info->default_sink_name && *info->default_sink_name) query->default_sink = info->default_sink_name;
  pa_threaded_mainloop_signal(query->connection->loop(), 0);
}

// The default sink's record (loop lock held).
Result<SinkInfo> default_sink(Connection& connection) {
  // Takes two requests, first the default's name and then its record. The sink can disappear
  // between them, which is why the second result is checked separately.
  ServerQuery server{&connection, {}};
  connection.wait_for(pa_context_get_server_info(connection.context(), on_server_info, &server));
  if (!server.default_sink) return fail("the sound server has no default output");
  SinkQuery query{&connection, {}};
  connection.wait_for(
      pa_context_get_sink_info_by_name(connection.context(), server.default_sink->c_str(), on_sink_info, &query));
  if (query.sinks.empty()) return fail(fmt::format("the default output {} cannot be read", *server.default_sink));
  return query.sinks.front();
}

// Plays one sound on one playback stream and waits until the server has played it.
class Playback {
 public:
  static Status run(const std::string& client_name, const std::string* sink, const PcmSound& sound) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, sound.sample_rate, static_cast<uint8_t>(sound.channels)};
    if (!pa_sample_spec_valid(&spec))
      return fail(fmt::format("cannot play {} channels at {} Hz", sound.channels, sound.sample_rate));
    auto connection = Connection::open(client_name);
    if (!connection) return tl::unexpected(connection.error());
    // The order of these three matters: locals are destroyed in reverse, so the lock is released
    // first and the connection, which the other two refer to, goes last.
    Playback playback(**connection);
    Connection::Lock lock((*connection)->loop());
    auto played = playback.play(spec, sink, sound);
    // The result is held back so that the stream is released after success and failure alike, and
    // while the lock is still held. Playback has no destructor that would do it.
    playback.release();
    return played;
  }

 private:
  explicit Playback(Connection& connection) : connection_(connection) {}

  // Connects the stream, feeds it the samples and drains it. It can return early at any step and
  // leaves the cleanup to run(). The loop lock is held throughout, except while a wait sleeps.
  Status play(const pa_sample_spec& spec, const std::string* sink, const PcmSound& sound) {
    stream_ = pa_stream_new(connection_.context(), "Feedback sound", &spec, nullptr);
    if (!stream_) return fail(pulse_error(connection_.context()));
    pa_stream_set_state_callback(stream_, &Playback::on_signal, this);
    pa_stream_set_write_callback(stream_, &Playback::on_writable, this);
    // A sink chosen by name is pinned; without a name the server may move the stream to another
    // sink.
    auto flags = static_cast<pa_stream_flags_t>(sink ? PA_STREAM_DONT_MOVE : PA_STREAM_NOFLAGS);
    // A short target buffer: the drain at the end waits for what is buffered, so the
    // default two seconds would hold every sound that much longer.
    pa_buffer_attr attr{};
    attr.maxlength = attr.prebuf = attr.fragsize = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyUsec, &spec));
    // A fifth of the target: the server asks for more in steps of at least 10 ms, 3840 bytes in
    // the example of 48000 Hz stereo float.
    attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyUsec / 5, &spec));
    flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, sink ? sink->c_str() : nullptr, &attr, flags, nullptr, nullptr) < 0)
      return fail(pulse_error(connection_.context()));
    if (auto ready = wait_ready(); !ready) return ready;

    const auto* bytes = reinterpret_cast<const uint8_t*>(sound.samples.data());
    // Counted in bytes, as libpulse does. Half a second of mono at 48000 Hz is 24000 samples, or
    // 96000 bytes, which is more than the buffer aims to hold and so takes several rounds.
    size_t left = sound.samples.size() * sizeof(float);
    while (left > 0) {
      // Checked on every pass, since a stream that has failed would ask for no more data and the
      // wait below could go on forever.
      if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) return fail(pulse_error(connection_.context()));
      size_t writable = pa_stream_writable_size(stream_);
      // The largest size_t is libpulse's error value here, and must be caught before it is taken
      // for a huge amount of room.
      if (writable == static_cast<size_t>(-1)) return fail(pulse_error(connection_.context()));
      if (writable == 0) {
        // on_writable wakes this wait when the server wants more. Other signals do too, so the
        // room is measured again.
        pa_threaded_mainloop_wait(connection_.loop());
        continue;
      }
      size_t take = std::min(writable, left);
      // With no free callback given, libpulse copies the bytes, so the samples need not outlive
      // the call.
      if (pa_stream_write(stream_, bytes, take, nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return fail(pulse_error(connection_.context()));
      bytes += take;
      left -= take;
    }
    struct Outcome {
      pa_threaded_mainloop* loop;
      int success = 0;
    } outcome{connection_.loop()};
    // Drain reports back once the server has played what was written. Releasing the stream right
    // after the last write would cut off the end of the sound.
    pa_operation* op = pa_stream_drain(
        stream_,
        [](pa_stream*, int success, void* o) {
          static_cast<Outcome*>(o)->success = success;
          pa_threaded_mainloop_signal(static_cast<Outcome*>(o)->loop, 0);
        },
        &outcome);
    if (!op) return fail(pulse_error(connection_.context()));
    connection_.wait_for(op);
    // success starts at 0, so a drain that ends without confirmation is a failure.
    if (!outcome.success) return fail(pulse_error(connection_.context()));
    return ok();
  }

  Status wait_ready() {
    // A wake-up may have other causes than a change of state, hence the loop. It ends with READY
    // or with a state that can no longer lead there.
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return ok();
      if (!PA_STREAM_IS_GOOD(state)) return fail(pulse_error(connection_.context()));
      pa_threaded_mainloop_wait(connection_.loop());
    }
  }

  // Loop lock held.
  void release() {
    if (!stream_) return;
    // The callbacks go first, because disconnecting changes the stream's state and they would
    // still be called with this object.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  static void on_signal(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<Playback*>(self)->connection_.loop(), 0);
  }
  // Nothing is written from here: the thread in play() does that once it wakes.
  static void on_writable(pa_stream*, size_t, void* self) {
    pa_threaded_mainloop_signal(static_cast<Playback*>(self)->connection_.loop(), 0);
  }

  // Borrowed from run(), and must outlive this object.
  Connection& connection_;
  pa_stream* stream_ = nullptr;
};

class PulseOutputDevice final : public AudioOutputDevice {
 public:
  // `follow_default`: the sound goes to whatever sink is the server's default.
  PulseOutputDevice(std::string client_name, SinkInfo sink, bool follow_default)
      : client_name_(std::move(client_name)), sink_(std::move(sink)), follow_default_(follow_default) {}

  Result<std::string> name() const override { return sink_.description.empty() ? sink_.name : sink_.description; }

  // Blocks until the sound has been played or has failed. When following the default, the sink is
  // picked anew for each sound, while name() keeps showing the one read at creation.
  Status play(const PcmSound& sound) override {
    return Playback::run(client_name_, follow_default_ ? nullptr : &sink_.name, sound);
  }

 private:
  std::string client_name_;
  SinkInfo sink_;
  bool follow_default_;
};

class PulseOutputHost final : public AudioOutputHost {
 public:
  explicit PulseOutputHost(std::string client_name) : client_name_(std::move(client_name)) {}

  Result<std::vector<std::shared_ptr<AudioOutputDevice>>> output_devices() override {
    auto connection = Connection::open(client_name_);
    if (!connection) return tl::unexpected(connection.error());
    SinkQuery query{connection->get(), {}};
    {
      Connection::Lock lock((*connection)->loop());
      (*connection)->wait_for(pa_context_get_sink_info_list((*connection)->context(), on_sink_info, &query));
    }
    std::vector<std::shared_ptr<AudioOutputDevice>> devices;
    for (auto& sink : query.sinks) devices.push_back(std::make_shared<PulseOutputDevice>(client_name_, sink, false));
    return devices;
  }

  // Null covers a failed connection as well as a missing or unreadable default; the error text is
  // dropped.
  std::shared_ptr<AudioOutputDevice> default_output_device() override {
    auto connection = Connection::open(client_name_);
    if (!connection) return nullptr;
    Connection::Lock lock((*connection)->loop());
    auto sink = default_sink(**connection);
    if (!sink) return nullptr;
    return std::make_shared<PulseOutputDevice>(client_name_, std::move(*sink), true);
  }

 private:
  std::string client_name_;
};

class PulseOutputMute final : public OutputMute {
 public:
  explicit PulseOutputMute(std::string client_name) : client_name_(std::move(client_name)) {}

  Result<bool> default_sink_muted() override {
    auto connection = Connection::open(client_name_);
    if (!connection) return tl::unexpected(connection.error());
    Connection::Lock lock((*connection)->loop());
    auto sink = default_sink(**connection);
    if (!sink) return tl::unexpected(sink.error());
    return sink->muted;
  }

  // Returns the internal name of the sink it muted. Handing that to set_sink_muted later reaches
  // the same sink even if the default has changed meanwhile. Whether it was muted before is not
  // reported; default_sink_muted has to be asked beforehand.
  Result<std::string> mute_default_sink() override {
    auto connection = Connection::open(client_name_);
    if (!connection) return tl::unexpected(connection.error());
    Connection::Lock lock((*connection)->loop());
    // The name is enough for muting, so the sink's record is not fetched as default_sink would do.
    ServerQuery server{connection->get(), {}};
    (*connection)->wait_for(pa_context_get_server_info((*connection)->context(), on_server_info, &server));
    if (!server.default_sink) return fail("the sound server has no default output");
    auto muted = set_mute(**connection, *server.default_sink, true);
    if (!muted) return tl::unexpected(muted.error());
    return *server.default_sink;
  }

  // Expects the internal name, not the description that a device's name() prefers.
  Status set_sink_muted(const std::string& sink, bool muted) override {
    auto connection = Connection::open(client_name_);
    if (!connection) return tl::unexpected(connection.error());
    Connection::Lock lock((*connection)->loop());
    return set_mute(**connection, sink, muted);
  }

 private:
  // Both callers hold the loop lock when they come here. The sink is addressed by name, whether or
  // not it is the default.
  static Status set_mute(Connection& connection, const std::string& sink, bool muted) {
    return connection.run_success_op([&](pa_context_success_cb_t done, void* outcome) {
      return pa_context_set_sink_mute_by_name(connection.context(), sink.c_str(), muted ? 1 : 0, done, outcome);
    });
  }

  std::string client_name_;
};

}  // namespace

std::shared_ptr<AudioOutputHost> make_pulse_output_host(std::string client_name) {
  return std::make_shared<PulseOutputHost>(std::move(client_name));
}

std::shared_ptr<OutputMute> make_pulse_output_mute(std::string client_name) {
  return std::make_shared<PulseOutputMute>(std::move(client_name));
}

}  // namespace quillora::platform::linux_audio
