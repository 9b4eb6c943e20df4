#include "history/audio_import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <sndfile.h>

#include "audio/resampler.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"

namespace quillora::history {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "quillora_app_lib::commands::history";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct SoundFileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

// Frames a compressed file is decoded by, per refill of the reader's block.
constexpr sf_count_t kCompressedBlockFrames = 4096;

std::string too_long(uint64_t secs) {
  // Said in hours and minutes: the pages show no long bare numbers to the user.
  return fmt::format("Audio file is too long ({} h {:02} min {:02} s): at most {} hours can be imported", secs / 3600,
                     secs % 3600 / 60, secs % 60, kMaxImportSeconds / 3600);
}

enum class SampleFormat { Int, Float };

// What the header says, with the data chunk checked against the real file.
struct WavLayout {
  SampleFormat format = SampleFormat::Int;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits = 0;
  uint64_t data_offset = 0;
  uint64_t data_bytes = 0;
};

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

tl::unexpected<Error> invalid(std::string what) { return fail("Invalid WAV file: " + what); }

// Our own reader rather than libsndfile: the import fixes the formats, divisors and checks
// exactly, and reads the data chunk in blocks straight into the 1024-sample converter.
// The WAV reader: RIFF/WAVE, a "fmt " chunk (PCM, IEEE float or their extensible form)
// and a "data" chunk that the file really holds. Sizes come from the file, never only
// from the header.
Result<WavLayout> read_layout(std::FILE* f, uint64_t file_size) {
  unsigned char riff[12];
  if (file_size < 12 || std::fread(riff, 1, 12, f) != 12) return invalid("the file is too short for a RIFF header");
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
    return invalid("not a RIFF/WAVE file");
  WavLayout layout;
  bool have_fmt = false;
  uint64_t pos = 12;
  while (true) {
    unsigned char head[8];
    if (pos + 8 > file_size || std::fseek(f, static_cast<long>(pos), SEEK_SET) != 0 || std::fread(head, 1, 8, f) != 8)
      return invalid(have_fmt ? "no data chunk" : "no fmt chunk");
    const uint64_t size = le32(head + 4);
    const uint64_t body = pos + 8;
    if (std::memcmp(head, "fmt ", 4) == 0) {
      if (size < 16 || body + size > file_size) return invalid("the fmt chunk is truncated");
      unsigned char fmt_chunk[40] = {};
      const size_t want = static_cast<size_t>(std::min<uint64_t>(size, sizeof fmt_chunk));
      if (std::fread(fmt_chunk, 1, want, f) != want) return invalid("the fmt chunk is truncated");
      uint16_t tag = le16(fmt_chunk);
      if (tag == 0xFFFE) {
        if (size < 40) return invalid("the extensible fmt chunk is truncated");
        tag = le16(fmt_chunk + 24);  // the sub-format's first two bytes
      }
      if (tag == 1) layout.format = SampleFormat::Int;
      else if (tag == 3) layout.format = SampleFormat::Float;
      else return invalid(fmt::format("unsupported format tag {}", tag));
      layout.channels = le16(fmt_chunk + 2);
      layout.sample_rate = le32(fmt_chunk + 4);
      layout.bits = le16(fmt_chunk + 14);
      have_fmt = true;
    } else if (std::memcmp(head, "data", 4) == 0) {
      if (!have_fmt) return invalid("the data chunk comes before the fmt chunk");
      if (body + size > file_size)
        return invalid(fmt::format("the data chunk claims {} bytes but the file holds {}", size, file_size - body));
      layout.data_offset = body;
      layout.data_bytes = size;
      return layout;
    }
    pos = body + size + (size & 1);
  }
}

// Reads the data chunk in blocks and hands each sample to `sink` in file order.
template <typename Convert, typename Sink>
Status for_each_sample(std::FILE* f, const WavLayout& layout, unsigned bytes_per_sample, Convert convert, Sink sink) {
  if (layout.data_bytes % bytes_per_sample != 0) return invalid("the data chunk ends inside a sample");
  if (std::fseek(f, static_cast<long>(layout.data_offset), SEEK_SET) != 0)
    return invalid(fmt::format("cannot seek to the data chunk: {}", std::strerror(errno)));
  std::vector<unsigned char> block(static_cast<size_t>(bytes_per_sample) * 16384);
  uint64_t left = layout.data_bytes;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
    if (std::fread(block.data(), 1, want, f) != want) return invalid("the data chunk could not be read whole");
    for (size_t i = 0; i < want; i += bytes_per_sample) sink(convert(block.data() + i));
    left -= want;
  }
  return ok();
}

