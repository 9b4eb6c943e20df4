#include "framework/gtk/answer_stream.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstring>

#include "framework/answer_text.h"
#include "framework/page_bridge.h"

namespace quillora::framework::gtk {
namespace {

constexpr size_t kPiece = 16;

struct Piece {
  std::string bytes;
  int told = 0;  // how often the piece's end was told
  bool ended = false;
  std::string error;
};

// Reads one piece as the web engine does, a few bytes at a time until the stream ends.
Piece read_piece(const std::shared_ptr<AnswerText>& text, size_t read_size = 5) {
  Piece piece;
  GInputStream* stream = answer_piece_stream(text, kPiece, [&](bool ended) {
    ++piece.told;
    piece.ended = ended;
  });
  std::string buffer(read_size, '\0');
  for (;;) {
    GError* error = nullptr;
    const gssize n = g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, &error);
    if (n < 0) {
      piece.error = error->message;
      g_error_free(error);
      break;
    }
    if (n == 0) break;
    piece.bytes.append(buffer, 0, static_cast<size_t>(n));
  }
  g_object_unref(stream);
  return piece;
}

// The page asks for pieces until one is shorter than the others: together they are the
// whole answer, each piece's end told once, and only the last says the answer ended (an
// answer of whole pieces ends with an empty one).
TEST(AnswerPieceStream, PiecesTogetherAreTheWholeAnswerAndOnlyTheLastEndsIt) {
  // The answer's text is 22 bytes around a plain string value.
  for (size_t value_size : {size_t{0}, kPiece - 1, size_t{9}, size_t{10}, size_t{11}, 5 * kPiece}) {
    const std::string value(value_size, 'A');
    const std::string whole = bridge_answer_text(true, OrderedJson(value));
    auto text = std::make_shared<AnswerText>(true, OrderedJson(value));
    std::string got;
    size_t pieces = 0;
    for (;;) {
      Piece piece = read_piece(text);
      ++pieces;
      got += piece.bytes;
      EXPECT_EQ(piece.told, 1);
      EXPECT_EQ(piece.error, "");
      const bool last = piece.bytes.size() < kPiece;
      EXPECT_EQ(piece.ended, last) << whole.size() << " bytes, piece " << pieces;
      if (last || pieces > whole.size()) break;
    }
    EXPECT_EQ(got, whole);
    EXPECT_EQ(pieces, whole.size() / kPiece + 1) << whole.size() << " bytes";
  }
}

class FailingSource final : public AnswerSource {
 public:
  Result<size_t> read(char* out, size_t size) override {
    if (sent_ == 20) return fail("the disk went away");
    const size_t n = std::min<size_t>(size, 20 - sent_);
    std::memset(out, 'A', n);
    sent_ += n;
    return n;
  }

 private:
  size_t sent_ = 0;
};

// A source that fails ends the answer with its reason as the stream's error; a piece
// closed before its end ends the answer too (what was on its way is lost).
TEST(AnswerPieceStream, AFailureOrAPieceLeftUnreadEndsTheAnswer) {
  // 20 bytes of the answer's head, then 20 of the source's before it fails: the third piece.
  auto failing = std::make_shared<AnswerText>(std::make_shared<FailingSource>());
  for (int i = 0; i < 2; ++i) {
    Piece piece = read_piece(failing);
    EXPECT_EQ(piece.bytes.size(), kPiece);
    EXPECT_FALSE(piece.ended);
    EXPECT_EQ(piece.error, "");
  }
  Piece last = read_piece(failing);
  EXPECT_EQ(last.error, "the disk went away");
  EXPECT_TRUE(last.ended);
  EXPECT_EQ(last.told, 1);

  auto text = std::make_shared<AnswerText>(true, OrderedJson(std::string(100, 'A')));
  int told = 0;
  bool ended = false;
  GInputStream* stream = answer_piece_stream(text, kPiece, [&](bool e) {
    ++told;
    ended = e;
  });
  char buffer[4];
  ASSERT_EQ(g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr), 4);
  EXPECT_EQ(told, 0);
  g_input_stream_close(stream, nullptr, nullptr);
  g_object_unref(stream);
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace quillora::framework::gtk
