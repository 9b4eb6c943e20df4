#pragma once

#include <cstddef>
#include <functional>
#include <memory>

typedef struct _GInputStream GInputStream;

namespace quillora::framework {
class AnswerText;
}

namespace quillora::framework::gtk {

// A stream of the next piece of `text`, at most `piece_bytes` of it, written from the
// answer as the stream is read, so that no second whole text of it is ever held. `done`
// is told once, on the thread that reads, when the piece ends: whether the answer ended
// with it (read to its end, failed, or the stream closed before the piece's end, which
// loses what was on its way). A read after a failure sets the answer's failure as the
// error. The caller owns the reference returned.
GInputStream* answer_piece_stream(std::shared_ptr<AnswerText> text, size_t piece_bytes,
                                  std::function<void(bool ended)> done);

}  // namespace quillora::framework::gtk
