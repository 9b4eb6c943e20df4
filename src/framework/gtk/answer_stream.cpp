/*
 * Feeds one piece of an answer to a GIO reader, pulling bytes from the shared AnswerText on
 * demand. Read, close and finalize all finish the piece through quillora_answer_stream_end, and
 * whichever comes first decides what done hears. After that the body is gone and a read returns 0,
 * the end of the stream.
 */
#include "framework/gtk/answer_stream.h"

#include <gio/gio.h>

#include <algorithm>

#include "framework/answer_text.h"

// See answer_piece_stream.
struct QuilloraAnswerBody {
  std::shared_ptr<quillora::framework::AnswerText> text;
  size_t left;  // bytes the piece may still carry
  std::function<void(bool ended)> done;
};
struct QuilloraAnswerStream {
  GInputStream parent;
  // A raw pointer, because GObject allocates the instance without running C++ constructors or
  // destructors; null once the piece has ended.
  QuilloraAnswerBody* body;
};
struct QuilloraAnswerStreamClass {
  GInputStreamClass parent_class;
};
G_DEFINE_TYPE(QuilloraAnswerStream, quillora_answer_stream, G_TYPE_INPUT_STREAM)

static void quillora_answer_stream_end(QuilloraAnswerStream* self, bool ended) {
  if (!self->body) return;
  QuilloraAnswerBody* body = self->body;
  // Cleared before done runs, so a later close or finalize finds nothing left to end.
  self->body = nullptr;
  body->done(ended);
  delete body;
}

static gssize quillora_answer_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                                          GError** error) {
  auto* self = reinterpret_cast<QuilloraAnswerStream*>(stream);
  if (!self->body) return 0;
  QuilloraAnswerBody& body = *self->body;
  // The read after the last byte reports the end: a piece of 10 read 4 at a time gives 4, 4, 2,
  // then 0 with done(false).
  if (body.left == 0) {
    quillora_answer_stream_end(self, false);
    return 0;
  }
  const size_t written = body.text->read(static_cast<char*>(buffer), std::min<size_t>(count, body.left));
  if (written == 0 && !body.text->failure().empty()) {
    // Copies the message while the body, which may hold the last reference to the text, still
    // exists.
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, body.text->failure().c_str());
    quillora_answer_stream_end(self, true);
    return -1;
  }
  // The call deletes what body refers to, so only the other branch may touch it.
  if (written == 0) quillora_answer_stream_end(self, true);
  else body.left -= written;
  return static_cast<gssize>(written);
}

// A piece closed before its end is lost on the way: the answer cannot go on.
static gboolean quillora_answer_stream_close(GInputStream* stream, GCancellable*, GError**) {
  quillora_answer_stream_end(reinterpret_cast<QuilloraAnswerStream*>(stream), true);
  return TRUE;
}

static void quillora_answer_stream_finalize(GObject* object) {
  quillora_answer_stream_end(reinterpret_cast<QuilloraAnswerStream*>(object), true);
  G_OBJECT_CLASS(quillora_answer_stream_parent_class)->finalize(object);
}

static void quillora_answer_stream_class_init(QuilloraAnswerStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = quillora_answer_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = quillora_answer_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = quillora_answer_stream_close;
}

static void quillora_answer_stream_init(QuilloraAnswerStream* self) { self->body = nullptr; }


namespace quillora::framework::gtk {

GInputStream* answer_piece_stream(std::shared_ptr<AnswerText> text, size_t piece_bytes,
                                  std::function<void(bool ended)> done) {
  auto* stream = static_cast<QuilloraAnswerStream*>(g_object_new(quillora_answer_stream_get_type(), nullptr));
  stream->body = new QuilloraAnswerBody{std::move(text), piece_bytes, std::move(done)};
  return G_INPUT_STREAM(stream);
}

}  // namespace quillora::framework::gtk