Result<std::pair<File, uint64_t>> open_wav(const fs::path& path) {
  // The path was checked to be a regular file; one put in its place since is refused
  // rather than waited on.
  auto file = open_regular_file(path);
  if (!file) return fail(fmt::format("Failed to open WAV file: {}", file.error().message));
  File f(::fdopen(file->get(), "rb"));
  if (!f) return fail(fmt::format("Failed to open WAV file {}: {}", path.string(), std::strerror(errno)));
  (void)file->release();
  struct stat st {};
  if (::fstat(fileno(f.get()), &st) != 0) return fail(std::strerror(errno));
  return std::make_pair(std::move(f), static_cast<uint64_t>(st.st_size));
}

}  // namespace

Result<fs::path> validate_audio_import_path(std::string_view raw) {
  const std::string trimmed(trim_unicode_whitespace(raw));
  if (trimmed.empty()) return fail("Audio file path is empty");
  const fs::path given(trimmed);
  if (!given.is_absolute()) return fail("Audio file path must be absolute");
  std::error_code ec;
  const fs::path canonical = fs::canonical(given, ec);
  if (ec) return fail(fmt::format("Failed to resolve audio file path '{}': {}", trimmed, ec.message()));
  const fs::file_status status = fs::status(canonical, ec);
  if (ec) return fail(fmt::format("Failed to read audio file metadata '{}': {}", canonical.string(), ec.message()));
  if (fs::is_directory(status)) return fail(fmt::format("Audio import '{}' must point to a file", canonical.string()));
  if (!fs::is_regular_file(status)) {
    struct stat st {};
    const unsigned mode = ::stat(canonical.c_str(), &st) == 0 ? st.st_mode : 0u;
    return fail(fmt::format("Audio import '{}' must point to a regular file: it is {}", canonical.string(),
                            file_kind_text(mode)));
  }
  // No limit by size: the length limit is the audio's own, told by the reader.
  const std::string name = canonical.filename().string();
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : ascii_lower(name.substr(dot + 1));
  if (ext.empty() || !is_valid_utf8(ext) ||
      std::find(kAudioImportExtensions.begin(), kAudioImportExtensions.end(), ext) == kAudioImportExtensions.end())
    return fail(fmt::format("Audio import '{}' must be a WAV, FLAC or Ogg Vorbis file", canonical.string()));
  return canonical;
}

namespace {

using Convert = float (*)(const unsigned char*);

// The sample converter of a layout, or the refusal of its format.
Result<Convert> sample_converter(const WavLayout& layout) {
  if (layout.format == SampleFormat::Float) {
    if (layout.bits != 32) return invalid(fmt::format("unsupported float sample width of {} bits", layout.bits));
    return Convert{[](const unsigned char* p) {
      float v;
      const uint32_t bits = le32(p);
      std::memcpy(&v, &bits, sizeof v);
      return v;
    }};
  }
  switch (layout.bits) {
    case 0:
      return fail("Invalid WAV file: bits per sample is 0");
    case 8:
      return Convert{[](const unsigned char* p) { return static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f; }};
    case 16:
      return Convert{
          [](const unsigned char* p) { return static_cast<float>(static_cast<int16_t>(le16(p))) / 32768.0f; }};
    case 24:
      return Convert{[](const unsigned char* p) {
        int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                         static_cast<uint32_t>(p[2]) << 24) >> 8;
        return static_cast<float>(v) / 8388608.0f;
      }};
    case 32:
      return Convert{
          [](const unsigned char* p) { return static_cast<float>(static_cast<int32_t>(le32(p))) / 2147483648.0f; }};
    default:
      return fail(fmt::format("Unsupported bit depth: {}", layout.bits));
  }
}

}  // namespace

