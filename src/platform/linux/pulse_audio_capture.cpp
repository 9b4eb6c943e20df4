/*
 * Records from PulseAudio sources through libpulse's threaded main loop. The host opens a
 * short-lived connection to list sources or find the default one, and its devices keep only a copy
 * of what was read. Building a stream opens a connection of its own, connects a paused record
 * stream and waits until it is ready; play() then lets audio flow. Audio and errors reach the
 * owner's callbacks on the loop's thread, and the stream's state is shared between threads under
 * the loop lock.
 */
#include "platform/linux/pulse_audio_capture.h"

#include "platform/linux/pulse_connection.h"

#include <pulse/pulseaudio.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace quillora::platform::linux_audio {
namespace {

// Fragments of 10 ms until the owner asks for others (set_block_duration): low latency
// without waking the capture thread too often.
constexpr pa_usec_t kFragmentUsec = 10'000;

struct SourceInfo {
  std::string name;         // the server's internal name, what a stream connects to
  std::string description;  // what the user sees
  pa_sample_spec spec{};
  bool monitor = false;
};

// Lives on the stack of the thread that asks, so that thread has to wait for the operation to end
// before it returns. The connection is here for the callback to wake that thread.
struct SourceQuery {
  Connection* connection;
  std::vector<SourceInfo> sources;
};

// Called once for each source with eol 0, then a last time with a nonzero eol and no info, at the
// end of the list or on an error. The strings belong to libpulse and last only for the call, so
// they are copied.
void on_source_info(pa_context*, const pa_source_info* info, int eol, void* query_ptr) {
  auto* query = static_cast<SourceQuery*>(query_ptr);
  if (eol == 0 && info)
    query->sources.push_back(SourceInfo{info->name ? info->name : "", info->description ? info->description : "",
                                        info->sample_spec,
                                        info->monitor_of_sink != PA_INVALID_INDEX});
  pa_threaded_mainloop_signal(query->connection->loop(), 0);
}

// default_source stays empty when the server gives no answer or has no default.
struct ServerQuery {
  Connection* connection;
  std::string default_source;
};

void on_server_info(pa_context*, const pa_server_info* info, void* query_ptr) {
  auto* query = static_cast<ServerQuery*>(query_ptr);
  if (info && info->default_source_name) query->default_source = info->default_source_name;
  pa_threaded_mainloop_signal(query->connection->loop(), 0);
}

// The server converts any format; the formats our capture path has no conversion for are
// asked for as 32-bit float instead.
SampleFormat format_of(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8: return SampleFormat::U8;
    case PA_SAMPLE_S16NE: return SampleFormat::I16;
    case PA_SAMPLE_S32NE: return SampleFormat::I32;
    default: return SampleFormat::F32;
  }
}

// Each format that format_of can give has a counterpart here, so a device's native configuration
// passes. A source with 24-bit samples, for instance, is offered as F32 and requested as
// FLOAT32NE, and the server converts.
Result<pa_sample_format_t> pulse_format_of(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    default: return fail(fmt::format("the sound server has no {} sample format", sample_format_name(format)));
  }
}

