/*
 * Tests for turning audio files into 16 kHz mono floats, and for the checks made on a path
 * beforehand. Most inputs are built byte by byte: a WavSpec describes header and data, wav_bytes
 * turns it into a file image, and the fixture writes that into a temporary directory for the
 * decoder to open. FLAC and Ogg inputs are encoded by libsndfile, and some are patched afterwards.
 * The whole-file decode serves as the reference for AudioPieceReader, which must give the same
 * samples however few are asked for at a time. Refusals are compared by their message, in full or
 * by its start.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "history/audio_import.h"
#include "test_support/temp_dir.h"

namespace quillora::history {
namespace {

namespace fs = std::filesystem;

// Nothing here is checked, so a test can describe a header that contradicts itself. The tests fill
// the struct by position (tag, channels, rate, bits, data, claimed_data), so a field added in the
// middle would shift their values.
struct WavSpec {
  uint16_t tag = 1;  // 1 PCM, 3 float
  uint16_t channels = 1;
  uint32_t rate = 16000;
  uint16_t bits = 16;
  std::string data;
  int64_t claimed_data = -1;  // -1: the real size
};

// WAV numbers are little-endian, so the low byte goes first whatever the host's own order: 16384
// is 0x4000 and becomes 00 40.
void put16(std::string& s, uint16_t v) { s.append({static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}); }
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Builds the plain 44-byte header followed by the data. Tests that cut or extend the result count
// on that length, so an extra chunk here would move their offsets.
std::string wav_bytes(const WavSpec& w) {
  std::string out = "RIFF";
  // The RIFF size leaves out the first 8 bytes, the mark and this field itself: 44 - 8 = 36, plus
  // the data.
  put32(out, static_cast<uint32_t>(36 + w.data.size()));
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, w.tag);
  put16(out, w.channels);
  put32(out, w.rate);
  // Bytes per second, and on the next line bytes per frame: 16000 Hz mono at 16 bits gives 32000
  // and 2. The division is in whole numbers, so 12 bits count as one byte and 0 bits as none.
  put32(out, w.rate * w.channels * (w.bits / 8u));
  put16(out, static_cast<uint16_t>(w.channels * (w.bits / 8u)));
  put16(out, w.bits);
  out += "data";
  // A claimed size goes into this field alone; the RIFF size above still follows the real data.
  // That lets a header promise samples that are absent, or that truncate() adds afterwards as
  // zeros.
  put32(out, static_cast<uint32_t>(w.claimed_data >= 0 ? w.claimed_data : static_cast<int64_t>(w.data.size())));
  return out + w.data;
}

// The cast to unsigned keeps the two's complement bits: -32768 becomes 0x8000, written as 00 80.
std::string s16(std::initializer_list<int16_t> values) {
  std::string out;
  for (int16_t v : values) put16(out, static_cast<uint16_t>(v));
  return out;
}

// A sound file written by libsndfile: `format` (SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ...)
// of interleaved `samples`.
void write_sound(const fs::path& path, int format, int rate, int channels, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // After a failed open there is no handle to ask, so the reason comes from libsndfile's state for
  // a null one.
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  // sf_writef_float counts frames, not samples: 132300 interleaved stereo samples are 66150
  // frames.
  EXPECT_EQ(sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size()) / channels),
            static_cast<sf_count_t>(samples.size()) / channels);
  sf_close(f);
}

// A tone of `frames` frames, the channels a little apart, on 16-bit steps (FLAC keeps
// them exactly).
std::vector<float> tone(size_t frames, int channels) {
  std::vector<float> out;
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      out.push_back(std::round(8000.0f * std::sin(static_cast<float>(i) * (0.03f + 0.01f * c))) / 32768.0f);
  return out;
}

class AudioImportTest : public ::testing::Test {
 protected:
  // A name used again overwrites the earlier file, which the loops over cases rely on.
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_.path() / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller can open the path.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  test_support::TempDir dir_;
};

TEST_F(AudioImportTest, DecodesEachDepthAndDownMixes) {
  // 24-bit samples have no integer type to copy from, so the three low bytes are pushed by hand.
  // 4194304 is 0x400000, half of the 8388608 full scale, and -8388608 is its negative end: 0.5 and
  // -1.0.
  std::string s24;
  for (int32_t v : {4194304, -8388608}) {
    s24.push_back(static_cast<char>(v & 0xff));
    s24.push_back(static_cast<char>((v >> 8) & 0xff));
    s24.push_back(static_cast<char>((v >> 16) & 0xff));
  }
  std::string s32;
  // Full scale is 2^31 here, so 0x40000000 reads as 0.5 and 0x80000000, the lowest signed value,
  // as -1.0.
  put32(s32, 0x40000000u);
  put32(s32, 0x80000000u);
  std::string f32;
  for (float v : {1.5f, -0.25f}) {
    uint32_t bits;
    // memcpy takes the float's bit pattern without converting its value; put32 then writes it
    // little-endian like the other numbers.
    std::memcpy(&bits, &v, 4);
    put32(f32, bits);
  }
  struct Case {
    const char* name;
    WavSpec spec;
    std::vector<float> expected;
  };
  // 8-bit WAV is unsigned around 128, so 0x00, 0x80 and 0xc0 give -1, 0 and 64/128 = 0.5; the
  // explicit length 3 keeps the leading zero byte in the string. A down-mix divides by the channel
  // count even when the last frame is short: the lone 16384 gives 0.5 / 2 = 0.25. With three
  // channels 12288/32768 = 0.375, divided by 3, gives 0.125. A file with no data is a success with
  // no samples.
  const Case cases[] = {
      {"8-bit", {1, 1, 16000, 8, std::string("\x00\x80\xc0", 3)}, {-1.0f, 0.0f, 0.5f}},
      {"16-bit", {1, 1, 16000, 16, s16({16384, -32768, 1})}, {0.5f, -1.0f, 1.0f / 32768.0f}},
      {"24-bit", {1, 1, 16000, 24, s24}, {0.5f, -1.0f}},
      {"32-bit", {1, 1, 16000, 32, s32}, {0.5f, -1.0f}},
      {"float kept unclamped", {3, 1, 16000, 32, f32}, {1.5f, -0.25f}},
      {"stereo, odd sample count", {1, 2, 16000, 16, s16({16384, 0, 8192, 8192, 16384})}, {0.25f, 0.25f, 0.25f}},
      {"three channels", {1, 3, 16000, 16, s16({3 * 4096, 0, 0})}, {0.125f}},
      {"empty data", {1, 1, 16000, 16, ""}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_audio_to_mono_16k(write("in.wav", wav_bytes(c.spec)));
    ASSERT_TRUE(decoded) << decoded.error().message;
    // Exact comparison works because the expected values are fractions over powers of two, which a
    // float holds without rounding.
    EXPECT_EQ(*decoded, c.expected);
  }
}

TEST_F(AudioImportTest, ResamplesInWholeChunks) {
  std::string data;
  for (int i = 0; i < 500; ++i) put16(data, static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(i * 0.05))));
  auto one_chunk = decode_audio_to_mono_16k(write("a.wav", wav_bytes({1, 1, 44100, 16, data})));
  ASSERT_TRUE(one_chunk) << one_chunk.error().message;
  // Plain arithmetic would give 8000000 / 44100 = 181 samples. The result is not that number,
  // since the converter's output is kept as it comes and is not trimmed to the ratio.
  EXPECT_NE(one_chunk->size(), 500u * 16000 / 44100);  // the converter's one call, zeros included
  // 3 s at 8 kHz stereo: about 6 s... of mono at 16 kHz, give or take the converter's delay.
  std::string long_data;
  // 48000 samples are 24000 stereo frames, 3 s at 8 kHz, which come to 48000 mono samples at 16
  // kHz.
  for (int i = 0; i < 8000 * 3 * 2; ++i) put16(long_data, 1000);
  auto resampled = decode_audio_to_mono_16k(write("b.wav", wav_bytes({1, 2, 8000, 16, long_data})));
  ASSERT_TRUE(resampled) << resampled.error().message;
  EXPECT_NEAR(static_cast<double>(resampled->size()), 48000.0, 2048.0);
}

TEST_F(AudioImportTest, ReadInPiecesGivesTheWholeDecode) {
  // Frames that straddle the reader's 16384-sample blocks, a short last frame, and
  // converter chunks that straddle the pieces asked for.
  std::string three_channels;
  // 32775 samples make 10925 whole frames of three. A block of 16384 holds 5461 frames and one
  // sample over, so a reader has to carry a part frame into the next block. The cast wraps i * 37
  // into 16 bits, which gives a varied but repeatable signal.
  for (int i = 0; i < 16384 * 2 + 7; ++i) put16(three_channels, static_cast<uint16_t>(static_cast<int16_t>(i * 37)));
  std::string stereo_8k;
  // 32001 bytes are 16000 stereo frames and one sample of a last, incomplete frame.
  for (int i = 0; i < 8000 * 2 * 2 + 1; ++i) stereo_8k.push_back(static_cast<char>(i * 13));
  struct Case {
    const char* name;
    WavSpec spec;
  };
  const Case cases[] = {
      {"three channels at 16 kHz", {1, 3, 16000, 16, three_channels}},
      {"8-bit stereo at 8 kHz", {1, 2, 8000, 8, stereo_8k}},
      {"16-bit mono at 44.1 kHz", {1, 1, 44100, 16, three_channels}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = write("in.wav", wav_bytes(c.spec));
    auto whole = decode_audio_to_mono_16k(path);
    ASSERT_TRUE(whole) << whole.error().message;
    // One sample at a time stresses what is kept between reads, and 777 divides neither the blocks
    // nor the converter chunks evenly. 100000 is more than any of these files holds, so its first
    // read must already finish the reader.
    for (const size_t want : {size_t{1}, size_t{777}, size_t{100000}}) {
      SCOPED_TRACE(want);
      auto reader = AudioPieceReader::open(path);
      ASSERT_TRUE(reader) << reader.error().message;
      std::vector<float> all;
      size_t reads = 0;
      while (!reader->finished()) {
        // read() appends to the vector and leaves earlier samples in place, so the gain in size is
        // what this call delivered.
        const size_t before = all.size();
        ASSERT_TRUE(reader->read(all, want));
        ++reads;
        const size_t added = all.size() - before;
        // Fewer samples than asked for are allowed only when the file has ended, so a caller may
        // take a short read as the end.
        EXPECT_TRUE(added >= want || reader->finished());
        // Past the mark by at most what one converter call gives (from 8 kHz, a chunk's
        // output is twice its input, and the converter's first call gives more).
        EXPECT_LE(added, want + 4096);
      }
      // Equality is exact, resampled files included: the converter has to be fed the same chunks
      // whatever size is asked for.
      EXPECT_EQ(all, *whole);
      // Follows from the bound above: 10925 samples read with want = 1 need at least 10925 / 4097
      // = 2 reads. A reader that handed over the whole file at once would fail here.
      EXPECT_GE(reads, whole->size() / (want + 4096));
      // The expected count is an estimate, as the converter's true output is known only after it
      // has run; hence the margin.
      EXPECT_NEAR(static_cast<double>(reader->expected_samples()), static_cast<double>(whole->size()), 1024.0);
    }
  }
}

TEST_F(AudioImportTest, RefusesBadHeadersAndShortFiles) {
  // Two samples are 4 bytes, so the full file is 48 bytes long and the cuts below are counted from
  // that.
  const std::string two = s16({1, 2});
  const std::string full = wav_bytes({1, 1, 16000, 16, two});
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // exact text, or nullptr for any reader error
  };
  // 7999 and 384001 lie one step outside the accepted rates, which pins both ends of the range.
  // Cutting at 30 bytes lands inside the format chunk, whose fields run from byte 20 to 35.
  // Dropping the last byte leaves 3 of the 4 data bytes the header promises. Integer depths other
  // than those decoded above get their own error, and 64-bit float is refused although 32-bit
  // float is read.
  const Case cases[] = {
      {"channel count 0", wav_bytes({1, 0, 16000, 16, two}), "Invalid WAV file: channel count is 0"},
      {"rate 0", wav_bytes({1, 1, 0, 16, two}), "Invalid WAV file: sample rate is 0"},
      {"rate below range", wav_bytes({1, 1, 7999, 16, two}), "Invalid WAV file: sample rate 7999 is outside 8000-384000 Hz"},
      {"rate above range", wav_bytes({1, 1, 384001, 16, two}),
       "Invalid WAV file: sample rate 384001 is outside 8000-384000 Hz"},
      {"0 bits", wav_bytes({1, 1, 16000, 0, two}), "Invalid WAV file: bits per sample is 0"},
      {"12 bits", wav_bytes({1, 1, 16000, 12, two}), "Unsupported bit depth: 12"},
      {"64-bit float", wav_bytes({3, 1, 16000, 64, std::string(16, '\0')}), nullptr},
      {"not RIFF", "RIFX" + full.substr(4), nullptr},
      {"truncated header", full.substr(0, 30), nullptr},
      {"data claims more than the file", wav_bytes({1, 1, 16000, 16, two, 0x7ffffff0}), nullptr},
      {"data cut inside a sample", full.substr(0, full.size() - 1), nullptr},
      {"mu-law", wav_bytes({7, 1, 16000, 8, "ab"}), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_audio_to_mono_16k(write("bad.wav", c.bytes));
    ASSERT_FALSE(decoded);
    // Where no exact text is given, the prefix alone is fixed, so the wording after it may change
    // without breaking the test.
    if (c.error) {
      EXPECT_EQ(decoded.error().message, c.error);
    } else {
      EXPECT_TRUE(decoded.error().message.starts_with("Invalid WAV file: ")) << decoded.error().message;
    }
  }
}

TEST_F(AudioImportTest, PathChecksInOrder) {
  const fs::path wav = write("memo.wav", wav_bytes({}));
  // The temporary directory may itself be reached through a symlink, while the answers are
  // canonical paths. Without this, the expected strings could differ from the right answer.
  const std::string base = fs::canonical(dir_.path()).string();
  // One byte of content is enough, and shows that this check goes by name and file type and leaves
  // the content to the decoder.
  write("MEMO.WAV", "x");
  write("memo.Wave", "x");
  write("memo.FLAC", "x");
  write("memo.ogg", "x");
  write("memo.wav.bak", "x");
  write("memo", "x");
  write(".wav", "x");
  fs::create_directories(dir_.path() / "folder.wav");
  fs::create_symlink(wav, dir_.path() / "link.wav");
  // The other special files carry a .wav name too, so their refusal has to come from the file type
  // and not from the extension.
  ASSERT_EQ(::mkfifo((dir_.path() / "pipe.wav").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_.path() / "zero.wav");
  struct Case {
    std::string path;
    std::string answer;  // the canonical path, or the error
    bool ok;
  };
  // White space around a path is trimmed before anything else, so blanks alone count as empty.
  // Links are resolved before the type is checked: link.wav answers with memo.wav, and the error
  // for zero.wav names /dev/zero. The extension is compared without regard to case and must be the
  // last one, so memo.wav.bak fails. A file called just .wav has no extension by the rules of
  // std::filesystem.
  const Case cases[] = {
      {"  \t ", "Audio file path is empty", false},
      {"memo.wav", "Audio file path must be absolute", false},
      {" " + wav.string() + "\n", base + "/memo.wav", true},
      {base + "/MEMO.WAV", base + "/MEMO.WAV", true},
      {base + "/memo.Wave", base + "/memo.Wave", true},
      {base + "/memo.FLAC", base + "/memo.FLAC", true},
      {base + "/memo.ogg", base + "/memo.ogg", true},
      {base + "/link.wav", base + "/memo.wav", true},
      {base + "/nothing.wav",
       "Failed to resolve audio file path '" + base + "/nothing.wav': No such file or directory", false},
      {base + "/folder.wav", "Audio import '" + base + "/folder.wav' must point to a file", false},
      {base + "/pipe.wav", "Audio import '" + base + "/pipe.wav' must point to a regular file: it is a named pipe",
       false},
      {base + "/zero.wav", "Audio import '/dev/zero' must point to a regular file: it is a device", false},
      {base + "/memo.wav.bak", "Audio import '" + base + "/memo.wav.bak' must be a WAV, FLAC or Ogg Vorbis file", false},
      {base + "/memo", "Audio import '" + base + "/memo' must be a WAV, FLAC or Ogg Vorbis file", false},
      {base + "/.wav", "Audio import '" + base + "/.wav' must be a WAV, FLAC or Ogg Vorbis file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto checked = validate_audio_import_path(c.path);
    ASSERT_EQ(checked.has_value(), c.ok) << (checked ? checked->string() : checked.error().message);
    EXPECT_EQ(c.ok ? checked->string() : checked.error().message, c.answer);
  }
}

// The limit is the audio's length, never the file's size: a file past the old 512 MiB
// byte cap is the reader's to judge.
TEST_F(AudioImportTest, NoSizeLimitOnThePath) {
  // truncate() needs an existing file, so an empty one is made first. It is then extended to 3 GiB
  // as a hole, without that much data being written.
  const fs::path big = dir_.path() / "big.wav";
  std::ofstream(big).close();
  ASSERT_EQ(::truncate(big.c_str(), off_t{3} << 30), 0);
  EXPECT_TRUE(validate_audio_import_path(big.string()));
}

TEST_F(AudioImportTest, DurationLimitFromTheHeaderBeforeAnyAllocation) {
  // Sparse files: the data chunk is really there (as zeros), so only the limit refuses.
  struct Case {
    const char* name;
    uint32_t rate;
    uint16_t bits, channels;
    uint64_t seconds, extra_frames;
    const char* error;
  };
  // (A file just within the limit would hold a gigabyte of samples: the short files of
  // the other tests stand for the accepted side.)
  const Case cases[] = {
      {"five hours at 8 kHz 8-bit", 8000, 8, 1, 18000, 0,
       "Audio file is too long (5 h 00 min 00 s): at most 4 hours can be imported"},
      {"one frame past the limit", 8000, 8, 1, 14400, 1,
       "Audio file is too long (4 h 00 min 01 s): at most 4 hours can be imported"},
      {"five hours of stereo at 8 kHz", 8000, 8, 2, 18000, 0,
       "Audio file is too long (5 h 00 min 00 s): at most 4 hours can be imported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second case is 14400 * 8000 + 1 = 115200001 frames, or 14400.000125 s. The message says
    // 4 h 00 min 01 s, so a started second counts as a whole one; rounding down would show exactly
    // the permitted length.
    const uint64_t frames = c.seconds * c.rate + c.extra_frames;
    const uint64_t data = frames * c.channels * (c.bits / 8u);
    WavSpec spec{1, c.channels, c.rate, c.bits, "", static_cast<int64_t>(data)};
    const fs::path path = write("long.wav", wav_bytes(spec));
    // Extends the 44-byte header to the size it claims. If the data were missing, the file would
    // be refused for that reason and the limit would not be reached.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(44 + data)), 0);
    auto decoded = decode_audio_to_mono_16k(path);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message, c.error);
    auto reader = AudioPieceReader::open(path);  // the import's reader refuses it on opening
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().message, c.error);
  }
}

// FLAC and Ogg Vorbis go through libsndfile and come out as the WAV of the same audio
// does: down-mixed, resampled, the same whole or in pieces.
TEST_F(AudioImportTest, CompressedFilesDecodeAsTheirWav) {
  struct Case {
    const char* name;
    int format;
    int rate, channels;
    float tolerance;  // FLAC is lossless; Vorbis is near
  };
  const Case cases[] = {
      {"FLAC 16 kHz mono", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16000, 1, 1e-6f},
      {"FLAC 44.1 kHz stereo", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 1e-6f},
      {"FLAC 24-bit 48 kHz", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 1, 1e-6f},
      {"Ogg Vorbis 44.1 kHz stereo", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, 0.05f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> samples = tone(static_cast<size_t>(c.rate) * 3 / 2, c.channels);
    // The .sound ending shows that the decoder tells the format from the content; the extension
    // matters only to the path check.
    const fs::path compressed = dir_.path() / (std::string(c.name) + ".sound");
    const fs::path wav = dir_.path() / (std::string(c.name) + ".wav");
    write_sound(compressed, c.format, c.rate, c.channels, samples);
    // The reference WAV stores floats, so it holds the samples exactly and any difference comes
    // from the compressed side.
    write_sound(wav, SF_FORMAT_WAV | SF_FORMAT_FLOAT, c.rate, c.channels, samples);
    auto expected = decode_audio_to_mono_16k(wav);
    auto decoded = decode_audio_to_mono_16k(compressed);
    // If the compressed file decoded, the failure must be the reference's, so the message is taken
    // from whichever side has an error.
    ASSERT_TRUE(expected && decoded) << (decoded ? expected.error().message : decoded.error().message);
    // Must stop the test on a mismatch, because the loop below indexes both vectors by one length.
    ASSERT_EQ(decoded->size(), expected->size());
    float worst = 0.0f;
    for (size_t i = 0; i < decoded->size(); ++i) worst = std::max(worst, std::abs((*decoded)[i] - (*expected)[i]));
    EXPECT_LE(worst, c.tolerance);

    auto reader = AudioPieceReader::open(compressed);
    ASSERT_TRUE(reader);
    EXPECT_NEAR(reader->duration_secs(), 1.5, 1e-3);
    std::vector<float> pieces;
    while (!reader->finished()) ASSERT_TRUE(reader->read(pieces, 777));
    EXPECT_EQ(pieces, *decoded);
  }
}

TEST_F(AudioImportTest, CompressedFilesRefusedInWords) {
  const fs::path flac = dir_.path() / "ok.flac";
  // A real, valid file is the starting point, so that each patched copy differs from it in a
  // single header field.
  write_sound(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16000, 1, tone(1600, 1));
  std::string bytes;
  {
    std::ifstream in(flac, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(bytes.size(), 26u);
  // STREAMINFO's 36-bit sample count (the low nibble of byte 21, then bytes 22-25): one
  // sample past four hours at 16 kHz.
  std::string long_stream = bytes;
  // 230400001 is 0x0dbba001 and fits in 32 bits. The upper four bits of the count are therefore
  // cleared in byte 21, whose high nibble belongs to the sample depth and is kept.
  const uint32_t total = 14400u * 16000u + 1u;
  long_stream[21] = static_cast<char>(long_stream[21] & 0xf0);
  for (int i = 0; i < 4; ++i) long_stream[22 + i] = static_cast<char>(total >> (24 - 8 * i));
  std::string rate_8 = bytes;  // 4000 Hz: the 20-bit rate at bytes 18-20
  const uint32_t rate = 4000;
  // The rate goes in high bits first: 4000 is 0x00fa0, so the bytes are 00 and fa, and the last
  // nibble, 0, fills the top of byte 20. The low half of that byte holds other fields and stays.
  rate_8[18] = static_cast<char>(rate >> 12);
  rate_8[19] = static_cast<char>(rate >> 4);
  rate_8[20] = static_cast<char>((rate_8[20] & 0x0f) | ((rate & 0x0f) << 4));
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // how it starts
  };
  // The last two have the right opening mark and nothing valid behind it. The Ogg one is written
  // under a .flac name, yet its error speaks of Ogg, so the mark decides which format is named.
  const Case cases[] = {
      {"longer than four hours", long_stream,
       "Audio file is too long (4 h 00 min 01 s): at most 4 hours can be imported"},
      {"a rate below 8 kHz", rate_8, "Invalid FLAC file: sample rate 4000 is outside 8000-384000 Hz"},
      {"no stream after the mark", "fLaC" + std::string(40, '\0'), "Invalid FLAC file: "},
      {"an Ogg page of nothing", "OggS" + std::string(60, '\x01'), "Invalid Ogg file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = write("bad.flac", c.bytes);
    auto decoded = decode_audio_to_mono_16k(path);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message.substr(0, c.error.size()), c.error);
  }
}

TEST_F(AudioImportTest, RecordingsReadBackAsWritten) {
  // The scale here is 32767, so both 32767 and -32767 reach full scale exactly. The import decoder
  // divides by 32768 instead, so the two readers are not interchangeable.
  auto samples = read_wav_samples(write("r.wav", wav_bytes({1, 1, 16000, 16, s16({32767, -32767, 0})})));
  ASSERT_TRUE(samples);
  EXPECT_EQ(*samples, (std::vector<float>{1.0f, -1.0f, 0.0f}));
  // Float and 24-bit files are refused here, though the import decoder accepts both.
  EXPECT_FALSE(read_wav_samples(write("f.wav", wav_bytes({3, 1, 16000, 32, std::string(4, '\0')}))));
  EXPECT_FALSE(read_wav_samples(write("t.wav", wav_bytes({1, 1, 16000, 24, std::string(3, '\0')}))));
}

}  // namespace
}  // namespace quillora::history