// What a reader holds between pieces: the file, where it is in the data chunk, the
// converter and the input it has not yet been given.
struct AudioPieceReader::State {
  File file;
  WavLayout layout;
  Convert convert = nullptr;
  unsigned bytes = 0;
  uint64_t frames = 0;
  uint64_t left = 0;  // bytes of the data chunk not yet read (WAV)
  SoundFile sound;    // a FLAC or Ogg file: decoded into the block as native floats
  std::string_view kind = "WAV";
  uint64_t decoded_frames = 0;  // of a FLAC or Ogg file, checked against the length limit
  std::vector<unsigned char> block;
  size_t block_pos = 0;  // the next byte of the block to convert
  size_t block_len = 0;
  std::unique_ptr<audio::SampleRateConverter> converter;  // none at 16 kHz
  std::vector<float> chunk;      // converter input waiting for a whole chunk
  std::vector<float> converted;  // one chunk's output
  float sum = 0.0f;              // the frame being down-mixed
  unsigned in_frame = 0;

  // The next block of the file: none (block_len 0) at its end.
  Status refill();
};

AudioPieceReader::AudioPieceReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioPieceReader::AudioPieceReader(AudioPieceReader&&) noexcept = default;
AudioPieceReader& AudioPieceReader::operator=(AudioPieceReader&&) noexcept = default;
AudioPieceReader::~AudioPieceReader() = default;

namespace {

// Looked at on the descriptor, beside the stream's buffer: whichever decoder reads next
// starts at the file's first byte.
bool starts_with_bytes(std::FILE* f, const char (&magic)[5]) {
  char head[4];
  return ::pread(fileno(f), head, 4, 0) == 4 && std::memcmp(head, magic, 4) == 0;
}

// The native float of the block a compressed file is decoded into.
float native_float(const unsigned char* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

Status check_rate_and_channels(std::string_view kind, int64_t channels, int64_t rate) {
  if (channels <= 0) return fail(fmt::format("Invalid {} file: channel count is 0", kind));
  if (rate <= 0) return fail(fmt::format("Invalid {} file: sample rate is 0", kind));
  if (rate < kMinImportSampleRate || rate > kMaxImportSampleRate)
    return fail(fmt::format("Invalid {} file: sample rate {} is outside 8000-384000 Hz", kind, rate));
  return ok();
}

}  // namespace

Result<AudioPieceReader> AudioPieceReader::open(const fs::path& path) {
  auto opened = open_wav(path);
  if (!opened) return tl::unexpected(opened.error());
  auto state = std::make_unique<State>();
  state->file = std::move(opened->first);
  std::FILE* f = state->file.get();
  const bool flac = starts_with_bytes(f, "fLaC");
  if (flac || starts_with_bytes(f, "OggS")) {
    const std::string_view kind = flac ? "FLAC" : "Ogg";
    SF_INFO info{};
    // The decoder reads the descriptor already opened (never a pipe or a device).
    SoundFile sound(sf_open_fd(fileno(f), SFM_READ, &info, SF_FALSE));
    if (!sound) return fail(fmt::format("Invalid {} file: {}", kind, sf_strerror(nullptr)));
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_FLAC && major != SF_FORMAT_OGG)
      return fail(fmt::format("Invalid {} file: not a stream this import reads", kind));
    if (Status checked = check_rate_and_channels(kind, info.channels, info.samplerate); !checked)
      return tl::unexpected(checked.error());
    state->layout.channels = static_cast<uint16_t>(std::min(info.channels, 65535));
    if (info.channels > 65535) return fail(fmt::format("Invalid {} file: {} channels", kind, info.channels));
    state->layout.sample_rate = static_cast<uint32_t>(info.samplerate);
    state->layout.format = SampleFormat::Float;
    state->layout.bits = 32;
    state->convert = &native_float;
    state->bytes = 4;
    // The length the stream declares (a FLAC stream may declare none: then it is counted
    // while decoding, and refused there once past the limit).
    state->frames = info.frames > 0 && info.frames != SF_COUNT_MAX ? static_cast<uint64_t>(info.frames) : 0;
    if (state->frames > kMaxImportSeconds * state->layout.sample_rate)
      return fail(too_long((state->frames + state->layout.sample_rate - 1) / state->layout.sample_rate));
    state->sound = std::move(sound);
    state->kind = kind;
    state->block.resize(static_cast<size_t>(kCompressedBlockFrames) * state->layout.channels * sizeof(float));
  } else {
    auto layout = read_layout(f, opened->second);
    if (!layout) return tl::unexpected(layout.error());
    if (Status checked = check_rate_and_channels("WAV", layout->channels, layout->sample_rate); !checked)
      return tl::unexpected(checked.error());
    auto convert = sample_converter(*layout);
    if (!convert) return tl::unexpected(convert.error());

    state->layout = *layout;
    state->convert = *convert;
    state->bytes = layout->bits / 8u;
    state->frames = (layout->data_bytes / state->bytes + layout->channels - 1) / layout->channels;
    if (state->frames > kMaxImportSeconds * layout->sample_rate)
      return fail(too_long((state->frames + layout->sample_rate - 1) / layout->sample_rate));
    if (layout->data_bytes % state->bytes != 0) return invalid("the data chunk ends inside a sample");
    if (std::fseek(f, static_cast<long>(layout->data_offset), SEEK_SET) != 0)
      return invalid(fmt::format("cannot seek to the data chunk: {}", std::strerror(errno)));
    state->left = layout->data_bytes;
    state->block.resize(static_cast<size_t>(state->bytes) * 16384);
  }
  const uint32_t rate = state->layout.sample_rate;
  if (rate != 16000 && (state->frames > 0 || state->sound)) {
    auto created = audio::SampleRateConverter::create(rate);
    if (!created) return tl::unexpected(created.error());
    state->converter = std::move(*created);
    state->chunk.reserve(audio::kConverterChunk);
  }
  const bool empty = !state->sound && state->left == 0 && state->frames == 0;
  AudioPieceReader reader(std::move(state));
  reader.finished_ = empty;
  return reader;
}