// A record stream with its own connection. connect() must succeed before play() is of use; from
// then on the callbacks run on the loop's thread while the owner calls in from another, and the
// loop lock keeps the two apart.
class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(std::unique_ptr<Connection> connection, InputDataCallback on_data, StreamErrorCallback on_error,
                   size_t bytes_per_sample)
      : connection_(std::move(connection)),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)),
        bytes_per_sample_(bytes_per_sample) {}

  ~PulseInputStream() override {
    {
      Connection::Lock lock(connection_->loop());
      // The callbacks are detached before anything is torn down, since they hold a pointer to this
      // object and disconnecting could otherwise report an end to the owner.
      connection_->set_context_lost(nullptr);
      if (stream_) {
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
      }
      on_data_ = nullptr;
      on_error_ = nullptr;
    }
    // Outside the block on purpose: the lock refers to the connection's loop and must be released
    // before the connection goes away.
    connection_.reset();
  }

  // Returns once the server has accepted the stream or refused it. A null device leaves the choice
  // of source to the server. After a failure stream_ may already be set; the destructor cleans it
  // up.
  Status connect(const StreamConfig& config, const std::string* device) {
    auto format = pulse_format_of(config.format);
    if (!format) return tl::unexpected(format.error());
    pa_sample_spec spec{*format, config.sample_rate, static_cast<uint8_t>(config.channels)};
    spec_ = spec;
    if (!pa_sample_spec_valid(&spec))
      return fail(fmt::format("invalid stream configuration: {} channels at {} Hz", config.channels, config.sample_rate));
    Connection::Lock lock(connection_->loop());
    stream_ = pa_stream_new(connection_->context(), "Microphone", &spec, nullptr);
    if (!stream_) return fail(pulse_error(connection_->context()));
    // Set before connecting, because on_state sends the signal that the wait below depends on.
    pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);
    connection_->set_context_lost([this] { end(StreamError{StreamError::Kind::DeviceNotAvailable, {}}); });
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // The value -1 leaves a field to the server. These three matter only for playback; a record
    // stream is paced by fragsize.
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    // At 48000 Hz, mono, 32-bit float, 10 ms are 480 frames of 4 bytes: 1920 bytes.
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    // ADJUST_LATENCY lets the server tune the source's own latency to the fragment size.
    // START_CORKED holds audio back until play(). DONT_MOVE pins a stream to a source chosen by
    // name, while one that follows the default may be moved.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED |
                                                (device ? PA_STREAM_DONT_MOVE : 0));
    if (pa_stream_connect_record(stream_, device ? device->c_str() : nullptr, &attr, flags) < 0)
      return fail(pulse_error(connection_->context()));
    // The wait gives up the loop lock while it sleeps and can be woken by other signals, so the
    // state is read afresh each time round.
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return fail(pulse_error(connection_->context()));
      pa_threaded_mainloop_wait(connection_->loop());
    }
    // Until this is set, on_state only wakes the waiter. A failed connection attempt seen there is
    // therefore reported through the return value and not also through on_error_.
    ready_ = true;
    return ok();
  }

  Status play() override {
    Connection::Lock lock(connection_->loop());
    if (!stream_ || ended_) return fail("the stream has ended");
    // Filled in by the callback on the loop's thread. It is on this stack, so the operation must
    // be over before the method returns. success starts at 0, so an operation that ends without
    // confirming counts as a failure.
    struct Outcome {
      pa_threaded_mainloop* loop;
      int success = 0;
    } outcome{connection_->loop()};
    auto on_done = [](pa_stream*, int success, void* outcome_ptr) {
      auto* o = static_cast<Outcome*>(outcome_ptr);
      o->success = success;
      pa_threaded_mainloop_signal(o->loop, 0);
    };
    // The 0 means uncork: recording starts.
    pa_operation* op = pa_stream_cork(stream_, 0, on_done, &outcome);
    if (!op) return fail(pulse_error(connection_->context()));
    connection_->wait_for(op);
    if (!outcome.success) return fail(pulse_error(connection_->context()));
    return ok();
  }

  void set_block_duration(std::chrono::milliseconds block) override {
    // Blocks under 1 ms are raised to it, so 0 becomes 1000 microseconds and never asks for an
    // empty fragment.
    const auto usec = static_cast<pa_usec_t>(std::max<int64_t>(block.count(), 1) * 1000);
    Connection::Lock lock(connection_->loop());
    if (!stream_ || ended_ || usec == fragment_usec_) return;
    const pa_buffer_attr* current = pa_stream_get_buffer_attr(stream_);
    if (!current) return;
    // Starts from the attributes now in force, so that only the fragment size changes. 20 ms of
    // 48000 Hz mono float make it 3840 bytes.
    pa_buffer_attr attr = *current;
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(usec, &spec_));
    // Not waited for: the server applies it with its next answer, and the audio it holds
    // meanwhile comes as before.
    if (pa_operation* op = pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr)) {
      // Drops our reference only; the request itself goes on.
      pa_operation_unref(op);
      // Remembered only when the request could be issued, so a failed one can be tried again with
      // the same duration.
      fragment_usec_ = usec;
    }
  }

 private:
  // Runs on the loop's thread. Losing the source or the server is told apart from other failures:
  // a killed stream, a missing entity or a dead context means the device is gone, and the rest
  // carries libpulse's error text.
  static void on_state(pa_stream* stream, void* self_ptr) {
    auto* self = static_cast<PulseInputStream*>(self_ptr);
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (self->ready_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
      int error = pa_context_errno(self->connection_->context());
      bool gone = error == PA_ERR_KILLED || error == PA_ERR_NOENTITY || error == PA_ERR_CONNECTIONTERMINATED ||
                  !PA_CONTEXT_IS_GOOD(pa_context_get_state(self->connection_->context()));
      self->end(gone ? StreamError{StreamError::Kind::DeviceNotAvailable, {}}
                     : StreamError{StreamError::Kind::BackendSpecific, pa_strerror(error)});
    }
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
  }

  static void on_read(pa_stream* stream, size_t, void* self_ptr) {
    auto* self = static_cast<PulseInputStream*>(self_ptr);
    // Peek shows the same fragment until it is dropped, so each pass must drop what it saw, holes
    // included, or the loop would not advance. With zero bytes there is nothing to drop.
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      // A hole (no data for this stretch) carries nothing to hand on.
      if (data && self->on_data_)
        self->on_data_(InputBuffer{static_cast<const std::byte*>(data), bytes / self->bytes_per_sample_});
      pa_stream_drop(stream);
    }
  }

  // Reports the end of the stream once and releases the data callback (loop lock held).
  void end(const StreamError& error) {
    if (ended_) return;
    // Set before the callback runs. A lost connection can be noticed both through the context and
    // through the stream's state, and the second report must find the flag already up.
    ended_ = true;
    if (on_error_) on_error_(error);
    on_data_ = nullptr;
  }

  std::unique_ptr<Connection> connection_;
  pa_stream* stream_ = nullptr;
  InputDataCallback on_data_;
  StreamErrorCallback on_error_;
  size_t bytes_per_sample_;
  // Kept from connect() for turning later block durations into bytes.
  pa_sample_spec spec_{};
  // The duration last asked for, which lets set_block_duration skip a request that changes
  // nothing.
  pa_usec_t fragment_usec_ = kFragmentUsec;
  bool ready_ = false;
  bool ended_ = false;
};