Status AudioPieceReader::State::refill() {
  block_pos = 0;
  block_len = 0;
  if (sound) {
    const sf_count_t got = sf_readf_float(sound.get(), reinterpret_cast<float*>(block.data()), kCompressedBlockFrames);
    if (got < 0 || sf_error(sound.get()) != SF_ERR_NO_ERROR)
      return fail(fmt::format("Invalid {} file: {}", kind,
                              sf_strerror(sound.get())));
    decoded_frames += static_cast<uint64_t>(got);
    if (decoded_frames > kMaxImportSeconds * layout.sample_rate)
      return fail(too_long((decoded_frames + layout.sample_rate - 1) / layout.sample_rate));
    block_len = static_cast<size_t>(got) * layout.channels * sizeof(float);
    if (got == 0) sound.reset();
    return ok();
  }
  if (left == 0) return ok();
  const size_t got = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
  if (std::fread(block.data(), 1, got, file.get()) != got) return invalid("the data chunk could not be read whole");
  left -= got;
  block_len = got;
  return ok();
}

std::string_view AudioPieceReader::kind() const { return state_->kind; }

double AudioPieceReader::duration_secs() const {
  return static_cast<double>(state_->frames) / static_cast<double>(state_->layout.sample_rate);
}

uint64_t AudioPieceReader::expected_samples() const {
  return state_->converter ? state_->frames * 16000 / state_->layout.sample_rate : state_->frames;
}