// A copy of what the server said about a source, with no connection held. If the source has since
// vanished, that shows only when a stream is built.
class PulseInputDevice final : public AudioInputDevice {
 public:
  // `follow_default`: the stream goes to whatever source is the server's default.
  PulseInputDevice(std::string client_name, SourceInfo source, bool follow_default)
      : client_name_(std::move(client_name)), source_(std::move(source)), follow_default_(follow_default) {}

  // The description, as the system's sound settings show it; the internal name when the
  // source has none.
  Result<std::string> name() const override {
    return source_.description.empty() ? source_.name : source_.description;
  }

  Result<std::vector<SupportedInputConfig>> supported_input_configs() const override {
    StreamConfig config = native_config();
    // The lowest and highest rate are the same, because only the source's own rate is offered.
    return std::vector<SupportedInputConfig>{
        SupportedInputConfig{config.channels, config.sample_rate, config.sample_rate, 0, 0, config.format}};
  }

  Result<StreamConfig> default_input_config() const override { return native_config(); }

  Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, InputDataCallback on_data,
                                                          StreamErrorCallback on_error) override {
    auto connection = Connection::open(client_name_);
    if (!connection) return tl::unexpected(connection.error());
    auto stream = std::make_unique<PulseInputStream>(std::move(*connection), std::move(on_data), std::move(on_error),
                                                     sample_format_bytes(config.format));
    // A null name makes the server choose its default at this moment, which may differ from the
    // source described here. If this fails, destroying the stream releases what was set up.
    auto connected = stream->connect(config, follow_default_ ? nullptr : &source_.name);
    if (!connected) return tl::unexpected(connected.error());
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  StreamConfig native_config() const {
    return StreamConfig{source_.spec.channels, source_.spec.rate, format_of(source_.spec.format)};
  }

  std::string client_name_;
  SourceInfo source_;
  bool follow_default_;
};

class PulseAudioHost final : public AudioHost {
 public:
  explicit PulseAudioHost(std::string client_name) : client_name_(std::move(client_name)) {}

  Result<std::vector<std::shared_ptr<AudioInputDevice>>> input_devices() override {
    auto connection = Connection::open(client_name_);
    if (!connection) return tl::unexpected(connection.error());
    SourceQuery query{connection->get(), {}};
    {
      Connection::Lock lock((*connection)->loop());
      (*connection)->wait_for(pa_context_get_source_info_list((*connection)->context(), on_source_info, &query));
    }
    std::vector<std::shared_ptr<AudioInputDevice>> devices;
    // A monitor records what an output is playing and is no microphone, so it is not listed.
    for (auto& source : query.sources)
      if (!source.monitor) devices.push_back(std::make_shared<PulseInputDevice>(client_name_, source, false));
    return devices;
  }

  // Null stands for no connection, no default source and a source that could not be read alike;
  // the reason is not passed on.
  std::shared_ptr<AudioInputDevice> default_input_device() override {
    auto connection = Connection::open(client_name_);
    if (!connection) return nullptr;
    ServerQuery server{connection->get(), {}};
    SourceQuery query{connection->get(), {}};
    {
      Connection::Lock lock((*connection)->loop());
      (*connection)->wait_for(pa_context_get_server_info((*connection)->context(), on_server_info, &server));
      // Leaving from inside the block is fine: the lock was made after the connection, so it is
      // released first.
      if (server.default_source.empty()) return nullptr;
      (*connection)->wait_for(pa_context_get_source_info_by_name((*connection)->context(),
                                                                 server.default_source.c_str(), on_source_info, &query));
    }
    if (query.sources.empty()) return nullptr;
    return std::make_shared<PulseInputDevice>(client_name_, query.sources.front(), true);
  }

 private:
  std::string client_name_;
};

}  // namespace

std::shared_ptr<AudioHost> make_pulse_audio_host(std::string client_name) {
  return std::make_shared<PulseAudioHost>(std::move(client_name));
}

}  // namespace quillora::platform::linux_audio