Status AudioPieceReader::read(std::vector<float>& out, size_t want) {
  State& s = *state_;
  const size_t target = out.size() + want;
  Status conversion = ok();
  auto push_mono = [&](float mono) {
    if (!s.converter) {
      out.push_back(mono);
      return;
    }
    s.chunk.push_back(mono);
    if (s.chunk.size() == audio::kConverterChunk && conversion) {
      conversion = s.converter->convert(s.chunk, s.converted);
      out.insert(out.end(), s.converted.begin(), s.converted.end());
      s.chunk.clear();
    }
  };
  const unsigned channels = s.layout.channels;
  while (!finished_ && out.size() < target && conversion) {
    if (s.block_pos == s.block_len && (s.left > 0 || s.sound)) {
      if (Status filled = s.refill(); !filled) {
        finished_ = true;
        return filled;
      }
    }
    if (s.block_pos < s.block_len) {
      // Up to the sample that reaches the mark; the rest of the block waits for the next read.
      for (; s.block_pos < s.block_len && out.size() < target && conversion; s.block_pos += s.bytes) {
        const float sample = s.convert(s.block.data() + s.block_pos);
        if (channels == 1) {
          push_mono(sample);
          continue;
        }
        s.sum += sample;
        if (++s.in_frame == channels) {
          push_mono(s.sum / static_cast<float>(channels));
          s.sum = 0.0f;
          s.in_frame = 0;
        }
      }
      continue;
    }
    // The end of the data: a short last frame, then the last chunk filled up with zeros.
    if (s.in_frame > 0) {
      push_mono(s.sum / static_cast<float>(channels));
      s.in_frame = 0;
    }
    if (s.converter && !s.chunk.empty() && conversion) {
      s.chunk.resize(audio::kConverterChunk, 0.0f);
      conversion = s.converter->convert(s.chunk, s.converted);
      out.insert(out.end(), s.converted.begin(), s.converted.end());
      s.chunk.clear();
    }
    finished_ = true;
  }
  if (!conversion) {
    finished_ = true;
    return tl::unexpected(conversion.error());
  }
  if (finished_) s.block = {};
  return ok();
}

Result<std::vector<float>> decode_audio_to_mono_16k(const fs::path& path) {
  auto reader = AudioPieceReader::open(path);
  if (!reader) return tl::unexpected(reader.error());
  std::vector<float> out;
  // Room for what a WAV header promises (and one converter chunk of padding): the file
  // really holds the data chunk, so this follows the file's size, not a header's claim.
  // A compressed stream's claim is not held to its size: it grows as it decodes.
  if (reader->kind() == "WAV")
    out.reserve(static_cast<size_t>(reader->expected_samples()) + audio::kConverterChunk);
  while (!reader->finished())
    if (auto read = reader->read(out, audio::kConverterChunk * 64); !read) return tl::unexpected(read.error());
  return out;
}

Result<std::vector<float>> read_wav_samples(const fs::path& path) {
  auto opened = open_wav(path);
  if (!opened) return tl::unexpected(opened.error());
  std::FILE* f = opened->first.get();
  auto layout = read_layout(f, opened->second);
  if (!layout) return tl::unexpected(layout.error());
  if (layout->format != SampleFormat::Int || (layout->bits != 16 && layout->bits != 8))
    return invalid(fmt::format("recordings are 8- or 16-bit integer PCM, not {} bits{}", layout->bits,
                               layout->format == SampleFormat::Float ? " float" : ""));
  std::vector<float> out;
  const unsigned bytes = layout->bits / 8u;
  out.reserve(static_cast<size_t>(layout->data_bytes / bytes));
  Status read = layout->bits == 16
                    ? for_each_sample(
                          f, *layout, 2,
                          [](const unsigned char* p) { return static_cast<float>(static_cast<int16_t>(le16(p))) / 32767.0f; },
                          [&](float s) { out.push_back(s); })
                    : for_each_sample(
                          f, *layout, 1,
                          [](const unsigned char* p) { return static_cast<float>(static_cast<int>(p[0]) - 128) / 32767.0f; },
                          [&](float s) { out.push_back(s); });
  if (!read) return tl::unexpected(read.error());
  log::debug(kLog, "Loaded WAV file: {} ({} samples)", path.string(), out.size());
  return out;
}

}  // namespace quillora::history
